// Exact value arithmetic the wire encodings need: decimal text to scaled 128-bit integers
// (numeric and money), the shortest exact text of a double, the numeric collation, and
// date-time text in the session's date order or in ISO form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::server {

using UInt128 = unsigned __int128;

enum class ConvStatus { kOk, kSyntax, kOverflow };

// Parses "[+-]digits[.digits][e[+-]digits]" (blanks around it allowed) into
// round(value * 10^scale), rounding half away from zero. kOverflow when the result
// has more than `maxDigits` digits (maxDigits <= 38).
ConvStatus ParseScaled(std::string_view text, int scale, int maxDigits, bool& negative,
                       UInt128& magnitude);
// The same without the fast reading of the plain form "[-]digits[.digits]" that
// ParseScaled tries first; both give the same answer for every text.
ConvStatus ParseScaledGeneral(std::string_view text, int scale, int maxDigits, bool& negative,
                              UInt128& magnitude);

// The shortest decimal text that reads back as exactly `v` (15 to 17 significant digits).
std::string ShortestDouble(double v);

// Number of decimal digits of `v` (1 for zero).
int DigitCount(UInt128 v);

// Bytes of a NUMN/DECN value of this precision, sign byte included (2 for 1-2 .. 17 for
// 37-38); 0 for a precision outside 1..38.
int NumericBytes(int precision);

// Orders two texts as decimal numbers; texts that are not numbers sort after all numbers,
// bytewise among themselves. Returns <0, 0, >0.
int CompareDecimalText(std::string_view a, std::string_view b);

// An exact decimal number: value = digits x 10^-scale, digits without leading zeros
// ("" is zero). The arithmetic of numeric, decimal and money values, however many digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  int scale = 0;
  bool IsZero() const { return digits.empty(); }
};

// Reads "[+-]digits[.digits][e[+-]digits]" (blanks around it allowed). False for anything
// else, and for a value of more than kMaxDecimalDigits digits before the point; digits
// past kMaxDecimalDigits after it are rounded away.
inline constexpr int kMaxDecimalDigits = 80;
bool ParseDecimal(std::string_view text, Decimal& out);
Decimal DecimalFromInt(int64_t v);
// "-12.340": at least one digit before the point, exactly `scale` after it.
std::string DecimalText(const Decimal& d);

Decimal AddDecimal(const Decimal& a, const Decimal& b);
Decimal SubtractDecimal(const Decimal& a, const Decimal& b);
Decimal MultiplyDecimal(const Decimal& a, const Decimal& b);
// a / b with `scale` digits after the point, the rest cut off (b must not be zero).
Decimal DivideDecimal(const Decimal& a, const Decimal& b, int scale);
// The remainder of a / b after a quotient cut to a whole number (b must not be zero).
Decimal ModuloDecimal(const Decimal& a, const Decimal& b);
// <0, 0, >0 as a is less than, equal to or greater than b.
int CompareDecimal(const Decimal& a, const Decimal& b);

// Brings `d` to `scale` digits after the point (rounding half away from zero, or adding
// zeros); false when more than `precision` digits remain in all.
bool FitDecimal(Decimal& d, int precision, int scale);

// How SQLite holds an exact value best: kInt for a whole number that fits 64 bits (`i`
// gets it), kReal for one of at most 15 significant digits (a double holds those, and its
// shortest text gives them back), else kText (its exact text).
enum class DecimalStorage { kInt, kReal, kText };
DecimalStorage StorageOf(const Decimal& d, int64_t& i);

// The session's date order, numbered as on the wire and in ct_options (1..6).
enum class DateOrder : uint8_t { kMdy = 1, kDmy = 2, kYmd = 3, kYdm = 4, kMyd = 5, kDym = 6 };
bool ParseDateOrder(std::string_view name, DateOrder& out);
const char* DateOrderName(DateOrder order);

// A point in time: whole days relative to 1900-01-01 and nanoseconds into that day.
struct CivilTime {
  int64_t days = 0;
  int64_t nanos = 0;
};

// Days from 1900-01-01 to the given proleptic Gregorian date.
int64_t DaysFrom1900(int64_t year, unsigned month, unsigned day);

// Reads date-time text: ISO forms (2023-03-17, 2023-03-17 13:14:15.5, 2023-03-17T13:14,
// 20230317), numeric dates in the session's order (17/03/2023 for dmy, two-digit years
// 00-49 meaning 20xx), month names (Mar 17 2023, 17 March 2023), a time alone (1900-01-01),
// times with seconds fractions ("." decimal or ":" milliseconds) and AM/PM.
ConvStatus ParseDateTime(std::string_view text, DateOrder order, CivilTime& out);
// The same without the fast reading of "yyyy-mm-dd[ hh:mm:ss[.fffffffff]]" (the form
// SQLite writes) that ParseDateTime tries first; both give the same answer for every text.
ConvStatus ParseDateTimeGeneral(std::string_view text, DateOrder order, CivilTime& out);

// The text a date-time is stored as: "2023-03-17 13:14:15.500" (milliseconds, or nine
// fraction digits when the time has a finer part). Its meaning does not depend on the
// date order, and texts of this form sort bytewise in time order.
std::string StoredDateTimeText(const CivilTime& t);

// A date-time as convert(char, value, style) formats it, for ASE's styles 0-12 and
// 100-112 (two- and four-digit years), 20-23; false for another style.
bool FormatDateTimeStyle(const CivilTime& t, int style, std::string& out);

// Orders two texts as date-times read in `order`; texts that are not date-times sort
// after all date-times, bytewise among themselves. Returns <0, 0, >0.
int CompareDateTimeText(std::string_view a, std::string_view b, DateOrder order);

}  // namespace ostrel::server
