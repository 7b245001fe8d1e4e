// Format, text and number conversion, exceptions and assertions.
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ostrel;

namespace {

// Restores DecimalSeparator when a test ends.
struct SeparatorGuard {
  // The separator is state shared by the number conversions, so its value is read here, when the
  // guard is constructed. Declare the guard before the first assignment to DecimalSeparator, or it
  // saves the changed value. The destructor also runs when an exception leaves the test, so later
  // tests still see the old separator.
  char Saved = DecimalSeparator.load();
  ~SeparatorGuard() { DecimalSeparator = Saved; }
};

// Expected has two readings: Format.Directives compares it with the whole result, while
// Format.BadDirectivesAndArguments looks for it as a fragment of the exception message.
struct FormatCase {
  const char* Fmt;
  // An argument keeps the width of the C++ type it was built from. That is why -1 under %x gives 8
  // digits as an int, 4 as an int16_t and 16 as an int64_t.
  std::vector<TFormatArg> Args;
  const char* Expected;
};

}  // namespace

TEST(Format, Directives) {
  // Precision means something different per directive: least digits for %d and %x, with the sign
  // not counted (-7 under %.3d gives -007), significant digits for %g (15 when not given) and
  // greatest length for %s. An explicit index also moves the position for what follows: in "%1:s
  // %0:s %s" the last directive continues after index 0, takes argument 1 and prints b.
  const FormatCase Cases[] = {
      {"plain", {}, "plain"},
      {"%s-%d", {"a", 5}, "a-5"},
      {"%s", {std::string("std")}, "std"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%.3d", {7}, "007"},
      {"%.3d", {-7}, "-007"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%u", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {"%d", {uint16_t{65535}}, "65535"},
      {"%x", {255}, "FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%x", {int16_t{-1}}, "FFFF"},
      {"%.4x", {10}, "000A"},
      {"%g", {0.1}, "0.1"},
      {"%g", {1234567.89}, "1234567.89"},
      {"%g", {1.0 / 3.0}, "0.333333333333333"},
      {"%g", {1e20}, "1e+20"},
      {"%g", {-0.00001}, "-1e-05"},
      {"%g", {100.0}, "100"},
      {"%.3g", {3.14159}, "3.14"},
      {"%g", {123456789012345678.0}, "1.23456789012346e+17"},
      {"100%%", {}, "100%"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%.2s|%4s", {"abcdef", "ab"}, "ab|  ab"},
      {"%s", {'c'}, "c"},
      {"%s", {static_cast<const char*>(nullptr)}, ""},
      {"%D %S", {1, "x"}, "1 x"},
      {"%d", {1, 2, 3}, "1"},  // extra arguments are ignored
  };
  for (const auto& C : Cases) EXPECT_EQ(Format(C.Fmt, C.Args), C.Expected) << C.Fmt;
}

TEST(Format, DecimalSeparatorOnlyForG) {
  // Must stand above the assignment below, so that the value saved is the one from before the
  // test.
  SeparatorGuard G;
  DecimalSeparator = ',';
  // The comma replaces the point inside the real number only; the literal semicolon and the
  // integer stay as they are.
  EXPECT_EQ(Format("%g;%d", {1.5, 3}), "1,5;3");
  EXPECT_EQ(FloatToStr(-2.25), "-2,25");
  DecimalSeparator = '.';
  EXPECT_EQ(Format("%g", {1.5}), "1.5");
}

TEST(Format, BadDirectivesAndArguments) {
  // Arguments and directives are numbered from 0, so "%d %d" with one argument fails at directive
  // 1. With an explicit index the message carries that index, as 9 for "%9:d". Widths and
  // precisions too long to hold must be refused as too large and not wrap round.
  const FormatCase Cases[] = {
      {"%d", {"x"}, "argument 0"},
      {"%s", {5}, "argument 0"},
      {"%g", {5}, "argument 0"},
      {"%x", {1.5}, "argument 0"},
      {"%d %d", {1}, "no argument for directive 1"},
      {"%", {}, "invalid directive"},
      {"abc%", {1}, "invalid directive"},
      {"%q", {1}, "invalid directive"},
      {"%.d", {1}, "invalid directive"},
      {"%5", {1}, "invalid directive"},
      {"%9:d", {1}, "no argument for directive 9"},
      {"%99999999d", {1}, "too large"},
      {"%.99999999999999999999g", {1.0}, "too large"},
  };
  for (const auto& C : Cases) {
    try {
      Format(C.Fmt, C.Args);
      // Reached only when Format returns normally. ADD_FAILURE records the failure without
      // throwing, so the loop goes on to the next row.
      ADD_FAILURE() << C.Fmt << " did not raise";
    } catch (const EConvertError& E) {
      EXPECT_NE(E.Message().find(C.Expected), std::string::npos) << C.Fmt << ": " << E.Message();
      // The message must also quote the whole format string, so that a caller can tell which one
      // was bad.
      EXPECT_NE(E.Message().find(C.Fmt), std::string::npos) << E.Message();
    }
  }
}

TEST(Text, TrimAndCase) {
  // Codes up to 32 are stripped from both ends, control characters included, while the blanks
  // between a and b stay.
  EXPECT_EQ(Trim("\t a b \n\x01"), "a b");
  EXPECT_EQ(Trim(" \x7f "), "\x7f");  // code 127 is above 32
  EXPECT_EQ(Trim("\x80"), "\x80");    // high bytes are not blanks
  // The length is passed because a string built from the literal alone would end at its first NUL
  // and hold nothing to trim.
  EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
  // The characters { and [ come directly after z and Z, so they catch a range check that is one
  // too wide. Bytes above 127 are left alone, so the conversion covers ASCII letters only.
  EXPECT_EQ(UpperCase("abz AZ \xe4{"), "ABZ AZ \xe4{");
  EXPECT_EQ(LowerCase("ABZ az \xc4["), "abz az \xc4[");
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
}

TEST(Text, Compare) {
  EXPECT_LT(AnsiCompareStr("a", "b"), 0);
  EXPECT_LT(AnsiCompareStr("a", "ab"), 0);
  EXPECT_EQ(AnsiCompareStr("ab", "ab"), 0);
  EXPECT_LT(AnsiCompareStr("B", "a"), 0);     // case-sensitive, byte order
  EXPECT_GT(AnsiCompareStr("\x80", "a"), 0);  // bytes compare unsigned
  // Explicit lengths keep the bytes after the NUL. The next line differs only there, so a
  // comparison that stopped at the NUL would call those two equal.
  EXPECT_EQ(AnsiCompareStr(std::string("a\0b", 3), std::string("a\0b", 3)), 0);
  EXPECT_LT(AnsiCompareStr(std::string("a\0a", 3), std::string("a\0b", 3)), 0);
  EXPECT_EQ(CompareText("HeLLo", "hello"), 0);
  EXPECT_TRUE(SameText("abc", "ABC"));
  EXPECT_FALSE(SameText("abc", "abd"));
}

TEST(Numbers, IntToStrAndHex) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  // The smallest value has no positive counterpart in int64_t, so a conversion that simply negates
  // it first would overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xAB, 2), "AB");
  EXPECT_EQ(IntToHex(0, 2), "00");
  EXPECT_EQ(IntToHex(0x1234, 2), "1234");  // never cut
  // The digit count is a minimum, and a negative number shows its full two's complement width: 8
  // digits for an int, 16 for an int64_t.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 0), "FFFFFFFFFFFFFFFF");
  // A negative digit count pads nothing, just as 0 does.
  EXPECT_EQ(IntToHex(7, -3), "7");
}

TEST(Numbers, StrToInt) {
  // The 32-bit and 64-bit results are kept apart because a text can fit one and not the other:
  // 2147483648 is one past the int32_t maximum, yet valid as int64_t.
  struct Case {
    const char* Text;
    bool Ok32;
    int32_t V32;
    bool Ok64;
    int64_t V64;
  };
  // Blanks are accepted around the number but not inside it, nor between sign and digits. The sign
  // goes before the hex prefix, so "-$10" is -16, and a prefix without digits is refused.
  const Case Cases[] = {
      {"42", true, 42, true, 42},
      {" \t-17 ", true, -17, true, -17},
      {"+5", true, 5, true, 5},
      {"-2147483648", true, std::numeric_limits<int32_t>::min(), true, -2147483648LL},
      {"2147483647", true, 2147483647, true, 2147483647},
      {"2147483648", false, 0, true, 2147483648LL},
      {"-2147483649", false, 0, true, -2147483649LL},
      {"9223372036854775807", false, 0, true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", false, 0, true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0, false, 0},
      {"99999999999999999999999", false, 0, false, 0},
      {"$7FFFFFFF", true, 0x7FFFFFFF, true, 0x7FFFFFFF},
      {"0x10", true, 16, true, 16},
      {"-$10", true, -16, true, -16},
      {"", false, 0, false, 0},
      {"   ", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"$", false, 0, false, 0},
      {"12a", false, 0, false, 0},
      {"1 2", false, 0, false, 0},
      {"--5", false, 0, false, 0},
      {"- 5", false, 0, false, 0},
      {"1.0", false, 0, false, 0},
      {"0x", false, 0, false, 0},
  };
  for (const auto& C : Cases) {
    int32_t V32 = 0;
    int64_t V64 = 0;
    EXPECT_EQ(TryStrToInt(C.Text, V32), C.Ok32) << C.Text;
    EXPECT_EQ(TryStrToInt64(C.Text, V64), C.Ok64) << C.Text;
    if (C.Ok32) {
      EXPECT_EQ(V32, C.V32) << C.Text;
      EXPECT_EQ(StrToInt(C.Text), C.V32);
    } else {
      EXPECT_THROW(StrToInt(C.Text), EConvertError) << C.Text;
      // No row expects -99, so getting it back shows that the default was used.
      EXPECT_EQ(StrToIntDef(C.Text, -99), -99);
    }
    if (C.Ok64) {
      EXPECT_EQ(V64, C.V64) << C.Text;
    } else {
      EXPECT_THROW(StrToInt64(C.Text), EConvertError) << C.Text;
    }
  }
  try {
    StrToInt("x1");
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'x1' is not a valid integer value");
  }
}

TEST(Numbers, StrToFloat) {
  struct Case {
    const char* Text;
    bool Ok;
    double V;
  };
  // Overflow and underflow are treated differently: 1e400 is refused, while 1e-400 is accepted as
  // zero. Spellings that the C library's strtod would take, such as inf, nan and the hex form
  // 0x1p3, are refused.
  const Case Cases[] = {
      {"1.5", true, 1.5},  {" -2.5e3 ", true, -2500}, {".5", true, 0.5},       {"+7", true, 7},
      {"5.", true, 5},     {"1e-400", true, 0},       {"-1e-400", true, -0.0}, {"0.000", true, 0},
      {"1e400", false, 0}, {"inf", false, 0},         {"-infinity", false, 0}, {"nan", false, 0},
      {"", false, 0},      {"1,5", false, 0},         {"1.5x", false, 0},      {"0x1p3", false, 0},
      {"--1", false, 0},   {"e5", false, 0},
  };
  for (const auto& C : Cases) {
    // No accepted row expects -1, so a conversion that reported success without storing a value
    // would be noticed.
    double V = -1;
    EXPECT_EQ(TryStrToFloat(C.Text, V), C.Ok) << C.Text;
    if (C.Ok)
      EXPECT_EQ(V, C.V) << C.Text;
    else
      EXPECT_THROW(StrToFloat(C.Text), EConvertError) << C.Text;
  }
  // The guard and the comma come after the loop because the table is written with points.
  SeparatorGuard G;
  DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5"), 1.5);
  // The current separator replaces the point and is not accepted beside it.
  EXPECT_THROW(StrToFloat("1.5"), EConvertError);
}

TEST(Exceptions, ClassNamesAndMessages) {
  EDatabaseError D("db");
  // Reading the name through the base reference shows that ClassName follows the object's real
  // class and not the static type.
  const Exception& Base = D;
  EXPECT_STREQ(Base.ClassName(), "EDatabaseError");
  EXPECT_STREQ(Base.what(), "db");
  EXPECT_STREQ(Exception("x").ClassName(), "Exception");
  EXPECT_STREQ(EConvertError("x").ClassName(), "EConvertError");
  EXPECT_STREQ(EVariantError("x").ClassName(), "EVariantError");
  EXPECT_STREQ(EListError("x").ClassName(), "EListError");
  EXPECT_STREQ(EInvalidCast("x").ClassName(), "EInvalidCast");
  D.SetMessage("changed");
  EXPECT_EQ(D.Message(), "changed");
  // what() has to follow SetMessage, so it cannot go on returning the text given to the
  // constructor.
  EXPECT_STREQ(D.what(), "changed");
  EXPECT_THROW(Abort(), EAbort);
}

TEST(Exceptions, AssertionNamesUnitAndLine) {
  int Line = 0;
  try {
    // The assertion must stay on the very next line; a line put between them makes the expected
    // number wrong.
    Line = __LINE__ + 1;
    OSTREL_ASSERT(1 + 1 == 3);
    ADD_FAILURE();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "Assertion failure");
    // The unit name is the source file's name without directory or extension, so renaming the file
    // changes this value.
    EXPECT_EQ(E.UnitName(), "SysUtilsTest");
    EXPECT_EQ(E.Line(), Line);
    EXPECT_STREQ(E.ClassName(), "EAssertionFailed");
  }
  try {
    OSTREL_ASSERT_MSG(false, "CTLibConnections not defined");
    ADD_FAILURE();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "CTLibConnections not defined");
  }
  try {
    // This form takes the unit name from the caller in place of the file name.
    OSTREL_ASSERT_IN(false, "cspublic", "Assertion failure");
    ADD_FAILURE();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.UnitName(), "cspublic");
  }
  EXPECT_NO_THROW(OSTREL_ASSERT(true));
}

TEST(Module, IsLibraryFalseInTheProgram) {
  EXPECT_FALSE(IsLibrary());
}
