// TParam and TParams.
#include "db/Params.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/Bcd.h"
#include "db/DBConsts.h"
#include "db/Fields.h"

namespace ostrel {

namespace {

// The fixed texts of parameters.
constexpr const char* SParameterNotFound = "Parameter '%s' not found";
constexpr const char* SParamArray = "Parameter '%s' cannot hold a variant array";
constexpr const char* SParamNoRawForm = "Parameter '%s' of type %s has no raw value";
constexpr const char* SParamBufferSize =
    "Parameter '%s': a buffer of %d bytes was given where %d are needed";
constexpr const char* SParamBlobData = "Parameter '%s': no buffer for %d bytes of blob data";
constexpr const char* SParamNoStream = "Parameter '%s': no stream to load from";

// Lets SetValue derive a type for a parameter that has none. A NULL or unlisted variant type gives
// ftUnknown, so the type stays open and a later value can still decide it.
TFieldType TypeOfVariant(TVarType T) {
  switch (T) {
    case varSmallint:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
      return ftInteger;
    case varInt64:
      return ftLargeint;
    case varDouble:
      return ftFloat;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varString:
      return ftString;
    default:
      return ftUnknown;
  }
}

// The types whose raw form carries a terminating zero. RawValue tests the two groups together and
// then uses this one to decide on the extra byte.
bool IsTextType(TFieldType T) {
  return T == ftString || T == ftFixedChar || T == ftWideString || T == ftMemo || T == ftFmtMemo;
}

bool IsBytesType(TFieldType T) {
  // The range test depends on the order of TFieldType: everything from ftBlob to ftTypedBinary
  // counts as bytes except the two memo types, which are text. Inserting an enumerator in that
  // range makes it a bytes type here.
  return T == ftBytes || T == ftVarBytes ||
         (T >= ftBlob && T <= ftTypedBinary && T != ftMemo && T != ftFmtMemo) || T == ftOraBlob ||
         T == ftOraClob;
}

template <typename T>
void Put(std::vector<uint8_t>& Out, T V) {
  // Replaces whatever Out held, so the result is exactly sizeof(T) bytes in machine order. Callers
  // name T explicitly because it fixes the width of the raw value.
  Out.resize(sizeof(T));
  std::memcpy(Out.data(), &V, sizeof(T));
}

}  // namespace

// ---- TParam -----------------------------------------------------------------------------

TParam::TParam(TCollection* ACollection) : TCollectionItem(ACollection) {}

TParam::TParam(TParams* AParams, TParamType AParamType) : TCollectionItem(AParams) {
  FParamType = AParamType;
}

std::string TParam::DisplayName() const {
  // A parameter without a name shows its class name, so the result is not empty.
  return FName.empty() ? std::string(ClassName()) : FName;
}

TParams* TParam::Params() const {
  // Gives nullptr when the parameter is in no collection or in one that is not a TParams.
  return dynamic_cast<TParams*>(Collection());
}

bool TParam::IsNull() const {
  return VarIsClear(FData);
}

void TParam::Clear() {
  // Only the value goes. The data type and FBound stay as they were, so a cleared parameter can
  // still count as bound.
  FData = Null();
}

void TParam::SetValue(const Variant& Value) {
  // Checked before anything is stored, so a refused array leaves type, value and bound flag
  // unchanged.
  if (VarIsArray(Value)) DatabaseErrorFmt(SParamArray, {FName});
  // Only an untyped parameter takes its type from the value. An integer variant turns ftUnknown
  // into ftInteger; a string set afterwards leaves the type at ftInteger and only replaces the
  // data.
  if (FDataType == ftUnknown) FDataType = TypeOfVariant(VarType(Value));
  FData = Value;
  // Setting NULL through here unbinds the parameter, unlike AssignFieldValue, which binds it even
  // for NULL.
  FBound = !VarIsClear(Value);
}

// Common end of the typed setters. Unlike SetValue it overrides any earlier type, and it always
// marks the parameter bound, even for an empty string.
void TParam::SetTyped(TFieldType Type, Variant Value) {
  FDataType = Type;
  FData = std::move(Value);
  FBound = true;
}

void TParam::RangeError(int64_t Value, TFieldType Type) const {
  DatabaseErrorFmt(dbconsts::SParamRange, {Value, FName, FieldTypeName(Type)});
}

std::string TParam::AsString() const {
  return IsNull() ? std::string() : FData.AsString();
}
void TParam::SetAsString(const std::string& Value) {
  SetTyped(ftString, Variant(Value));
}

int32_t TParam::AsInteger() const {
  return IsNull() ? 0 : FData.AsInteger();
}
void TParam::SetAsInteger(int32_t Value) {
  SetTyped(ftInteger, Variant(Value));
}

int16_t TParam::AsSmallInt() const {
  return IsNull() ? int16_t{0} : FData.AsSmallInt();
}
void TParam::SetAsSmallInt(int32_t Value) {
  // The argument is 32 bits wide so that the range can be tested before the narrowing cast; 32768
  // is refused here instead of wrapping to -32768.
  if (Value < -32768 || Value > 32767) RangeError(Value, ftSmallint);
  SetTyped(ftSmallint, Variant(static_cast<int16_t>(Value)));
}

uint16_t TParam::AsWord() const {
  return IsNull() ? uint16_t{0} : FData.AsWord();
}
void TParam::SetAsWord(int32_t Value) {
  if (Value < 0 || Value > 65535) RangeError(Value, ftWord);
  SetTyped(ftWord, Variant(static_cast<uint16_t>(Value)));
}

int64_t TParam::AsLargeInt() const {
  return IsNull() ? 0 : FData.AsInt64();
}
void TParam::SetAsLargeInt(int64_t Value) {
  SetTyped(ftLargeint, Variant(Value));
}

double TParam::AsFloat() const {
  return IsNull() ? 0.0 : FData.AsFloat();
}
void TParam::SetAsFloat(double Value) {
  SetTyped(ftFloat, Variant(Value));
}

double TParam::AsCurrency() const {
  return AsFloat();
}
void TParam::SetAsCurrency(double Value) {
  // The value is kept as a plain double; only the data type tells it from ftFloat. AsCurrency
  // therefore reads through AsFloat.
  SetTyped(ftCurrency, Variant(Value));
}

double TParam::AsBCD() const {
  return AsFloat();
}
void TParam::SetAsBCD(double Value) {
  // Also kept as a double. The TBcd record is built only when RawValue is asked for the raw bytes.
  SetTyped(ftBCD, Variant(Value));
}

bool TParam::AsBoolean() const {
  return IsNull() ? false : FData.AsBoolean();
}
void TParam::SetAsBoolean(bool Value) {
  SetTyped(ftBoolean, Variant(Value));
}

TDateTime TParam::AsDateTime() const {
  return IsNull() ? 0.0 : FData.AsDateTime();
}
void TParam::SetAsDateTime(TDateTime Value) {
  SetTyped(ftDateTime, Variant::FromDateTime(Value));
}

TDateTime TParam::AsDate() const {
  return AsDateTime();
}
void TParam::SetAsDate(TDateTime Value) {
  // Through the time stamp, so that rounding to the millisecond decides the day.
  TTimeStamp Ts = DateTimeToTimeStamp(Value);
  // Drops the time of day: 2.75 (18:00 on day 2) is stored as 2.0.
  Ts.Time = 0;
  SetTyped(ftDate, Variant::FromDateTime(TimeStampToDateTime(Ts)));
}

TDateTime TParam::AsTime() const {
  return AsDateTime();
}
void TParam::SetAsTime(TDateTime Value) {
  TTimeStamp Ts = DateTimeToTimeStamp(Value);
  // Puts every time on the same base day, so only the time of day remains: 2.75 is stored as 0.75.
  Ts.Date = DateDelta;
  SetTyped(ftTime, Variant::FromDateTime(TimeStampToDateTime(Ts)));
}

std::string TParam::AsBlob() const {
  return AsString();
}
void TParam::SetAsBlob(const std::string& Value) {
  SetTyped(ftBlob, Variant(Value));
}

std::string TParam::AsMemo() const {
  return AsString();
}
void TParam::SetAsMemo(const std::string& Value) {
  SetTyped(ftMemo, Variant(Value));
}

void TParam::SetBlobData(const void* Buffer, int32_t Size) {
  // No bytes means an empty, bound blob and not NULL. Buffer is not looked at in this case and may
  // be nullptr.
  if (Size <= 0) {
    SetTyped(ftBlob, Variant(std::string()));
    return;
  }
  if (Buffer == nullptr) DatabaseErrorFmt(SParamBlobData, {FName, Size});
  SetTyped(ftBlob,
           Variant(std::string(static_cast<const char*>(Buffer), static_cast<size_t>(Size))));
}

void TParam::LoadFromStream(TStream* Stream, TFieldType BlobType) {
  if (Stream == nullptr) DatabaseErrorFmt(SParamNoStream, {FName});
  // Loads the whole stream wherever its position was. The parameter changes only in the last step,
  // so an exception while reading leaves the old value in place.
  Stream->SetPosition(0);
  int64_t N = Stream->Size();
  std::string Bytes(static_cast<size_t>(N), '\0');
  Stream->ReadBuffer(Bytes.data(), N);
  SetTyped(BlobType, Variant(std::move(Bytes)));
}

// ---- raw value --------------------------------------------------------------------------

namespace {

// The raw bytes of P's value by its data type.
std::vector<uint8_t> RawValue(const TParam& P) {
  // GetDataSize and both GetData forms build on this, so size and content follow the same rules.
  // Numbers and dates use the layouts of the field value areas, while text and bytes take the
  // length of the value itself and are not padded to a declared size.
  std::vector<uint8_t> Out;
  TFieldType T = P.DataType();
  bool Null = P.IsNull();
  if (IsTextType(T) || IsBytesType(T)) {
    std::string S = Null ? std::string() : P.AsString();
    Out.assign(S.begin(), S.end());
    // "abc" gives 4 bytes as ftString and 3 as ftBlob. A NULL text is a single zero byte; a NULL
    // blob is no bytes at all.
    if (IsTextType(T)) Out.push_back(0);
    return Out;
  }
  switch (T) {
    case ftSmallint:
      Put<int16_t>(Out, Null ? int16_t{0} : P.AsSmallInt());
      break;
    case ftBoolean:
      // Booleans take 2 bytes like the field's raw value, written as 0 or 1.
      Put<int16_t>(Out, Null ? int16_t{0} : static_cast<int16_t>(P.AsBoolean() ? 1 : 0));
      break;
    case ftWord:
      Put<uint16_t>(Out, Null ? uint16_t{0} : P.AsWord());
      break;
    case ftInteger:
    case ftAutoInc:
      Put<int32_t>(Out, Null ? 0 : P.AsInteger());
      break;
    case ftLargeint:
      Put<int64_t>(Out, Null ? 0 : P.AsLargeInt());
      break;
    case ftFloat:
    case ftCurrency:
      Put<double>(Out, Null ? 0.0 : P.AsFloat());
      break;
    case ftDate:
    case ftTime: {
      // 8 bytes with the number in the first 4 and zeros in the rest. A value of 2.75 gives day
      // number 693596 for ftDate and 64800000 milliseconds for ftTime. NULL leaves all 8 bytes
      // zero.
      Out.assign(8, 0);
      if (!Null) {
        TTimeStamp Ts = DateTimeToTimeStamp(P.AsDateTime());
        int32_t V = T == ftDate ? Ts.Date : Ts.Time;
        std::memcpy(Out.data(), &V, sizeof V);
      }
      break;
    }
    case ftDateTime:
      // Day number times 86400000 plus the milliseconds of the day: 2.75 becomes 693596 * 86400000
      // + 64800000 = 59926759200000.
      Put<double>(Out, Null ? 0.0 : TimeStampToMSecs(DateTimeToTimeStamp(P.AsDateTime())));
      break;
    case ftBCD: {
      TBcd B{};
      // NULL is written as a properly encoded zero, not as a blank record.
      if (!Null)
        B = DoubleToBcd(P.AsFloat());
      else
        B = DoubleToBcd(0.0);
      Out.resize(sizeof B);
      std::memcpy(Out.data(), &B, sizeof B);
      break;
    }
    default:
      // An untyped parameter ends here too, even when it is NULL, so asking for its size raises an
      // error.
      DatabaseErrorFmt(SParamNoRawForm, {P.Name(), FieldTypeName(T)});
  }
  return Out;
}

}  // namespace

int32_t TParam::GetDataSize() const {
  size_t N = RawValue(*this).size();
  // The size is reported as a signed 32-bit number; a longer value raises an error instead of
  // wrapping.
  if (N > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    DatabaseErrorFmt(SParamNoRawForm, {FName, FieldTypeName(FDataType)});
  return static_cast<int32_t>(N);
}

void TParam::GetData(void* Buffer) const {
  // No size is checked here: Buffer must hold at least GetDataSize() bytes, taken after the last
  // change of the value.
  std::vector<uint8_t> Raw = RawValue(*this);
  if (!Raw.empty()) std::memcpy(Buffer, Raw.data(), Raw.size());
}

void TParam::GetData(void* Buffer, int32_t BufferSize) const {
  std::vector<uint8_t> Raw = RawValue(*this);
  // The negative test must come first, since a negative size cast to size_t would look huge and
  // pass. A nullptr buffer is accepted only when there is nothing to copy, as for a NULL blob.
  if (BufferSize < 0 || static_cast<size_t>(BufferSize) < Raw.size() ||
      (Buffer == nullptr && !Raw.empty()))
    DatabaseErrorFmt(SParamBufferSize, {FName, BufferSize, Raw.size()});
  if (!Raw.empty()) std::memcpy(Buffer, Raw.data(), Raw.size());
}

// ---- copying ----------------------------------------------------------------------------

void TParam::AssignField(TField* Field) {
  if (Field == nullptr) return;
  // The name is taken over last, so an error raised for an array value still names the parameter
  // by its old name.
  AssignFieldValue(Field, Field->IsNull() ? Null() : Field->Value());
  FName = Field->FieldName();
}

void TParam::AssignFieldValue(TField* Field, const Variant& Value) {
  if (Field == nullptr) return;
  if (VarIsArray(Value)) DatabaseErrorFmt(SParamArray, {FName});
  FDataType = Field->DataType();
  FData = Value;
  // Bound even when the field is NULL: the NULL itself is the value given.
  FBound = true;
}

void TParam::AssignValueFrom(const TParam& Source) {
  FDataType = Source.FDataType;
  FData = Source.FData;
  FBound = Source.FBound;
  // The parameter's own direction wins; the source's is used only to fill in an unknown one. The
  // name is not copied, which AssignValues relies on and Assign makes up for.
  if (FParamType == ptUnknown) FParamType = Source.FParamType;
  FSize = Source.FSize;
  FPrecision = Source.FPrecision;
  FNumericScale = Source.FNumericScale;
}

void TParam::Assign(TPersistent* Source) {
  if (auto* P = dynamic_cast<TParam*>(Source)) {
    if (P == this) return;
    AssignValueFrom(*P);
    FName = P->FName;
    return;
  }
  if (auto* F = dynamic_cast<TField*>(Source)) {
    AssignField(F);
    return;
  }
  TCollectionItem::Assign(Source);
}

void TParam::AssignTo(TPersistent* Dest) {
  if (auto* F = dynamic_cast<TField*>(Dest)) {
    // The field's class converts the variant to its own type; the parameter's data type is not
    // passed on.
    F->SetValue(IsNull() ? Null() : FData);
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

bool TParam::IsEqual(const TParam* Other) const {
  if (Other == nullptr) return false;
  if (Other == this) return true;
  if (!SameText(FName, Other->FName) || FDataType != Other->FDataType ||
      FParamType != Other->FParamType || FBound != Other->FBound || IsNull() != Other->IsNull())
    return false;
  if (IsNull()) return true;
  // The variant types must match before the values are compared, so an integer 1 and a double 1.0
  // are not equal.
  return VarType(FData) == VarType(Other->FData) && VarCompare(FData, Other->FData) == 0;
}

// ---- TParams ----------------------------------------------------------------------------

TParams::TParams(TComponent* AOwner)
    : TCollection([](TCollection* C) { return new TParam(C); }), FOwner(AOwner) {}

TParam* TParams::Items(int Index) const {
  // The cast relies on the list holding only TParam items: the factory given to the constructor
  // creates them, and AddParam accepts nothing else.
  return static_cast<TParam*>(TCollection::Items(Index));
}

TParam* TParams::CreateParam(TFieldType FldType, const std::string& ParamName,
                             TParamType ParamType) {
  auto* P = static_cast<TParam*>(Add());
  P->FName = ParamName;
  P->FDataType = FldType;
  P->FParamType = ParamType;
  return P;
}

void TParams::AddParam(TParam* Value) {
  if (Value) Value->SetCollection(this);
}

void TParams::RemoveParam(TParam* Value) {
  // The membership test keeps a parameter of another list from being detached by mistake. The
  // parameter is not deleted here.
  if (Value && Value->Collection() == this) Value->SetCollection(nullptr);
}

TParam* TParams::FindParam(std::string_view Value) const {
  // The first match in list order wins, letter case ignored, so later parameters with the same
  // name are reachable only by index.
  for (int I = 0; I < Count(); ++I) {
    TParam* P = Items(I);
    if (SameText(P->Name(), Value)) return P;
  }
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view Value) const {
  TParam* P = FindParam(Value);
  if (P == nullptr) DatabaseErrorFmt(SParameterNotFound, {Value}, FOwner);
  return P;
}

void TParams::AssignValues(TParams* Value) {
  if (Value == nullptr || Value == this) return;
  // Occurrences counted per name, so that repeated markers keep their own values.
  std::vector<std::string> SeenNames;
  // SeenCounts[K] belongs to SeenNames[K]; the two grow together.
  std::vector<int> SeenCounts;
  for (int I = 0; I < Count(); ++I) {
    TParam* P = Items(I);
    size_t K = 0;
    while (K < SeenNames.size() && !SameText(SeenNames[K], P->Name())) ++K;
    if (K == SeenNames.size()) {
      SeenNames.push_back(P->Name());
      SeenCounts.push_back(0);
    }
    // Number of earlier parameters here with this name, from 0. With A, B, A here and A=1, A=2,
    // B=3 in Value, the first A gets 1, B gets 3 and the second A gets 2.
    int Occurrence = SeenCounts[K]++;
    TParam* First = nullptr;
    TParam* Match = nullptr;
    int Seen = 0;
    for (int J = 0; J < Value->Count() && Match == nullptr; ++J) {
      TParam* S = Value->Items(J);
      if (!SameText(S->Name(), P->Name())) continue;
      if (First == nullptr) First = S;
      if (Seen++ == Occurrence) Match = S;
    }
    // Fewer occurrences in the source: the extra ones take the first value, so a single A=1 fills
    // every A here. A name the source lacks leaves the parameter untouched.
    if (Match == nullptr) Match = First;
    if (Match != nullptr) P->AssignValueFrom(*Match);
  }
}

bool TParams::IsEqual(const TParams* Value) const {
  if (Value == nullptr) return false;
  if (Value == this) return true;
  if (Count() != Value->Count()) return false;
  // Compared by position, so the same parameters in another order are not equal.
  for (int I = 0; I < Count(); ++I)
    if (!Items(I)->IsEqual(Value->Items(I))) return false;
  return true;
}

Variant TParams::ParamValues(const std::string& ParamNames) const {
  std::vector<TParam*> List;
  size_t Pos = 0;
  while (Pos < ParamNames.size()) List.push_back(ParamByName(ExtractFieldName(ParamNames, Pos)));
  // One name gives the bare value; several give an array in the order of the names. An unknown
  // name has already raised an error in ParamByName.
  if (List.size() == 1) return List[0]->Value();
  std::vector<Variant> Values;
  for (TParam* P : List) Values.push_back(P->Value());
  return VarArrayOf(Values);
}

void TParams::SetParamValues(const std::string& ParamNames, const Variant& Value) {
  std::vector<TParam*> List;
  size_t Pos = 0;
  while (Pos < ParamNames.size()) List.push_back(ParamByName(ExtractFieldName(ParamNames, Pos)));
  if (List.size() == 1) {
    // A single name takes Value as it is, so an array is refused by SetValue and not unpacked.
    List[0]->SetValue(Value);
    return;
  }
  // All elements are read before any parameter changes, so a bad array changes nothing.
  std::vector<Variant> Values;
  for (size_t I = 0; I < List.size(); ++I)
    Values.push_back(Value.GetElement({static_cast<int32_t>(I)}));
  for (size_t I = 0; I < List.size(); ++I) List[I]->SetValue(Values[I]);
}

}  // namespace ostrel
