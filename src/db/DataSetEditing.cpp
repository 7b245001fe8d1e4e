// TDataSet: the edit cycle (Edit, Insert, Append, Post, Cancel, Delete), field binding and
// creation, field values by name, and calculated fields.
#include <cstring>

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "db/DataSource.h"

namespace ostrel {

// ---- the edit cycle

void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  // The loop ends by return after a success or by an exception. An Action that is neither daFail
  // nor daAbort falls through the handler and starts another pass, so the error event can put the
  // cause right and have the operation tried again. Exceptions other than EDatabaseError pass
  // straight through.
  for (;;) {
    try {
      // Repeated on each pass, because the error event runs between two tries and may have moved
      // the store's cursor away from the active record.
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& E) {
      // daFail is the preset, so without an error event the exception goes on to the caller
      // unchanged.
      TDataAction Action = daFail;
      if (ErrorEvent) ErrorEvent(this, E, Action);
      if (Action == daFail) throw;
      if (Action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // There is no record to edit in an empty dataset, so a new one is inserted instead. Insert makes
  // its own checks and fires its own events, hence the return before any of Edit's.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // If this raises, the state has not been changed yet and the dataset is still browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

// The common first half of Insert and Append. A pending edit is settled and the Before events run
// while the window is still untouched, so an exception raised here leaves the buffers as they
// were.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state changes before DoOnNewRecord, so that a handler filling in default values already
  // finds the dataset in dsInsert.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Back to the record that was current; what InternalInsert prepared is dropped.
    UpdateCursorPos();
    InternalCancel();
    for (TField* Field : FFields.List()) Field->FreeBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Values set by the new-record handler do not count as changes. If the user leaves the new
  // record untouched, CheckBrowseMode finds FModified false and cancels the insert instead of
  // posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move: afterwards the active buffer is the new record's and no longer
  // that of the record to insert in front of.
  const TBookmark Current = Bookmark();
  // The scratch buffer becomes the new active buffer, in front of the current record.
  MoveBuffer(FRecordCount, FActiveRecord);
  char* Buffer = ActiveBuffer();
  InitRecord(Buffer);
  // In an empty dataset bfBOF replaces the bfInserted flag that InitRecord has set. Otherwise the
  // new buffer takes over the bookmark of the formerly current record, which marks the place of
  // the insertion, provided that bookmark has the full size.
  if (FRecordCount == 0)
    SetBookmarkFlag(Buffer, bfBOF);
  else if (static_cast<int>(Current.size()) == FBookmarkSize && FBookmarkSize > 0)
    SetBookmarkData(Buffer, Current.data());
  // With FBufferCount 5 and 3 records the count becomes 4. With 5 records it stays 5, and the
  // record that was last has been pushed out of the counted part of the window.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The window's buffers moved: the store's cursor no longer matches any of them.
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // Unlike Insert, Append does not open a gap in the window. It empties the window and builds it
  // again backwards from the new record.
  ClearBuffers();
  char* Buffer = FBuffers[0];
  InitRecord(Buffer);
  SetBookmarkFlag(Buffer, bfEOF);
  // The new record must be counted before GetPriorRecords runs, as it is the one record the
  // earlier ones are placed in front of.
  FRecordCount = 1;
  FBOF = false;
  // Fill the window with the last records, in front of the new one.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Post() {
  // Called before the state test, so posting outside the edit modes raises SNotEditing. An edit
  // mode other than dsEdit and dsInsert passes this call and returns at the next test with nothing
  // written.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  // When the write fails for good, the exception leaves before the field buffers are freed and
  // before the state changes. The user's input survives, and the record can be corrected and
  // posted again or cancelled.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  for (TField* Field : FFields.List()) Field->FreeBuffers();
  // Browse state first, so that the data sources see the resynced window as browsing.
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // InternalCancel works on the store's current record, so the cursor is brought back to the
  // active one first.
  UpdateCursorPos();
  InternalCancel();
  for (TField* Field : FFields.List()) Field->FreeBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not in the store yet, so deleting it means giving up the insert. No
  // delete events fire in that case.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(dbconsts::SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  // A failed delete leaves by exception here, with the state and an edit in progress still as they
  // were.
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  // The record being edited is gone: drop the edit as well.
  if (FState == dsEdit) InternalCancel();
  for (TField* Field : FFields.List()) Field->FreeBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Must come before the FModified test: the controls hand over their pending values here, and
      // input not yet written to the fields would otherwise be cancelled as if nothing had been
      // changed.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!dsEditModes.Contains(FState)) DatabaseError(dbconsts::SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::ClearFields() {
  if (!dsEditModes.Contains(FState)) DatabaseError(dbconsts::SNotEditing, this);
  DataEvent(deCheckBrowseMode, 0);
  // Pending field buffers go first, so that no earlier value outlives the cleared record.
  for (TField* Field : FFields.List()) Field->FreeBuffers();
  char* Buffer = ActiveBuffer();
  // The bookmark area tells the store which record the buffer belongs to; keep it.
  const TBookmarkFlag Flag = GetBookmarkFlag(Buffer);
  std::string Mark(static_cast<size_t>(FBookmarkSize), '\0');
  if (FBookmarkSize > 0) GetBookmarkData(Buffer, Mark.data());
  InternalInitRecord(Buffer);
  if (FBookmarkSize > 0) SetBookmarkData(Buffer, Mark.data());
  SetBookmarkFlag(Buffer, Flag);
  // The buffer used in dsSetKey holds key values and not a record, so nothing is calculated for
  // it.
  if (FState != dsSetKey) GetCalcFields(Buffer);
  DataEvent(deRecordChange, 0);
}

// The flag is set last, after the record's contents have been initialized. bfInserted is the
// general case; Insert on an empty dataset and Append overwrite it with bfBOF and bfEOF.
void TDataSet::InitRecord(char* Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

// ---- fields

void TDataSet::BindFields(bool Binding) {
  // Both values are rebuilt from nothing on each call. After unbinding they stay at zero and
  // false, which makes GetCalcFields return at once.
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (TField* Field : FFields.List()) {
    Field->FFieldDef = nullptr;
    if (!Binding) {
      Field->Bind(false);
      Field->FFieldNo = 0;
      continue;
    }
    if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
      // Calculated and lookup fields have no field definition. They get number -1 and a place of
      // their own in the calculated area instead.
      Field->FFieldNo = -1;
      Field->FOffset = FCalcFieldsSize;
      // Each field takes one byte more than its data. A 4-byte field followed by an 8-byte one
      // gets offsets 0 and 5, and the area is 14 bytes long.
      FCalcFieldsSize += Field->DataSize() + 1;
    } else {
      TFieldDef* Def = FFieldDefs.Find(Field->FieldName());
      // The field reads exactly its DataSize() bytes from the value area laid out for the
      // definition: type and size must agree.
      if (Def->DataType() != Field->DataType())
        DatabaseErrorFmt(dbconsts::SFieldTypeMismatch,
                         {Field->DisplayName(), FieldTypeName(Field->DataType()),
                          FieldTypeName(Def->DataType())},
                         this);
      // Only for these types is Size compared with the definition. For other types a difference in
      // Size is accepted.
      const bool Sized = Field->DataType() == ftString || Field->DataType() == ftFixedChar ||
                         Field->DataType() == ftWideString || Field->DataType() == ftBytes;
      if (Sized && Def->Size() != Field->Size())
        DatabaseErrorFmt(dbconsts::SFieldSizeMismatch,
                         {Field->DisplayName(), Field->Size(), Def->Size()}, this);
      Field->FFieldDef = Def;
      Field->FFieldNo = Def->FieldNo();
      if (Def->InternalCalcField()) FInternalCalcFields = true;
    }
    Field->Bind(true);
  }
}

void TDataSet::CreateFields() {
  for (int I = 0; I < FFieldDefs.Count(); ++I) {
    TFieldDef* Def = FFieldDefs.Items(I);
    if (Def->DataType() != ftUnknown) Def->CreateField(nullptr);
  }
}

void TDataSet::DestroyFields() {
  // Each field leaves the list as it is destroyed.
  while (!FFields.FList.empty()) delete FFields.FList.back();
}

TFieldClass TDataSet::GetFieldClass(TFieldType FieldType) {
  return DefaultFieldClass(FieldType);
}

// ExtractFieldName moves Pos past the name it returns, which is what ends the loop. An empty text
// adds nothing to the list.
void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const {
  size_t Pos = 0;
  while (Pos < FieldNames.size()) List.push_back(FieldByName(ExtractFieldName(FieldNames, Pos)));
}

// One name gives the plain value, several names give an array of values in the order of the names.
// An empty list goes through FieldByName with the text as it stands.
Variant TDataSet::GetFieldValue(const std::string& FieldNames) {
  std::vector<TField*> List;
  GetFieldList(List, FieldNames);
  if (List.size() == 1) return List[0]->Value();
  if (List.empty()) return FieldByName(FieldNames)->Value();
  std::vector<Variant> Values;
  Values.reserve(List.size());
  for (TField* Field : List) Values.push_back(Field->Value());
  return VarArrayOf(Values);
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const Variant& Value) {
  // A value that is not an array goes to a single field, so the whole text is taken as one name
  // and is not split.
  if (!VarIsArray(Value)) {
    FieldByName(FieldNames)->SetValue(Value);
    return;
  }
  std::vector<TField*> List;
  GetFieldList(List, FieldNames);
  // Arrays need not start at 0. With bounds 1 to 2, the first field takes element 1 and the second
  // element 2. The names drive the loop, so surplus elements are ignored.
  const int32_t Low = Value.LowBound(1);
  for (size_t I = 0; I < List.size(); ++I) List[I]->SetValue(Value[Low + static_cast<int32_t>(I)]);
}

Variant TDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  if (Field->FieldKind() != fkData && Field->FieldKind() != fkInternalCalc) return Null();
  // The field reads through the dataset's state, so switching the state for a moment selects which
  // version of the record is read. It has to be restored on both ways out, or the dataset would
  // stay in AState.
  const TDataSetState Saved = SetTempState(AState);
  try {
    Variant Result = Field->Value();
    RestoreState(Saved);
    return Result;
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
}

int64_t TDataSet::GetBlobFieldData(int FieldNo, std::string& Buffer) {
  TField* Field = FieldByNumber(FieldNo);
  if (Field == nullptr) DatabaseErrorFmt(dbconsts::SFieldNotFound, {IntToStr(FieldNo)}, this);
  auto Stream = CreateBlobStream(Field, bmRead);
  Buffer.assign(static_cast<size_t>(Stream->Size()), '\0');
  Stream->SetPosition(0);
  Stream->ReadBuffer(Buffer.data(), static_cast<int64_t>(Buffer.size()));
  return static_cast<int64_t>(Buffer.size());
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  // This raises, so there is no stream to return. A dataset with blob fields has to override the
  // method.
  DatabaseErrorFmt(dbconsts::SNoBlobStreams,
                   {Field != nullptr ? Field->DisplayName() : std::string()}, this);
}

// Answering false is how a dataset reports NULL, so without an override the fields that read
// through here have no value.
bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}
void TDataSet::SetFieldData(TField*, const void*) {}
bool TDataSet::GetCurrentRecord(char*) {
  return false;
}
void TDataSet::Translate(std::string&, bool) {}

// ---- calculated fields

void TDataSet::GetCalcFields(char* Buffer) {
  // Nothing to do when the dataset has neither calculated or lookup fields nor internally
  // calculated ones.
  if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
  const TDataSetState Saved = FState;
  // FState is assigned directly and not through SetState, as the switch is private to this
  // calculation and must not be announced as a change of state.
  FState = dsCalcFields;
  try {
    CalculateFields(Buffer);
  } catch (...) {
    FState = Saved;
    throw;
  }
  FState = Saved;
}

void TDataSet::CalculateFields(char* Buffer) {
  FCalcBuffer = Buffer;
  // In dsInternalCalc the calculated area is left as it is and lookups are not evaluated. On the
  // way through GetCalcFields the state is dsCalcFields, so both happen.
  if (FState != dsInternalCalc) {
    ClearCalcFields(FCalcBuffer);
    // Lookup values are filled in before the event, so that an OnCalcFields handler can use them.
    for (TField* Field : FFields.List())
      if (Field->FieldKind() == fkLookup) Field->CalcLookupValue();
  }
  DoOnCalcFields();
}

}  // namespace ostrel
