// Exceptions, Format, text and number conversion, date-time routines and IsLibrary.
// Numbers are read and written with std::from_chars / std::to_chars, never through the
// C locale, so the results do not depend on setlocale.
#include "rtl/SysUtils.h"

#include <dlfcn.h>
#include <link.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "rtl/RtlConsts.h"

namespace ostrel {

using namespace rtlconsts;

// ---- Exceptions -------------------------------------------------------------------------

Exception::Exception(std::string Msg) : FMessage(std::move(Msg)) {}
Exception::~Exception() = default;

EAssertionFailed::EAssertionFailed(std::string Msg, std::string UnitName, int Line)
    : Exception(std::move(Msg)), FUnitName(std::move(UnitName)), FLine(Line) {}

void Abort() {
  throw EAbort(SOperationAborted);
}

void AssertFailed(const char* File, int Line, const std::string& Msg) {
  std::string_view Path = File ? File : "";
  size_t Slash = Path.find_last_of("/\\");
  if (Slash != std::string_view::npos) Path.remove_prefix(Slash + 1);
  size_t Dot = Path.rfind('.');
  if (Dot != std::string_view::npos && Dot > 0) Path = Path.substr(0, Dot);
  throw EAssertionFailed(Msg, std::string(Path), Line);
}

void AssertFailedIn(const std::string& UnitName, int Line, const std::string& Msg) {
  throw EAssertionFailed(Msg, UnitName, Line);
}

// ---- Format -----------------------------------------------------------------------------

std::atomic<char> DecimalSeparator{'.'};

namespace {

// Widths and precisions above this are refused: they can only be mistakes, and honouring
// them would allocate without bound.
constexpr int64_t MaxFormatWidth = 1 << 20;

std::string UIntToDec(uint64_t V) {
  char Buf[24];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  return std::string(Buf, R.ptr);
}

std::string UIntToHexText(uint64_t V) {
  char Buf[24];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V, 16);
  std::string S(Buf, R.ptr);
  for (char& C : S)
    if (C >= 'a' && C <= 'f') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// Two's complement of V in Bytes bytes.
uint64_t TwosComplement(int64_t V, int Bytes) {
  uint64_t U = static_cast<uint64_t>(V);
  if (Bytes > 0 && Bytes < 8) U &= (uint64_t{1} << (Bytes * 8)) - 1;
  return U;
}

std::string GeneralFloat(double V, int Precision) {
  if (Precision <= 0) Precision = 1;
  if (Precision > 17 + 400) Precision = 17 + 400;  // more digits than a double has
  char Buf[512];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::general, Precision);
  std::string S = R.ec == std::errc() ? std::string(Buf, R.ptr) : std::string("0");
  char Sep = DecimalSeparator.load();
  if (Sep != '.')
    for (char& C : S)
      if (C == '.') C = Sep;
  return S;
}

void Pad(std::string& Out, const std::string& Text, int64_t Width, bool Left) {
  if (Width > static_cast<int64_t>(Text.size())) {
    size_t N = static_cast<size_t>(Width) - Text.size();
    if (Left) {
      Out += Text;
      Out.append(N, ' ');
    } else {
      Out.append(N, ' ');
      Out += Text;
    }
  } else {
    Out += Text;
  }
}

// One directive "%[index:][-][width][.precision]type" of a format text; Type in lower case.
struct TFormatDirective {
  int64_t Index = -1;  // -1: the argument after the previous directive's
  bool Left = false;
  int64_t Width = 0;
  int64_t Prec = -1;  // -1: none given
  char Type = 0;
};

EConvertError BadDirective(std::string_view Fmt, size_t Pos) {
  return EConvertError(Format(SFormatBadDirective, {std::string(Fmt), static_cast<int64_t>(Pos)}));
}

// Reads the run of digits at I into N and moves I past it; false (I unchanged) when there is
// none. A number above MaxFormatWidth raises SFormatTooWide.
bool ReadFormatNumber(std::string_view Fmt, size_t& I, int64_t& N) {
  if (I >= Fmt.size() || Fmt[I] < '0' || Fmt[I] > '9') return false;
  N = 0;
  while (I < Fmt.size() && Fmt[I] >= '0' && Fmt[I] <= '9') {
    N = N * 10 + (Fmt[I] - '0');
    if (N > MaxFormatWidth) throw EConvertError(Format(SFormatTooWide, {std::string(Fmt)}));
    ++I;
  }
  return true;
}

// Reads the directive whose '%' is at Start; I is at the byte after it and moves past the
// type letter. A malformed directive raises SFormatBadDirective at Start + 1.
TFormatDirective ReadDirective(std::string_view Fmt, size_t Start, size_t& I) {
  TFormatDirective D;
  int64_t Num = 0;
  const size_t Save = I;
  if (ReadFormatNumber(Fmt, I, Num)) {
    if (I < Fmt.size() && Fmt[I] == ':') {
      D.Index = Num;
      ++I;
    } else {
      I = Save;  // the number was the width
    }
  }
  if (I < Fmt.size() && Fmt[I] == '-') {
    D.Left = true;
    ++I;
  }
  ReadFormatNumber(Fmt, I, D.Width);
  if (I < Fmt.size() && Fmt[I] == '.') {
    ++I;
    if (!ReadFormatNumber(Fmt, I, D.Prec)) throw BadDirective(Fmt, Start + 1);
  }
  if (I >= Fmt.size()) throw BadDirective(Fmt, Start + 1);
  char Type = Fmt[I];
  if (Type >= 'A' && Type <= 'Z') Type = static_cast<char>(Type - 'A' + 'a');
  ++I;
  if (Type != 'd' && Type != 'u' && Type != 'x' && Type != 's' && Type != 'g')
    throw BadDirective(Fmt, Start + 1);
  D.Type = Type;
  return D;
}

// The text of an integer for d (signed), u or x (the argument's own width in two's
// complement), at least Prec digits; false when A is no integer.
bool IntegerText(const TFormatArg& A, char Type, int64_t Prec, std::string& Text) {
  bool Neg = false;
  uint64_t Mag = 0;
  if (A.Kind() == TFormatArg::akInteger) {
    const int64_t V = A.AsInt();
    if (Type == 'd') {
      Neg = V < 0;
      Mag = Neg ? uint64_t{0} - static_cast<uint64_t>(V) : static_cast<uint64_t>(V);
    } else {
      Mag = TwosComplement(V, A.Bytes());
    }
  } else if (A.Kind() == TFormatArg::akUnsigned) {
    Mag = A.AsUInt();
  } else {
    return false;
  }
  std::string Digits = Type == 'x' ? UIntToHexText(Mag) : UIntToDec(Mag);
  if (Prec > static_cast<int64_t>(Digits.size()))
    Digits.insert(0, static_cast<size_t>(Prec) - Digits.size(), '0');
  Text = Neg ? "-" + Digits : Digits;
  return true;
}

// The text of argument ArgNo for directive D, before padding. An argument of the wrong
// kind raises SFormatBadArg.
std::string DirectiveText(std::string_view Fmt, const TFormatDirective& D, const TFormatArg& A,
                          size_t ArgNo) {
  std::string Text;
  bool Matches = false;
  switch (D.Type) {
    case 'd':
    case 'u':
    case 'x':
      Matches = IntegerText(A, D.Type, D.Prec, Text);
      break;
    case 's':
      Matches = A.Kind() == TFormatArg::akString;
      if (Matches) {
        Text = A.AsString();
        if (D.Prec >= 0 && static_cast<size_t>(D.Prec) < Text.size())
          Text.resize(static_cast<size_t>(D.Prec));
      }
      break;
    case 'g':
      Matches = A.Kind() == TFormatArg::akFloat;
      if (Matches) Text = GeneralFloat(A.AsFloat(), D.Prec < 0 ? 15 : static_cast<int>(D.Prec));
      break;
  }
  if (!Matches)
    throw EConvertError(Format(
        SFormatBadArg, {std::string(Fmt), static_cast<int64_t>(ArgNo), std::string(1, D.Type)}));
  return Text;
}

}  // namespace

std::string Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args) {
  return Format(Fmt, Args.begin(), Args.size());
}

std::string Format(std::string_view Fmt, const std::vector<TFormatArg>& Args) {
  return Format(Fmt, Args.data(), Args.size());
}

std::string Format(std::string_view Fmt, const TFormatArg* ArgV, size_t ArgC) {
  std::string Out;
  Out.reserve(Fmt.size() + 16);
  size_t NextArg = 0;
  size_t I = 0;
  while (I < Fmt.size()) {
    if (Fmt[I] != '%') {
      size_t Next = Fmt.find('%', I);
      if (Next == std::string_view::npos) Next = Fmt.size();
      Out.append(Fmt.substr(I, Next - I));
      I = Next;
      continue;
    }
    const size_t Start = I;
    ++I;
    if (I < Fmt.size() && Fmt[I] == '%') {
      Out += '%';
      ++I;
      continue;
    }
    const TFormatDirective D = ReadDirective(Fmt, Start, I);
    if (D.Index >= 0) NextArg = static_cast<size_t>(D.Index);
    if (NextArg >= ArgC)
      throw EConvertError(
          Format(SFormatMissingArg, {std::string(Fmt), static_cast<int64_t>(NextArg)}));
    Pad(Out, DirectiveText(Fmt, D, ArgV[NextArg], NextArg), D.Width, D.Left);
    ++NextArg;
  }
  return Out;
}

// ---- Text -------------------------------------------------------------------------------

namespace {

bool IsBlank(char C) {
  return static_cast<unsigned char>(C) <= 32;
}

char UpChar(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}
char LowChar(char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

int Sign(int V) {
  return (V > 0) - (V < 0);
}

}  // namespace

std::string Trim(std::string_view S) {
  return TrimRight(TrimLeft(S));
}

std::string TrimLeft(std::string_view S) {
  size_t I = 0;
  while (I < S.size() && IsBlank(S[I])) ++I;
  return std::string(S.substr(I));
}

std::string TrimRight(std::string_view S) {
  size_t N = S.size();
  while (N > 0 && IsBlank(S[N - 1])) --N;
  return std::string(S.substr(0, N));
}

std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = UpChar(C);
  return R;
}

std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = LowChar(C);
  return R;
}

int AnsiCompareStr(std::string_view S1, std::string_view S2) {
  return CompareStr(S1, S2);
}

int CompareStr(std::string_view S1, std::string_view S2) {
  size_t N = S1.size() < S2.size() ? S1.size() : S2.size();
  int R = N ? std::memcmp(S1.data(), S2.data(), N) : 0;
  if (R != 0) return Sign(R);
  return S1.size() < S2.size() ? -1 : (S1.size() > S2.size() ? 1 : 0);
}

int AnsiCompareText(std::string_view S1, std::string_view S2) {
  return CompareText(S1, S2);
}

int CompareText(std::string_view S1, std::string_view S2) {
  size_t N = S1.size() < S2.size() ? S1.size() : S2.size();
  for (size_t I = 0; I < N; ++I) {
    unsigned char A = static_cast<unsigned char>(UpChar(S1[I]));
    unsigned char B = static_cast<unsigned char>(UpChar(S2[I]));
    if (A != B) return A < B ? -1 : 1;
  }
  return S1.size() < S2.size() ? -1 : (S1.size() > S2.size() ? 1 : 0);
}

bool SameText(std::string_view S1, std::string_view S2) {
  return CompareText(S1, S2) == 0;
}

std::string QuotedStr(std::string_view S) {
  std::string R;
  R.reserve(S.size() + 2);
  R += '\'';
  for (char C : S) {
    if (C == '\'') R += '\'';
    R += C;
  }
  R += '\'';
  return R;
}

std::string IntToStr(int64_t Value) {
  char Buf[24];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, Value);
  return std::string(Buf, R.ptr);
}

namespace {
std::string HexPadded(uint64_t U, int Digits) {
  std::string S = UIntToHexText(U);
  if (Digits > 0 && static_cast<size_t>(Digits) > S.size())
    S.insert(0, static_cast<size_t>(Digits) - S.size(), '0');
  return S;
}
}  // namespace

std::string IntToHex(int32_t Value, int Digits) {
  return HexPadded(static_cast<uint32_t>(Value), Digits);
}

std::string IntToHex(int64_t Value, int Digits) {
  return HexPadded(static_cast<uint64_t>(Value), Digits);
}

namespace {

// Parses the trimmed text as a signed integer in [Min, Max].
bool ParseInt(std::string_view S, int64_t Min, int64_t Max, int64_t& Value) {
  std::string T = Trim(S);
  std::string_view V = T;
  bool Neg = false;
  if (!V.empty() && (V[0] == '+' || V[0] == '-')) {
    Neg = V[0] == '-';
    V.remove_prefix(1);
  }
  int Base = 10;
  if (!V.empty() && V[0] == '$') {
    Base = 16;
    V.remove_prefix(1);
  } else if (V.size() > 1 && V[0] == '0' && (V[1] == 'x' || V[1] == 'X')) {
    Base = 16;
    V.remove_prefix(2);
  }
  if (V.empty()) return false;
  uint64_t Mag = 0;
  auto R = std::from_chars(V.data(), V.data() + V.size(), Mag, Base);
  if (R.ec != std::errc() || R.ptr != V.data() + V.size()) return false;
  if (Neg) {
    // |Min| computed without overflow: -(Min + 1) + 1.
    if (Mag > static_cast<uint64_t>(-(Min + 1)) + 1) return false;
    Value = Mag == 0 ? 0 : -static_cast<int64_t>(Mag - 1) - 1;
  } else {
    if (Mag > static_cast<uint64_t>(Max)) return false;
    Value = static_cast<int64_t>(Mag);
  }
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t V;
  if (!ParseInt(S, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), V))
    return false;
  Value = static_cast<int32_t>(V);
  return true;
}

bool TryStrToInt64(std::string_view S, int64_t& Value) {
  return ParseInt(S, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                  Value);
}

int32_t StrToInt(std::string_view S) {
  int32_t V;
  if (!TryStrToInt(S, V)) throw EConvertError(Format(SInvalidInteger, {S}));
  return V;
}

int64_t StrToInt64(std::string_view S) {
  int64_t V;
  if (!TryStrToInt64(S, V)) throw EConvertError(Format(SInvalidInteger, {S}));
  return V;
}

int32_t StrToIntDef(std::string_view S, int32_t Default) {
  int32_t V;
  return TryStrToInt(S, V) ? V : Default;
}

int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  int64_t V;
  return TryStrToInt64(S, V) ? V : Default;
}

bool TryStrToFloat(std::string_view S, double& Value) {
  std::string T = Trim(S);
  char Sep = DecimalSeparator.load();
  if (Sep != '.') {
    if (T.find('.') != std::string::npos) return false;
    for (char& C : T)
      if (C == Sep) C = '.';
  }
  std::string_view V = T;
  bool Neg = false;
  if (!V.empty() && (V[0] == '+' || V[0] == '-')) {
    Neg = V[0] == '-';
    V.remove_prefix(1);
  }
  // Digits or a point must start the number: this keeps out "inf", "nan" and a second sign.
  if (V.empty() || !((V[0] >= '0' && V[0] <= '9') || V[0] == '.')) return false;
  double D = 0;
  auto R = std::from_chars(V.data(), V.data() + V.size(), D, std::chars_format::general);
  if (R.ptr != V.data() + V.size()) return false;
  if (R.ec == std::errc::result_out_of_range) {
    // Too small gives zero; too large is an error.
    size_t E = V.find_first_of("eE");
    bool Tiny;
    if (E != std::string_view::npos) {
      Tiny = E + 1 < V.size() && V[E + 1] == '-';
    } else {
      std::string_view IntPart = V.substr(0, V.find('.'));
      Tiny = IntPart.find_first_not_of('0') == std::string_view::npos;
    }
    if (!Tiny) return false;
    D = 0;
  } else if (R.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(D)) return false;
  Value = Neg ? -D : D;
  return true;
}

double StrToFloat(std::string_view S) {
  double V;
  if (!TryStrToFloat(S, V)) throw EConvertError(Format(SInvalidFloat, {S}));
  return V;
}

double StrToFloatDef(std::string_view S, double Default) {
  double V;
  return TryStrToFloat(S, V) ? V : Default;
}

std::string FloatToStr(double Value) {
  return GeneralFloat(Value, 15);
}

std::string BoolToStr(bool Value) {
  return Value ? "True" : "False";
}

// ---- Date and time ----------------------------------------------------------------------

namespace {

constexpr int MonthDays[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Day number of 9999-12-31.
constexpr int32_t MaxDayNumber = DateDelta + 2958465;

const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
const char* const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Day number (1 = 0001-01-01) of a valid date.
int32_t DayNumber(int Y, int M, int D) {
  const int* Days = MonthDays[IsLeapYear(Y) ? 1 : 0];
  int Yd = D;
  for (int I = 1; I < M; ++I) Yd += Days[I];
  int P = Y - 1;
  return P * 365 + P / 4 - P / 100 + P / 400 + Yd;
}

// The date of a day number >= 1.
void DecodeDayNumber(int32_t N, int& Y, int& M, int& D) {
  constexpr int D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int T = N - 1;
  Y = 1 + (T / D400) * 400;
  T %= D400;
  int I = T / D100;
  T %= D100;
  if (I == 4) {
    --I;
    T += D100;
  }
  Y += I * 100;
  I = T / D4;
  T %= D4;
  Y += I * 4;
  I = T / D1;
  T %= D1;
  if (I == 4) {
    --I;
    T += D1;
  }
  Y += I;
  const int* Days = MonthDays[IsLeapYear(Y) ? 1 : 0];
  M = 1;
  while (T >= Days[M]) {
    T -= Days[M];
    ++M;
  }
  D = T + 1;
}

[[noreturn]] void RangeError(const char* Call, TDateTime Value) {
  throw EConvertError(Format(SDateTimeRange, {Call, Value}));
}

TTimeStamp ToTimeStamp(const char* Call, TDateTime Value) {
  // A coarse bound first, so that the day count fits an int64; the exact range is checked
  // on the day number below.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e9) RangeError(Call, Value);
  double Days = std::trunc(Value);
  // The fraction is exact: subtracting the integral part of a double loses nothing.
  double Frac = std::fabs(Value - Days);
  int64_t MSecs = std::llround(Frac * MSecsPerDay);
  int64_t Day = static_cast<int64_t>(Days);
  if (MSecs >= MSecsPerDay) {
    // Rounded up to the next midnight: that is the start of the next calendar day, for
    // negative values too (-1.9999999999 is 1899-12-29 23:59:59.99..., next day 0).
    MSecs -= MSecsPerDay;
    Day += 1;
  }
  int64_t DateNo = Day + DateDelta;
  if (DateNo < 1 || DateNo > MaxDayNumber) RangeError(Call, Value);
  return TTimeStamp{static_cast<int32_t>(MSecs), static_cast<int32_t>(DateNo)};
}

std::string Pad2(int V) {
  char Buf[4] = {static_cast<char>('0' + V / 10 % 10), static_cast<char>('0' + V % 10), 0, 0};
  return std::string(Buf, 2);
}

std::string PadN(int V, size_t N) {
  std::string S = IntToStr(V);
  if (S.size() < N) S.insert(0, N - S.size(), '0');
  return S;
}

}  // namespace

bool IsLeapYear(int Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInAMonth(int Year, int Month) {
  if (Month < 1 || Month > 12) return 0;
  return MonthDays[IsLeapYear(Year) ? 1 : 0][Month];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInAMonth(Year, Month))
    return false;
  Result = static_cast<TDateTime>(DayNumber(Year, Month, Day) - DateDelta);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 ||
      MSec >= 1000)
    return false;
  int32_t Ms = ((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec;
  Result = static_cast<double>(Ms) / MSecsPerDay;
  return true;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
  return Date < 0 ? Date - std::fabs(Time) : Date + std::fabs(Time);
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime R;
  if (!TryEncodeDate(Year, Month, Day, R))
    throw EConvertError(Format(SDateEncodeError, {Year, Month, Day}));
  return R;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime R;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, R))
    throw EConvertError(Format(STimeEncodeError, {Hour, Min, Sec, MSec}));
  return R;
}

void DecodeDate(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  TTimeStamp Ts = ToTimeStamp("DecodeDate", Value);
  int Y, M, D;
  DecodeDayNumber(Ts.Date, Y, M, D);
  Year = static_cast<uint16_t>(Y);
  Month = static_cast<uint16_t>(M);
  Day = static_cast<uint16_t>(D);
}

void DecodeTime(TDateTime Value, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  TTimeStamp Ts = ToTimeStamp("DecodeTime", Value);
  int32_t T = Ts.Time;
  MSec = static_cast<uint16_t>(T % 1000);
  T /= 1000;
  Sec = static_cast<uint16_t>(T % 60);
  T /= 60;
  Min = static_cast<uint16_t>(T % 60);
  Hour = static_cast<uint16_t>(T / 60);
}

int DayOfWeek(TDateTime Value) {
  return ToTimeStamp("DayOfWeek", Value).Date % 7 + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  return ToTimeStamp("DateTimeToTimeStamp", Value);
}

TDateTime TimeStampToDateTime(const TTimeStamp& Value) {
  if (Value.Time < 0 || Value.Time >= MSecsPerDay || Value.Date < 1)
    throw EConvertError(Format(SInvalidTimeStamp, {Value.Date, Value.Time}));
  double Days = static_cast<double>(Value.Date) - DateDelta;
  double Frac = static_cast<double>(Value.Time) / MSecsPerDay;
  return Days >= 0 ? Days + Frac : Days - Frac;
}

double TimeStampToMSecs(const TTimeStamp& Value) {
  return static_cast<double>(Value.Date) * MSecsPerDay + static_cast<double>(Value.Time);
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  if (!std::isfinite(MSecs) || MSecs < 0 ||
      MSecs >= (static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0) * MSecsPerDay)
    throw EConvertError(Format(SInvalidMSecs, {MSecs}));
  double Rounded = std::round(MSecs);
  double Day = std::floor(Rounded / MSecsPerDay);
  double Rest = Rounded - Day * MSecsPerDay;
  if (Rest >= MSecsPerDay) {
    Rest -= MSecsPerDay;
    Day += 1;
  } else if (Rest < 0) {
    Rest += MSecsPerDay;
    Day -= 1;
  }
  if (Day > std::numeric_limits<int32_t>::max())
    throw EConvertError(Format(SInvalidMSecs, {MSecs}));
  return TTimeStamp{static_cast<int32_t>(Rest), static_cast<int32_t>(Day)};
}

namespace {

// The fields of a time stamp that FormatDateTime writes.
struct TDateTimeParts {
  int Year, Month, Day;
  int Hour, Min, Sec, MSec;
  int DayOfWeek;  // 0 = Sunday
};

TDateTimeParts SplitTimeStamp(const TTimeStamp& Ts) {
  TDateTimeParts P;
  DecodeDayNumber(Ts.Date, P.Year, P.Month, P.Day);
  const int T = Ts.Time;
  P.MSec = T % 1000;
  P.Sec = T / 1000 % 60;
  P.Min = T / 60000 % 60;
  P.Hour = T / 3600000;
  P.DayOfWeek = Ts.Date % 7;
  return P;
}

// Whether Pattern holds Word (lower case) at At, in any case.
bool PatternHasAt(std::string_view Pattern, size_t At, std::string_view Word) {
  if (At + Word.size() > Pattern.size()) return false;
  for (size_t K = 0; K < Word.size(); ++K)
    if (LowChar(Pattern[At + K]) != Word[K]) return false;
  return true;
}

// An am/pm or a/p marker anywhere outside quotes switches the hours to 12-hour form. An
// unclosed quote ends the search.
bool UsesTwelveHours(std::string_view Pattern) {
  for (size_t K = 0; K < Pattern.size(); ++K) {
    const char C = Pattern[K];
    if (C == '\'' || C == '"') {
      const size_t End = Pattern.find(C, K + 1);
      if (End == std::string_view::npos) return false;
      K = End;
    } else if (PatternHasAt(Pattern, K, "am/pm") || PatternHasAt(Pattern, K, "a/p")) {
      return true;
    }
  }
  return false;
}

// The text of a run of N letters L (lower case: y m d h n s z). An m or mm right after an
// hour run means minutes.
std::string DateTimeFieldText(char L, size_t N, const TDateTimeParts& P, bool AfterHour,
                              bool Twelve) {
  switch (L) {
    case 'y':
      return N <= 2 ? Pad2(P.Year % 100) : PadN(P.Year, 4);
    case 'm':
      if (AfterHour && N <= 2) return N == 1 ? IntToStr(P.Min) : Pad2(P.Min);
      if (N == 1) return IntToStr(P.Month);
      if (N == 2) return Pad2(P.Month);
      return N == 3 ? ShortMonthNames[P.Month - 1] : LongMonthNames[P.Month - 1];
    case 'd':
      if (N == 1) return IntToStr(P.Day);
      if (N == 2) return Pad2(P.Day);
      return N == 3 ? ShortDayNames[P.DayOfWeek] : LongDayNames[P.DayOfWeek];
    case 'h': {
      int Hh = P.Hour;
      if (Twelve) {
        Hh = P.Hour % 12;
        if (Hh == 0) Hh = 12;
      }
      return N == 1 ? IntToStr(Hh) : Pad2(Hh);
    }
    case 'n':
      return N == 1 ? IntToStr(P.Min) : Pad2(P.Min);
    case 's':
      return N == 1 ? IntToStr(P.Sec) : Pad2(P.Sec);
    case 'z':
      return N < 3 ? IntToStr(P.MSec) : PadN(P.MSec, 3);
  }
  return std::string();
}

bool IsDateTimeLetter(char L) {
  return L == 'y' || L == 'm' || L == 'd' || L == 'h' || L == 'n' || L == 's' || L == 'z';
}

}  // namespace

std::string FormatDateTime(std::string_view Pattern, TDateTime Value) {
  const TDateTimeParts P = SplitTimeStamp(ToTimeStamp("FormatDateTime", Value));
  const bool Twelve = UsesTwelveHours(Pattern);
  std::string Out;
  // Whether the last run of letters was an hour (quoted text, markers and other characters
  // in between leave it as it is).
  bool AfterHour = false;
  size_t I = 0;
  while (I < Pattern.size()) {
    const char C = Pattern[I];
    const char L = LowChar(C);
    if (C == '\'' || C == '"') {
      size_t End = Pattern.find(C, I + 1);
      if (End == std::string_view::npos) End = Pattern.size();
      Out.append(Pattern.substr(I + 1, End - I - 1));
      I = End < Pattern.size() ? End + 1 : End;
      continue;
    }
    if (L == 'a') {
      const bool Upper = C == 'A';
      if (PatternHasAt(Pattern, I, "am/pm")) {
        Out += P.Hour < 12 ? (Upper ? "AM" : "am") : (Upper ? "PM" : "pm");
        I += 5;
        continue;
      }
      if (PatternHasAt(Pattern, I, "a/p")) {
        Out += P.Hour < 12 ? (Upper ? "A" : "a") : (Upper ? "P" : "p");
        I += 3;
        continue;
      }
    }
    if (!IsDateTimeLetter(L)) {
      Out += C;
      ++I;
      continue;
    }
    size_t N = 1;
    while (I + N < Pattern.size() && LowChar(Pattern[I + N]) == L) ++N;
    I += N;
    Out += DateTimeFieldText(L, N, P, AfterHour, Twelve);
    AfterHour = L == 'h';
  }
  return Out;
}

std::string DateToStr(TDateTime Value) {
  return FormatDateTime("yyyy-mm-dd", Value);
}

std::string TimeToStr(TDateTime Value) {
  TTimeStamp Ts = ToTimeStamp("TimeToStr", Value);
  return FormatDateTime(Ts.Time % 1000 ? "hh:nn:ss.zzz" : "hh:nn:ss", Value);
}

std::string DateTimeToStr(TDateTime Value) {
  TTimeStamp Ts = ToTimeStamp("DateTimeToStr", Value);
  if (Ts.Time == 0) return DateToStr(Value);
  if (Ts.Date == DateDelta) return TimeToStr(Value);
  return DateToStr(Value) + " " + TimeToStr(Value);
}

namespace {

// Reads exactly-bounded digit groups: at least MinDigits and at most MaxDigits.
bool ReadDigits(std::string_view S, size_t& I, size_t MinDigits, size_t MaxDigits, int& V) {
  size_t Start = I;
  V = 0;
  while (I < S.size() && I - Start < MaxDigits && S[I] >= '0' && S[I] <= '9') {
    V = V * 10 + (S[I] - '0');
    ++I;
  }
  return I - Start >= MinDigits;
}

bool ParseTimePart(std::string_view S, size_t& I, TDateTime& T) {
  int H, Mi, Sec = 0, Ms = 0;
  if (!ReadDigits(S, I, 1, 2, H) || I >= S.size() || S[I] != ':') return false;
  ++I;
  if (!ReadDigits(S, I, 2, 2, Mi)) return false;
  if (I < S.size() && S[I] == ':') {
    ++I;
    if (!ReadDigits(S, I, 2, 2, Sec)) return false;
    if (I < S.size() && S[I] == '.') {
      ++I;
      size_t Start = I;
      if (!ReadDigits(S, I, 1, 3, Ms)) return false;
      for (size_t K = I - Start; K < 3; ++K) Ms *= 10;
    }
  }
  return TryEncodeTime(H, Mi, Sec, Ms, T);
}

}  // namespace

bool TryStrToDateTime(std::string_view Text, TDateTime& Value) {
  std::string T = Trim(Text);
  std::string_view S = T;
  size_t I = 0;
  TDateTime Tm = 0;
  // A time alone: digits then ':' within the first three characters.
  size_t Colon = S.find(':');
  size_t Dash = S.find('-');
  if (Colon != std::string_view::npos && (Dash == std::string_view::npos || Colon < Dash)) {
    if (!ParseTimePart(S, I, Tm) || I != S.size()) return false;
    Value = Tm;
    return true;
  }
  int Y, M, D;
  if (!ReadDigits(S, I, 4, 4, Y) || I >= S.size() || S[I] != '-') return false;
  ++I;
  if (!ReadDigits(S, I, 1, 2, M) || I >= S.size() || S[I] != '-') return false;
  ++I;
  if (!ReadDigits(S, I, 1, 2, D)) return false;
  TDateTime Dt;
  if (!TryEncodeDate(Y, M, D, Dt)) return false;
  if (I < S.size()) {
    if (S[I] != ' ' && S[I] != 'T') return false;
    ++I;
    while (I < S.size() && S[I] == ' ') ++I;
    if (!ParseTimePart(S, I, Tm) || I != S.size()) return false;
  }
  Value = ComposeDateTime(Dt, Tm);
  return true;
}

TDateTime StrToDateTime(std::string_view S) {
  TDateTime V;
  if (!TryStrToDateTime(S, V)) throw EConvertError(Format(SInvalidDateTime, {S}));
  return V;
}

TDateTime Now() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  time_t Secs = Ts.tv_sec;
  tm Local{};
  localtime_r(&Secs, &Local);
  TDateTime D = EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday);
  int Sec = Local.tm_sec > 59 ? 59 : Local.tm_sec;  // a leap second counts as :59
  TDateTime T =
      EncodeTime(Local.tm_hour, Local.tm_min, Sec, static_cast<int>(Ts.tv_nsec / 1000000));
  return D + T;
}

TDateTime Date() {
  return std::trunc(Now());
}

TDateTime Time() {
  TDateTime N = Now();
  return N - std::trunc(N);
}

// ---- Module -----------------------------------------------------------------------------

namespace {

struct TModuleSearch {
  uintptr_t Address;
  int Index = 0;
  int Found = -1;
};

int FindModule(dl_phdr_info* Info, size_t, void* Data) {
  auto* Search = static_cast<TModuleSearch*>(Data);
  for (int K = 0; K < Info->dlpi_phnum; ++K) {
    const auto& Ph = Info->dlpi_phdr[K];
    if (Ph.p_type != PT_LOAD) continue;
    uintptr_t Lo = Info->dlpi_addr + Ph.p_vaddr;
    if (Search->Address >= Lo && Search->Address < Lo + Ph.p_memsz) {
      Search->Found = Search->Index;
      return 1;
    }
  }
  ++Search->Index;
  return 0;
}

}  // namespace

bool IsLibrary() {
  // The dynamic linker lists the main program first: the code is in a library exactly when
  // the object that holds this function is not that first one.
  TModuleSearch Search{reinterpret_cast<uintptr_t>(&IsLibrary)};
  dl_iterate_phdr(&FindModule, &Search);
  return Search.Found > 0;
}

}  // namespace ostrel
