// Packing and unpacking of the 34-byte BCD record.
#include "db/Bcd.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "db/DBConsts.h"
#include "rtl/SysUtils.h"

namespace ostrel {

namespace {

// Digits (each '0'..'9'), the count of them after the point, and the sign, into a TBcd.
TBcd Pack(std::string Digits, int Places, bool Negative, const std::string& Shown) {
  // Leading zeros of the integral part carry nothing.
  while (static_cast<int>(Digits.size()) > Places && Digits.front() == '0') Digits.erase(0, 1);
  // Trailing zeros of the fraction carry nothing either.
  while (Places > 0 && Digits.back() == '0') {
    // Digit and place go together, so the point keeps its position: "1.50" arrives as "150" with 2
    // places and leaves as "15" with 1.
    Digits.pop_back();
    --Places;
  }
  // "0" and "0.00" lose every digit above; one zero is put back because BcdToStr refuses a
  // Precision below 1.
  if (Digits.empty()) Digits = "0";
  // The limits are tested after the zeros are stripped, so padding does not count. Places has its
  // own limit because it is stored in six bits.
  if (static_cast<int>(Digits.size()) > MaxBcdDigits || Places > 63)
    throw EConvertError(Format(dbconsts::SBcdOverflow, {Shown, MaxBcdDigits}));
  TBcd Result;
  std::memset(&Result, 0, sizeof Result);
  Result.Precision = static_cast<uint8_t>(Digits.size());
  bool IsZero = Digits.find_first_not_of('0') == std::string::npos;
  // Zero is stored without a sign, so "-0" packs like "0". For -12.5 the byte is 0x81, Precision
  // is 3 and the digits fill 0x12 0x50.
  Result.SignSpecialPlaces =
      static_cast<uint8_t>((Negative && !IsZero ? 0x80 : 0) | (Places & 0x3F));
  for (size_t I = 0; I < Digits.size(); ++I) {
    const uint8_t D = static_cast<uint8_t>(Digits[I] - '0');
    Result.Fraction[I / 2] |= static_cast<uint8_t>(I % 2 == 0 ? D << 4 : D);
  }
  return Result;
}

}  // namespace

// Goes through text, so the digit limits of Pack apply: 0.1 packs as one digit, while 1e300 has
// 301 digits in fixed notation and raises the overflow error.
TBcd DoubleToBcd(double Value) {
  if (!std::isfinite(Value)) throw EConvertError(dbconsts::SInvalidBcd);
  char Text[400];
  auto [End, Ec] = std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed);
  if (Ec != std::errc()) throw EConvertError(dbconsts::SInvalidBcd);
  return StrToBcd(std::string_view(Text, static_cast<size_t>(End - Text)));
}

std::string BcdToStr(const TBcd& Value) {
  const int Precision = Value.Precision;
  const int Places = Value.SignSpecialPlaces & 0x3F;
  // Checked before any digit is read: the bound on Precision keeps I / 2 within Fraction, and the
  // bound on Places keeps the split below from going negative.
  if (Precision < 1 || Precision > MaxBcdDigits || Places > Precision)
    throw EConvertError(dbconsts::SInvalidBcd);
  std::string Digits;
  for (int I = 0; I < Precision; ++I) {
    const uint8_t Byte = Value.Fraction[I / 2];
    const int D = I % 2 == 0 ? Byte >> 4 : Byte & 0x0F;
    if (D > 9) throw EConvertError(dbconsts::SInvalidBcd);
    Digits += static_cast<char>('0' + D);
  }
  // Digits "1234" with 2 places split into "12" and "34". When Places equals Precision the
  // integral part is empty and becomes "0" below.
  std::string Int = Digits.substr(0, static_cast<size_t>(Precision - Places));
  std::string Frac = Digits.substr(static_cast<size_t>(Precision - Places));
  while (Int.size() > 1 && Int.front() == '0') Int.erase(0, 1);
  if (Int.empty()) Int = "0";
  while (!Frac.empty() && Frac.back() == '0') Frac.pop_back();
  std::string Result = Int;
  if (!Frac.empty()) Result += "." + Frac;
  const bool Negative = (Value.SignSpecialPlaces & 0x80) != 0;
  // A record with the sign bit set and only zero digits still reads as "0".
  if (Negative && Result != "0") Result.insert(0, "-");
  return Result;
}

// Takes its checks from BcdToStr. Digits beyond what a double can hold are rounded by from_chars.
double BcdToDouble(const TBcd& Value) {
  const std::string Text = BcdToStr(Value);
  double Result = 0;
  auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Result);
  if (Ec != std::errc() || Ptr != Text.data() + Text.size())
    throw EConvertError(dbconsts::SInvalidBcd);
  return Result;
}

// Collects the digits without the point and counts those after it, leaving zeros and limits to
// Pack. ".5" and "5." are accepted; a lone sign or point has no digits and raises.
TBcd StrToBcd(std::string_view Text) {
  const std::string Shown(Text);
  std::string_view S = Text;
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
  bool Negative = false;
  if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
    Negative = S.front() == '-';
    S.remove_prefix(1);
  }
  std::string Digits;
  int Places = 0;
  bool Point = false;
  for (char C : S) {
    if (C >= '0' && C <= '9') {
      Digits += C;
      if (Point) ++Places;
    } else if (C == '.' && !Point) {
      Point = true;
    } else {
      throw EConvertError(Format(dbconsts::SInvalidBcdText, {Shown}));
    }
  }
  if (Digits.empty()) throw EConvertError(Format(dbconsts::SInvalidBcdText, {Shown}));
  return Pack(Digits, Places, Negative, Shown);
}

}  // namespace ostrel
