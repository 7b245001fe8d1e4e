// Reading a row result into the store: describing and binding the columns, building the
// field definitions, fetching every row and converting each value into its record slot;
// and the values of output parameters.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/ClientLibrary.h"
#include "connect/SybConnect.h"
#include "connect/SybConsts.h"
#include "connect/SybDateTime.h"
#include "connect/SybNumeric.h"
#include "dataset/SybDataSetConsts.h"

namespace ostrel {

namespace {

// The decimal digits of a magnitude of N bytes in base 256, most significant first
// (schoolbook conversion: repeated division by 10). "0" for zero.
std::string MagnitudeDigits(const uint8_t* Bytes, int N) {
  std::vector<uint8_t> Work(Bytes, Bytes + N);
  std::string Digits;
  bool Zero = false;
  while (!Zero) {
    unsigned Rest = 0;
    Zero = true;
    for (uint8_t& B : Work) {
      const unsigned Cur = Rest * 256 + B;
      B = static_cast<uint8_t>(Cur / 10);
      Rest = Cur % 10;
      if (B != 0) Zero = false;
    }
    Digits.insert(Digits.begin(), static_cast<char>('0' + Rest));
  }
  return Digits;
}

// The exact value of Digits (no sign) with Places of them after the point, as a BCD.
// More than MaxBcdDigits digits raise EConvertError through StrToBcd.
TBcd ExactBcd(bool Negative, std::string Digits, int Places) {
  if (static_cast<int>(Digits.size()) <= Places)
    Digits.insert(0, static_cast<size_t>(Places + 1) - Digits.size(), '0');
  std::string Text = Negative ? "-" : "";
  Text += Digits.substr(0, Digits.size() - static_cast<size_t>(Places));
  if (Places > 0) Text += "." + Digits.substr(Digits.size() - static_cast<size_t>(Places));
  return StrToBcd(Text);
}

// A money value in units of 1/10000 as a BCD of 4 places.
TBcd MoneyBcd(int64_t Units) {
  const bool Negative = Units < 0;
  // The magnitude of INT64_MIN does not fit int64_t.
  const uint64_t Magnitude =
      Negative ? static_cast<uint64_t>(-(Units + 1)) + 1 : static_cast<uint64_t>(Units);
  return ExactBcd(Negative, std::to_string(Magnitude), 4);
}

// Magnitude bytes of a numeric value of any precision up to MaxBcdDigits in exact mode:
// the fewest bytes that hold 10^P - 1. The same as numeric::MagnitudeBytes where that accepts P.
int ExactNumericBytes(int Precision) {
  if (Precision < 1 || Precision > MaxBcdDigits) return 0;
  return static_cast<int>(std::ceil(Precision * std::log2(10.0) / 8.0));
}

// The bytes of the value fetched last that may be read: at most the declared length (a
// bound column) or the bytes read (an unbound one).
size_t ValueBytes(const TSybClientField* F) {
  if (F->FCopied <= 0) return 0;
  const size_t Room =
      F->FUnbound ? F->FBuffer.size() - 1 : static_cast<size_t>(std::max(F->FLength, 0));
  return std::min(static_cast<size_t>(F->FCopied), Room);
}

}  // namespace

// How the row loop fills one field: the conversion chosen once per result from the
// column's type, where its slot lies, and the bound value it reads.
struct TSybQuery::TFillStep {
  enum TKind : uint8_t {
    kGeneral,  // through ConvertValue: blobs, unbound columns, exact numbers
    kBytes,    // bound text or binary
    kTinyInt,
    kSmallInt,
    kInt,
    kReal,
    kFloat,
    kMoney,
    kMoney4,
    kNumeric,
    kDateTime,  // datetime and smalldatetime
  };
  TKind Kind = kGeneral;
  size_t Offset = 0;  // of the field's slot in a record
  TSybClientField* Field = nullptr;
  // The field's FValue and FIndicator.
  const char* Value = nullptr;
  const CS_SMALLINT* Indicator = nullptr;
};

// ---- describing and binding -------------------------------------------------------------

void TSybQuery::CheckColumn(TSybClientField* F) {
  if (F->FLength < 0)
    SybError(sybconsts::SBadMaxLength, {DisplayName(), F->FColumnNo, F->GetName(), F->FLength});
  if (!F->FUnbound) return;
  // A text or binary column lives in the record itself: one of that length cannot.
  if (F->FDataType == CS_CHAR_TYPE || F->FDataType == CS_BINARY_TYPE)
    SybError(sybconsts::SColumnTooLong, {DisplayName(), F->FColumnNo, F->GetName(), F->FLength,
                                         TSybClientField::MaxBoundLength});
  if (!ct_get_data || !ct_data_info)
    SybError(sybconsts::SGetDataMissing, {DisplayName(), F->FColumnNo, F->GetName(), F->FLength});
}

// Reads the current row result of FCommand. The columns are described and bound (or left
// unbound when too long to bind) before the field definitions are built, because building
// them asks the column descriptions; the rows are stored as they are fetched, and a
// failure half way leaves every record taken so far, the failing one included, to the
// store's close.
void TSybQuery::FetchResultSet() {
  CS_INT Count = 0;
  if (ct_res_info(FCommand, CS_NUMDATA, &Count, CS_SIZEOF(Count), nullptr) != CS_SUCCEED)
    CallFailed(sybconsts::SResInfoFailed);
  // More columns than the layout holds are refused before any is described.
  CheckColumnCount(Count);
  bool HasUnbound = false;
  for (CS_INT I = 1; I <= Count; ++I) {
    CS_DATAFMT Fmt{};  // FreeTDS 1.3.17's ct_describe does not set the format field
    if (ct_describe(FCommand, I, &Fmt) != CS_SUCCEED) CallFailed(sybconsts::SDescribeFailed);
    auto* F = new TSybClientField(this, I, Fmt);  // FetchFieldList owns it from here
    CheckColumn(F);
    if (F->FUnbound) {
      HasUnbound = true;
      continue;
    }
    if (ct_bind(FCommand, I, &Fmt, F->FValue, &F->FCopied, &F->FIndicator) != CS_SUCCEED)
      CallFailed(sybconsts::SBindFailed);
  }
  CursorOpen = true;
  FieldDefs()->SetUpdated(false);
  FieldDefs()->Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  CreateBuffer();

  // Each field's conversion is chosen once for the whole result.
  const std::vector<TFillStep> Plan = MakeFillPlan();
  // The row count comes only after the rows (the server sends it at the end). So the
  // records are taken from the arena in order and entered into RecordList all at once
  // when the rows end, or when one fails (the failing one included, for the store's close
  // to free): the list is sized once, instead of growing by doubling and being copied
  // down to its size at the end. Nothing reads the list while the rows are read.
  const size_t Mark = BeginFetchedRecords();
  CS_RETCODE Ret;
  try {
    while ((Ret = ct_fetch(FCommand, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr)) == CS_SUCCEED) {
      char* Buffer = NewFetchedRecord();
      InternalInitRecord(Buffer);
      if (HasUnbound)
        for (TBTFetchField* Fetch : FetchFieldList) {
          auto* F = static_cast<TSybClientField*>(Fetch);
          if (F->FUnbound) F->ReadUnbound(FCommand, DisplayName());
        }
      FillRecord(Plan, Buffer);
    }
  } catch (...) {
    EndFetchedRecords(Mark);
    throw;
  }
  EndFetchedRecords(Mark);
  if (Ret != CS_END_DATA) CallFailed(sybconsts::SFetchFailed);
}

// ---- field definitions ------------------------------------------------------------------

// Field definitions from the column descriptions. A name met again gets "_" and the number
// of its occurrences after the first (ID, ID_1, ID_2); names are compared without regard to
// case, as field lookup compares them (name, NAME_1).
void TSybQuery::InternalInitFieldDefs() {
  struct TDupName {
    std::string Name;
    int32_t Count;
  };
  std::vector<TDupName> DupNames;
  try {
    FieldDefs()->Clear();
    for (size_t I = 0; I < FetchFieldList.size(); ++I) {
      auto* F = static_cast<TSybClientField*>(FetchFieldList[I]);
      TFieldDef* D = FieldDefs()->AddFieldDef();
      D->SetFieldNo(static_cast<int>(I) + 1);
      int32_t Suffix = 0;
      const std::string N = F->GetName();
      for (int J = 0; J < FieldDefs()->Count(); ++J) {
        if (!SameText(FieldDefs()->Items(J)->Name(), N)) continue;
        auto It = std::find_if(DupNames.begin(), DupNames.end(),
                               [&](const TDupName& E) { return SameText(E.Name, N); });
        if (It != DupNames.end())
          Suffix = ++It->Count;
        else {
          DupNames.push_back({N, 1});
          Suffix = 1;
        }
        break;
      }
      D->SetName(Suffix == 0 ? N : N + "_" + IntToStr(Suffix));
      D->SetDataType(F->GetFieldDataType());
      // Binary columns need their size as much as text ones: without it the field would
      // read one byte of the value.
      if (D->DataType() == ftString || D->DataType() == ftBytes) D->SetSize(F->FLength);
      if (D->DataType() == ftBCD) {
        // Size: decimal places; Precision: digits. Numeric columns state theirs; a value
        // of another precision still reads exactly (each value carries its own).
        const bool Money = F->FDataType == CS_MONEY_TYPE || F->FDataType == CS_MONEY4_TYPE;
        D->SetSize(Money ? 4 : std::clamp<int>(F->FDataFmt.scale, 0, MaxBcdDigits));
        D->SetPrecision(F->FDataType == CS_MONEY_TYPE    ? 19
                        : F->FDataType == CS_MONEY4_TYPE ? 10
                                                         : std::clamp<int>(F->FDataFmt.precision, 1, MaxBcdDigits));
      } else if (F->FDataType == CS_MONEY_TYPE) {
        D->SetPrecision(4);
      }
    }
  } catch (const std::exception& E) {
    SybError(sybconsts::SInitFieldDefsFailed, {E.what()});
  }
}

// ---- converting values ------------------------------------------------------------------

namespace {

// The conversions of one value each, shared by the row loop's steps and by ConvertValue.

// Text and binary values: the bytes after the value stay zero (text zero-terminated,
// bytes zero-padded).
inline void StoreBytes(char* Area, const char* V, size_t N) {
  std::memcpy(Area, V, N);
}

// A text or image value into a new holder, which the record owns from here.
void StoreBlob(char* Area, const char* V, size_t N) {
  auto Blob = std::make_unique<TBTBlob>();
  Blob->Data.assign(V, N);
  Blob->Size = static_cast<int32_t>(N);
  StoreUnaligned<TBTBlob*>(Area, Blob.release());
}

// Money values in units of 1/10000: CS_MONEY is the high 32 bits (signed), then the low 32.
inline int64_t MoneyUnits(const char* V) {
  const CS_MONEY M = LoadUnaligned<CS_MONEY>(V);
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(M.mnyhigh)) << 32) |
                              M.mnylow);
}
inline int64_t Money4Units(const char* V) {
  return LoadUnaligned<CS_MONEY4>(V).mny4;
}

inline void StoreMoney(char* Area, int64_t Units, bool Exact) {
  if (Exact)
    StoreUnaligned<TBcd>(Area, MoneyBcd(Units));
  else
    StoreUnaligned<double>(Area, static_cast<double>(Units) / 10000.0);
}

[[noreturn]] void PrecisionNotSupported(int Precision) {
  throw ESybQueryError(Format(sybconsts::SPrecisionNotSupported, {Precision}));
}

// A numeric or decimal record: a double, or in exact mode the exact BCD.
inline void StoreNumeric(char* Area, const char* V, bool Exact) {
  const auto* B = reinterpret_cast<const uint8_t*>(V);
  if (Exact) {
    const int N = ExactNumericBytes(B[0]);
    if (N == 0) PrecisionNotSupported(B[0]);
    StoreUnaligned<TBcd>(Area, ExactBcd(B[2] != 0, MagnitudeDigits(B + 3, N), B[1]));
    return;
  }
  double Value;
  if (!numeric::ToDouble(B, Value)) PrecisionNotSupported(B[0]);
  StoreUnaligned<double>(Area, Value);
}

// The time-stamp milliseconds of a date-time value the long way: cracked by the library,
// then the day and the time of day encoded and joined as a time stamp (not added as
// date-time values: for a day before 1899-12-30 the sum would count the time backwards).
// Raises for a value the library or the calendar refuses.
double CrackedDateTimeMSecs(CS_CONTEXT* Context, CS_INT Type, const char* V) {
  CS_DATEREC R{};
  if (cs_dt_crack(Context, Type, const_cast<char*>(V), &R) != CS_SUCCEED)
    SybError(sybconsts::SDtCrackFailed);
  const TDateTime Day =
      EncodeDate(static_cast<uint16_t>(R.dateyear), static_cast<uint16_t>(R.datemonth) + 1,
                 static_cast<uint16_t>(R.datedmonth));
  const TDateTime TimeOfDay =
      EncodeTime(static_cast<uint16_t>(R.datehour), static_cast<uint16_t>(R.dateminute),
                 static_cast<uint16_t>(R.datesecond), static_cast<uint16_t>(R.datemsecond));
  TTimeStamp Stamp;
  Stamp.Date = DateTimeToTimeStamp(Day).Date;
  Stamp.Time = DateTimeToTimeStamp(TimeOfDay).Time;
  return TimeStampToMSecs(Stamp);
}

// A datetime or smalldatetime value; Conn is the connection whose context cracks it.
inline void StoreDateTime(char* Area, CS_INT Type, const char* V, const TSybConnect* Conn) {
  if (!Conn || !Conn->FContext) SybError(sybconsts::SConnectionNotDefined);
  double MSecs;
  if (!(Type == CS_DATETIME_TYPE ? datetime::DateTimeMSecs(LoadUnaligned<CS_DATETIME>(V), MSecs)
                                 : datetime::DateTime4MSecs(LoadUnaligned<CS_DATETIME4>(V), MSecs)))
    MSecs = CrackedDateTimeMSecs(Conn->FContext, Type, V);
  StoreUnaligned<double>(Area, MSecs);
}

}  // namespace

TSybConnect* TSybQuery::ConversionConnection() const {
  return FMaster ? FMaster->FConnect : FConnect;
}


std::vector<TSybQuery::TFillStep> TSybQuery::MakeFillPlan() const {
  std::vector<TFillStep> Plan(FetchFieldList.size());
  for (size_t I = 0; I < Plan.size(); ++I) {
    auto* F = static_cast<TSybClientField*>(FetchFieldList[I]);
    TFillStep& S = Plan[I];
    S.Offset = static_cast<size_t>(FieldOffsets[I + 1]);
    S.Field = F;
    S.Value = F->FValue;
    S.Indicator = &F->FIndicator;
    if (F->FUnbound) continue;
    switch (F->FDataType) {
      case CS_CHAR_TYPE:
      case CS_BINARY_TYPE:
        S.Kind = TFillStep::kBytes;
        break;
      case CS_TINYINT_TYPE:
      case CS_BIT_TYPE:
        S.Kind = TFillStep::kTinyInt;
        break;
      case CS_SMALLINT_TYPE:
        S.Kind = TFillStep::kSmallInt;
        break;
      case CS_INT_TYPE:
        S.Kind = TFillStep::kInt;
        break;
      case CS_REAL_TYPE:
        S.Kind = TFillStep::kReal;
        break;
      case CS_FLOAT_TYPE:
        S.Kind = TFillStep::kFloat;
        break;
      case CS_MONEY_TYPE:
        if (!F->FExact) S.Kind = TFillStep::kMoney;
        break;
      case CS_MONEY4_TYPE:
        if (!F->FExact) S.Kind = TFillStep::kMoney4;
        break;
      case CS_NUMERIC_TYPE:
      case CS_DECIMAL_TYPE:
        if (!F->FExact) S.Kind = TFillStep::kNumeric;
        break;
      case CS_DATETIME_TYPE:
      case CS_DATETIME4_TYPE:
        S.Kind = TFillStep::kDateTime;
        break;
      default:
        break;  // ConvertValue names the type it refuses
    }
  }
  return Plan;
}

void TSybQuery::FillRecord(const std::vector<TFillStep>& Plan, char* Buffer) {
  // The steps are walked by pointer: the stores into the record could alias the vector's
  // own fields for the compiler, which would then reload its size for every field.
  const TFillStep* const First = Plan.data();
  const TFillStep* const Last = First + Plan.size();
  const TFillStep* S = First;
  try {
    for (; S != Last; ++S) {
      char* Slot = Buffer + S->Offset;
      if (*S->Indicator == -1) {
        // NULL: the value area keeps the zero bytes of InternalInitRecord (no blob holder).
        Slot[0] = 0;
        continue;
      }
      Slot[0] = static_cast<char>(255);
      char* Area = Slot + 1;
      const char* V = S->Value;
      switch (S->Kind) {
        case TFillStep::kBytes:
          StoreBytes(Area, V, ValueBytes(S->Field));
          break;
        case TFillStep::kTinyInt:
          StoreUnaligned<int16_t>(Area, static_cast<int16_t>(static_cast<uint8_t>(V[0])));
          break;
        case TFillStep::kSmallInt:
          StoreUnaligned<int16_t>(Area, LoadUnaligned<int16_t>(V));
          break;
        case TFillStep::kInt:
          StoreUnaligned<int32_t>(Area, LoadUnaligned<int32_t>(V));
          break;
        case TFillStep::kReal:
          StoreUnaligned<double>(Area, static_cast<double>(LoadUnaligned<float>(V)));
          break;
        case TFillStep::kFloat:
          StoreUnaligned<double>(Area, LoadUnaligned<double>(V));
          break;
        case TFillStep::kMoney:
          StoreMoney(Area, MoneyUnits(V), false);
          break;
        case TFillStep::kMoney4:
          StoreMoney(Area, Money4Units(V), false);
          break;
        case TFillStep::kNumeric:
          StoreNumeric(Area, V, false);
          break;
        case TFillStep::kDateTime:
          StoreDateTime(Area, S->Field->FDataType, V, ConversionConnection());
          break;
        case TFillStep::kGeneral:
          ConvertValue(S->Field, Area);
          break;
      }
    }
  } catch (const std::exception& E) {
    SybError(sybconsts::SFillRecordFailed, {Name(), static_cast<int>(S - First), E.what()});
  }
}

void TSybQuery::_InternalFillRecord(char* Buffer) {
  FillRecord(MakeFillPlan(), Buffer);
}

// Writes the value of the row fetched last into Area, the value area of its field type.
void TSybQuery::ConvertValue(TSybClientField* F, char* Area) {
  const char* V = F->FValue;
  switch (F->FDataType) {
    case CS_CHAR_TYPE:
    case CS_BINARY_TYPE:
      StoreBytes(Area, V, ValueBytes(F));
      break;
    case CS_TEXT_TYPE:
    case CS_IMAGE_TYPE:
      StoreBlob(Area, V, ValueBytes(F));
      break;
    case CS_TINYINT_TYPE:
    case CS_BIT_TYPE:
      StoreUnaligned<int16_t>(Area, static_cast<int16_t>(static_cast<uint8_t>(V[0])));
      break;
    case CS_SMALLINT_TYPE:
      StoreUnaligned<int16_t>(Area, LoadUnaligned<int16_t>(V));
      break;
    case CS_INT_TYPE:
      StoreUnaligned<int32_t>(Area, LoadUnaligned<int32_t>(V));
      break;
    case CS_REAL_TYPE:
      StoreUnaligned<double>(Area, static_cast<double>(LoadUnaligned<float>(V)));
      break;
    case CS_FLOAT_TYPE:
      StoreUnaligned<double>(Area, LoadUnaligned<double>(V));
      break;
    case CS_MONEY_TYPE:
      StoreMoney(Area, MoneyUnits(V), F->FExact);
      break;
    case CS_MONEY4_TYPE:
      StoreMoney(Area, Money4Units(V), F->FExact);
      break;
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
      StoreNumeric(Area, V, F->FExact);
      break;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE:
      StoreDateTime(Area, F->FDataType, V, ConversionConnection());
      break;
    default:
      // The field definitions refuse every other type before a row is read.
      SybError(sybconsts::SUnknownDataType, {F->FDataType});
  }
}

// ---- output parameters ------------------------------------------------------------------

std::string TSybQuery::ParamFieldName(int Index) const {
  if (Index < 0 || Index >= ParamFieldCount())
    SybError(sybconsts::SParamFieldIndex, {DisplayName(), Index, ParamFieldCount()});
  return FParamFields[static_cast<size_t>(Index)]->GetName();
}

Variant TSybQuery::ParamFieldValue(int Index) {
  if (Index < 0 || Index >= ParamFieldCount())
    SybError(sybconsts::SParamFieldIndex, {DisplayName(), Index, ParamFieldCount()});
  TSybClientField* F = FParamFields[static_cast<size_t>(Index)].get();
  if (F->FIndicator == -1) return Variant::Null();
  switch (F->FDataType) {
    case CS_CHAR_TYPE:
    case CS_BINARY_TYPE:
    case CS_TEXT_TYPE:
    case CS_IMAGE_TYPE:
      return Variant(std::string(F->FValue, ValueBytes(F)));
    default:
      break;
  }
  // The other types go through the row conversion into a value area of their field type.
  const TFieldType Type = F->GetFieldDataType();
  std::vector<char> Area(static_cast<size_t>(F->GetFieldLength()) + 1, '\0');
  ConvertValue(F, Area.data());
  switch (Type) {
    case ftSmallint:
      return Variant(LoadUnaligned<int16_t>(Area.data()));
    case ftInteger:
      return Variant(LoadUnaligned<int32_t>(Area.data()));
    case ftBoolean:
      return Variant(LoadUnaligned<int16_t>(Area.data()) != 0);
    case ftDateTime:
      return Variant::FromDateTime(
          TimeStampToDateTime(MSecsToTimeStamp(LoadUnaligned<double>(Area.data()))));
    case ftBCD:
      return Variant(BcdToStr(LoadUnaligned<TBcd>(Area.data())));
    default:
      return Variant(LoadUnaligned<double>(Area.data()));
  }
}

}  // namespace ostrel
