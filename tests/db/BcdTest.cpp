// The 34-byte BCD record: packing of decimal text and doubles, and refusal of what does not
// fit or is malformed.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "db/Bcd.h"
#include "rtl/SysUtils.h"

namespace ostrel {
namespace {

TEST(Bcd, TextRoundTrips) {
  struct Case {
    const char* Text;
    const char* Shown;  // the canonical text read back
    int Precision, Places;
    bool Negative;
  };
  const Case Cases[] = {
      {"0", "0", 1, 0, false},           {"-0.00", "0", 1, 0, false},
      {"123.45", "123.45", 5, 2, false}, {" -123.450 ", "-123.45", 5, 2, true},
      {"007", "7", 1, 0, false},         {"0.001", "0.001", 3, 3, false},
      {"+42.", "42", 2, 0, false},       {".5", "0.5", 1, 1, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TBcd B = StrToBcd(C.Text);
    EXPECT_EQ(BcdToStr(B), C.Shown);
    EXPECT_EQ(B.Precision, C.Precision);
    EXPECT_EQ(B.SignSpecialPlaces & 0x3F, C.Places);
    EXPECT_EQ((B.SignSpecialPlaces & 0x80) != 0, C.Negative);
  }
  // Digits are packed two per byte, high nibble first.
  const TBcd B = StrToBcd("123.45");
  EXPECT_EQ(B.Fraction[0], 0x12);
  EXPECT_EQ(B.Fraction[1], 0x34);
  EXPECT_EQ(B.Fraction[2], 0x50);
}

TEST(Bcd, DoublesRoundTrip) {
  for (double V : {0.0, 1.0, -1.5, 12.3456, 1e-10, 123456789012.25, -0.1})
    EXPECT_EQ(BcdToDouble(DoubleToBcd(V)), V) << V;
}

TEST(Bcd, RefusesWhatDoesNotFit) {
  EXPECT_THROW(StrToBcd(""), EConvertError);
  EXPECT_THROW(StrToBcd("1.2.3"), EConvertError);
  EXPECT_THROW(StrToBcd("12a"), EConvertError);
  EXPECT_THROW(StrToBcd(std::string(65, '9')), EConvertError);
  EXPECT_NO_THROW(StrToBcd(std::string(64, '9')));
  EXPECT_THROW(StrToBcd("0." + std::string(64, '1')), EConvertError);
  EXPECT_THROW(DoubleToBcd(1e300), EConvertError);
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), EConvertError);
  TBcd Bad;
  std::memset(&Bad, 0, sizeof Bad);
  EXPECT_THROW(BcdToStr(Bad), EConvertError);  // precision 0
  Bad.Precision = 2;
  Bad.Fraction[0] = 0x1A;  // a nibble above 9
  EXPECT_THROW(BcdToStr(Bad), EConvertError);
  Bad.Fraction[0] = 0x12;
  Bad.SignSpecialPlaces = 3;  // more places than digits
  EXPECT_THROW(BcdToDouble(Bad), EConvertError);
}

}  // namespace
}  // namespace ostrel
