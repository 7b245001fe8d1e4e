// The query's side of the record-buffer protocol: record buffers, field values, bookmarks,
// record numbers, deleting, and the filtered/sequenced answers.
#include "connect/SybConnect.h"
#include "client/ClientLibrary.h"
#include "dataset/SybDataSetConsts.h"

namespace ostrel {

// ---- record buffers, field values, bookmarks, record numbers: the store's helpers

char* TSybQuery::AllocRecordBuffer() {
  return NewRecordBlock();
}

bool TSybQuery::GetFieldData(TField* Field, void* Buffer) {
  return _GetFieldData(Field, Buffer);
}

// A value that really changes clears FSorted.
void TSybQuery::SetFieldData(TField* Field, const void* Buffer) {
  if (_SetFieldData(Field, Buffer)) FSorted = false;
}

TBookmarkFlag TSybQuery::GetBookmarkFlag(char* Buffer) {
  return _GetBookmarkFlag(Buffer);
}
void TSybQuery::SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) {
  _SetBookmarkFlag(Buffer, Value);
}
void TSybQuery::GetBookmarkData(char* Buffer, char* Data) {
  _GetBookmarkData(Buffer, Data);
}
void TSybQuery::SetBookmarkData(char* Buffer, const char* Data) {
  _SetBookmarkData(Buffer, Data);
}
bool TSybQuery::BookmarkValid(const TBookmark& ABookmark) {
  return _BookmarkValid(ABookmark);
}

int TSybQuery::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  return _CompareBookmarks(Bookmark1, Bookmark2);
}

void TSybQuery::InternalGotoBookmark(const TBookmark& ABookmark) {
  _InternalGotoBookmark(ABookmark);
}
void TSybQuery::InternalSetToRecord(char* Buffer) {
  _InternalSetToRecord(Buffer);
}
int TSybQuery::GetRecNo() {
  return _GetRecNo();
}
void TSybQuery::SetRecNo(int Value) {
  _SetRecNo(Value);
}
void TSybQuery::InternalDelete() {
  _InternalDelete();
}

// ---- filtering and abilities ------------------------------------------------------------

bool TSybQuery::IsFiltered() {
  return _IsFiltered();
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

void TSybQuery::CheckKeyValues(const Variant& KeyValues) {
  if (VarArrayDimCount(KeyValues) > 1) throw ESybQueryError(sybdatasetconsts::SKeyDimensions);
}

}  // namespace ostrel
