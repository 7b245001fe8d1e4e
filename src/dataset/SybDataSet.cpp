// TSybDataSet: the record layout, the stored records, the cursor over them, opening and
// closing, and the edit cycle. Blob holders and streams are in SybDataSetBlob.cpp.
#include "dataset/SybDataSet.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dataset/SybCollation.h"
#include "dataset/SybDataSetConsts.h"
#include "rtl/RtlConsts.h"

namespace ostrel {

namespace consts = sybdatasetconsts;

int32_t GetFieldSize(TFieldType FieldType, int32_t Size) {
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
      if (Size < 0) return 1;
      return Size == INT32_MAX ? INT32_MAX : Size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
      return 4;
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return static_cast<int32_t>(sizeof(TBTBlob*));
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
      return 34;
    default:
      return 0;
  }
}

namespace {

bool HoldsBlobReference(TFieldType Type) {
  return Type == ftVarBytes || IsBlobType(Type);
}

}  // namespace

// ---- TBTFetchField

TBTFetchField::TBTFetchField(TSybDataSet* ADataSet) : FDataSet(ADataSet) {
  if (FDataSet != nullptr) FDataSet->FetchFieldList.push_back(this);
}

TBTFetchField::~TBTFetchField() {
  if (FDataSet == nullptr) return;
  auto& List = FDataSet->FetchFieldList;
  auto It = std::find(List.begin(), List.end(), this);
  if (It != List.end()) List.erase(It);
}

// ---- construction

TSybDataSet::TSybDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TSybDataSet::~TSybDataSet() {
  BeforeDestruction();
  Close();
  DetachBlobStreams();
  ClearFetchFields();
}

std::string TSybDataSet::DisplayName() const {
  return Name().empty() ? std::string(ClassName()) : Name();
}

// ---- layout

void TSybDataSet::CheckColumnCount(int Count) const {
  if (Count > MaxDataFields)
    DatabaseErrorFmt(consts::STooManyColumns, {DisplayName(), Count, MaxDataFields});
}

void TSybDataSet::CreateBuffer() {
  const int Count = static_cast<int>(FetchFieldList.size());
  CheckColumnCount(Count);
  std::array<int32_t, MaxDataFields + 1> Offsets{};
  std::vector<int32_t> Lengths(static_cast<size_t>(Count));
  std::vector<int32_t> BlobOffsets;
  int64_t Area = 0;
  for (int I = 0; I < Count; ++I) {
    TBTFetchField* Fetch = FetchFieldList[static_cast<size_t>(I)];
    const int32_t L = Fetch->GetFieldLength();
    const TFieldType Type = Fetch->GetFieldDataType();
    // A blob reference must fit its area, whatever the column claims.
    if (L < 0 || (HoldsBlobReference(Type) && L < static_cast<int32_t>(sizeof(TBTBlob*))))
      DatabaseErrorFmt(consts::SBadColumnLength, {DisplayName(), I + 1, Fetch->GetName(), L});
    Offsets[static_cast<size_t>(I) + 1] = static_cast<int32_t>(Area);
    Lengths[static_cast<size_t>(I)] = L;
    if (HoldsBlobReference(Type)) BlobOffsets.push_back(static_cast<int32_t>(Area) + 1);
    Area += int64_t{L} + 1;
    if (Area + BookmarkAreaSize + CalcFieldsSize() > INT32_MAX)
      DatabaseErrorFmt(consts::SRecordTooLarge, {DisplayName(), Count, INT32_MAX});
  }
  // A bound field reads and writes DataSize() bytes of its column's value area.
  for (TField* Field : Fields()->List()) {
    const int No = Field->FieldNo();
    if (No < 1 || No > Count) continue;
    if (Field->DataSize() > Lengths[static_cast<size_t>(No) - 1])
      DatabaseErrorFmt(consts::SColumnTooShort,
                       {DisplayName(), Field->FieldName(), Field->DataSize(),
                        Lengths[static_cast<size_t>(No) - 1]});
  }
  FieldOffsets = Offsets;
  DataAreaSize = static_cast<int32_t>(Area);
  BookmarkOffset = DataAreaSize;
  FieldOffsets[0] = DataAreaSize + BookmarkAreaSize;
  RecordBufferSize = DataAreaSize + BookmarkAreaSize + CalcFieldsSize();
  FBlobOffsets = std::move(BlobOffsets);
  FLaidOutFields = Count;
  FLaidOut = true;
}

TBTFetchField* TSybDataSet::GetFetchField(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FetchFieldList.size()))
    throw EListError(Format(rtlconsts::SListIndexError, {Index}));
  return FetchFieldList[static_cast<size_t>(Index)];
}

void TSybDataSet::ClearFetchFields() {
  while (!FetchFieldList.empty()) {
    TBTFetchField* Fetch = FetchFieldList.back();
    FetchFieldList.pop_back();
    delete Fetch;
  }
}

char* TSybDataSet::GetFieldPointer(char* Buffer, const TField* Field) const {
  if (Buffer == nullptr || Field == nullptr || !FLaidOut) return nullptr;
  const int No = Field->FieldNo();
  if (No > 0)
    return No <= FLaidOutFields ? Buffer + FieldOffsets[static_cast<size_t>(No)] : nullptr;
  // Calculated and lookup fields live in the calculated-field area.
  const int64_t End = int64_t{FieldOffsets[0]} + Field->Offset() + 1 + Field->DataSize();
  if (Field->Offset() < 0 || End > RecordBufferSize) return nullptr;
  return Buffer + FieldOffsets[0] + Field->Offset();
}

char* TSybDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FilterBuffer;
    case dsOldValue:
      return OldValuesBuffer != nullptr ? OldValuesBuffer : ActiveBuffer();
    default:
      return nullptr;
  }
}

char* TSybDataSet::NewRecordBlock() const {
  // Without a layout a block would be too small for its own bookmark area.
  if (!FLaidOut) DatabaseErrorFmt(consts::SNoLayout, {DisplayName()});
  return new char[static_cast<size_t>(RecordBufferSize)]();
}

char* TSybDataSet::NewStoredRecord() {
  if (!FLaidOut) DatabaseErrorFmt(consts::SNoLayout, {DisplayName()});
  const auto Size = static_cast<size_t>(RecordBufferSize);
  if (FArena.RecordSize() != Size) {
    // The layout changed (a new result): the old records went with the last close.
    FArena.Clear();
    FArena.SetRecordSize(Size);
  }
  return FArena.Allocate();
}

size_t TSybDataSet::BeginFetchedRecords() {
  if (!FLaidOut) DatabaseErrorFmt(consts::SNoLayout, {DisplayName()});
  const auto Size = static_cast<size_t>(RecordBufferSize);
  if (FArena.RecordSize() != Size) {
    FArena.Clear();
    FArena.SetRecordSize(Size);
  }
  return FArena.HandedOut();
}

void TSybDataSet::EndFetchedRecords(size_t Mark) {
  // An empty list gets exactly the room of the records.
  RecordList.reserve(RecordList.size() + (FArena.HandedOut() - Mark));
  FArena.AppendHandedOut(Mark, RecordList);
  // The rows have ended: the last block's unused tail goes back to the kernel.
  FArena.TrimLastBlock();
}

int32_t TSybDataSet::GetRecordNumber(const char* Buffer) const {
  return LoadUnaligned<int32_t>(Buffer + BookmarkOffset);
}

void TSybDataSet::SetRecordNumber(char* Buffer, int32_t Number) const {
  StoreUnaligned(Buffer + BookmarkOffset, Number);
}

// ---- stored records

int TSybDataSet::AddRecord(char* Rec) {
  if (Rec == nullptr) DatabaseErrorFmt(consts::SNoStoredRecord, {DisplayName()});
  RecordList.push_back(Rec);
  return static_cast<int>(RecordList.size()) - 1;
}

int TSybDataSet::_InternalAdd(char* Rec) {
  const int Index = AddRecord(Rec);
  RecordsSorted = false;
  return Index;
}

void TSybDataSet::_InternalInsert(int Index, char* Rec) {
  if (Rec == nullptr) DatabaseErrorFmt(consts::SNoStoredRecord, {DisplayName()});
  const int Count = static_cast<int>(RecordList.size());
  Index = std::clamp(Index, 0, Count);
  RecordList.insert(RecordList.begin() + Index, Rec);
  RecordsSorted = false;
}

TBTBlob* TSybDataSet::BlobAt(const char* Rec, int32_t Offset) const {
  return LoadUnaligned<TBTBlob*>(Rec + Offset);
}

void TSybDataSet::_InternalFreeRecord(char* Rec) {
  if (Rec == nullptr) return;
  // The layout knows every column that holds a blob reference, whether or not a field
  // shows it.
  for (int32_t Offset : FBlobOffsets) delete BlobAt(Rec, Offset);
  FArena.Release(Rec);
}

// ---- hooks

void TSybDataSet::InternalExec() {}

bool TSybDataSet::IsFiltered() {
  return false;
}

// ---- cursor

TGetResult TSybDataSet::GetRecord(char* Buffer, TGetMode GetMode, bool) {
  const int32_t Count = static_cast<int32_t>(RecordList.size());
  TGetResult Result;
  bool Accepted = false;
  do {
    Result = grOK;
    switch (GetMode) {
      case gmCurrent:
        if (CurrentRecord >= Count)
          Result = grEOF;
        else if (CurrentRecord < 0)
          Result = grBOF;
        break;
      case gmNext:
        if (CurrentRecord < Count - 1)
          ++CurrentRecord;
        else
          Result = grEOF;
        break;
      case gmPrior:
        if (CurrentRecord > 0)
          --CurrentRecord;
        else
          Result = grBOF;
        break;
    }
    if (Result == grOK) {
      std::memcpy(Buffer, RecordList[static_cast<size_t>(CurrentRecord)],
                  static_cast<size_t>(RecordBufferSize));
      const bool Browsing = State() == dsBrowse || State() == dsInactive;
      SetRecordNumber(Buffer, Browsing ? CurrentRecord + 1 : -1);
      Buffer[BookmarkOffset + BookmarkFlagOffset] = static_cast<char>(bfCurrent);
      Accepted = FilterRecord(Buffer);
      if (GetMode == gmCurrent && !Accepted) Result = grError;
      if (Result == grOK) GetCalcFields(Buffer);
    }
  } while (Result == grOK && !Accepted);
  return Result;
}

int TSybDataSet::GetRecordCount() {
  if (!IsFiltered()) return static_cast<int>(RecordList.size());
  const int32_t SavedCurrent = CurrentRecord;
  const TDataSetState SavedState = SetTempState(dsBrowse);
  char* Scratch = nullptr;
  int Count = 0;
  try {
    Scratch = AllocRecordBuffer();
    InternalFirst();
    while (GetRecord(Scratch, gmNext, true) == grOK) ++Count;
  } catch (...) {
    RestoreState(SavedState);
    CurrentRecord = SavedCurrent;
    FreeRecordBuffer(Scratch);
    throw;
  }
  RestoreState(SavedState);
  CurrentRecord = SavedCurrent;
  FreeRecordBuffer(Scratch);
  return Count;
}

void TSybDataSet::InternalFirst() {
  CurrentRecord = -1;
}

void TSybDataSet::InternalLast() {
  CurrentRecord = static_cast<int32_t>(RecordList.size());
}

void TSybDataSet::InternalInitRecord(char* Buffer) {
  std::memset(Buffer, 0, static_cast<size_t>(RecordBufferSize));
  SetRecordNumber(Buffer, -1);
}

// ---- opening and closing

void TSybDataSet::InternalOpen() {
  InternalExec();
  CurrentRecord = -1;
  SetBookmarkSize(4);
}

void TSybDataSet::InternalClose() {
  DetachBlobStreams();
  // An edit left unfinished: its new holders and its old-values copy go too.
  FreeEditBlobs(nullptr);
  FreeOldValues();
  if (!FBlobOffsets.empty())
    for (char* Rec : RecordList)
      for (int32_t Offset : FBlobOffsets) delete BlobAt(Rec, Offset);
  RecordList.clear();
  RecordList.shrink_to_fit();
  FArena.Clear();
  ClearFetchFields();
  FBlobOffsets.clear();
  FLaidOutFields = 0;
  FLaidOut = false;
  CurrentRecord = -1;
  RecordsSorted = false;
  CursorOpen = false;
  // The fields may go with the store; the next open resolves SortFields again.
  SortFieldList.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

// ---- the edit cycle

void TSybDataSet::TakeOldValues() {
  FreeOldValues();
  char* Copy = NewRecordBlock();
  std::memcpy(Copy, ActiveBuffer(), static_cast<size_t>(RecordBufferSize));
  OldValuesBuffer = Copy;
}

void TSybDataSet::FreeOldValues() {
  delete[] OldValuesBuffer;
  OldValuesBuffer = nullptr;
}

void TSybDataSet::InternalEdit() {
  TDataSet::InternalEdit();
  FreeEditBlobs(nullptr);
  TakeOldValues();
}

void TSybDataSet::InternalInsert() {
  TDataSet::InternalInsert();
  FreeEditBlobs(nullptr);
  TakeOldValues();
}

void TSybDataSet::InternalCancel() {
  DetachBlobStreams();
  FreeEditBlobs(nullptr);
  FreeOldValues();
  TDataSet::InternalCancel();
}

void TSybDataSet::InternalPost() {
  char* Active = ActiveBuffer();
  int Index = GetRecordNumber(Active) - 1;
  DetachBlobStreams();
  if (State() == dsEdit) {
    const int Count = static_cast<int>(RecordList.size());
    if (Index < 0 || Index >= Count)
      DatabaseErrorFmt(consts::SPostedRecordMissing, {DisplayName(), Index, Count});
    char* Stored = RecordList[static_cast<size_t>(Index)];
    // Holders the edit no longer references (ClearFields) would be lost: free them.
    for (int32_t Offset : FBlobOffsets) {
      TBTBlob* Old = BlobAt(Stored, Offset);
      if (Old != nullptr && Old != BlobAt(Active, Offset)) delete Old;
    }
    std::memcpy(Stored, Active, static_cast<size_t>(RecordBufferSize));
    FreeEditBlobs(Stored);
    if (FAutoSort && !SortFieldList.empty()) Resort(Index);
  } else {
    char* Rec = NewStoredRecord();
    std::memcpy(Rec, Active, static_cast<size_t>(RecordBufferSize));
    try {
      if (GetBookmarkFlag(Rec) == bfEOF) {
        _InternalAdd(Rec);
        Index = static_cast<int>(RecordList.size()) - 1;
      } else {
        Index = std::max(Index, 0);
        _InternalInsert(Index, Rec);
      }
    } catch (...) {
      FArena.Release(Rec);
      throw;
    }
    FreeEditBlobs(Rec);
    if (FAutoSort && !SortFieldList.empty()) Resort(Index);
  }
  FreeOldValues();
}

void TSybDataSet::InternalAddRecord(const char* Buffer, bool Append) {
  char* Rec = NewStoredRecord();
  std::memcpy(Rec, Buffer, static_cast<size_t>(RecordBufferSize));
  // The new record owns its holders: it gets copies, so that no holder has two owners.
  size_t Copied = 0;
  try {
    for (int32_t Offset : FBlobOffsets) {
      TBTBlob* Source = BlobAt(Rec, Offset);
      TBTBlob* Copy = Source != nullptr ? new TBTBlob(*Source) : nullptr;
      StoreUnaligned(Rec + Offset, Copy);
      ++Copied;
    }
    if (Append)
      _InternalAdd(Rec);
    else
      _InternalInsert(CurrentRecord, Rec);
  } catch (...) {
    for (size_t I = 0; I < Copied; ++I) delete BlobAt(Rec, FBlobOffsets[I]);
    FArena.Release(Rec);
    throw;
  }
}

void TSybDataSet::FreeEditBlobs(const char* KeptBy) {
  for (TBTBlob* Blob : FEditBlobs) {
    bool Kept = false;
    if (KeptBy != nullptr)
      for (int32_t Offset : FBlobOffsets) Kept = Kept || BlobAt(KeptBy, Offset) == Blob;
    if (!Kept) delete Blob;
  }
  FEditBlobs.clear();
}

void TSybDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // The window's buffers are refilled: an open blob stream no longer has its record.
  if (Event == deDataSetChange || Event == deDataSetScroll || Event == deLayoutChange)
    DetachBlobStreams();
  TDataSet::DataEvent(Event, Info);
}

}  // namespace ostrel
