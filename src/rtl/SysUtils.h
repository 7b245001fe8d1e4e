// Exceptions, assertions, text formatting and conversion, and the date-time and time-stamp
// routines of the run-time layer. Everything here is locale-independent.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel {

// ---- Exceptions -------------------------------------------------------------------------

// The general exception class: a message text. Descendants answer their own ClassName so
// that the exception display can print the class.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Msg);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Msg) { FMessage = std::move(Msg); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string FMessage;
};

#define OSTREL_DECLARE_EXCEPTION(Name, Base)                          \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// Error of the dataset framework and of the in-memory dataset.
OSTREL_DECLARE_EXCEPTION(EDatabaseError, Exception);
// A text or value that cannot be converted (bad number text, impossible date, bad Format).
OSTREL_DECLARE_EXCEPTION(EConvertError, Exception);
// A Variant that cannot be converted, overflows, or is indexed wrongly.
OSTREL_DECLARE_EXCEPTION(EVariantError, Exception);
// A list index out of range.
OSTREL_DECLARE_EXCEPTION(EListError, Exception);
// An object of the wrong class where a given class is required.
OSTREL_DECLARE_EXCEPTION(EInvalidCast, Exception);
// A stream that cannot read, write or seek as asked.
OSTREL_DECLARE_EXCEPTION(EStreamError, Exception);
// A component name that is invalid or already used in its owner.
OSTREL_DECLARE_EXCEPTION(EComponentError, Exception);
// The silent exception: it unwinds like any other, and the exception display ignores it.
OSTREL_DECLARE_EXCEPTION(EAbort, Exception);

// An internal invariant that does not hold. Message() is "Assertion failure" or the given
// text; UnitName() is the source unit (file base name without extension), Line() its line.
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(std::string Msg, std::string UnitName, int Line);
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
  const std::string& UnitName() const noexcept { return FUnitName; }
  int Line() const noexcept { return FLine; }

 private:
  std::string FUnitName;
  int FLine;
};

// Raises EAbort (message "Operation aborted").
[[noreturn]] void Abort();

// Raises EAssertionFailed; File may be a full path (its base name without extension is
// taken as the unit name).
[[noreturn]] void AssertFailed(const char* File, int Line, const std::string& Msg);
// The same with the unit name given as it stands.
[[noreturn]] void AssertFailedIn(const std::string& UnitName, int Line, const std::string& Msg);

// Assertions are always checked (they guard invariants, not debugging aids).
#define OSTREL_ASSERT(Cond)                                                       \
  do {                                                                            \
    if (!(Cond)) ::ostrel::AssertFailed(__FILE__, __LINE__, "Assertion failure"); \
  } while (0)
#define OSTREL_ASSERT_MSG(Cond, Text)                                \
  do {                                                               \
    if (!(Cond)) ::ostrel::AssertFailed(__FILE__, __LINE__, (Text)); \
  } while (0)
// For a unit whose name is fixed differently from its file name.
#define OSTREL_ASSERT_IN(Cond, Unit, Text)                           \
  do {                                                               \
    if (!(Cond)) ::ostrel::AssertFailedIn((Unit), __LINE__, (Text)); \
  } while (0)

// ---- Format -----------------------------------------------------------------------------

// One argument of Format: an integer, a real number or a text. bool is not accepted (write
// it as an integer or a text).
class TFormatArg {
 public:
  enum TKind { akInteger, akUnsigned, akFloat, akString };

  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char> && std::is_signed_v<T>,
                                         int> = 0>
  TFormatArg(T V) : FKind(akInteger), FInt(static_cast<int64_t>(V)), FBytes(sizeof(T)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char> && std::is_unsigned_v<T>,
                                         int> = 0>
  TFormatArg(T V) : FKind(akUnsigned), FUInt(static_cast<uint64_t>(V)), FBytes(sizeof(T)) {}
  TFormatArg(bool) = delete;
  TFormatArg(char C) : FKind(akString), FStr(1, C) {}
  TFormatArg(double V) : FKind(akFloat), FFloat(V) {}
  TFormatArg(float V) : FKind(akFloat), FFloat(V) {}
  TFormatArg(const char* S) : FKind(akString), FStr(S ? S : "") {}
  TFormatArg(std::string_view S) : FKind(akString), FStr(S) {}
  TFormatArg(const std::string& S) : FKind(akString), FStr(S) {}

  TKind Kind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  const std::string& AsString() const { return FStr; }
  // Size in bytes of the integer type given (for %x of negative values).
  int Bytes() const { return FBytes; }

 private:
  TKind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  int FBytes = 8;
  std::string FStr;
};

// The decimal separator that %g, FloatToStr and StrToFloat use (default '.'). Code that
// must produce '.' whatever the application chose sets it for the call and restores it.
extern std::atomic<char> DecimalSeparator;

// Fills the directives of Fmt with Args, in order:
//   %[index:][-][width][.prec]type
//   %s text (prec: at most that many characters), %d signed decimal (prec: minimum digits),
//   %u unsigned decimal, %x upper-case hexadecimal, %g real in general format (prec:
//   significant digits, default 15; C's "%g" form with DecimalSeparator), %% a percent sign.
// A missing argument, an argument of the wrong kind for its directive, or a malformed
// directive raises EConvertError naming the format text. Extra arguments are ignored.
std::string Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args = {});
// The same with arguments gathered at run time.
std::string Format(std::string_view Fmt, const std::vector<TFormatArg>& Args);
std::string Format(std::string_view Fmt, const TFormatArg* Args, size_t Count);

// ---- Text -------------------------------------------------------------------------------

// Remove every character of code 32 and below (as unsigned bytes) from both ends / the
// start / the end.
std::string Trim(std::string_view S);
std::string TrimLeft(std::string_view S);
std::string TrimRight(std::string_view S);
// Letters a to z only; other bytes are left alone.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
// Byte-wise comparison of unsigned bytes: negative, 0 or positive. (Locale-independent.)
int AnsiCompareStr(std::string_view S1, std::string_view S2);
int CompareStr(std::string_view S1, std::string_view S2);
// The same with letters a to z folded to upper case.
int AnsiCompareText(std::string_view S1, std::string_view S2);
int CompareText(std::string_view S1, std::string_view S2);
bool SameText(std::string_view S1, std::string_view S2);
// S with each single quote doubled, between single quotes.
std::string QuotedStr(std::string_view S);

std::string IntToStr(int64_t Value);
// Upper-case hexadecimal, at least Digits digits (zero-padded). A negative value is written
// as its two's complement of the operand's width (8 digits for int32, 16 for int64).
std::string IntToHex(int32_t Value, int Digits);
std::string IntToHex(int64_t Value, int Digits);
// Decimal text with an optional sign, or hexadecimal with "$" or "0x"; blanks around it are
// allowed. Bad text or a value out of range raises EConvertError.
int32_t StrToInt(std::string_view S);
int64_t StrToInt64(std::string_view S);
int32_t StrToIntDef(std::string_view S, int32_t Default);
int64_t StrToInt64Def(std::string_view S, int64_t Default);
bool TryStrToInt(std::string_view S, int32_t& Value);
bool TryStrToInt64(std::string_view S, int64_t& Value);
// Real number text with DecimalSeparator (blanks around it allowed); no infinities or NaN.
double StrToFloat(std::string_view S);
double StrToFloatDef(std::string_view S, double Default);
bool TryStrToFloat(std::string_view S, double& Value);
// General format, 15 significant digits, with DecimalSeparator ("%g" of Format).
std::string FloatToStr(double Value);
// "True" / "False".
std::string BoolToStr(bool Value);

// ---- Date and time ----------------------------------------------------------------------

// Days since 1899-12-30 00:00 in the integral part; the time of day as the fraction. For a
// negative value the time of day is the absolute value of the fraction: -1.25 is
// 1899-12-29 06:00.
using TDateTime = double;

// Time: milliseconds since midnight (0..86399999); Date: day number, 1 = 0001-01-01.
struct TTimeStamp {
  int32_t Time;
  int32_t Date;
};

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = HoursPerDay * 60;
constexpr int32_t SecsPerDay = MinsPerDay * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Day number (TTimeStamp.Date) of 1899-12-30, the TDateTime origin.
constexpr int32_t DateDelta = 693594;
// TDateTime range of this layer: 0001-01-01 00:00:00.000 to 9999-12-31 23:59:59.999.
constexpr TDateTime MinDateTime = -693593.0;
constexpr TDateTime MaxDateTime = 2958465.99999999;

bool IsLeapYear(int Year);
// Days of Month in Year (0 for an impossible month).
int DaysInAMonth(int Year, int Month);

// Year 1..9999, Month 1..12, Day 1..days of that month; otherwise EConvertError.
TDateTime EncodeDate(int Year, int Month, int Day);
// Hour 0..23, Min 0..59, Sec 0..59, MSec 0..999; otherwise EConvertError.
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
// A date (from EncodeDate) and a time of day (from EncodeTime) as one value: Date + Time,
// or Date - Time for a date before 1899-12-30 (whose time is the absolute fraction).
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// Decode through the time stamp (so both agree after rounding to the millisecond).
// A value outside the range above raises EConvertError.
void DecodeDate(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime Value, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime Value);

// Rounds to the nearest millisecond; a value that rounds up to midnight belongs to the next
// day. Not finite or outside the range above: EConvertError.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// Time outside 0..86399999 or Date below 1: EConvertError.
TDateTime TimeStampToDateTime(const TTimeStamp& Value);
// Date * MSecsPerDay + Time (no validation, exact in a double).
double TimeStampToMSecs(const TTimeStamp& Value);
// Inverse of TimeStampToMSecs, rounded to the nearest millisecond; not finite, negative or
// a day number beyond int32: EConvertError.
TTimeStamp MSecsToTimeStamp(double MSecs);

// Pattern letters (case-insensitive): yyyy, yy, mmmm, mmm, mm, m, dddd, ddd, dd, d, hh, h,
// nn, n, ss, s, zzz, z, am/pm, a/p; m or mm right after an hour specifier means minutes;
// text in single or double quotes is copied as it stands; every other character is a
// literal. 'am/pm' switches the hours to 12-hour form.
std::string FormatDateTime(std::string_view Pattern, TDateTime Value);
// "yyyy-mm-dd", "hh:nn:ss[.zzz]" or both, by what the value holds: the date alone when the
// time is midnight, the time alone when the date is 1899-12-30 and the time is not zero.
std::string DateTimeToStr(TDateTime Value);
std::string DateToStr(TDateTime Value);
std::string TimeToStr(TDateTime Value);
// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" (also with 'T'), "hh:nn[:ss[.zzz]]",
// with blanks around; otherwise EConvertError.
TDateTime StrToDateTime(std::string_view S);
bool TryStrToDateTime(std::string_view S, TDateTime& Value);

// The current local date and time, date alone, time alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// ---- Module -----------------------------------------------------------------------------

// True when this code runs inside a shared library loaded by a program, false when it is
// part of the main program (static link).
bool IsLibrary();

}  // namespace ostrel
