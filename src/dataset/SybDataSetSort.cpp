// TSybDataSet: field lists, the value and record comparisons, and sorting (the quicksort on
// the record comparison, the sort on precomputed keys, the entry points, AutoSort's
// re-placing of a posted record).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "dataset/SybCollation.h"
#include "dataset/SybDataSet.h"
#include "dataset/SybDataSetConsts.h"

namespace ostrel {

namespace consts = sybdatasetconsts;

namespace {

bool IsSortableType(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftAutoInc:
    case ftFixedChar:
    case ftWideString:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

template <typename T>
int CompareValues(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Reals by value; NaN (which no comparison orders) after every number, so that the order
// stays a strict one.
int CompareReals(double A, double B) {
  const bool NanA = std::isnan(A), NanB = std::isnan(B);
  if (NanA || NanB) return NanA == NanB ? 0 : (NanA ? 1 : -1);
  return CompareValues(A, B);
}

// A BCD value as its sign and decimal digits: integer digits without leading zeros and
// fraction digits without trailing zeros (nibbles are taken as they stand).
struct TDecimal {
  bool Negative = false;
  std::string Integer;
  std::string Fraction;
};

TDecimal Decode(const TBcd& V) {
  const int Precision = std::clamp(static_cast<int>(V.Precision), 0, MaxBcdDigits);
  const int Places = std::min(static_cast<int>(V.SignSpecialPlaces & 0x3F), Precision);
  TDecimal D;
  for (int I = 0; I < Precision; ++I) {
    const uint8_t Byte = V.Fraction[I / 2];
    const char Digit = static_cast<char>('0' + ((I % 2 == 0) ? Byte >> 4 : Byte & 0x0F));
    if (I < Precision - Places)
      D.Integer += Digit;
    else
      D.Fraction += Digit;
  }
  D.Integer.erase(0, std::min(D.Integer.find_first_not_of('0'), D.Integer.size()));
  const size_t LastDigit = D.Fraction.find_last_not_of('0');
  D.Fraction.resize(LastDigit == std::string::npos ? 0 : LastDigit + 1);
  D.Negative = (V.SignSpecialPlaces & 0x80) != 0 && !(D.Integer.empty() && D.Fraction.empty());
  return D;
}

int CompareBcd(const TBcd& A, const TBcd& B) {
  const TDecimal X = Decode(A), Y = Decode(B);
  if (X.Negative != Y.Negative) return X.Negative ? -1 : 1;
  int R = CompareValues(X.Integer.size(), Y.Integer.size());
  if (R == 0) R = CompareValues(X.Integer.compare(Y.Integer), 0);
  if (R == 0) R = CompareValues(X.Fraction.compare(Y.Fraction), 0);
  return X.Negative ? -R : R;
}

// ---- keys that order as the record comparison does
//
// A record's key is, per sort field, a flag byte (0 NULL, 1 a value) and then the value in
// a form whose unsigned bytes order as CompareFieldValues orders the values: integers
// big-endian with the sign bit flipped, reals as their ordered bit patterns, booleans as
// 0/1, bytes as they stand, text as its collation sort key (zero-terminated). A NULL of a
// fixed-width type is followed by as many zero bytes as its value would take, so that every
// key of such a list has the same length.

// Width of a fixed-width key value; 0 for text.
size_t KeyWidth(const TField* Field) {
  switch (Field->DataType()) {
    case ftBoolean:
      return 1;
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBytes:
      return static_cast<size_t>(Field->DataSize());
    default:
      return 0;
  }
}

void PutBigEndian(std::string& Key, uint64_t V, size_t Width) {
  for (size_t I = Width; I-- > 0;) Key += static_cast<char>((V >> (8 * I)) & 0xFF);
}

uint64_t OrderedBits(double V) {
  if (std::isnan(V)) V = std::numeric_limits<double>::quiet_NaN();
  if (V == 0) V = 0;  // -0 and 0 compare equal
  uint64_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  return (Bits >> 63) != 0 ? ~Bits : Bits | (uint64_t{1} << 63);
}

}  // namespace

TBTCollators& TSybDataSet::Collators() {
  if (!FCollators) FCollators = std::make_unique<TBTCollators>();
  return *FCollators;
}

// ---- field lists

void TSybDataSet::BuildFieldList(TFieldList& List, const std::string& FieldNames) {
  List.clear();
  HasCalcFields = false;
  size_t Pos = 0;
  while (Pos < FieldNames.size()) {
    TField* Field = FieldByName(ExtractFieldName(FieldNames, Pos));
    const bool Kind = Field->FieldKind() == fkData || Field->FieldKind() == fkCalculated;
    if (!Kind || !IsSortableType(Field->DataType()))
      DatabaseErrorFmt(consts::SUnsupportedFieldType, {Field->DisplayName()});
    List.push_back(Field);
    if (Field->FieldKind() == fkCalculated) HasCalcFields = true;
  }
}

// ---- comparisons

int TSybDataSet::CompareFieldValues(const char* Value1, const char* Value2, TFieldType FieldType,
                                    bool PartialKey, bool CaseInsensitive, size_t Length) {
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      const size_t L1 = strnlen(Value1, Length);
      size_t L2 = strnlen(Value2, Length);
      if (PartialKey) L2 = Utf8PrefixBytes(Value2, L2, Utf8Length(Value1, L1));
      return Collators().Compare(Value1, L1, Value2, L2, CaseInsensitive);
    }
    case ftSmallint:
      return CompareValues(LoadUnaligned<int16_t>(Value1), LoadUnaligned<int16_t>(Value2));
    case ftWord:
      return CompareValues(LoadUnaligned<uint16_t>(Value1), LoadUnaligned<uint16_t>(Value2));
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return CompareValues(LoadUnaligned<int32_t>(Value1), LoadUnaligned<int32_t>(Value2));
    case ftBoolean:
      return CompareValues(LoadUnaligned<int16_t>(Value1) != 0,
                           LoadUnaligned<int16_t>(Value2) != 0);
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return CompareReals(LoadUnaligned<double>(Value1), LoadUnaligned<double>(Value2));
    case ftLargeint:
      return CompareValues(LoadUnaligned<int64_t>(Value1), LoadUnaligned<int64_t>(Value2));
    case ftBCD:
      return CompareBcd(LoadUnaligned<TBcd>(Value1), LoadUnaligned<TBcd>(Value2));
    case ftBytes:
      return CompareValues(std::memcmp(Value1, Value2, Length), 0);
    default:
      return 0;
  }
}

int TSybDataSet::_InternalCompareRecords(const TFieldList& Fields, char* Rec1, char* Rec2,
                                         TBTCompareOptions Options) {
  if (Rec1 == nullptr || Rec2 == nullptr) return 0;
  const bool Partial = Options.Contains(btcoPartialKey);
  const bool Insensitive = Options.Contains(btcoCaseInsensitive);
  for (TField* Field : Fields) {
    const char* P1 = GetFieldPointer(Rec1, Field);
    const char* P2 = GetFieldPointer(Rec2, Field);
    if (P1 == nullptr || P2 == nullptr) continue;
    int R;
    if (P1[0] != 0 && P2[0] != 0)
      R = CompareFieldValues(P1 + 1, P2 + 1, Field->DataType(), Partial, Insensitive,
                             static_cast<size_t>(Field->DataSize()));
    else
      R = P1[0] != 0 ? 1 : (P2[0] != 0 ? -1 : 0);
    if (R != 0) return R;
  }
  return 0;
}

int TSybDataSet::_InternalSortCompareRecords(const TFieldList& Fields, char* Rec1, char* Rec2) {
  if (HasCalcFields) {
    ClearCalcFields(Rec1);
    GetCalcFields(Rec1);
    ClearCalcFields(Rec2);
    GetCalcFields(Rec2);
  }
  int R = _InternalCompareRecords(Fields, Rec1, Rec2, SortOptions);
  // Compared, not subtracted: the difference of two record numbers may not fit.
  if (R == 0) R = CompareValues(GetRecordNumber(Rec1), GetRecordNumber(Rec2));
  return SortOptions.Contains(btcoDescending) ? -R : R;
}

int TSybDataSet::_InternalKeyCompareRecords(const TFieldList& Fields, char* KeyRec, char* Rec) {
  if (HasCalcFields) {
    ClearCalcFields(Rec);
    GetCalcFields(Rec);
  }
  return _InternalCompareRecords(Fields, KeyRec, Rec, KeyCompareOptions);
}

// ---- sorting

// Hoare's partition around the middle record. The scans also stop at the ends of the
// range, so that a comparison that is not a strict order (a partial key) cannot lead them
// out of it; the smaller part is sorted by recursion and the larger one by the loop, so
// that the depth stays logarithmic.
void TSybDataSet::_InternalQuickSort(const TFieldList& Fields, int L, int R) {
  const int Count = static_cast<int>(RecordList.size());
  L = std::max(L, 0);
  R = std::min(R, Count - 1);
  while (L < R) {
    int I = L, J = R;
    char* P = RecordList[static_cast<size_t>(L + (R - L) / 2)];
    do {
      while (I < R &&
             _InternalSortCompareRecords(Fields, RecordList[static_cast<size_t>(I)], P) < 0)
        ++I;
      while (J > L &&
             _InternalSortCompareRecords(Fields, RecordList[static_cast<size_t>(J)], P) > 0)
        --J;
      if (I <= J) {
        std::swap(RecordList[static_cast<size_t>(I)], RecordList[static_cast<size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (J - L < R - I) {
      if (L < J) _InternalQuickSort(Fields, L, J);
      L = I;
    } else {
      if (I < R) _InternalQuickSort(Fields, I, R);
      R = J;
    }
  }
}

// Sorting on precomputed keys gives the order of _InternalSortCompareRecords: the keys
// order as the field comparison, ties go by record number, and a descending sort is the
// exact reverse. It needs data fields only (no calculated-field refresh between
// comparisons), whole values (a partial key is no order) and no BCD field.
bool TSybDataSet::SortByKeys(const TFieldList& Fields) {
  if (HasCalcFields || SortOptions.Contains(btcoPartialKey)) return false;
  size_t FixedWidth = 0;
  bool Fixed = true;
  for (TField* Field : Fields) {
    if (Field->FieldNo() <= 0 || Field->DataType() == ftBCD) return false;
    if (GetFieldPointer(RecordList.front(), Field) == nullptr) return false;
    const size_t W = KeyWidth(Field);
    if (W == 0) Fixed = false;
    FixedWidth += 1 + W;
  }
  const bool Insensitive = SortOptions.Contains(btcoCaseInsensitive);
  auto AppendKey = [&](std::string& Key, char* Rec) {
    for (TField* Field : Fields) {
      const char* Slot = GetFieldPointer(Rec, Field);
      const char* V = Slot + 1;
      const size_t W = KeyWidth(Field);
      if (Slot[0] == 0) {
        Key.append(1 + W, '\0');
        continue;
      }
      Key += '\1';
      switch (Field->DataType()) {
        case ftBoolean:
          Key += LoadUnaligned<int16_t>(V) != 0 ? '\1' : '\0';
          break;
        case ftSmallint:
          PutBigEndian(Key, static_cast<uint16_t>(LoadUnaligned<int16_t>(V)) ^ 0x8000u, 2);
          break;
        case ftWord:
          PutBigEndian(Key, LoadUnaligned<uint16_t>(V), 2);
          break;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
          PutBigEndian(Key, static_cast<uint32_t>(LoadUnaligned<int32_t>(V)) ^ 0x80000000u, 4);
          break;
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
          PutBigEndian(Key, OrderedBits(LoadUnaligned<double>(V)), 8);
          break;
        case ftLargeint:
          PutBigEndian(Key, static_cast<uint64_t>(LoadUnaligned<int64_t>(V)) ^ (uint64_t{1} << 63),
                       8);
          break;
        case ftBytes:
          Key.append(V, W);
          break;
        default: {
          const size_t Length = strnlen(V, static_cast<size_t>(Field->DataSize()));
          Collators().AppendSortKey(Key, V, Length, Insensitive);
          break;
        }
      }
    }
  };
  const bool Descending = SortOptions.Contains(btcoDescending);
  const size_t Count = RecordList.size();
  if (Fixed && FixedWidth <= 16) {
    // The key in two words, compared as one 128-bit number.
    struct TEntry {
      uint64_t Hi, Lo;
      int32_t Number;
      char* Rec;
    };
    std::vector<TEntry> Entries(Count);
    std::string Key;
    for (size_t I = 0; I < Count; ++I) {
      char* Rec = RecordList[I];
      Key.clear();
      AppendKey(Key, Rec);
      Key.resize(16, '\0');
      uint64_t Hi = 0, Lo = 0;
      for (size_t B = 0; B < 8; ++B) Hi = Hi << 8 | static_cast<uint8_t>(Key[B]);
      for (size_t B = 8; B < 16; ++B) Lo = Lo << 8 | static_cast<uint8_t>(Key[B]);
      Entries[I] = {Hi, Lo, GetRecordNumber(Rec), Rec};
    }
    std::sort(Entries.begin(), Entries.end(), [](const TEntry& A, const TEntry& B) {
      if (A.Hi != B.Hi) return A.Hi < B.Hi;
      if (A.Lo != B.Lo) return A.Lo < B.Lo;
      return A.Number < B.Number;
    });
    for (size_t I = 0; I < Count; ++I) RecordList[Descending ? Count - 1 - I : I] = Entries[I].Rec;
    return true;
  }
  struct TEntry {
    size_t Offset;
    size_t Length;
    int32_t Number;
    char* Rec;
  };
  std::vector<TEntry> Entries(Count);
  std::string Keys;
  for (size_t I = 0; I < Count; ++I) {
    char* Rec = RecordList[I];
    const size_t Start = Keys.size();
    AppendKey(Keys, Rec);
    Entries[I] = {Start, Keys.size() - Start, GetRecordNumber(Rec), Rec};
  }
  const char* Base = Keys.data();
  std::sort(Entries.begin(), Entries.end(), [Base](const TEntry& A, const TEntry& B) {
    const int R = std::memcmp(Base + A.Offset, Base + B.Offset, std::min(A.Length, B.Length));
    if (R != 0) return R < 0;
    if (A.Length != B.Length) return A.Length < B.Length;
    return A.Number < B.Number;
  });
  for (size_t I = 0; I < Count; ++I) RecordList[Descending ? Count - 1 - I : I] = Entries[I].Rec;
  return true;
}

void TSybDataSet::SortRecords(const TFieldList& Fields) {
  if (!SortByKeys(Fields)) _InternalQuickSort(Fields, 0, static_cast<int>(RecordList.size()) - 1);
}

void TSybDataSet::RestorePosition(const TBookmark& Position) {
  if (!Active()) return;
  CursorPosChanged();
  const bool Exact = !Position.empty() && _BookmarkValid(Position);
  if (Exact)
    _InternalGotoBookmark(Position);
  else
    InternalFirst();
  // The record now at that position may be one the filter hides: then the nearest one it
  // shows becomes current.
  Resync(Exact && !IsFiltered() ? TResyncMode{rmExact, rmCenter} : TResyncMode{});
}

void TSybDataSet::InternalSort(const TFieldList& Fields) {
  if (!Active() || RecordList.empty() || Fields.empty()) return;
  // A pending edit belongs to a window buffer that the sort drops.
  CheckBrowseMode();
  // The refresh between comparisons follows the list being sorted, whichever list was
  // built last.
  HasCalcFields = std::any_of(Fields.begin(), Fields.end(),
                              [](const TField* F) { return F->FieldKind() == fkCalculated; });
  const TBookmark Position = Bookmark();
  const bool Scrolls = !Position.empty();
  if (Scrolls) DoBeforeScroll();
  try {
    SortRecords(Fields);
  } catch (...) {
    // Records were only swapped: none is lost; the window shows the list as it now is.
    RestorePosition(Position);
    throw;
  }
  SetBufListSize(0);
  try {
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  RestorePosition(Position);
  RecordsSorted = true;
  if (Scrolls) DoAfterScroll();
}

void TSybDataSet::Sort(TBTCompareOptions Options) {
  SortOptions = Options;
  LastSortFieldNames = FSortFields;
  InternalSort(SortFieldList);
}

void TSybDataSet::SortOn(const std::string& FieldNames, TBTCompareOptions Options) {
  SortOptions = Options;
  LastSortFieldNames = FieldNames;
  TFieldList List;
  BuildFieldList(List, FieldNames);
  InternalSort(List);
}

void TSybDataSet::SetSortFieldNames(const std::string& Value) {
  if (!CursorOpen) {
    FSortFields = Value;
    return;
  }
  // Built aside, so that a name that fails leaves SortFieldList matching SortFields.
  TFieldList List;
  BuildFieldList(List, Value);
  SortFieldList = std::move(List);
  FSortFields = Value;
  RecordsSorted = false;
  SortDefault();
}

void TSybDataSet::SetAutoSort(bool Value) {
  if (Value && Active() && !(FAutoSort && RecordsSorted && LastSortFieldNames == FSortFields))
    Sort(SortOptions);
  FAutoSort = Value;
}

void TSybDataSet::DoAfterOpen() {
  TFieldList List;
  try {
    BuildFieldList(List, FSortFields);
  } catch (...) {
    FSortFields.clear();
    SortFieldList.clear();
    throw;
  }
  SortFieldList = std::move(List);
  if (FAutoSort) Sort(SortOptions);
  TDataSet::DoAfterOpen();
}

void TSybDataSet::Resort(int Index) {
  const int N = static_cast<int>(RecordList.size());
  if (Index < 0 || Index >= N) return;
  auto C = [&](int A, int B) {
    const int R = _InternalCompareRecords(SortFieldList, RecordList[static_cast<size_t>(A)],
                                          RecordList[static_cast<size_t>(B)], SortOptions);
    return SortOptions.Contains(btcoDescending) ? -R : R;
  };
  int D;
  if (Index >= N - 1)
    D = -1;
  else if (Index == 0)
    D = 1;
  else
    D = C(Index, Index + 1);
  int NewIndex = Index;
  if (D > 0) {
    int J = Index + 1;
    while (J < N && C(Index, J) > 0) ++J;
    NewIndex = J - 1;
  } else if (D < 0) {
    int J = Index - 1;
    while (J >= 0 && C(J, Index) > 0) --J;
    NewIndex = J + 1;
  }
  if (NewIndex == Index) return;
  char* Rec = RecordList[static_cast<size_t>(Index)];
  RecordList.erase(RecordList.begin() + Index);
  RecordList.insert(RecordList.begin() + NewIndex, Rec);
}

}  // namespace ostrel
