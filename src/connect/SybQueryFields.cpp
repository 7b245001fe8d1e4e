// The query's side of the record-buffer protocol: record buffers, field values, bookmarks,
// record numbers, deleting, and the filtered/sequenced answers.
#include <cstring>

#include "connect/SybConnect.h"
#include "dataset/SybDataSetConsts.h"
#include "rtl/Forms.h"

namespace ostrel {

namespace {

constexpr int BookmarkFlagOffset = 4;

int32_t BookmarkIndex(const TBookmark& B) {
  int32_t Index;
  std::memcpy(&Index, B.data(), sizeof Index);
  return Index;
}

}  // namespace

// ---- record buffers ---------------------------------------------------------------------

char* TSybQuery::AllocRecordBuffer() {
  return NewRecordBlock();
}

void TSybQuery::FreeRecordBuffer(char*& Buffer) {
  // Blob holders belong to stored records, not to buffers.
  delete[] Buffer;
  Buffer = nullptr;
}

// ---- field values -----------------------------------------------------------------------

// Copies the field's value area (DataSize() bytes, also for a NULL value) into Buffer and
// answers whether the value is not NULL. No record for the current state reads as NULL.
bool TSybQuery::GetFieldData(TField* Field, void* Buffer) {
  if (!Field || !CursorOpen) return false;
  char* Slot = GetFieldPointer(GetActiveRecordBuffer(), Field);
  if (!Slot) return false;
  if (Buffer) std::memcpy(Buffer, Slot + 1, static_cast<size_t>(Field->DataSize()));
  return Slot[0] != 0;
}

// Writes a value (nullptr: NULL) into the record of the current state. A value that really
// changes clears FSorted; a NULL keeps the old bytes behind a zero indicator.
void TSybQuery::SetFieldData(TField* Field, const void* Buffer) {
  if (!Field || !CursorOpen) return;
  char* Slot = GetFieldPointer(GetActiveRecordBuffer(), Field);
  if (!Slot) return;
  if (Field->ReadOnly()) DatabaseErrorFmt(sybdatasetconsts::SFieldReadOnly, {Field->DisplayName()});
  if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) Field->Validate(Buffer);
  const size_t Size = static_cast<size_t>(Field->DataSize());
  const char* Old = Slot + 1;
  const auto* New = static_cast<const char*>(Buffer);
  if (State() != dsSetKey) {
    bool Changed;
    if (!New || Slot[0] == 0) {
      Changed = true;
    } else if (Field->DataType() == ftString || Field->DataType() == ftFixedChar ||
               Field->DataType() == ftWideString) {
      const size_t NewLen = strnlen(New, Size);
      Changed = NewLen != strnlen(Old, Size) || std::memcmp(New, Old, NewLen) != 0;
    } else {
      Changed = std::memcmp(New, Old, Size) != 0;
    }
    if (Changed) FSorted = false;
  }
  Slot[0] = New ? 1 : 0;
  if (New) std::memcpy(Slot + 1, New, Size);
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// ---- bookmarks --------------------------------------------------------------------------

// A bookmark is the 4-byte index of a stored record; the bookmark area of a buffer holds
// that index + 1 (the record number) and the flag byte.
TBookmarkFlag TSybQuery::GetBookmarkFlag(char* Buffer) {
  return static_cast<TBookmarkFlag>(
      static_cast<uint8_t>(Buffer[BookmarkOffset + BookmarkFlagOffset]));
}

void TSybQuery::SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) {
  Buffer[BookmarkOffset + BookmarkFlagOffset] = static_cast<char>(Value);
}

void TSybQuery::GetBookmarkData(char* Buffer, char* Data) {
  const int32_t Number = GetRecordNumber(Buffer);
  const int32_t Index = Number < 0 ? -1 : Number - 1;
  std::memcpy(Data, &Index, sizeof Index);
}

void TSybQuery::SetBookmarkData(char* Buffer, const char* Data) {
  int32_t Index;
  std::memcpy(&Index, Data, sizeof Index);
  // An index that is no record's gives a buffer of no stored record.
  SetRecordNumber(Buffer, Index >= 0 && Index < INT32_MAX ? Index + 1 : -1);
}

bool TSybQuery::InternalBookmarkValid(const TBookmark& ABookmark) const {
  if (ABookmark.size() != sizeof(int32_t)) return false;
  const int32_t Index = BookmarkIndex(ABookmark);
  return Index >= 0 && static_cast<size_t>(Index) < RecordList.size();
}

bool TSybQuery::BookmarkValid(const TBookmark& ABookmark) {
  return InternalBookmarkValid(ABookmark);
}

int TSybQuery::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.size() != sizeof(int32_t) || Bookmark2.size() != sizeof(int32_t)) return 0;
  const int32_t A = BookmarkIndex(Bookmark1);
  const int32_t B = BookmarkIndex(Bookmark2);
  return A < B ? -1 : (A > B ? 1 : 0);
}

void TSybQuery::InternalGotoBookmark(const TBookmark& ABookmark) {
  CurrentRecord = InternalBookmarkValid(ABookmark) ? BookmarkIndex(ABookmark) : -1;
}

void TSybQuery::InternalSetToRecord(char* Buffer) {
  const int32_t Number = GetRecordNumber(Buffer);
  CurrentRecord = Number < 0 ? -1 : Number - 1;
}

// ---- record numbers ---------------------------------------------------------------------

int TSybQuery::GetRecNo() {
  char* Buffer = GetActiveRecordBuffer();
  if (!Buffer || !CursorOpen) return -1;
  return GetRecordNumber(Buffer);
}

// RecNo counts positions in the whole store (filtered records included), from 1. A value
// outside 1..count leaves the cursor on the current record.
void TSybQuery::SetRecNo(int Value) {
  CheckActive();
  if (RecordList.empty()) return;
  // The store's cursor may stand elsewhere in the window; put it back on the current
  // record first, so that an invalid value keeps the record that is shown.
  UpdateCursorPos();
  if (Value >= 1 && static_cast<size_t>(Value) <= RecordList.size()) CurrentRecord = Value - 1;
  CursorPosChanged();
  Resync(TResyncMode{rmExact});
}

// ---- deleting ---------------------------------------------------------------------------

void TSybQuery::InternalDelete() {
  if (CurrentRecord < 0 || static_cast<size_t>(CurrentRecord) >= RecordList.size()) return;
  char* Rec = RecordList[static_cast<size_t>(CurrentRecord)];
  RecordList.erase(RecordList.begin() + CurrentRecord);
  _InternalFreeRecord(Rec);
}

// ---- filtering and abilities ------------------------------------------------------------

bool TSybQuery::IsFiltered() {
  return Filtered() && static_cast<bool>(OnFilterRecord);
}

bool TSybQuery::IsSequenced() {
  return !Filtered();
}

void TSybQuery::SetFiltered(bool Value) {
  if (!Active()) {
    TSybDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) TSybDataSet::SetFiltered(Value);
  First();
}

void TSybQuery::InternalHandleException() {
  Application->HandleException(this);
}

}  // namespace ostrel
