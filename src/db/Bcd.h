/// @file
/// The framework's 34-byte binary-coded decimal record, the value area of ftBCD fields, and
/// its conversions to and from doubles and text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

/// Layout (34 bytes, no padding):
/// @verbatim
///   byte 0      Precision: number of digits held, 1..64
///   byte 1      bit 7: negative; bit 6: reserved; bits 0..5: digits after the decimal point
///   bytes 2..33 the digits, two per byte, high nibble first, most significant digit first
/// @endverbatim
struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
static_assert(sizeof(TBcd) == 34, "TBcd must be the framework's 34-byte record");

constexpr int MaxBcdDigits = 64;

/// The shortest decimal text that reads back as Value, packed; more than 64 digits or a
/// value that is not finite raises EConvertError.
TBcd DoubleToBcd(double Value);
/// A Precision outside 1..64, more places than digits, or a nibble above 9: EConvertError.
double BcdToDouble(const TBcd& Value);
/// "-123.45" (no exponent; "0" for zero).
std::string BcdToStr(const TBcd& Value);
/// Reads "[-|+]digits[.digits]" with blanks around; EConvertError otherwise.
TBcd StrToBcd(std::string_view Text);

}  // namespace ostrel
