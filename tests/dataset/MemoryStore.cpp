// The test store: filling from a table, and the buffer, bookmark and field-access
// operations over the record layout, as the query performs them.
#include "MemoryStore.h"

#include <cstring>
#include <new>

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
  char* Rec = NewStoredRecord();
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
  auto Put = [Area](const auto& V) { StoreUnaligned(Area, V); };
  switch (Col.Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes: {
      const std::string S = Value.AsString();
      std::memcpy(Area, S.data(), std::min<size_t>(S.size(), static_cast<size_t>(Col.Size)));
      break;
    }
    case ftLargeint:
      Put(Value.AsInt64());
      break;
    case ftBCD:
      Put(DoubleToBcd(Value.AsFloat()));
      break;
    default:
      // The types of fixed width as key records hold them.
      if (StoreFixedValue(Area, static_cast<size_t>(GetFieldSize(Col.Type, Col.Size)), Col.Type,
                          Value))
        break;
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
  StoreUnaligned(Slot + 1, Value);
}

void TMemoryStore::SetSlotText(char* Rec, int Column, std::string_view Value) {
  const int32_t Size =
      static_cast<TTestFetchField*>(FetchFieldList[static_cast<size_t>(Column)])->Column.Size;
  char* Slot = Rec + FieldOffsets[static_cast<size_t>(Column) + 1];
  Slot[0] = static_cast<char>(255);
  std::memcpy(Slot + 1, Value.data(), std::min<size_t>(Value.size(), static_cast<size_t>(Size)));
}

// ---- the query's operations: one-line forwards to the store's helpers, as the query's

char* TMemoryStore::AllocRecordBuffer() {
  if (FailAllocationAfter == 0) throw std::bad_alloc();
  if (FailAllocationAfter > 0) --FailAllocationAfter;
  return NewRecordBlock();
}

void TMemoryStore::FreeRecordBuffer(char*& Buffer) {
  FreeRecordBlock(Buffer);
}
TBookmarkFlag TMemoryStore::GetBookmarkFlag(char* Buffer) {
  return _GetBookmarkFlag(Buffer);
}
void TMemoryStore::SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) {
  _SetBookmarkFlag(Buffer, Value);
}
void TMemoryStore::GetBookmarkData(char* Buffer, char* Data) {
  _GetBookmarkData(Buffer, Data);
}
void TMemoryStore::SetBookmarkData(char* Buffer, const char* Data) {
  _SetBookmarkData(Buffer, Data);
}
bool TMemoryStore::BookmarkValid(const TBookmark& ABookmark) {
  return _BookmarkValid(ABookmark);
}

int TMemoryStore::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  return _CompareBookmarks(Bookmark1, Bookmark2);
}

void TMemoryStore::InternalGotoBookmark(const TBookmark& ABookmark) {
  _InternalGotoBookmark(ABookmark);
}
void TMemoryStore::InternalSetToRecord(char* Buffer) {
  _InternalSetToRecord(Buffer);
}
int TMemoryStore::GetRecNo() {
  return _GetRecNo();
}
void TMemoryStore::SetRecNo(int Value) {
  _SetRecNo(Value);
}
void TMemoryStore::InternalDelete() {
  _InternalDelete();
}
void TMemoryStore::InternalHandleException() {
  Application->HandleException(this);
}
bool TMemoryStore::GetFieldData(TField* Field, void* Buffer) {
  return _GetFieldData(Field, Buffer);
}

void TMemoryStore::SetFieldData(TField* Field, const void* Buffer) {
  if (_SetFieldData(Field, Buffer)) FSorted = false;
}

// ---- filler

std::unique_ptr<TDataSet> MemoryStoreFiller::Create(const TestTable& Table) {
  auto Store = std::make_unique<TMemoryStore>();
  Store->Table = Table;
  return Store;
}

}  // namespace ostrel::test
