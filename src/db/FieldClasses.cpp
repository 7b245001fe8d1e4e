// The field classes of the Fields unit: how each type's raw value area converts to and from
// the typed forms (text, integers, reals, booleans, date-times, variants), with range and
// length checks, and the default field class of each type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "db/Fields.h"

namespace ostrel {

namespace {

// Copying the bytes avoids reading through a cast pointer, which would need an aligned address and
// a matching type.
template <typename T>
T Load(const char* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// Writes exactly the bytes of T, so callers cast the value to the stored width first.
template <typename T>
void Store(char* P, T V) {
  std::memcpy(P, &V, sizeof V);
}

bool IsBlank(const std::string& S) {
  return Trim(S).empty();
}

// The nearest integer of a real (halves to even) when it lies in [Min, Max].
bool RoundInRange(double Value, int64_t Min, int64_t Max, int64_t& Result) {
  // NaN and the infinities are refused before any comparison, as every comparison with NaN is
  // false and it would pass the range test.
  if (!std::isfinite(Value)) return false;
  // The range is tested on the rounded value. For a 32-bit maximum, 2147483647.4 rounds down and
  // is accepted, while 2147483647.5 rounds up to 2147483648 and is refused.
  const double R = std::nearbyint(Value);
  if (R < static_cast<double>(Min) || R > static_cast<double>(Max)) return false;
  // Max of int64 is not exact in a double; the comparison above lets 2^63 through.
  if (R >= 9223372036854775807.0) return false;
  // Converting a double outside the range of int64 is undefined in C++, so the cast must stay
  // behind the tests above.
  Result = static_cast<int64_t>(R);
  return true;
}

}  // namespace

// ---- TStringField

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataTypeInternal(ftString);
  SetSize(20);
}

// The two types share one storage form, so switching between them changes only the type. Any other
// type is left to the base class.
void TStringField::SetFieldType(TFieldType Value) {
  if (Value == ftString || Value == ftFixedChar)
    SetDataTypeInternal(Value);
  else
    TField::SetFieldType(Value);
}

bool TStringField::GetValue(std::string& Value) const {
  // Short values (the usual case) are read without a heap buffer.
  const size_t Size = static_cast<size_t>(DataSize());
  char Small[256];
  std::string Large;
  char* Buffer = Small;
  // The array holds up to 256 bytes, so a field with a DataSize() of 21 stays on the stack and one
  // of 300 uses the string.
  if (Size > sizeof Small) {
    Large.assign(Size, '\0');
    Buffer = Large.data();
  }
  // GetData answers false for NULL. Value is cleared, so callers that ignore the result see an
  // empty text.
  if (!GetData(Buffer)) {
    Value.clear();
    return false;
  }
  // The text ends at the first zero byte, or at Size when it fills the whole area and has none.
  Value.assign(Buffer, strnlen(Buffer, Size));
  if (FTransliterate) DataSet()->Translate(Value, false);
  return true;
}

std::string TStringField::GetAsString() const {
  std::string S;
  GetValue(S);
  return S;
}

int32_t TStringField::GetAsInteger() const {
  std::string S;
  // NULL reads as 0. Any other content, the empty text included, goes through StrToInt. The
  // 64-bit, real and date-time forms work the same way.
  return GetValue(S) ? StrToInt(S) : 0;
}

int64_t TStringField::GetAsLargeInt() const {
  std::string S;
  return GetValue(S) ? StrToInt64(S) : 0;
}

double TStringField::GetAsFloat() const {
  std::string S;
  return GetValue(S) ? StrToFloat(S) : 0.0;
}

bool TStringField::GetAsBoolean() const {
  std::string S;
  // The first letter alone decides: "yes" and "T" are true, while "1", "no" and the empty text are
  // false. SetAsBoolean writes "T" or "F" to match.
  if (!GetValue(S) || S.empty()) return false;
  const char C = S[0];
  return C == 'T' || C == 't' || C == 'Y' || C == 'y';
}

TDateTime TStringField::GetAsDateTime() const {
  std::string S;
  return GetValue(S) ? StrToDateTime(S) : 0.0;
}

Variant TStringField::GetAsVariant() const {
  std::string S;
  if (!GetValue(S)) return Null();
  return Variant(std::move(S));
}

void TStringField::SetAsString(const std::string& Value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(dbconsts::SDataSetMissing, {DisplayName()});
  // Translation works on a copy and comes before the checks, because it is the translated text
  // that must fit the field.
  std::string Text = Value;
  if (FTransliterate) DataSet()->Translate(Text, true);
  // Reading stops at the first zero byte, so a text containing one could not be read back whole.
  if (Text.find('\0') != std::string::npos)
    DatabaseErrorFmt(dbconsts::SFieldZeroByte, {DisplayName()});
  if (static_cast<int64_t>(Text.size()) > Size())
    DatabaseErrorFmt(dbconsts::SFieldTooLong,
                     {static_cast<int64_t>(Text.size()), DisplayName(), Size()});
  // The value area is DataSize() bytes long and SetData takes all of it, so the rest is filled
  // with zeros, which also mark the end of a shorter text.
  std::string Buffer(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  SetData(Buffer.data());
}

// The number is stored as text and is subject to the length check: 12345 in a field of Size 4
// raises SFieldTooLong. The same goes for the other typed setters below.
void TStringField::SetAsInteger(int32_t Value) {
  SetAsString(IntToStr(Value));
}
void TStringField::SetAsLargeInt(int64_t Value) {
  SetAsString(IntToStr(Value));
}
void TStringField::SetAsFloat(double Value) {
  SetAsString(FloatToStr(Value));
}
void TStringField::SetAsBoolean(bool Value) {
  SetAsString(Value ? "T" : "F");
}
void TStringField::SetAsDateTime(TDateTime Value) {
  SetAsString(DateTimeToStr(Value));
}

void TStringField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsString(Value.AsString());
}

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) {
  // The base constructor has already set ftString and a size of 20; only the type is replaced.
  SetDataTypeInternal(ftWideString);
}

void TWideStringField::SetFieldType(TFieldType Value) {
  // Skips TStringField's version, which would let the field turn into ftString or ftFixedChar.
  TField::SetFieldType(Value);
}

// ---- TIntegerField and the 16-bit fields

TIntegerField::TIntegerField(TComponent* AOwner)
    : TIntegerField(AOwner, ftInteger, INT32_MIN, INT32_MAX) {}

// Descendants hand in their type and its full range. The range must match the width chosen in
// DataSize(), since SetAsLargeInt relies on it before narrowing the value.
TIntegerField::TIntegerField(TComponent* AOwner, TFieldType Type, int64_t MinRange,
                             int64_t MaxRange)
    : TNumericField(AOwner), FMinRange(MinRange), FMaxRange(MaxRange) {
  SetDataTypeInternal(Type);
}

int TIntegerField::DataSize() const {
  return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

bool TIntegerField::GetValue(int32_t& Value) const {
  char Buffer[4] = {};
  if (!GetData(Buffer)) {
    Value = 0;
    return false;
  }
  // The type decides the width and the sign. Two bytes of FF read as -1 in a ftSmallint field and
  // as 65535 in a ftWord field.
  switch (DataType()) {
    case ftSmallint:
      Value = Load<int16_t>(Buffer);
      break;
    case ftWord:
      Value = Load<uint16_t>(Buffer);
      break;
    default:
      Value = Load<int32_t>(Buffer);
      break;
  }
  return true;
}

std::string TIntegerField::GetAsString() const {
  int32_t V;
  return GetValue(V) ? IntToStr(V) : std::string();
}

int32_t TIntegerField::GetAsInteger() const {
  int32_t V;
  // The result can be ignored, because GetValue sets V to 0 for NULL.
  GetValue(V);
  return V;
}

int64_t TIntegerField::GetAsLargeInt() const {
  return GetAsInteger();
}
double TIntegerField::GetAsFloat() const {
  return GetAsInteger();
}

Variant TIntegerField::GetAsVariant() const {
  int32_t V;
  if (!GetValue(V)) return Null();
  switch (DataType()) {
    case ftSmallint:
      return Variant(static_cast<int16_t>(V));
    case ftWord:
      return Variant(static_cast<uint16_t>(V));
    default:
      return Variant(V);
  }
}

void TIntegerField::SetAsLargeInt(int64_t Value) {
  int64_t Min = FMinRange, Max = FMaxRange;
  // Both limits at 0 mean that no limits are set. As soon as one is set both apply: FMinValue 0
  // with FMaxValue 10 allows 0 to 10. The limits can narrow the type's range but not widen it.
  if (FMinValue != 0 || FMaxValue != 0) {
    Min = std::max<int64_t>(Min, FMinValue);
    Max = std::min<int64_t>(Max, FMaxValue);
  }
  // RangeError has to leave by exception, as the narrowing casts below depend on a value within
  // range.
  if (Value < Min || Value > Max) RangeError(IntToStr(Value), IntToStr(Min), IntToStr(Max));
  char Buffer[4] = {};
  switch (DataType()) {
    case ftSmallint:
      Store(Buffer, static_cast<int16_t>(Value));
      break;
    case ftWord:
      Store(Buffer, static_cast<uint16_t>(Value));
      break;
    default:
      Store(Buffer, static_cast<int32_t>(Value));
      break;
  }
  SetData(Buffer);
}

void TIntegerField::SetAsString(const std::string& Value) {
  // Blank input means no value, so emptying a control stores NULL and not 0.
  if (IsBlank(Value))
    Clear();
  else
    SetAsLargeInt(StrToInt64(Value));
}

void TIntegerField::SetAsFloat(double Value) {
  int64_t I;
  // Rounds within the type's range first; SetAsLargeInt then applies the narrower limits of the
  // field to the whole number. Thus 2.5 is stored as 2 and 3.5 as 4.
  if (!RoundInRange(Value, FMinRange, FMaxRange, I))
    RangeError(FloatToStr(Value), IntToStr(FMinRange), IntToStr(FMaxRange));
  SetAsLargeInt(I);
}

void TIntegerField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsLargeInt(Value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* AOwner)
    : TIntegerField(AOwner, ftSmallint, INT16_MIN, INT16_MAX) {}
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 0, UINT16_MAX) {}
TAutoIncField::TAutoIncField(TComponent* AOwner)
    : TIntegerField(AOwner, ftAutoInc, INT32_MIN, INT32_MAX) {}

// ---- TLargeintField

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataTypeInternal(ftLargeint);
}

bool TLargeintField::GetValue(int64_t& Value) const {
  char Buffer[8] = {};
  const bool Result = GetData(Buffer);
  Value = Result ? Load<int64_t>(Buffer) : 0;
  return Result;
}

std::string TLargeintField::GetAsString() const {
  int64_t V;
  return GetValue(V) ? IntToStr(V) : std::string();
}

int32_t TLargeintField::GetAsInteger() const {
  int64_t V;
  GetValue(V);
  // A value such as 3000000000 raises a range error and is not cut down to 32 bits. NULL reads as
  // 0 and passes.
  if (V < INT32_MIN || V > INT32_MAX)
    RangeError(IntToStr(V), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(V);
}

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t V;
  GetValue(V);
  return V;
}

double TLargeintField::GetAsFloat() const {
  // A double holds whole numbers exactly up to 2 to the power of 53; beyond that the result may be
  // rounded.
  return static_cast<double>(GetAsLargeInt());
}

Variant TLargeintField::GetAsVariant() const {
  int64_t V;
  if (!GetValue(V)) return Null();
  return Variant(V);
}

// Any int64 value can be stored, so there is no range to check here.
void TLargeintField::SetAsLargeInt(int64_t Value) {
  char Buffer[8];
  Store(Buffer, Value);
  SetData(Buffer);
}

void TLargeintField::SetAsString(const std::string& Value) {
  if (IsBlank(Value))
    Clear();
  else
    SetAsLargeInt(StrToInt64(Value));
}

void TLargeintField::SetAsFloat(double Value) {
  int64_t I;
  if (!RoundInRange(Value, INT64_MIN, INT64_MAX, I))
    RangeError(FloatToStr(Value), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  SetAsLargeInt(I);
}

void TLargeintField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsLargeInt(Value.AsInt64());
}

// ---- TFloatField, TCurrencyField

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataTypeInternal(ftFloat);
}

bool TFloatField::GetValue(double& Value) const {
  char Buffer[8] = {};
  const bool Result = GetData(Buffer);
  Value = Result ? Load<double>(Buffer) : 0.0;
  return Result;
}

std::string TFloatField::GetAsString() const {
  double V;
  return GetValue(V) ? FloatToStr(V) : std::string();
}

// Unlike a plain cast, which drops the fraction, this rounds: 1.7 gives 2. A value that does not
// fit raises a range error.
int32_t TFloatField::GetAsInteger() const {
  const double V = GetAsFloat();
  int64_t I;
  if (!RoundInRange(V, INT32_MIN, INT32_MAX, I))
    RangeError(FloatToStr(V), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(I);
}

int64_t TFloatField::GetAsLargeInt() const {
  const double V = GetAsFloat();
  int64_t I;
  if (!RoundInRange(V, INT64_MIN, INT64_MAX, I))
    RangeError(FloatToStr(V), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return I;
}

double TFloatField::GetAsFloat() const {
  double V;
  // NULL leaves V at 0.0, so the integer forms, which read through here, also answer 0 for it.
  GetValue(V);
  return V;
}

Variant TFloatField::GetAsVariant() const {
  double V;
  if (!GetValue(V)) return Null();
  return Variant(V);
}

void TFloatField::SetAsFloat(double Value) {
  char Buffer[8];
  Store(Buffer, Value);
  SetData(Buffer);
}

void TFloatField::SetAsString(const std::string& Value) {
  if (IsBlank(Value))
    Clear();
  else
    SetAsFloat(StrToFloat(Value));
}

void TFloatField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsFloat(Value.AsFloat());
}

// Values are stored and converted just as in TFloatField; only the type and the currency setting
// differ.
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataTypeInternal(ftCurrency);
  SetCurrency(true);
}

// ---- TBCDField

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataTypeInternal(ftBCD);
  SetSize(4);
}

bool TBCDField::GetValue(TBcd& Value) const {
  // Clearing the whole structure first gives callers a defined value even when the field is NULL.
  std::memset(&Value, 0, sizeof Value);
  return GetData(&Value);
}

// Converts the decimal digits directly. The real, integer and variant forms go through a double
// and may lose digits of a long value.
std::string TBCDField::GetAsString() const {
  TBcd V;
  return GetValue(V) ? BcdToStr(V) : std::string();
}

double TBCDField::GetAsFloat() const {
  TBcd V;
  return GetValue(V) ? BcdToDouble(V) : 0.0;
}

int32_t TBCDField::GetAsInteger() const {
  // The integer forms round the double, halves to even, so a stored 2.5 reads as 2.
  const double V = GetAsFloat();
  int64_t I;
  if (!RoundInRange(V, INT32_MIN, INT32_MAX, I))
    RangeError(FloatToStr(V), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(I);
}

int64_t TBCDField::GetAsLargeInt() const {
  const double V = GetAsFloat();
  int64_t I;
  if (!RoundInRange(V, INT64_MIN, INT64_MAX, I))
    RangeError(FloatToStr(V), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return I;
}

Variant TBCDField::GetAsVariant() const {
  TBcd V;
  if (!GetValue(V)) return Null();
  return Variant(BcdToDouble(V));
}

void TBCDField::StoreBcd(const TBcd& Value) {
  SetData(&Value);
}

void TBCDField::SetAsFloat(double Value) {
  StoreBcd(DoubleToBcd(Value));
}

void TBCDField::SetAsString(const std::string& Value) {
  if (IsBlank(Value))
    Clear();
  else
    StoreBcd(StrToBcd(Value));
}

// A string variant keeps its decimal digits by going through the text conversion; other variants
// are converted to a double first.
void TBCDField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else if (Value.VarType() == varString)
    SetAsString(Value.AsString());
  else
    SetAsFloat(Value.AsFloat());
}

// ---- TBooleanField

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) {
  SetDataTypeInternal(ftBoolean);
}

bool TBooleanField::GetValue(bool& Value) const {
  char Buffer[2] = {};
  const bool Result = GetData(Buffer);
  // The stored form is two bytes, and any value other than zero counts as true, although
  // SetAsBoolean writes 1. NULL reads as false.
  Value = Result && Load<int16_t>(Buffer) != 0;
  return Result;
}

bool TBooleanField::GetAsBoolean() const {
  bool V;
  GetValue(V);
  return V;
}

int32_t TBooleanField::GetAsInteger() const {
  return GetAsBoolean() ? 1 : 0;
}

std::string TBooleanField::GetAsString() const {
  bool V;
  if (!GetValue(V)) return std::string();
  return BoolToStr(V);
}

Variant TBooleanField::GetAsVariant() const {
  bool V;
  if (!GetValue(V)) return Null();
  return Variant(V);
}

void TBooleanField::SetAsBoolean(bool Value) {
  char Buffer[2];
  Store(Buffer, static_cast<int16_t>(Value ? 1 : 0));
  SetData(Buffer);
}

void TBooleanField::SetAsString(const std::string& Value) {
  const std::string S = Trim(Value);
  // Has to be ruled out before the comparison below, since an empty text is the beginning of any
  // word and would be taken for false.
  if (S.empty()) {
    Clear();
    return;
  }
  const std::string False = BoolToStr(false), True = BoolToStr(true);
  // Any beginning of the two words is accepted, in either case. If the word for false is "False",
  // then "f" and "FAL" match it, while "Falsehood" is too long and goes on to the next test. False
  // is tried first, so it wins if both words begin alike.
  if (S.size() <= False.size() && SameText(S, std::string_view(False).substr(0, S.size())))
    SetAsBoolean(false);
  else if (S.size() <= True.size() && SameText(S, std::string_view(True).substr(0, S.size())))
    SetAsBoolean(true);
  else
    DatabaseErrorFmt(dbconsts::SInvalidFieldValue, {Value, DisplayName()});
}

void TBooleanField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsBoolean(Value.AsBoolean());
}

// ---- TDateTimeField, TDateField, TTimeField

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) {
  SetDataTypeInternal(ftDateTime);
}

bool TDateTimeField::GetValue(TDateTime& Value) const {
  char Buffer[8] = {};
  if (!GetData(Buffer)) {
    Value = 0;
    return false;
  }
  // A date is a 4-byte day number, a time is 4 bytes of milliseconds since midnight, and a
  // date-time is a double counting milliseconds. The 8-byte buffer is large enough for the longest
  // of them.
  switch (DataType()) {
    case ftDate:
      Value = TimeStampToDateTime(TTimeStamp{0, Load<int32_t>(Buffer)});
      break;
    case ftTime:
      // DateDelta is the day number of the TDateTime value 0, so the result is the fraction of a
      // day alone: 21600000 milliseconds give 0.25, which is six o'clock.
      Value = TimeStampToDateTime(TTimeStamp{Load<int32_t>(Buffer), DateDelta});
      break;
    default:
      Value = TimeStampToDateTime(MSecsToTimeStamp(Load<double>(Buffer)));
      break;
  }
  return true;
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime V;
  GetValue(V);
  return V;
}

std::string TDateTimeField::GetAsString() const {
  TDateTime V;
  if (!GetValue(V)) return std::string();
  switch (DataType()) {
    case ftDate:
      return DateToStr(V);
    case ftTime:
      return TimeToStr(V);
    default:
      return DateTimeToStr(V);
  }
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime V;
  if (!GetValue(V)) return Null();
  // A TDateTime is a plain double, so the variant has to be told that it holds a date; otherwise
  // it would be a real number.
  return Variant::FromDateTime(V);
}

void TDateTimeField::SetAsDateTime(TDateTime Value) {
  // The value is split into day and milliseconds, and the field stores the part its type has room
  // for. From 2.75 a date field keeps day 2 and reads back 2.0, while a time field reads back
  // 0.75.
  const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
  char Buffer[8] = {};
  switch (DataType()) {
    case ftDate:
      Store(Buffer, Stamp.Date);
      break;
    case ftTime:
      Store(Buffer, Stamp.Time);
      break;
    default:
      Store(Buffer, TimeStampToMSecs(Stamp));
      break;
  }
  SetData(Buffer);
}

void TDateTimeField::SetAsString(const std::string& Value) {
  if (IsBlank(Value))
    Clear();
  else
    SetAsDateTime(StrToDateTime(Value));
}

void TDateTimeField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsDateTime(Value.AsDateTime());
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) {
  SetDataTypeInternal(ftDate);
}
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) {
  SetDataTypeInternal(ftTime);
}

// ---- TBytesField

TBytesField::TBytesField(TComponent* AOwner) : TField(AOwner) {
  SetDataTypeInternal(ftBytes);
  SetSize(16);
}

bool TBytesField::GetValue(std::string& Value) const {
  std::string Buffer(static_cast<size_t>(DataSize()), '\0');
  const bool Result = GetData(Buffer.data());
  // All Size() bytes are returned, zeros included, because a zero is ordinary data here and not
  // the end of a text.
  if (Result)
    Value.assign(Buffer.data(), static_cast<size_t>(Size()));
  else
    Value.clear();
  return Result;
}

std::string TBytesField::GetAsString() const {
  std::string V;
  GetValue(V);
  return V;
}

Variant TBytesField::GetAsVariant() const {
  std::string V;
  if (!GetValue(V)) return Null();
  return Variant(std::move(V));
}

void TBytesField::SetAsString(const std::string& Value) {
  if (static_cast<int64_t>(Value.size()) > Size())
    DatabaseErrorFmt(dbconsts::SFieldTooLong,
                     {static_cast<int64_t>(Value.size()), DisplayName(), Size()});
  // A shorter value is filled up with zeros, and its length is not kept: two bytes written to a
  // field of Size 16 read back as 16 bytes.
  std::string Buffer(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(Buffer.data(), Value.data(), Value.size());
  SetData(Buffer.data());
}

void TBytesField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsString(Value.AsString());
}

// ---- blob fields

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}

TBlobField::TBlobField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataTypeInternal(Type);
}

// These types share this class. Memo and graphic fields have classes of their own that accept
// their own types.
void TBlobField::SetFieldType(TFieldType Value) {
  if (Value == ftBlob || Value == ftParadoxOle || Value == ftDBaseOle || Value == ftTypedBinary)
    SetDataTypeInternal(Value);
  else
    TField::SetFieldType(Value);
}

namespace {

// Blob contents do not pass through GetData and SetData but through streams made by the dataset,
// so nothing works without one. This raises a named error in place of using a null pointer.
TDataSet* BlobDataSet(const TBlobField* Field) {
  if (Field->DataSet() == nullptr)
    DatabaseErrorFmt(dbconsts::SDataSetMissing, {Field->DisplayName()});
  return Field->DataSet();
}

}  // namespace

int64_t TBlobField::BlobSize() const {
  // Opening the stream for reading does not change the field; the cast is there because
  // CreateBlobStream takes a field that is not const.
  auto Stream = BlobDataSet(this)->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return Stream->Size();
}

// The stream is not kept, so it is opened and destroyed within the one statement.
void TBlobField::Clear() {
  // An empty write makes the value NULL.
  BlobDataSet(this)->CreateBlobStream(this, bmWrite);
}

void TBlobField::LoadFromStream(TStream* Stream) {
  auto Blob = BlobDataSet(this)->CreateBlobStream(this, bmWrite);
  // A count of 0 copies the whole source from its start, wherever its position was.
  Blob->CopyFrom(Stream, 0);
}

void TBlobField::SaveToStream(TStream* Stream) const {
  // Blob owns the stream until the method ends; Stream belongs to the caller.
  auto Blob = BlobDataSet(this)->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  Stream->CopyFrom(Blob.get(), 0);
}

std::string TBlobField::GetAsString() const {
  auto Blob = BlobDataSet(this)->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  std::string Result(static_cast<size_t>(Blob->Size()), '\0');
  // The buffer was sized for the whole blob, so reading has to begin at the start.
  Blob->SetPosition(0);
  Blob->ReadBuffer(Result.data(), static_cast<int64_t>(Result.size()));
  return Result;
}

Variant TBlobField::GetAsVariant() const {
  // Asked separately, because GetAsString returns a plain string and can't tell NULL from an empty
  // value.
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

void TBlobField::SetAsString(const std::string& Value) {
  auto Blob = BlobDataSet(this)->CreateBlobStream(this, bmWrite);
  // Replaces the whole contents. The length is passed along, so zero bytes inside the value are
  // written as well.
  Blob->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

void TBlobField::SetAsVariant(const Variant& Value) {
  if (VarIsClear(Value))
    Clear();
  else
    SetAsString(Value.AsString());
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}

void TMemoField::SetFieldType(TFieldType Value) {
  // Plain and formatted memos can be exchanged for each other, but a memo can't take on the other
  // blob types here.
  if (Value == ftMemo || Value == ftFmtMemo)
    SetDataTypeInternal(Value);
  else
    TField::SetFieldType(Value);
}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}
void TGraphicField::SetFieldType(TFieldType Value) {
  TField::SetFieldType(Value);
}

// Although its name resembles TBytesField, this is a blob field: its value goes through streams
// and has no fixed length.
TVarBytesField::TVarBytesField(TComponent* AOwner) : TBlobField(AOwner, ftVarBytes) {}
void TVarBytesField::SetFieldType(TFieldType Value) {
  TField::SetFieldType(Value);
}

// ---- default field classes

TFieldClass DefaultFieldClass(TFieldType Type) {
  // Answers a function that creates the field, so the caller chooses the owner and the moment.
  // Where several types share a class, the new object starts with the type set by its constructor:
  // for ftFixedChar it is ftString, for ftFmtMemo it is ftMemo. The caller has to set the exact
  // type.
  switch (Type) {
    case ftString:
    case ftFixedChar:
      return [](TComponent* O) -> TField* { return new TStringField(O); };
    case ftWideString:
      return [](TComponent* O) -> TField* { return new TWideStringField(O); };
    case ftSmallint:
      return [](TComponent* O) -> TField* { return new TSmallintField(O); };
    case ftInteger:
      return [](TComponent* O) -> TField* { return new TIntegerField(O); };
    case ftWord:
      return [](TComponent* O) -> TField* { return new TWordField(O); };
    case ftAutoInc:
      return [](TComponent* O) -> TField* { return new TAutoIncField(O); };
    case ftLargeint:
      return [](TComponent* O) -> TField* { return new TLargeintField(O); };
    case ftBoolean:
      return [](TComponent* O) -> TField* { return new TBooleanField(O); };
    case ftFloat:
      return [](TComponent* O) -> TField* { return new TFloatField(O); };
    case ftCurrency:
      return [](TComponent* O) -> TField* { return new TCurrencyField(O); };
    case ftBCD:
      return [](TComponent* O) -> TField* { return new TBCDField(O); };
    case ftDate:
      return [](TComponent* O) -> TField* { return new TDateField(O); };
    case ftTime:
      return [](TComponent* O) -> TField* { return new TTimeField(O); };
    case ftDateTime:
      return [](TComponent* O) -> TField* { return new TDateTimeField(O); };
    case ftBytes:
      return [](TComponent* O) -> TField* { return new TBytesField(O); };
    case ftVarBytes:
      return [](TComponent* O) -> TField* { return new TVarBytesField(O); };
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return [](TComponent* O) -> TField* { return new TBlobField(O); };
    case ftMemo:
    case ftFmtMemo:
      return [](TComponent* O) -> TField* { return new TMemoField(O); };
    case ftGraphic:
      return [](TComponent* O) -> TField* { return new TGraphicField(O); };
    default:
      // Types without a field class end here, so callers must test the result before calling it.
      return nullptr;
  }
}

}  // namespace ostrel
