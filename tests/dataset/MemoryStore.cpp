// The test store: filling from a table, and the buffer, bookmark and field-access
// operations over the record layout, as the query performs them.
#include "MemoryStore.h"

#include <cstring>

#include "dataset/SybDataSetConsts.h"
#include "rtl/Forms.h"

namespace ostrel::test {

TMemoryStore::~TMemoryStore() {
  BeforeDestruction();
  Close();
}

void TMemoryStore::InternalExec() {
  // As the query does for a row result: describe the columns, open the cursor, build the
  // field definitions and fields, lay out the records, then store every row.
  for (const TestColumn& Column : Table.Columns) new TTestFetchField(this, Column);
  CheckColumnCount(static_cast<int>(FetchFieldList.size()));
  CursorOpen = true;
  FieldDefs()->SetUpdated(false);
  FieldDefs()->Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  CreateBuffer();
  for (const auto& Row : Table.Rows) {
    char* Rec = AppendRow();
    for (size_t C = 0; C < Row.size() && C < Table.Columns.size(); ++C)
      SetSlot(Rec, static_cast<int>(C), Row[C]);
  }
  if (Fill) Fill(*this);
}

void TMemoryStore::InternalInitFieldDefs() {
  FieldDefs()->Clear();
  for (size_t I = 0; I < FetchFieldList.size(); ++I) {
    TBTFetchField* Fetch = FetchFieldList[I];
    TFieldDef* Def = FieldDefs()->AddFieldDef();
    Def->SetFieldNo(static_cast<int>(I) + 1);
    Def->SetName(Fetch->GetName());
    Def->SetDataType(Fetch->GetFieldDataType());
    const TFieldType Type = Def->DataType();
    if (Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftBytes)
      Def->SetSize(static_cast<TTestFetchField*>(Fetch)->Column.Size);
  }
}

char* TMemoryStore::AppendRow() {
  char* Rec = AllocRecordBuffer();
  AddRecord(Rec);
  InternalInitRecord(Rec);
  return Rec;
}

void TMemoryStore::SetSlot(char* Rec, int Column, const Variant& Value) {
  const TestColumn& Col =
      static_cast<TTestFetchField*>(FetchFieldList[static_cast<size_t>(Column)])->Column;
  char* Slot = Rec + FieldOffsets[static_cast<size_t>(Column) + 1];
  char* Area = Slot + 1;
  if (VarIsClear(Value)) {
    Slot[0] = 0;
    return;
  }
  Slot[0] = static_cast<char>(255);
  auto Put = [Area](const auto& V) { std::memcpy(Area, &V, sizeof V); };
  switch (Col.Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes: {
      const std::string S = Value.AsString();
      std::memcpy(Area, S.data(), std::min<size_t>(S.size(), static_cast<size_t>(Col.Size)));
      break;
    }
    case ftSmallint:
      Put(Value.AsSmallInt());
      break;
    case ftWord:
      Put(Value.AsWord());
      break;
    case ftBoolean:
      Put(static_cast<int16_t>(Value.AsBoolean() ? 1 : 0));
      break;
    case ftInteger:
    case ftAutoInc:
      Put(Value.AsInteger());
      break;
    case ftLargeint:
      Put(Value.AsInt64());
      break;
    case ftFloat:
    case ftCurrency:
      Put(Value.AsFloat());
      break;
    case ftDate:
      Put(DateTimeToTimeStamp(Value.AsDateTime()).Date);
      break;
    case ftTime:
      Put(DateTimeToTimeStamp(Value.AsDateTime()).Time);
      break;
    case ftDateTime:
      Put(TimeStampToMSecs(DateTimeToTimeStamp(Value.AsDateTime())));
      break;
    case ftBCD:
      Put(DoubleToBcd(Value.AsFloat()));
      break;
    default:
      if (Col.Type == ftVarBytes || IsBlobType(Col.Type)) {
        // As row filling does: the bytes through a memory stream into a new holder.
        const std::string S = Value.AsString();
        TMemoryStream Stream;
        Stream.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
        auto Blob = std::make_unique<TBTBlob>();
        Blob->LoadFromStream(&Stream);
        TBTBlob* Holder = Blob.release();
        Put(Holder);
      }
      break;
  }
}

void TMemoryStore::SetSlotInteger(char* Rec, int Column, int32_t Value) {
  char* Slot = Rec + FieldOffsets[static_cast<size_t>(Column) + 1];
  Slot[0] = static_cast<char>(255);
  std::memcpy(Slot + 1, &Value, sizeof Value);
}

void TMemoryStore::SetSlotText(char* Rec, int Column, std::string_view Value) {
  const int32_t Size =
      static_cast<TTestFetchField*>(FetchFieldList[static_cast<size_t>(Column)])->Column.Size;
  char* Slot = Rec + FieldOffsets[static_cast<size_t>(Column) + 1];
  Slot[0] = static_cast<char>(255);
  std::memcpy(Slot + 1, Value.data(), std::min<size_t>(Value.size(), static_cast<size_t>(Size)));
}

// ---- buffers and bookmarks

void TMemoryStore::FreeRecordBuffer(char*& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

TBookmarkFlag TMemoryStore::GetBookmarkFlag(char* Buffer) {
  return static_cast<TBookmarkFlag>(static_cast<uint8_t>(Buffer[BookmarkOffset + 4]));
}

void TMemoryStore::SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) {
  Buffer[BookmarkOffset + 4] = static_cast<char>(Value);
}

void TMemoryStore::GetBookmarkData(char* Buffer, char* Data) {
  const int32_t Index = GetRecordNumber(Buffer) - 1;
  std::memcpy(Data, &Index, sizeof Index);
}

void TMemoryStore::SetBookmarkData(char* Buffer, const char* Data) {
  int32_t Index;
  std::memcpy(&Index, Data, sizeof Index);
  SetRecordNumber(Buffer, Index + 1);
}

bool TMemoryStore::DecodeBookmark(const TBookmark& ABookmark, int32_t& Index) const {
  if (ABookmark.size() != sizeof(int32_t)) return false;
  std::memcpy(&Index, ABookmark.data(), sizeof Index);
  return true;
}

bool TMemoryStore::BookmarkValid(const TBookmark& ABookmark) {
  int32_t Index;
  return DecodeBookmark(ABookmark, Index) && Index >= 0 &&
         Index < static_cast<int32_t>(RecordList.size());
}

int TMemoryStore::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  int32_t A, B;
  if (!DecodeBookmark(Bookmark1, A) || !DecodeBookmark(Bookmark2, B)) return 0;
  return A < B ? -1 : (A > B ? 1 : 0);
}

void TMemoryStore::InternalGotoBookmark(const TBookmark& ABookmark) {
  int32_t Index;
  CurrentRecord = BookmarkValid(ABookmark) && DecodeBookmark(ABookmark, Index) ? Index : -1;
}

void TMemoryStore::InternalSetToRecord(char* Buffer) {
  const int32_t Number = GetRecordNumber(Buffer);
  CurrentRecord = Number < 0 ? -1 : Number - 1;
}

int TMemoryStore::GetRecNo() {
  char* Buffer = GetActiveRecordBuffer();
  return Buffer == nullptr ? -1 : GetRecordNumber(Buffer);
}

void TMemoryStore::SetRecNo(int Value) {
  if (Value >= 1 && Value <= static_cast<int>(RecordList.size())) CurrentRecord = Value - 1;
  CursorPosChanged();
  Resync(TResyncMode{rmExact});
}

void TMemoryStore::InternalDelete() {
  if (CurrentRecord < 0 || CurrentRecord >= static_cast<int32_t>(RecordList.size())) return;
  _InternalFreeRecord(RecordList[static_cast<size_t>(CurrentRecord)]);
  RecordList.erase(RecordList.begin() + CurrentRecord);
}

void TMemoryStore::InternalHandleException() {
  Application->HandleException(this);
}

// ---- field access

bool TMemoryStore::GetFieldData(TField* Field, void* Buffer) {
  if (Field == nullptr || !CursorOpen) return false;
  char* Slot = GetFieldPointer(GetActiveRecordBuffer(), Field);
  if (Slot == nullptr) return false;
  if (Buffer != nullptr)
    std::memcpy(Buffer, Slot + 1,
                static_cast<size_t>(GetFieldSize(Field->DataType(), Field->Size())));
  return Slot[0] != 0;
}

void TMemoryStore::SetFieldData(TField* Field, const void* Buffer) {
  if (!CursorOpen) return;
  char* Slot = GetFieldPointer(GetActiveRecordBuffer(), Field);
  if (Slot == nullptr) return;
  if (Field->ReadOnly()) DatabaseErrorFmt(sybdatasetconsts::SFieldReadOnly, {Field->DisplayName()});
  if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) Field->Validate(Buffer);
  const size_t Size = static_cast<size_t>(GetFieldSize(Field->DataType(), Field->Size()));
  if (State() != dsSetKey) {
    bool Changed = Buffer == nullptr || Slot[0] == 0;
    if (!Changed) {
      const char* New = static_cast<const char*>(Buffer);
      const TFieldType Type = Field->DataType();
      if (Type == ftString || Type == ftFixedChar || Type == ftWideString) {
        const size_t NewLen = strnlen(New, Size), OldLen = strnlen(Slot + 1, Size);
        Changed = NewLen != OldLen || std::memcmp(New, Slot + 1, NewLen) != 0;
      } else {
        Changed = std::memcmp(New, Slot + 1, Size) != 0;
      }
    }
    if (Changed) FSorted = false;
  }
  Slot[0] = Buffer != nullptr ? 1 : 0;
  if (Buffer != nullptr) std::memcpy(Slot + 1, Buffer, Size);
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// ---- filler

std::unique_ptr<TDataSet> MemoryStoreFiller::Create(const TestTable& Table) {
  auto Store = std::make_unique<TMemoryStore>();
  Store->Table = Table;
  return Store;
}

}  // namespace ostrel::test
