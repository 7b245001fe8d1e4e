// TSybDataSet: the store's half of the record-buffer protocol (record buffers, field data,
// bookmarks, record numbers, deleting), which the descendant's overrides forward to.
#include <climits>
#include <cstring>

#include "dataset/SybDataSet.h"
#include "dataset/SybDataSetConsts.h"

namespace ostrel {

namespace consts = sybdatasetconsts;

namespace {

bool IsTextType(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString;
}

// The index a 4-byte bookmark holds; false for a bookmark of another size.
bool BookmarkIndex(const TBookmark& B, int32_t& Index) {
  if (B.size() != sizeof(int32_t)) return false;
  Index = LoadUnaligned<int32_t>(B.data());
  return true;
}

}  // namespace

// ---- record buffers

void TSybDataSet::FreeRecordBlock(char*& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

// ---- field values

bool TSybDataSet::_GetFieldData(TField* Field, void* Buffer) {
  if (Field == nullptr || !CursorOpen) return false;
  const char* Slot = GetFieldPointer(GetActiveRecordBuffer(), Field);
  if (Slot == nullptr) return false;
  // The caller's buffer holds DataSize() bytes; CreateBuffer made every value area at
  // least that long.
  if (Buffer != nullptr) std::memcpy(Buffer, Slot + 1, static_cast<size_t>(Field->DataSize()));
  return Slot[0] != 0;
}

bool TSybDataSet::_SetFieldData(TField* Field, const void* Buffer) {
  if (Field == nullptr || !CursorOpen) return false;
  char* Slot = GetFieldPointer(GetActiveRecordBuffer(), Field);
  if (Slot == nullptr) return false;
  if (Field->ReadOnly()) DatabaseErrorFmt(consts::SFieldReadOnly, {Field->DisplayName()});
  if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) Field->Validate(Buffer);
  const size_t Size = static_cast<size_t>(Field->DataSize());
  const char* Old = Slot + 1;
  const auto* New = static_cast<const char*>(Buffer);
  bool Changed = false;
  if (State() != dsSetKey) {
    if (New == nullptr || Slot[0] == 0) {
      Changed = true;
    } else if (IsTextType(Field->DataType())) {
      const size_t NewLen = strnlen(New, Size);
      Changed = NewLen != strnlen(Old, Size) || std::memcmp(New, Old, NewLen) != 0;
    } else {
      Changed = std::memcmp(New, Old, Size) != 0;
    }
  }
  Slot[0] = New != nullptr ? 1 : 0;
  if (New != nullptr) std::memcpy(Slot + 1, New, Size);
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  return Changed;
}

// ---- bookmarks

TBookmarkFlag TSybDataSet::_GetBookmarkFlag(const char* Buffer) const {
  return static_cast<TBookmarkFlag>(
      static_cast<uint8_t>(Buffer[BookmarkOffset + BookmarkFlagOffset]));
}

void TSybDataSet::_SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) const {
  Buffer[BookmarkOffset + BookmarkFlagOffset] = static_cast<char>(Value);
}

void TSybDataSet::_GetBookmarkData(const char* Buffer, char* Data) const {
  const int32_t Number = GetRecordNumber(Buffer);
  StoreUnaligned(Data, Number < 0 ? int32_t{-1} : Number - 1);
}

void TSybDataSet::_SetBookmarkData(char* Buffer, const char* Data) const {
  const auto Index = LoadUnaligned<int32_t>(Data);
  // An index that is no record's gives a buffer of no stored record.
  SetRecordNumber(Buffer, Index >= 0 && Index < INT32_MAX ? Index + 1 : -1);
}

bool TSybDataSet::_BookmarkValid(const TBookmark& ABookmark) const {
  int32_t Index;
  return BookmarkIndex(ABookmark, Index) && Index >= 0 &&
         static_cast<size_t>(Index) < RecordList.size();
}

int TSybDataSet::_CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const {
  int32_t A, B;
  if (!BookmarkIndex(Bookmark1, A) || !BookmarkIndex(Bookmark2, B)) return 0;
  return A < B ? -1 : (A > B ? 1 : 0);
}

void TSybDataSet::_InternalGotoBookmark(const TBookmark& ABookmark) {
  int32_t Index = -1;
  CurrentRecord = _BookmarkValid(ABookmark) && BookmarkIndex(ABookmark, Index) ? Index : -1;
}

void TSybDataSet::_InternalSetToRecord(const char* Buffer) {
  const int32_t Number = GetRecordNumber(Buffer);
  CurrentRecord = Number < 0 ? -1 : Number - 1;
}

// ---- record numbers

int TSybDataSet::_GetRecNo() {
  const char* Buffer = GetActiveRecordBuffer();
  if (Buffer == nullptr || !CursorOpen) return -1;
  return GetRecordNumber(Buffer);
}

// RecNo counts positions in the whole store (filtered records included), from 1.
void TSybDataSet::_SetRecNo(int Value) {
  CheckActive();
  if (RecordList.empty()) return;
  // The store's cursor may stand elsewhere in the window; put it back on the current
  // record first, so that an invalid value keeps the record that is shown.
  UpdateCursorPos();
  if (Value >= 1 && static_cast<size_t>(Value) <= RecordList.size()) CurrentRecord = Value - 1;
  CursorPosChanged();
  Resync(TResyncMode{rmExact});
}

// ---- deleting

void TSybDataSet::_InternalDelete() {
  if (CurrentRecord < 0 || static_cast<size_t>(CurrentRecord) >= RecordList.size()) return;
  char* Rec = RecordList[static_cast<size_t>(CurrentRecord)];
  RecordList.erase(RecordList.begin() + CurrentRecord);
  _InternalFreeRecord(Rec);
}

}  // namespace ostrel
