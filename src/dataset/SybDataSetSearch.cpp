// TSybDataSet: the filter, the key searches (bisection and sequential), FindRecord, key
// records built from variants, and Locate and Lookup over the store.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dataset/SybCollation.h"
#include "dataset/SybDataSet.h"
#include "dataset/SybDataSetConsts.h"

namespace ostrel {

namespace consts = sybdatasetconsts;

namespace {

// The first record whose slot at Offset holds the value Key of W bytes (or is NULL when
// Key is nullptr); -1 when none does.
template <size_t W>
int FindEqual(const std::vector<char*>& List, int32_t Offset, const char* Key) {
  const size_t Count = List.size();
  if (Key == nullptr) {
    for (size_t I = 0; I < Count; ++I)
      if (List[I][Offset] == 0) return static_cast<int>(I);
    return -1;
  }
  char Wanted[W];
  std::memcpy(Wanted, Key, W);
  for (size_t I = 0; I < Count; ++I) {
    const char* Slot = List[I] + Offset;
    // The flag byte is tested first, so bytes left behind a NULL flag cannot match a key.
    if (Slot[0] != 0 && std::memcmp(Slot + 1, Wanted, W) == 0) return static_cast<int>(I);
  }
  return -1;
}

}  // namespace

// ---- the filter

bool TSybDataSet::FilterRecord(char* Buffer) {
  if (!IsFiltered()) return true;
  // The handler runs in state dsFilter with FilterBuffer on the tested record. Both old values are
  // kept and put back on either way out, so a call made inside another one hands its caller's
  // buffer back.
  const TDataSetState Saved = SetTempState(dsFilter);
  char* SavedBuffer = FilterBuffer;
  FilterBuffer = Buffer;
  bool Accept = true;
  try {
    // Calculated values are refreshed in the buffer itself before the handler can read them; for
    // the searches below that buffer is the stored record.
    if (HasCalcFields) {
      ClearCalcFields(Buffer);
      GetCalcFields(Buffer);
    }
    // Without a handler Accept stays true, so the record passes.
    if (Filtered() && OnFilterRecord) OnFilterRecord(this, Accept);
  } catch (...) {
    FilterBuffer = SavedBuffer;
    RestoreState(Saved);
    throw;
  }
  FilterBuffer = SavedBuffer;
  RestoreState(Saved);
  return Accept;
}

// ---- key searches

void TSybDataSet::_InternalBinarySearch(const TFieldList& Fields, int First, int Last, char* KeyRec,
                                        bool& Found) {
  Found = false;
  const int Count = static_cast<int>(RecordList.size());
  // The bounds are clamped to the list. An empty list gives First 0 and Last -1, hence Mid 0,
  // which the range test below turns into "not found".
  First = std::max(First, 0);
  Last = std::min(Last, Count - 1);
  for (;;) {
    // Truncated toward zero, as the bounds may cross.
    const int Mid = static_cast<int>((int64_t{First} + Last) / 2);
    if (Mid < 0 || Mid >= Count) {
      Found = false;
      return;
    }
    // R compares the key with the record: negative means the key sorts before it in ascending
    // order.
    int R = _InternalKeyCompareRecords(Fields, KeyRec, RecordList[static_cast<size_t>(Mid)]);
    // Among equal keys the first one probed wins, not the lowest index. With 10, 20, 20, 20, 30
    // and key 20 the first Mid is 2, so record 2 is taken although record 1 matches too.
    Found = R == 0;
    if (Found) CurrentRecord = Mid;
    // The test comes after the comparison so that a range of one record is still probed.
    // CurrentRecord is left alone when nothing matches.
    if (First >= Last || Found) return;
    // Follow the order of the last sort.
    if (SortOptions.Contains(btcoDescending)) R = -R;
    if (R < 0)
      Last = Mid - 1;
    else
      First = Mid + 1;
  }
}

// One integer-like data field (equal values are equal bytes) and no calculated field: the
// match is a byte comparison at one offset, done without the general comparison.
bool TSybDataSet::FastSequentialSearch(const TFieldList& Fields, char* KeyRec, bool& Found) {
  // The result tells whether this method could do the search, not whether it matched; the match is
  // reported in Found. After false the caller must run the general loop.
  if (Fields.size() != 1 || HasCalcFields) return false;
  TField* Field = Fields.front();
  if (Field->FieldNo() <= 0 || Field->FieldNo() > MaxDataFields) return false;
  const char* KeySlot = GetFieldPointer(KeyRec, Field);
  if (KeySlot == nullptr) return false;
  const int32_t Offset = FieldOffsets[static_cast<size_t>(Field->FieldNo())];
  // A NULL key becomes nullptr, which makes FindEqual look for the first NULL record.
  const char* Key = KeySlot[0] != 0 ? KeySlot + 1 : nullptr;
  int Index;
  // The width must equal the stored size of the type, as StoreFixedValue and PopulateField write
  // it: 2, 4 or 8 bytes.
  switch (Field->DataType()) {
    case ftSmallint:
    case ftWord:
      Index = FindEqual<2>(RecordList, Offset, Key);
      break;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      Index = FindEqual<4>(RecordList, Offset, Key);
      break;
    case ftLargeint:
      Index = FindEqual<8>(RecordList, Offset, Key);
      break;
    default:
      return false;
  }
  // Found is not cleared on a miss, so the caller must pass it in as false.
  if (Index >= 0) {
    Found = true;
    CurrentRecord = Index;
  }
  return true;
}

void TSybDataSet::_InternalSequentialSearch(const TFieldList& Fields, char* KeyRec, bool& Found) {
  const bool Filter = IsFiltered();
  // The fast path never calls FilterRecord, so it is barred while a filter is active; otherwise it
  // could stop on a hidden record.
  if (!Filter && FastSequentialSearch(Fields, KeyRec, Found)) return;
  for (size_t I = 0; I < RecordList.size(); ++I) {
    char* Rec = RecordList[I];
    // The filter runs before the comparison because it also refreshes the calculated fields the
    // key may be compared with.
    if (Filter && !FilterRecord(Rec)) continue;
    if (_InternalKeyCompareRecords(Fields, KeyRec, Rec) == 0) {
      Found = true;
      CurrentRecord = static_cast<int32_t>(I);
      return;
    }
  }
}

// With Restart the first (last) record the cursor shows is the one found; otherwise the
// next (prior) stored record that the filter accepts.
bool TSybDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  if (Restart) {
    if (GoForward)
      First();
    else
      Last();
    SetFound(!IsEmpty());
  } else {
    // The store's cursor is first brought to the current record, since the scan below counts from
    // CurrentRecord.
    UpdateCursorPos();
    CursorPosChanged();
    const int32_t Count = static_cast<int32_t>(RecordList.size());
    const int32_t Step = GoForward ? 1 : -1;
    // The scan starts beside the current record, so that record is never found again. From index 2
    // of 5 it visits 3 and 4 going forward, or 1 and 0 going back.
    for (int32_t I = CurrentRecord + Step; I >= 0 && I < Count; I += Step) {
      if (!FilterRecord(RecordList[static_cast<size_t>(I)])) continue;
      CurrentRecord = I;
      Resync(TResyncMode{rmExact, rmCenter});
      SetFound(true);
      break;
    }
  }
  const bool Result = Found();
  if (Result) DoAfterScroll();
  return Result;
}

// ---- key records

void TSybDataSet::PopulateRecord(char* Buffer, const std::string& FieldNames,
                                 const Variant& Values) {
  TFieldList List;
  BuildFieldList(List, FieldNames);
  const int Dimensions = VarArrayDimCount(Values);
  if (Dimensions > 1) DatabaseError(consts::SArrayDimensions);
  // This test precedes the one for an empty list, so a plain value with no fields is reported as
  // an invalid field count.
  if (Dimensions == 0 && List.size() > 1) DatabaseError(consts::SNonArrayVariant);
  if (List.empty()) DatabaseError(consts::SInvalidFieldCount);
  if (Dimensions == 0) {
    PopulateField(Buffer, List.front(), Values);
    return;
  }
  // Values pair with fields by position from index 0, and elements beyond the last field are not
  // read. Each field is written at once, so a failed conversion leaves the earlier fields filled.
  for (size_t I = 0; I < List.size(); ++I)
    PopulateField(Buffer, List[I], Values[static_cast<int32_t>(I)]);
}

bool StoreFixedValue(char* Area, size_t Size, TFieldType FieldType, const Variant& Value) {
  auto Put = [&](const auto& V) {
    // The width check keeps the store inside the area: an 8-byte double offered to a 4-byte area
    // leaves it untouched.
    if (sizeof V <= Size) StoreUnaligned(Area, V);
  };
  switch (FieldType) {
    case ftSmallint:
      Put(Value.AsSmallInt());
      return true;
    case ftWord:
      Put(Value.AsWord());
      return true;
    case ftBoolean:
      // A boolean takes two bytes, 1 or 0, whatever form the variant had.
      Put(static_cast<int16_t>(Value.AsBoolean() ? 1 : 0));
      return true;
    case ftInteger:
    case ftAutoInc:
      Put(Value.AsInteger());
      return true;
    case ftFloat:
    case ftCurrency:
      Put(Value.AsFloat());
      return true;
    case ftDate:
      // Date and time fields each keep one half of the time stamp, while ftDateTime below merges
      // both into one count of milliseconds.
      Put(DateTimeToTimeStamp(Value.AsDateTime()).Date);
      return true;
    case ftTime:
      Put(DateTimeToTimeStamp(Value.AsDateTime()).Time);
      return true;
    case ftDateTime:
      Put(TimeStampToMSecs(DateTimeToTimeStamp(Value.AsDateTime())));
      return true;
    default:
      return false;
  }
}

void TSybDataSet::PopulateField(char* Buffer, TField* Field, const Variant& Value) {
  char* Slot = GetFieldPointer(Buffer, Field);
  if (Slot == nullptr) return;
  const size_t Size = static_cast<size_t>(Field->DataSize());
  char* Area = Slot + 1;
  // NULL clears the flag and zeroes the value area, so no bytes of an earlier value remain.
  if (VarIsNull(Value)) {
    Slot[0] = 0;
    std::memset(Area, 0, Size);
    return;
  }
  // Converted aside first: a value that does not convert leaves the slot as it was.
  std::string Converted(Size, '\0');
  char* Out = Converted.data();
  auto Put = [&](const auto& V) {
    if (sizeof V <= Size) StoreUnaligned(Out, V);
  };
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string Text = Value.AsString();
      auto* StringField = dynamic_cast<TStringField*>(Field);
      if (StringField != nullptr && StringField->Transliterate()) Translate(Text, true);
      // At most Size bytes, never the front half of a character; the zero stays.
      const size_t Room = Size == 0 ? 0 : Size - 1;
      // Example: "abc€" is 6 bytes in UTF-8. With Size 5 the room is 4, byte 4 is a continuation
      // byte, so Length drops to 3 and "abc" is stored.
      size_t Length = std::min(Text.size(), Room);
      while (Length > 0 && Length < Text.size() &&
             (static_cast<unsigned char>(Text[Length]) & 0xC0) == 0x80)
        --Length;
      std::memcpy(Out, Text.data(), Length);
      break;
    }
    case ftBytes: {
      const std::string Bytes = Value.AsString();
      // Raw bytes are cut without regard to characters; shorter values stay padded with zeros, and
      // the last byte is always zero.
      std::memcpy(Out, Bytes.data(), std::min(Bytes.size(), Size == 0 ? 0 : Size - 1));
      break;
    }
    case ftLargeint: {
      const TVarType Type = VarType(Value);
      if (Type == varDouble || Type == varDate || Type == varString) {
        // A real truncated toward zero; one outside the 64-bit range does not convert.
        const double Real = std::trunc(Value.AsFloat());
        // Written as a negation so that NaN fails too. The upper bound is exclusive because 2^63
        // itself does not fit; -2.7 has already become -2 here.
        if (!(Real >= -9223372036854775808.0 && Real < 9223372036854775808.0))
          throw EVariantError(Format(consts::SLargeintRange, {Value.AsString()}));
        Put(static_cast<int64_t>(Real));
      } else {
        Put(Value.AsInt64());
      }
      break;
    }
    case ftBCD: {
      const TVarType Type = VarType(Value);
      TBcd Bcd;
      if (Type == varString)
        Bcd = StrToBcd(Value.AsString());
      else if (Type == varDouble || Type == varDate)
        Bcd = DoubleToBcd(Value.AsFloat());
      else
        Bcd = StrToBcd(std::to_string(Value.AsInt64()));
      Put(Bcd);
      break;
    }
    default:
      StoreFixedValue(Out, Size, Field->DataType(), Value);
      break;
  }
  // The slot is touched only from here on, after the conversions that may throw.
  Slot[0] = 1;
  std::memcpy(Area, Converted.data(), Size);
}

// ---- Locate and Lookup

void TSybDataSet::CheckKeyValues(const Variant& KeyValues) {
  if (VarArrayDimCount(KeyValues) > 1) DatabaseError(consts::SKeyDimensions);
}

bool TSybDataSet::_LocateRecord(const std::string& KeyFields, const Variant& KeyValues,
                                TLocateOptions Options, bool RowsSorted) {
  // Checked before the browse mode and cursor calls, so a malformed key is refused with the
  // dataset untouched.
  CheckKeyValues(KeyValues);
  CheckBrowseMode();
  CursorPosChanged();
  // The options are rebuilt for each search, so none carries over from the previous one.
  KeyCompareOptions = TBTCompareOptions();
  if (Options.Contains(loCaseInsensitive)) KeyCompareOptions.Include(btcoCaseInsensitive);
  if (Options.Contains(loPartialKey)) KeyCompareOptions.Include(btcoPartialKey);
  FLastLocateBinary = false;
  bool Found = false;
  TFieldList List;
  char* KeyRec = nullptr;
  bool Disabled = false;
  // Shared by the normal and the failing exit. Disabled records whether DisableControls was
  // reached, which keeps the two control calls paired.
  auto Finish = [&] {
    if (Disabled) EnableControls();
    FreeRecordBuffer(KeyRec);
    SetFound(Found);
  };
  try {
    BuildFieldList(List, KeyFields);
    KeyRec = AllocRecordBuffer();
    // The key's calculated fields hold the wanted values as given: they are not
    // recomputed from the key's (NULL) data fields.
    PopulateRecord(KeyRec, KeyFields, KeyValues);
    DisableControls();
    Disabled = true;
    if (!RecordList.empty()) {
      // Bisection needs rows in key order, so the last sort's field list must begin with
      // KeyFields: after a sort on "City;Name", "City" qualifies and "Name" does not. It also
      // skips FilterRecord, hence no active filter.
      const bool Binary = FDoBinaryLocate && RowsSorted && !IsFiltered() &&
                          LastSortFieldNames.compare(0, KeyFields.size(), KeyFields) == 0;
      FLastLocateBinary = Binary;
      if (Binary)
        _InternalBinarySearch(List, 0, static_cast<int>(RecordList.size()) - 1, KeyRec, Found);
      else
        _InternalSequentialSearch(List, KeyRec, Found);
    }
  } catch (...) {
    // An exception after a match must not be published as found by Finish.
    Found = false;
    Finish();
    throw;
  }
  Finish();
  return Found;
}

bool TSybDataSet::_Locate(const std::string& KeyFields, const Variant& KeyValues,
                          TLocateOptions Options, bool RowsSorted) {
  // This runs before the search and so also when nothing is found; DoAfterScroll follows a match
  // only.
  DoBeforeScroll();
  const bool Found = _LocateRecord(KeyFields, KeyValues, Options, RowsSorted);
  if (Found) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return Found;
}

Variant TSybDataSet::_Lookup(const std::string& KeyFields, const Variant& KeyValues,
                             const std::string& ResultFields, bool RowsSorted) {
  Variant Result = Null();
  // _LocateRecord moves CurrentRecord on a match, so the position is kept here and restored on
  // both exits.
  const TBookmark Kept = Bookmark();
  auto GoBack = [&] {
    if (!Kept.empty() && Active()) SetBookmark(Kept);
  };
  try {
    if (_LocateRecord(KeyFields, KeyValues, TLocateOptions(), RowsSorted)) {
      // The calculated fields are worked out in a copy, which leaves the stored record unchanged.
      char* Temp = AllocRecordBuffer();
      std::memcpy(Temp, RecordList[static_cast<size_t>(CurrentRecord)],
                  static_cast<size_t>(RecordBufferSize));
      const TDataSetState Saved = SetTempState(dsCalcFields);
      try {
        CalculateFields(Temp);
        // The values must be read before the state is restored and Temp is freed.
        Result = GetFieldValue(ResultFields);
      } catch (...) {
        RestoreState(Saved);
        FreeRecordBuffer(Temp);
        throw;
      }
      RestoreState(Saved);
      FreeRecordBuffer(Temp);
    }
  } catch (...) {
    GoBack();
    throw;
  }
  GoBack();
  return Result;
}

}  // namespace ostrel
