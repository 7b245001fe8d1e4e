// Our declarations against the installed SDK (FreeTDS's headers, read by AbiSdk.cpp): the
// value of every constant, the size and signedness of every type, the size and offset of
// every record field, and the shape of every entry-point variable.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "AbiList.h"
#include "AbiSdk.h"
#include "AbiShape.h"
#include "client/Cspublic.h"
#include "client/Cstypes.h"
#include "client/Ctpublic.h"

namespace sdkabi {

template <>
struct TOpaqueName<ostrel::_cs_context> {
  static constexpr const char* Value = "context";
};
template <>
struct TOpaqueName<ostrel::_cs_connection> {
  static constexpr const char* Value = "connection";
};
template <>
struct TOpaqueName<ostrel::_cs_command> {
  static constexpr const char* Value = "command";
};
template <>
struct TOpaqueName<ostrel::_cs_locale> {
  static constexpr const char* Value = "locale";
};

namespace {

std::vector<TConstant> OurConstants() {
#define ABI_X(N) {#N, static_cast<long long>(ostrel::N)},
  return {ABI_CONSTANTS(ABI_X)};
#undef ABI_X
}

std::vector<TType> OurTypes() {
#define ABI_X(N) \
  {#N, sizeof(ostrel::N), std::is_signed_v<ostrel::N>, std::is_floating_point_v<ostrel::N>},
  return {ABI_TYPES(ABI_X)};
#undef ABI_X
}

std::vector<TField> OurRecords() {
#define ABI_R(R) {#R, "", 0, sizeof(ostrel::R)},
#define ABI_F(R, F) {#R, #F, offsetof(ostrel::R, F), sizeof(std::declval<ostrel::R&>().F)},
  return {ABI_RECORDS(ABI_R, ABI_F)};
#undef ABI_R
#undef ABI_F
}

std::vector<TSignature> OurSignatures() {
#define ABI_X(N) {#N, Shape<std::remove_pointer_t<decltype(ostrel::N)>>()},
#define ABI_T(N) {#N, Shape<std::remove_pointer_t<ostrel::N>>()},
  return {ABI_ENTRY_POINTS(ABI_X) ABI_CALLBACK_TYPES(ABI_T)};
#undef ABI_X
#undef ABI_T
}

TEST(ClientAbi, ConstantsHaveTheInstalledValues) {
  const auto Sdk = SdkConstants();
  const auto Ours = OurConstants();
  ASSERT_EQ(Sdk.size(), Ours.size());
  for (std::size_t I = 0; I < Sdk.size(); ++I)
    EXPECT_EQ(Ours[I].Value, Sdk[I].Value) << Sdk[I].Name;
}

// The installed SDK does not declare the capability mask; ours is the classic one.
TEST(ClientAbi, CapabilityMaskHasTheClassicLayout) {
  EXPECT_EQ(ostrel::CS_CAP_ARRAYLEN, 16);
  EXPECT_EQ(ostrel::CS_BITS_PER_BYTE, 8);
  EXPECT_EQ(sizeof(ostrel::CS_CAP_TYPE), 16u);
  EXPECT_EQ(offsetof(ostrel::CS_CAP_TYPE, mask), 0u);
}

TEST(ClientAbi, TypesHaveTheInstalledWidths) {
  const auto Sdk = SdkTypes();
  const auto Ours = OurTypes();
  ASSERT_EQ(Sdk.size(), Ours.size());
  for (std::size_t I = 0; I < Sdk.size(); ++I) {
    SCOPED_TRACE(Sdk[I].Name);
    EXPECT_EQ(Ours[I].Size, Sdk[I].Size);
    EXPECT_EQ(Ours[I].Signed, Sdk[I].Signed);
    EXPECT_EQ(Ours[I].Floating, Sdk[I].Floating);
  }
}

TEST(ClientAbi, RecordsHaveTheInstalledLayouts) {
  const auto Sdk = SdkRecords();
  const auto Ours = OurRecords();
  ASSERT_EQ(Sdk.size(), Ours.size());
  for (std::size_t I = 0; I < Sdk.size(); ++I) {
    SCOPED_TRACE(Sdk[I].Record + "." + Sdk[I].Field);
    EXPECT_EQ(Ours[I].Offset, Sdk[I].Offset);
    EXPECT_EQ(Ours[I].Size, Sdk[I].Size);
  }
  EXPECT_EQ(sizeof(ostrel::CS_DATAFMT), 176u);  // not the 172 of the 32-bit layout
  EXPECT_EQ(sizeof(ostrel::CS_DATEREC), 48u);
}

TEST(ClientAbi, EntryPointsHaveTheInstalledSignatures) {
  const auto Sdk = SdkSignatures();
  const auto Ours = OurSignatures();
  ASSERT_EQ(Sdk.size(), Ours.size());
  for (std::size_t I = 0; I < Sdk.size(); ++I)
    EXPECT_EQ(Ours[I].Shape, Sdk[I].Shape) << Sdk[I].Name;
}

// Every constant and entry-point variable that our headers declare is in the lists above
// (or is one of the few the installed SDK lacks), so that none escapes the comparison.
std::string ReadSource(const std::string& Name) {
  std::ifstream In(std::string(OSTREL_SOURCE_DIR) + "/src/client/" + Name);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The names after "inline constexpr TYPE " and at the start of an entry-point row.
std::vector<std::string> DeclaredNames(const std::string& Text) {
  std::vector<std::string> Names;
  const auto Word = [&Text](std::size_t At) {
    std::size_t End = At;
    while (End < Text.size() &&
           (std::isalnum(static_cast<unsigned char>(Text[End])) || Text[End] == '_')) {
      ++End;
    }
    return std::make_pair(Text.substr(At, End - At), End);
  };
  const std::string Constant = "inline constexpr ";
  for (std::size_t At = 0; (At = Text.find(Constant, At)) != std::string::npos;) {
    const auto Type = Word(At + Constant.size());
    const auto Name = Word(Type.second + 1);
    Names.push_back(Name.first);
    At = Name.second;
  }
  // The entry-point variables are declared by expanding their list, one row
  // "X(name, required, (parameters))" each.
  const std::string Variable = "  X(";
  for (std::size_t At = 0; (At = Text.find(Variable, At)) != std::string::npos;) {
    const auto Name = Word(At + Variable.size());
    Names.push_back(Name.first);
    At = Name.second;
  }
  return Names;
}

TEST(ClientAbi, EveryDeclarationIsCompared) {
  std::set<std::string> Listed;
  for (const auto& C : OurConstants()) Listed.insert(C.Name);
  for (const auto& S : OurSignatures()) Listed.insert(S.Name);
  const std::set<std::string> NotInSdk = {
      "CS_CAP_ARRAYLEN", "CS_BITS_PER_BYTE", "ct_debug",      "ct_br_column",  "ct_br_table",
      "ct_dyndesc",      "ct_getformat",     "ct_keydata",    "ct_getloginfo", "ct_setloginfo",
      "ct_recvpassthru", "ct_sendpassthru",  "ct_remote_pwd", "ct_wakeup",     "ct_labels",
      "ct_ds_lookup",    "ct_ds_dropobj",    "ct_ds_objinfo",
      // The record sizes under names of their own (compared through CS_MAX_NAME, ...).
      "MaxName", "MaxNumLen", "MaxMsg", "SqlStateSize", "ObjName", "TpSize", "TsSize"};
  for (const char* File : {"Cstypes.h", "Cspublic.h", "Ctpublic.h"}) {
    const std::string Text = ReadSource(File);
    ASSERT_FALSE(Text.empty()) << File;
    const std::vector<std::string> Names = DeclaredNames(Text);
    EXPECT_FALSE(Names.empty()) << File;
    for (const std::string& Name : Names) {
      EXPECT_TRUE(Listed.count(Name) || NotInSdk.count(Name)) << Name << " in " << File;
    }
  }
}

}  // namespace
}  // namespace sdkabi
