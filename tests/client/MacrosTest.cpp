// The message-number macros, CS_SIZEOF and the capability-mask functions, as tables of
// cases (no library needed).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "client/Cspublic.h"
#include "client/Cstypes.h"

namespace ostrel {
namespace {

// Number is unsigned so that values with the top bit set can be written in the table without a
// narrowing error; the test converts them to CS_INT.
struct TMessageCase {
  uint32_t Number;
  CS_INT Layer, Origin, Severity, NumberByte;
};

TEST(ClientMacros, MessageNumberParts) {
  // The parts are the four bytes from highest to lowest. 20003 is 0x4E23, so its two upper bytes
  // are 0, severity is 0x4E and number is 0x23.
  const TMessageCase Cases[] = {
      {0x01020304u, 1, 2, 3, 4},
      {0xFF000000u, 255, 0, 0, 0},  // top byte 255: no sign extension
      {0x80FF7F81u, 128, 255, 127, 129},
      {0xFFFFFFFFu, 255, 255, 255, 255},
      {0x00000000u, 0, 0, 0, 0},
      {20003u, 0, 0, 0x4E, 0x23},  // a raw number of the protocol layer
  };
  for (const TMessageCase& C : Cases) {
    const CS_INT N = static_cast<CS_INT>(C.Number);
    SCOPED_TRACE(std::to_string(C.Number));
    EXPECT_EQ(CS_LAYER(N), C.Layer);
    EXPECT_EQ(CS_ORIGIN(N), C.Origin);
    EXPECT_EQ(CS_SEVERITY(N), C.Severity);
    EXPECT_EQ(CS_NUMBER(N), C.NumberByte);
  }
  // Shows that the macro also works in a constant expression, with a negative argument.
  static_assert(CS_LAYER(static_cast<CS_INT>(0xFF000000u)) == 255);
}

TEST(ClientMacros, SizeofGivesTheArgumentsSize) {
  CS_INT Count = 0;
  CS_DATAFMT Fmt{};
  char Text[10] = {};
  CS_DATEREC Rec{};
  EXPECT_EQ(CS_SIZEOF(Count), 4);
  EXPECT_EQ(CS_SIZEOF(Fmt), 176);
  // The array must reach CS_SIZEOF without decaying to a pointer, whose size would be expected
  // here otherwise.
  EXPECT_EQ(CS_SIZEOF(Text), 10);
  EXPECT_EQ(CS_SIZEOF(Rec), 48);
}

// One step on a mask, and the whole mask expected afterwards (byte 0 first).
struct TMaskCase {
  const char* Step;
  // None leaves the mask as it is, so that the step only tests a bit.
  enum { Set, Clear, None } Op;
  CS_INT Bit;
  std::array<CS_BYTE, 16> After;
  CS_INT TestBit;
  // The test yields the bit's value within its byte, not 1: capability 10 gives 4 and capability
  // 127 gives 0x80.
  CS_INT TestResult;
};

TEST(ClientMacros, CapabilityIndex) {
  // The index is 15 - B / 8, so 64 gives 7. Negative numbers need their own range check: -1 / 8 is
  // 0 in C++ and would otherwise pass as byte 15.
  const std::pair<CS_INT, CS_INT> Cases[] = {
      {0, 15},  {7, 15},   {8, 14},  {127, 0},   {64, 7},
      {-1, -1}, {128, -1}, {-8, -1}, {1000, -1},  // outside the 16-byte mask
  };
  for (auto [B, Index] : Cases) EXPECT_EQ(CS_CAP_IDX(B), Index) << "capability " << B;
}

TEST(ClientMacros, CapabilityMaskSequence) {
  using A = std::array<CS_BYTE, 16>;
  const A Zero{};
  A Bit10{};
  // Capability 10 lies in byte 15 - 10 / 8 = 14, at bit 10 % 8 = 2, which has the value 4.
  Bit10[14] = 4;
  A Bit10And127 = Bit10;
  Bit10And127[0] = 0x80;
  A Bit127{};
  Bit127[0] = 0x80;
  A Bit0And127 = Bit127;
  Bit0And127[15] = 1;
  // Applied in order to one mask.
  const TMaskCase Cases[] = {
      {"set 10 on a zeroed mask", TMaskCase::Set, 10, Bit10, 10, 4},
      {"bit 11 is clear", TMaskCase::None, 0, Bit10, 11, 0},
      {"set 10 again changes nothing", TMaskCase::Set, 10, Bit10, 10, 4},
      {"set 127: bit 7 of byte 0", TMaskCase::Set, 127, Bit10And127, 127, 0x80},
      {"clear 10", TMaskCase::Clear, 10, Bit127, 10, 0},
      {"set 0: bit 0 of byte 15", TMaskCase::Set, 0, Bit0And127, 0, 1},
      {"set 128 is ignored", TMaskCase::Set, 128, Bit0And127, 128, 0},
      {"set -1 is ignored", TMaskCase::Set, -1, Bit0And127, -1, 0},
      {"clear 200 is ignored", TMaskCase::Clear, 200, Bit0And127, 0, 1},
      {"clear 0", TMaskCase::Clear, 0, Bit127, 0, 0},
      {"clear 127 zeroes the mask", TMaskCase::Clear, 127, Zero, 127, 0},
  };
  CS_CAP_TYPE M;
  // Zeroed once, outside the loop: each step starts from the mask the previous one left, so the
  // cases cannot be reordered.
  std::memset(&M, 0, sizeof M);
  for (const TMaskCase& C : Cases) {
    SCOPED_TRACE(C.Step);
    if (C.Op == TMaskCase::Set) CS_SET_CAPMASK(M, C.Bit);
    if (C.Op == TMaskCase::Clear) CS_CLR_CAPMASK(M, C.Bit);
    // All 16 bytes are compared, so a write to a wrong byte shows, as does an ignored capability
    // that changes something.
    for (int I = 0; I < 16; ++I) EXPECT_EQ(M.mask[I], C.After[I]) << "byte " << I;
    EXPECT_EQ(CS_TST_CAPMASK(M, C.TestBit), C.TestResult);
  }
}

TEST(ClientMacros, CapabilityMaskByAddress) {
  CS_CAP_TYPE M{};
  // The same functions accept the mask's address and must change the caller's mask, not a copy.
  CS_SET_CAPMASK(&M, 10);
  EXPECT_EQ(M.mask[14], 4);
  EXPECT_EQ(CS_TST_CAPMASK(&M, 10), 4);
  CS_CLR_CAPMASK(&M, 10);
  EXPECT_EQ(M.mask[14], 0);
  // The cast gives the null pointer a mask type, which a bare nullptr lacks.
  CS_SET_CAPMASK(static_cast<CS_CAP_TYPE*>(nullptr), 10);  // a null mask is left alone
  EXPECT_EQ(CS_TST_CAPMASK(static_cast<const CS_CAP_TYPE*>(nullptr), 10), 0);
  static_assert(sizeof(CS_CAP_TYPE) == CS_CAP_ARRAYLEN);
}

}  // namespace
}  // namespace ostrel
