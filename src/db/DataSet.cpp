// TDataSet: opening and closing, the window of record buffers, navigation, bookmarks,
// temporary states, data events and data sources. Editing and field values are in
// DataSetEditing.cpp.
#include "db/DataSet.h"

#include <algorithm>

#include "db/DBConsts.h"
#include "db/DataSource.h"
#include "rtl/Forms.h"

namespace ostrel {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFields(this), FFieldDefs(this) {}

TDataSet::~TDataSet() {
  BeforeDestruction();
  // From here on the descendant's overrides are gone: nothing may reach them.
  FTornDown = true;
  if (FState != dsInactive) {
    // The descendant that owns the store is gone; only the window can still be released.
    try {
      // Thrown only to be caught at once: the handler then runs with a current exception, and
      // nothing escapes the destructor.
      throw EAssertionFailed(dbconsts::SDestroyedOpen, "DataSet", __LINE__);
    } catch (...) {
      Application->HandleException(this);
    }
    FState = dsInactive;
  }
  // The qualified call picks the base version, which uses delete[]. Buffers from another allocator
  // must therefore be gone before this point, by closing the dataset in the descendant's
  // destructor.
  for (char*& Buffer : FBuffers) TDataSet::FreeRecordBuffer(Buffer);
  FBuffers.clear();
  DestroyFields();
  FFieldDefs.Clear();
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
}

// ---- opening and closing

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    DoBeforeOpen();
    // Taken before OpenCursor, where a descendant may create fields; afterwards it could not be
    // told whether fields existed beforehand.
    FDefaultFields = FieldCount() == 0;
    FInternalCalcFields = false;
    try {
      OpenCursor(false);
    } catch (...) {
      // FState is set directly, so data sources get no state event for an open that never
      // succeeded.
      FState = dsInactive;
      CloseCursor();
      throw;
    }
    // A descendant that found nothing to show closed the cursor again: stay closed.
    if (!FInternalOpenComplete) {
      CloseCursor();
      return;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // The state changes before the buffers go, so listeners told of dsInactive are notified while
    // the window still exists. The close events are skipped while the component is being
    // destroyed.
    if (!Destroying()) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    if (!Destroying()) DoAfterClose();
  }
}

// With InfoQuery only the field definitions are read and no window is built. Otherwise
// FInternalOpenComplete is set before UpdateBufferCount, which allocates the buffers and reads the
// first records.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  InternalOpen();
  FInternalOpenComplete = true;
  UpdateBufferCount();
  // Reading the first record went through ActivateBuffers, which clears FBOF, so it is set again
  // here.
  FBOF = true;
}

// Frees the window while the descendant's cursor still exists and calls InternalClose last.
// SetActive and InitFieldDefs also call it after a failed open, so InternalClose must cope with a
// cursor that was not fully opened.
void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  for (TField* Field : FFields.List()) Field->FreeBuffers();
  ClearBuffers();
  SetBufListSize(0);
  // Must return to 0: SetBufferCount does nothing when the count is unchanged, and the next open
  // would then get no buffers.
  FBufferCount = 0;
  FCalcBuffer = nullptr;
  InternalClose();
}

// Uses an open cursor as it is; otherwise opens one just for the definitions and closes it again,
// on failure too.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(dbconsts::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(dbconsts::SDataSetOpen, this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(dbconsts::SDataSetReadOnly, this);
}

// ---- the window of record buffers

char* TDataSet::ActiveBuffer() const {
  // Null means there is no window. An open dataset without records still returns buffer 0, so a
  // non-null result does not prove that a record exists.
  if (FActiveRecord < 0 || static_cast<size_t>(FActiveRecord) >= FBuffers.size()) return nullptr;
  return FBuffers[static_cast<size_t>(FActiveRecord)];
}

// The first buffer after those that hold records. SetBufferCount allocates one more than
// FBufferCount, so this spare exists even when the window is full.
char* TDataSet::TempBuffer() const {
  if (FRecordCount < 0 || static_cast<size_t>(FRecordCount) >= FBuffers.size()) return nullptr;
  return FBuffers[static_cast<size_t>(FRecordCount)];
}

void TDataSet::SetBufListSize(int Value) {
  if (Value < 0) Value = 0;
  const size_t NewSize = static_cast<size_t>(Value);
  if (NewSize == FBuffers.size()) return;
  if (NewSize < FBuffers.size()) {
    for (size_t I = NewSize; I < FBuffers.size(); ++I) FreeRecordBuffer(FBuffers[I]);
    FBuffers.resize(NewSize);
  } else {
    // New buffers are gathered apart and joined to the list only when all are there. If one
    // allocation fails, they are freed and FBuffers stays as it was; reserving inside the try
    // keeps the final insert from throwing.
    std::vector<char*> Added;
    Added.reserve(NewSize - FBuffers.size());
    try {
      while (FBuffers.size() + Added.size() < NewSize) {
        char* Buffer = AllocRecordBuffer();
        if (Buffer == nullptr) DatabaseErrorFmt(dbconsts::SNoRecordBuffer, {ClassName()}, this);
        Added.push_back(Buffer);
      }
      FBuffers.reserve(NewSize);
    } catch (...) {
      for (char*& Buffer : Added) FreeRecordBuffer(Buffer);
      throw;
    }
    FBuffers.insert(FBuffers.end(), Added.begin(), Added.end());
  }
  // One buffer has to stay spare, hence Value - 1: shrinking the list to 4 buffers with 10 records
  // held leaves a count of 3.
  if (FRecordCount > Value) FRecordCount = std::max(Value - 1, 0);
  if (FActiveRecord >= std::max(FRecordCount, 1)) FActiveRecord = std::max(FRecordCount - 1, 0);
}

void TDataSet::UpdateBufferCount() {
  // FTornDown is tested first, so a call made while the destructor detaches data sources ends here
  // without allocating buffers.
  if (FTornDown || !IsCursorOpen()) return;
  // The window is as large as the most demanding data link asks for, and holds one record when
  // there is no link.
  int Wanted = 1;
  for (TDataSource* Source : FDataSources)
    for (TDataLink* Link : Source->FDataLinks) Wanted = std::max(Wanted, Link->FBufferCount);
  SetBufferCount(Wanted);
}

void TDataSet::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (Value == FBufferCount) return;
  int Shift = 0;
  if (Value < FBufferCount && FRecordCount > 0) {
    // Keep the active record and, as far as they fit, the records the links show first.
    int First = FActiveRecord;
    for (TDataSource* Source : FDataSources)
      for (TDataLink* Link : Source->FDataLinks)
        if (Link->FActive) First = std::min(First, Link->FFirstRecord);
    // With 10 records, record 8 active, a link showing from 4 and a new size of 3, First is max(4,
    // 6, 0) = 6. Records 6 to 8 move to places 0 to 2, the active index becomes 2 and Shift is -6.
    First = std::max({First, FActiveRecord - Value + 1, 0});
    for (int I = 0; I < Value && I + First < FRecordCount; ++I) MoveBuffer(I + First, I);
    FActiveRecord -= First;
    FRecordCount = std::min(FRecordCount - First, Value);
    CursorPosChanged();
    Shift = -First;
  }
  // The extra buffer is the one GetRecord reads into before the record takes its place in the
  // window.
  SetBufListSize(Value + 1);
  FBufferCount = Value;
  GetNextRecords();
  // Each record read in front pushes the others down one place, so the links' first record moves
  // by the same number.
  Shift += GetPriorRecords();
  if (Shift != 0)
    for (TDataSource* Source : FDataSources)
      for (TDataLink* Link : Source->FDataLinks)
        if (Link->FActive) Link->FFirstRecord = std::max(Link->FFirstRecord + Shift, 0);
}

// Moves buffer pointers, not record bytes, and the other buffers keep their order: in [a b c d],
// moving 0 to 2 gives [b c a d] and moving 3 to 0 gives [d a b c].
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  auto Begin = FBuffers.begin();
  if (CurIndex < NewIndex)
    std::rotate(Begin + CurIndex, Begin + CurIndex + 1, Begin + NewIndex + 1);
  else
    std::rotate(Begin + NewIndex, Begin + CurIndex, Begin + CurIndex + 1);
}

// Forgets the records but keeps the buffers allocated for refilling. An FCurrentRecord of -1
// matches no place in the window, so the next SetCurrentRecord really moves the cursor.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Brings the descendant's cursor to the record in the given buffer, which must lie within the
// window. FCurrentRecord is updated last, so a move that throws does not leave it claiming the new
// place.
void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  char* Buffer = FBuffers[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(Buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(Buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode Mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // The record being inserted stands in the window but not yet in the store: the record
    // under the cursor comes after it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      Mode = gmCurrent;
  }
  // Reads into the spare buffer, so a failed read leaves the records in the window untouched. The
  // cursor may have moved even then, so its remembered place is dropped.
  if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], Mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  // In a full window of 3, [A B C] with D in the spare becomes [B C D] with A as the spare.
  // FActiveRecord keeps its number and so now means the following record; MoveBy relies on this.
  if (FRecordCount == 0)
    ActivateBuffers();
  else if (FRecordCount < FBufferCount)
    ++FRecordCount;
  else
    MoveBuffer(0, FRecordCount);
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The new record goes to the front. While the window still grows, FActiveRecord is raised to
    // stay on the same record; in a full window the last record becomes the spare and the index
    // then means the record before.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

// Stops when the window is full or no further record can be read, and returns how many were added.
int TDataSet::GetNextRecords() {
  int Result = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++Result;
  return Result;
}

int TDataSet::GetPriorRecords() {
  int Result = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++Result;
  return Result;
}

// Rebuilds the window around the record under the descendant's cursor. With rmExact that record
// must be readable; without it the next and then the prior one may take its place, and if none can
// be read the window is emptied.
void TDataSet::Resync(TResyncMode Mode) {
  // Closed (no window): there is nothing to refill.
  if (FRecordCount < 0 || static_cast<size_t>(FRecordCount) >= FBuffers.size()) return;
  char* Scratch = FBuffers[static_cast<size_t>(FRecordCount)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(Scratch, gmCurrent, true) != grOK) DatabaseError(dbconsts::SRecordNotFound, this);
  } else if (GetRecord(Scratch, gmCurrent, false) != grOK &&
             GetRecord(Scratch, gmNext, false) != grOK &&
             GetRecord(Scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Count is the number of records wanted above the active one. With rmCenter and 10 buffers it is
  // 4; otherwise the record keeps the row it had.
  int Count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  FCurrentRecord = 0;
  try {
    while (Count > 0 && GetPriorRecord()) --Count;
    GetNextRecords();
    // Near the end of the data the read forward may leave room, which is filled with further
    // records from above.
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    // ActivateBuffers cleared the flag when a record was read, so it is set again on both paths.
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
    // The window was filled backwards from the end, so the last buffer holds the last record.
    if (FRecordCount > 0) FActiveRecord = FRecordCount - 1;
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Returns the signed number of records actually moved: MoveBy(5) with two records left returns 2
// and sets FEOF. A distance of 0, or a move beyond an end already reached, returns 0 without a
// data event or AfterScroll.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int Result = 0;
  DoBeforeScroll();
  if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF))) return 0;
  FBOF = false;
  FEOF = false;
  // Scrolled counts how far the window's contents moved, for the data links.
  int Scrolled = 0;
  auto Finish = [&] { DataEvent(deDataSetScroll, Scrolled); };
  try {
    while (Distance > 0) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
      } else {
        // Noted before the read, which may change FRecordCount. From [A B C] with C active,
        // MoveBy(2) ends at [C D E]: the active index stays 2, Scrolled is -2 and the result is 2.
        const bool Full = FRecordCount == FBufferCount;
        if (!GetNextRecord()) {
          FEOF = true;
          break;
        }
        if (Full)
          --Scrolled;
        else
          ++FActiveRecord;
      }
      --Distance;
      ++Result;
    }
    while (Distance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else {
        if (!GetPriorRecord()) {
          FBOF = true;
          break;
        }
        // A record added in front shifts the contents down whether or not the window was full, so
        // it is counted in both cases.
        ++Scrolled;
        // GetPriorRecord moved the active record along with the buffers it shifted.
        FActiveRecord = 0;
      }
      ++Distance;
      --Result;
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  DoAfterScroll();
  return Result;
}

void TDataSet::SetRecNo(int) {}

TBookmark TDataSet::Bookmark() {
  // A record still being inserted does not have the flag bfCurrent, so no bookmark is given for
  // it; the caller gets an empty one, which GotoBookmark ignores.
  const bool Available = (FState == dsBrowse || FState == dsEdit || FState == dsInsert) &&
                         !IsEmpty() && FBookmarkSize > 0 &&
                         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
  if (!Available) return TBookmark();
  TBookmark Result(static_cast<size_t>(FBookmarkSize), '\0');
  GetBookmarkData(ActiveBuffer(), Result.data());
  return Result;
}

void TDataSet::GotoBookmark(const TBookmark& ABookmark) {
  if (ABookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(ABookmark);
  // rmExact makes a bookmark whose record cannot be read raise an error instead of landing on a
  // neighbour.
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) {
  return 0;
}
bool TDataSet::FindRecord(bool, bool) {
  return false;
}
bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  return false;
}
Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Null();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // Puts the descendant's cursor on the active record first, because Resync rebuilds around the
  // cursor. The mode without rmExact lets a neighbour take over if the record is gone after the
  // refresh.
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(TResyncMode{});
    throw;
  }
  Resync(TResyncMode{});
}

// ---- temporary states, controls, data events

TDataSetState TDataSet::SetTempState(TDataSetState AState) {
  // Changes the state silently: FModified is kept and the raised FDisableCount holds back data
  // events. The returned state must be given to RestoreState, also when an exception passes, or
  // the controls stay disabled.
  const TDataSetState Old = FState;
  FState = AState;
  ++FDisableCount;
  return Old;
}

void TDataSet::RestoreState(TDataSetState AState) {
  FState = AState;
  if (FDisableCount > 0) --FDisableCount;
}

// Unlike SetTempState, this clears FModified and tells the data sources. FState is set first, so
// they see the new state.
void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

void TDataSet::DisableControls() {
  // Only the outermost call notes the state and the event to send later; nested calls just count.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  // The state event is sent only if the state differs from the one noted by DisableControls. The
  // second event makes up for the changes held back, and is left out if the dataset was closed
  // then or is closed now.
  if (FDisableState != FState) DataEvent(deUpdateState, 0);
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

// The dataset's own bookkeeping comes before the test for disabled controls, so the modified flag,
// calculated fields and field change handlers work even while data sources are not told. For
// deFieldChange, Info carries a TField pointer.
void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* Field = reinterpret_cast<TField*>(Info);
      if (Field == nullptr) break;
      if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) SetModified(true);
      // In dsSetKey the values are search keys rather than record data, so nothing is recalculated
      // and Change is not called.
      if (FState != dsSetKey) {
        if (Field->FieldKind() == fkData) {
          if (FInternalCalcFields)
            RefreshInternalCalcFields(ActiveBuffer());
          else if (FCalcFieldsSize != 0 && FAutoCalcFields)
            CalculateFields(ActiveBuffer());
        }
        Field->Change();
      }
      break;
    }
    case dePropertyChange:
      FFieldDefs.SetUpdated(false);
      break;
    case deLayoutChange:
      // Remembers the layout change, so that EnableControls sends it in place of deDataSetChange.
      if (ControlsDisabled()) FEnableEvent = deLayoutChange;
      break;
    default:
      break;
  }
  if (ControlsDisabled() || FState == dsBlockRead) return;
  // A handler may detach data sources while they are told; walk by index.
  for (size_t I = 0; I < FDataSources.size(); ++I) FDataSources[I]->DataEvent(Event, Info);
}

// ---- data sources

void TDataSet::AddDataSource(TDataSource* ADataSource) {
  // The source joins the list before UpdateBufferCount, so that its links count towards the window
  // size.
  FDataSources.push_back(ADataSource);
  ADataSource->FDataSet = this;
  UpdateBufferCount();
  ADataSource->DataEvent(deUpdateState, 0);
}

void TDataSet::RemoveDataSource(TDataSource* ADataSource) {
  ADataSource->FDataSet = nullptr;
  // Leaves the list before UpdateBufferCount, so the window can shrink to what the remaining links
  // need.
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), ADataSource),
                     FDataSources.end());
  ADataSource->DataEvent(deUpdateState, 0);
  UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* ADataSource) {
  // Data sources refuse circular links, so the chain ends; the bound only keeps a broken
  // chain from hanging.
  for (int Steps = 0; ADataSource != nullptr && Steps < 1000000; ++Steps) {
    // Follows the chain from a data source to its dataset and on to the source that dataset itself
    // depends on. It answers true as soon as this dataset turns up, which would make a link
    // circular.
    TDataSet* DataSet = ADataSource->DataSet();
    if (DataSet == nullptr) return false;
    if (DataSet == this) return true;
    ADataSource = DataSet->GetDataSource();
  }
  return false;
}

TDataSource* TDataSet::GetDataSource() {
  return nullptr;
}

// ---- defaults of the protocol

void TDataSet::FreeRecordBuffer(char*& Buffer) {
  // Fits buffers made with new char[]; a descendant that allocates differently must override it.
  // The pointer is cleared through the reference, so a second call does no harm.
  delete[] Buffer;
  Buffer = nullptr;
}

TBookmarkFlag TDataSet::GetBookmarkFlag(char*) {
  return bfCurrent;
}
void TDataSet::SetBookmarkFlag(char*, TBookmarkFlag) {}
void TDataSet::GetBookmarkData(char*, char*) {}
void TDataSet::SetBookmarkData(char*, const char*) {}
int TDataSet::GetRecordSize() {
  return 0;
}
void TDataSet::InternalAddRecord(const char*, bool) {}
void TDataSet::InternalFirst() {}
void TDataSet::InternalLast() {}
void TDataSet::InternalGotoBookmark(const TBookmark&) {}
void TDataSet::InternalSetToRecord(char*) {}
void TDataSet::InternalInitRecord(char*) {}
void TDataSet::InternalEdit() {}
void TDataSet::InternalInsert() {}
void TDataSet::InternalCancel() {}
void TDataSet::InternalDelete() {}
void TDataSet::InternalInitFieldDefs() {}
void TDataSet::InternalRefresh() {}
void TDataSet::ClearCalcFields(char*) {}
void TDataSet::RefreshInternalCalcFields(char*) {}
int TDataSet::GetRecordCount() {
  return -1;
}
int TDataSet::GetRecNo() {
  return -1;
}
bool TDataSet::GetCanModify() {
  return true;
}
bool TDataSet::IsSequenced() {
  return true;
}
void TDataSet::SetFiltered(bool Value) {
  FFiltered = Value;
}

void TDataSet::InternalPost() {
  // Stops at the first required data field without a value. Read-only and ftAutoInc fields are
  // exempt, so a record can be posted without the user filling them in.
  for (TField* Field : FFields.List())
    if (Field->Required() && !Field->ReadOnly() && Field->FieldKind() == fkData &&
        Field->DataType() != ftAutoInc && Field->IsNull())
      DatabaseErrorFmt(dbconsts::SFieldRequired, {Field->DisplayName()}, this);
}

void TDataSet::InternalHandleException() {
  Application->HandleException(this);
}

// Runs before SetActive has changed anything, so an exception from the handler leaves the dataset
// closed and untouched.
void TDataSet::DoBeforeOpen() {
  if (BeforeOpen) BeforeOpen(this);
}
void TDataSet::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
}
// An exception here leaves the dataset open, since the state and the buffers are changed
// afterwards.
void TDataSet::DoBeforeClose() {
  if (BeforeClose) BeforeClose(this);
}
void TDataSet::DoAfterClose() {
  if (AfterClose) AfterClose(this);
}
void TDataSet::DoBeforeInsert() {
  if (BeforeInsert) BeforeInsert(this);
}
void TDataSet::DoAfterInsert() {
  if (AfterInsert) AfterInsert(this);
}
void TDataSet::DoBeforeEdit() {
  if (BeforeEdit) BeforeEdit(this);
}
void TDataSet::DoAfterEdit() {
  if (AfterEdit) AfterEdit(this);
}
void TDataSet::DoBeforePost() {
  if (BeforePost) BeforePost(this);
}
void TDataSet::DoAfterPost() {
  if (AfterPost) AfterPost(this);
}
void TDataSet::DoBeforeCancel() {
  if (BeforeCancel) BeforeCancel(this);
}
void TDataSet::DoAfterCancel() {
  if (AfterCancel) AfterCancel(this);
}
void TDataSet::DoBeforeDelete() {
  if (BeforeDelete) BeforeDelete(this);
}
void TDataSet::DoAfterDelete() {
  if (AfterDelete) AfterDelete(this);
}
// The navigation methods call this before they touch the window, so a handler can stop the move by
// raising an exception.
void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(this);
}
// Called after the data event, so linked controls have been told of the new position before the
// handler runs.
void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(this);
}
void TDataSet::DoOnCalcFields() {
  if (OnCalcFields) OnCalcFields(this);
}
void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}

}  // namespace ostrel
