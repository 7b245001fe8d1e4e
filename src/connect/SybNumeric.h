// The value of a fetched numeric or decimal record as a double, in integer arithmetic.
//
// The value has always been the magnitude summed as an x87 long double (64 significant
// bits), least significant byte first, rounded to double, negated, then divided by the
// double 10^scale. Every stored value must stay bit for bit what that sum gave, so the
// sum is done here on integers and rounded exactly where the long double rounded: a sum of
// eight bytes or fewer is exact; past them each partial sum is rounded to 64 significant
// bits, to nearest, ties to even. The powers of ten come from std::pow once, into a table.
// Internal to the unit.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ostrel::numeric {

// Magnitude bytes of a numeric value by its precision; 0 for a precision that is refused.
constexpr int MagnitudeBytes(int Precision) {
  if (Precision >= 1 && Precision <= 2) return 1;
  if (Precision >= 3 && Precision <= 4) return 2;
  if (Precision >= 5 && Precision <= 7) return 3;
  if (Precision >= 8 && Precision <= 9) return 4;
  if (Precision >= 10 && Precision <= 12) return 5;
  if (Precision >= 13 && Precision <= 14) return 6;
  if (Precision >= 15 && Precision <= 16) return 7;
  if (Precision >= 17 && Precision <= 19) return 8;
  if (Precision == 20) return 9;
  if (Precision == 38) return 16;
  return 0;
}

// The C library's pow, called through a pointer the compiler cannot see through: it must
// not fold the table's calls at compile time, where it rounds correctly and the library
// may not (10^23 is a tie that pow rounds up), and the values must be the library's.
inline double (*volatile LibraryPow)(double, double) =
    static_cast<double (*)(double, double)>(std::pow);

// 10^S as pow(10.0, S) gives it at run time, for every scale a record's byte can hold.
inline const std::array<double, 256>& PowersOfTen() {
  static const std::array<double, 256> Table = [] {
    std::array<double, 256> T{};
    for (int S = 0; S < 256; ++S) T[static_cast<size_t>(S)] = LibraryPow(10.0, S);
    return T;
  }();
  return Table;
}

// X rounded to 64 significant bits, to nearest, ties to even, as Mantissa * 2^Exponent
// with Mantissa below 2^64.
inline void RoundTo64Bits(unsigned __int128 X, uint64_t& Mantissa, int& Exponent) {
  const auto High = static_cast<uint64_t>(X >> 64);
  if (High == 0) {
    Mantissa = static_cast<uint64_t>(X);
    Exponent = 0;
    return;
  }
  const int Shift = 64 - __builtin_clzll(High);  // bits above the 64 kept
  const unsigned __int128 One = 1;
  const unsigned __int128 Dropped = X & ((One << Shift) - 1);
  const unsigned __int128 Half = One << (Shift - 1);
  auto M = static_cast<uint64_t>(X >> Shift);
  if (Dropped > Half || (Dropped == Half && (M & 1) != 0)) {
    ++M;
    if (M == 0) {  // carried out of 64 bits: 2^64 * 2^Shift
      Mantissa = uint64_t{1} << 63;
      Exponent = Shift + 1;
      return;
    }
  }
  Mantissa = M;
  Exponent = Shift;
}

// The value of the numeric record V (byte 0 precision, byte 1 scale, byte 2 sign, then the
// magnitude in base 256, most significant byte first, in as many bytes as the precision
// needs). V holds at least 11 bytes, as every record of the library's layout (CS_NUMERIC)
// does. False for a precision that is refused; Out is then left alone.
inline bool ToDouble(const uint8_t* V, double& Out) {
  const int N = MagnitudeBytes(V[0]);
  if (N == 0) return false;
  const int Scale = V[1];
  const uint8_t* Magnitude = V + 3;
  double Value;
  if (N <= 8) {
    // The eight bytes from the magnitude's first, as a big-endian number, keep the N of
    // the magnitude; the rest of the record's array after them is shifted out.
    uint64_t Word;
    std::memcpy(&Word, Magnitude, sizeof Word);
    if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
    const uint64_t M = Word >> (64 - 8 * N);
    Value = static_cast<double>(M);
  } else {
    // The low eight bytes sum exactly; each byte above them is one rounded addition.
    uint64_t Low = 0;
    for (int K = N - 8; K < N; ++K) Low = (Low << 8) | Magnitude[K];
    uint64_t Mantissa = Low;
    int Exponent = 0;
    for (int K = N - 9; K >= 0; --K) {
      const unsigned __int128 Held = static_cast<unsigned __int128>(Mantissa) << Exponent;
      const unsigned __int128 Sum =
          Held + (static_cast<unsigned __int128>(Magnitude[K]) << (8 * (N - 1 - K)));
      if (Sum < Held) {
        // Past 128 bits: only 2^120 rounded up from below plus 255 * 2^120 gets here.
        Mantissa = uint64_t{1} << 63;
        Exponent = 65;
      } else {
        RoundTo64Bits(Sum, Mantissa, Exponent);
      }
    }
    Value = std::ldexp(static_cast<double>(Mantissa), Exponent);
  }
  if (V[2] != 0) Value = -Value;
  if (Scale > 0) Value /= PowersOfTen()[static_cast<size_t>(Scale)];
  Out = Value;
  return true;
}

}  // namespace ostrel::numeric
