/// @file
/// TDataSet: the dataset of the framework. It keeps a window of record buffers over the
/// records of a descendant's store, drives navigation, editing and calculated fields through
/// the record-buffer protocol (the virtual operations at the end of the class), and tells
/// its data sources about every change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBTypes.h"
#include "FieldDefs.h"
#include "Fields.h"
#include "../rtl/Classes.h"
#include "../rtl/Variants.h"

namespace ostrel {

class TDataSet;
class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

/// States of a dataset. State() answers one of them; SetState moves between the lasting
/// ones, SetTempState/RestoreState enter and leave the temporary ones around one step.
///
/// @verbatim
///   dsInactive    closed. No record buffers; fields unbound (default fields destroyed).
///                 Open moves to dsBrowse; an open that fails, or whose descendant closes
///                 the cursor again, stays here.
///   dsBrowse      open, reading. ActiveBuffer holds the current record (none when IsEmpty).
///                 Edit -> dsEdit; Insert/Append -> dsInsert; Close -> dsInactive.
///   dsEdit        the current record is being changed in ActiveBuffer; the store is not
///                 touched until Post (InternalPost). Post/Cancel -> dsBrowse.
///   dsInsert      a new record is being filled in ActiveBuffer (initialised by InitRecord,
///                 its bookmark area tells where it goes). Post/Cancel -> dsBrowse.
///   dsSetKey      a search key is being filled (descendants that keep keys).
///   Temporary states, each entered for one step and left to the previous state:
///   GetCalcFields enters dsCalcFields, SetTempState/RestoreState the others (and hold
///   back data events meanwhile, as DisableControls does).
///   dsCalcFields  calculated and lookup fields of CalcBuffer are being computed
///                 (GetCalcFields, OnCalcFields); field writes send no data event.
///   dsFilter      a record is being judged by the filter (the descendant's filter buffer).
///   dsNewValue, dsOldValue, dsCurValue
///                 field values are read from the new / old / current version of the record
///                 (OldValue reads in dsOldValue).
///   dsBlockRead   reading many records without telling the data sources.
///   dsInternalCalc internally calculated fields are being computed.
/// @endverbatim
///
/// Record buffers. The dataset owns BufferCount + 1 buffers from AllocRecordBuffer: the
/// window of up to BufferCount records that data links show (RecordBufferCount() of them
/// filled, ActiveRecord() the current one) plus one scratch buffer at index
/// RecordBufferCount(), into which GetRecord reads before the buffers are rotated. The
/// descendant's store has its own cursor; CurrentRecord tells which window buffer that
/// cursor stands on (-1: unknown, UpdateCursorPos puts it back on the active record).
///
/// Destruction: a base destructor cannot reach the overrides of a destroyed descendant, so
/// the destructor of every class that overrides the protocol starts with
/// BeforeDestruction() (the events of a dying dataset are not fired) and Close(). The base
/// FreeRecordBuffer releases the window's buffers (blocks of new char[]) at any level.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;
  const char* ClassName() const override { return "TDataSet"; }

  // ---- state
  bool Active() const { return FState != dsInactive; }
  /// Opens (BeforeOpen, OpenCursor, browse state, AfterOpen, AfterScroll when not empty) or
  /// closes (BeforeClose, CloseCursor, AfterClose).
  virtual void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  /// A field value changed since the edit began.
  bool Modified() const { return FModified; }
  /// No current record (also while closed).
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  /// The result of the last FindRecord/Locate.
  bool Found() const { return FFound; }
  bool CanModify() { return GetCanModify(); }
  /// Whether the fields were created from the field definitions at the last open.
  bool DefaultFields() const { return FDefaultFields; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }
  /// Size of a bookmark in bytes (set by the descendant when it opens).
  int BookmarkSize() const { return FBookmarkSize; }
  int RecordSize() { return GetRecordSize(); }

  // ---- navigation. Each move first posts or cancels a pending edit (CheckBrowseMode),
  /// fires BeforeScroll, and fires AfterScroll when done.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  /// Moves up to Distance records (negative: backwards); answers the distance moved.
  int MoveBy(int Distance);
  /// The record number (from 1) as the descendant counts it; -1 when it has none.
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int Value);
  int RecordCount() { return GetRecordCount(); }
  /// The current record's bookmark; empty when there is none (closed, empty, inserting).
  TBookmark Bookmark();
  void SetBookmark(const TBookmark& Value) { GotoBookmark(Value); }
  TBookmark GetBookmark() { return Bookmark(); }
  /// Makes the bookmarked record current; an empty bookmark does nothing, a bookmark of no
  /// record raises EDatabaseError "Record not found".
  void GotoBookmark(const TBookmark& ABookmark);
  virtual bool BookmarkValid(const TBookmark& ABookmark);
  /// Negative, 0 or positive as Bookmark1 stands before, on or after Bookmark2.
  virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  /// Moves to the first, last, next or prior record that the descendant finds; answers
  /// whether it moved. The default finds nothing.
  virtual bool FindRecord(bool Restart, bool GoForward);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  /// The default finds nothing (false / Null).
  virtual bool Locate(const std::string& KeyFields, const Variant& KeyValues,
                      TLocateOptions Options);
  virtual Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                         const std::string& ResultFields);
  /// Re-reads the records around the current one (InternalRefresh, then Resync).
  void Refresh();
  /// Refills the window around the store's cursor: rmExact requires the current record to
  /// be readable (else "Record not found"), rmCenter puts it in the middle of the window.
  void Resync(TResyncMode Mode);
  /// The store's cursor no longer stands on a window buffer.
  void CursorPosChanged() { FCurrentRecord = -1; }
  /// Puts the store's cursor back on the active record.
  void UpdateCursorPos();
  /// While disabled, data sources hear nothing; the last EnableControls sends one change.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  /// Stores the edited or inserted record (InternalPost); not editing raises EDatabaseError.
  void Post();
  void Cancel();
  void Delete();
  /// Posts a pending edit that was modified, cancels one that was not.
  void CheckBrowseMode();
  /// Asks the data links to write their pending control values into the fields.
  void UpdateRecord();
  /// Makes every field of the record being edited NULL.
  void ClearFields();

  // ---- fields
  TFields* Fields() { return &FFields; }
  int FieldCount() const { return FFields.Count(); }
  TFieldDefs* FieldDefs() { return &FFieldDefs; }
  TField* FieldByName(std::string_view Name) const { return FFields.FieldByName(Name); }
  TField* FindField(std::string_view Name) const { return FFields.FindField(Name); }
  TField* FieldByNumber(int FieldNo) const { return FFields.FieldByNumber(FieldNo); }
  /// The fields named in a ';'-separated list, in order; an unknown name raises.
  void GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const;
  /// One value for one name, a variant array for several.
  Variant GetFieldValue(const std::string& FieldNames);
  Variant FieldValues(const std::string& FieldNames) { return GetFieldValue(FieldNames); }
  void SetFieldValues(const std::string& FieldNames, const Variant& Value);
  /// A field's value in another state (dsOldValue, dsNewValue, dsCurValue); Null for
  /// calculated and lookup fields.
  Variant GetStateFieldValue(TDataSetState AState, TField* Field);
  /// The bytes of a blob field (by FieldNo); answers their count.
  int64_t GetBlobFieldData(int FieldNo, std::string& Buffer);
  /// A stream over the value of a blob field; the caller owns it. The default raises.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  /// The raw value of Field in the buffer of the current state (see Fields.h for the value
  /// areas): copies DataSize() bytes into Buffer unless it is nullptr, answers whether the
  /// value is not NULL. The default answers false.
  virtual bool GetFieldData(TField* Field, void* Buffer);
  /// Writes the raw value (nullptr: NULL) into the buffer of the current state and tells
  /// the data sources (deFieldChange). The default does nothing.
  virtual void SetFieldData(TField* Field, const void* Buffer);
  /// Copies the current record into Buffer; the default answers false.
  virtual bool GetCurrentRecord(char* Buffer);
  /// Converts Text in place towards (ToOem) or from the storage's character set; the
  /// default leaves it unchanged.
  virtual void Translate(std::string& Text, bool ToOem);

  // ---- filtering
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  /// Whether record numbers follow the order of the records (no filter hides any).
  virtual bool IsSequenced();

  // ---- data sources
  TDataSource* DataSource() { return GetDataSource(); }
  /// Whether ADataSource's dataset depends on this one through a chain of data sources.
  bool IsLinkedTo(TDataSource* ADataSource);
  int DataSourceCount() const { return static_cast<int>(FDataSources.size()); }

  // ---- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
  TFilterRecordEvent OnFilterRecord;

  // ---- record buffers (read by data links, blob streams and descendants)
  int BufferCount() const { return FBufferCount; }
  /// Filled buffers of the window.
  int RecordBufferCount() const { return FRecordCount; }
  int ActiveRecord() const { return FActiveRecord; }
  /// The current record's buffer; nullptr when there are no buffers.
  char* ActiveBuffer() const;
  /// The buffer whose calculated fields are being computed.
  char* CalcBuffer() const { return FCalcBuffer; }
  int CalcFieldsSize() const { return FCalcFieldsSize; }

  /// Sends Event to the data sources (unless controls are disabled) after the dataset's own
  /// handling: deFieldChange (Info: the TField*) marks the record modified, recomputes the
  /// calculated fields and runs the field's OnChange.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

  // ---- field list maintenance (the field definitions and the descendant's open use them)
  /// Binds every field to its definition (Binding) or unbinds them; computes the calculated
  /// field area (CalcFieldsSize, Offset). A data field without a definition, or one of
  /// another type or size, raises EDatabaseError.
  void BindFields(bool Binding);
  /// Creates a field for every definition with a known type.
  void CreateFields();
  /// Destroys every field.
  void DestroyFields();
  /// Builds the field definitions (InternalInitFieldDefs, opening the cursor for it when
  /// the dataset is closed).
  void InitFieldDefs();
  /// The field class of a type; the default is DefaultFieldClass.
  virtual TFieldClass GetFieldClass(TFieldType FieldType);

  // ---- temporary states and calculated fields
  /// Enters AState for one step (controls disabled); answers the state to restore.
  TDataSetState SetTempState(TDataSetState AState);
  void RestoreState(TDataSetState AState);
  /// Computes the calculated and lookup fields of Buffer in dsCalcFields state.
  void GetCalcFields(char* Buffer);
  /// Clears (ClearCalcFields) and computes the calculated and lookup fields of Buffer in the
  /// current state; runs OnCalcFields.
  void CalculateFields(char* Buffer);
  void SetFound(bool Value) { FFound = Value; }

 protected:
  // ---- the record-buffer protocol. The framework calls these; a descendant supplies
  // them for its store. Unless said otherwise they may throw; the framework then leaves
  // the dataset in its previous state (an open that throws closes the cursor again).

  /// A new record buffer, filled with zero bytes, of the descendant's record size. The
  /// framework frees it with FreeRecordBuffer. The buffer is a block of new char[], so that
  /// the base FreeRecordBuffer (delete[]) can release it during destruction.
  virtual char* AllocRecordBuffer() = 0;
  /// Releases a buffer from AllocRecordBuffer and sets Buffer to nullptr. Must not throw.
  virtual void FreeRecordBuffer(char*& Buffer);
  /// Reads a record into Buffer relative to the store's cursor and moves the cursor:
  /// gmCurrent the record under the cursor, gmNext the one after it, gmPrior the one before.
  /// Fills the whole buffer (data, bookmark area with flag bfCurrent, calculated fields by
  /// GetCalcFields). At the ends answers grBOF/grEOF and leaves the cursor where it was;
  /// grError when the record under the cursor cannot be shown (gmCurrent on a record that
  /// the filter rejects). DoCheck asks the descendant to raise instead of answering
  /// grError. Must not raise for the ends.
  virtual TGetResult GetRecord(char* Buffer, TGetMode GetMode, bool DoCheck) = 0;
  /// Bookmark area of a buffer: the flag, and BookmarkSize bytes of data.
  virtual TBookmarkFlag GetBookmarkFlag(char* Buffer);
  virtual void SetBookmarkFlag(char* Buffer, TBookmarkFlag Value);
  /// Writes BookmarkSize bytes to Data.
  virtual void GetBookmarkData(char* Buffer, char* Data);
  /// Reads BookmarkSize bytes from Data.
  virtual void SetBookmarkData(char* Buffer, const char* Data);
  /// The size of the data part of a record.
  virtual int GetRecordSize();
  /// Stores a complete record buffer as a new record (at the end when Append).
  virtual void InternalAddRecord(const char* Buffer, bool Append);
  /// Puts the store's cursor before the first record / after the last record.
  virtual void InternalFirst();
  virtual void InternalLast();
  /// Puts the store's cursor on the bookmarked record; an invalid bookmark leaves it where
  /// the following GetRecord(gmCurrent) fails.
  virtual void InternalGotoBookmark(const TBookmark& ABookmark);
  /// Puts the store's cursor on the record that Buffer holds.
  virtual void InternalSetToRecord(char* Buffer);
  /// Fills a buffer with an empty record (every field NULL).
  virtual void InternalInitRecord(char* Buffer);
  /// The edit cycle: after the framework prepared the active buffer (Edit: the current
  /// record; Insert/Append: InitRecord and the bookmark area), before the state changes.
  virtual void InternalEdit();
  virtual void InternalInsert();
  /// Stores the active buffer (state dsEdit or dsInsert); the framework then resyncs.
  virtual void InternalPost();
  /// Drops what InternalEdit/InternalInsert prepared. Must not throw.
  virtual void InternalCancel();
  /// Removes the record under the store's cursor.
  virtual void InternalDelete();
  /// Opening: InternalOpen makes the store ready (records, field definitions, fields bound,
  /// BookmarkSize); IsCursorOpen tells whether it is. InternalClose releases everything
  /// that InternalOpen made; it is called with the window buffers already freed and must
  /// not throw.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  /// Builds the field definitions of the current result.
  virtual void InternalInitFieldDefs();
  /// Re-reads the store (Refresh).
  virtual void InternalRefresh();
  /// Shows the exception being handled (call it inside a catch block); the default passes
  /// it to Application->HandleException with the dataset as sender.
  virtual void InternalHandleException();
  /// Opening and closing the cursor: OpenCursor(false) runs InternalOpen and fills the
  /// window; OpenCursor(true) only builds the field definitions. CloseCursor frees the
  /// window and runs InternalClose; after it the open does not complete.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  /// Empties the calculated-field area of Buffer; the default does nothing.
  virtual void ClearCalcFields(char* Buffer);
  virtual void RefreshInternalCalcFields(char* Buffer);
  /// Counting, numbering and abilities.
  virtual int GetRecordCount();
  virtual int GetRecNo();
  virtual bool GetCanModify();
  virtual TDataSource* GetDataSource();

  /// Event hooks: each runs its event when assigned.
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();

  // ---- helpers for descendants
  void SetState(TDataSetState Value);
  void SetModified(bool Value) { FModified = Value; }
  void SetBookmarkSize(int Value) { FBookmarkSize = Value; }
  void SetDefaultFields(bool Value) { FDefaultFields = Value; }
  /// Raises EDatabaseError when the dataset is closed / open.
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  /// InternalInitRecord and ClearCalcFields of Buffer, flag bfInserted.
  void InitRecord(char* Buffer);
  /// Resizes the list of buffers to Value (new ones from AllocRecordBuffer, dropped ones to
  /// FreeRecordBuffer); the window's contents are not kept. On failure the list is as
  /// before.
  void SetBufListSize(int Value);
  int BufListSize() const { return static_cast<int>(FBuffers.size()); }
  char* Buffers(int Index) const { return FBuffers[static_cast<size_t>(Index)]; }
  /// Resizes the window to the largest BufferCount of the data links (at least 1).
  void UpdateBufferCount();
  /// Empties the window.
  void ClearBuffers();
  /// The scratch buffer.
  char* TempBuffer() const;

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void SetBufferCount(int Value);
  void MoveBuffer(int CurIndex, int NewIndex);
  void ActivateBuffers();
  void SetCurrentRecord(int Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void BeginInsertAppend();
  void EndInsertAppend();
  // Runs Operation with the cursor on the active record; an EDatabaseError goes to
  // ErrorEvent, which may ask to fail (rethrow), abort (EAbort) or retry.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void AddDataSource(TDataSource* ADataSource);
  void RemoveDataSource(TDataSource* ADataSource);
  bool Destroying() const { return ComponentState().Contains(csDestroying); }

  TDataSetState FState = dsInactive;
  TFields FFields;
  TFieldDefs FFieldDefs;
  std::vector<TDataSource*> FDataSources;
  std::vector<char*> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  char* FCalcBuffer = nullptr;
  int FCalcFieldsSize = 0;
  int FBookmarkSize = 0;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FFiltered = false;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FInternalCalcFields = false;
  bool FInternalOpenComplete = false;
  bool FTornDown = false;
  TFilterOptions FFilterOptions;
};

}  // namespace ostrel
