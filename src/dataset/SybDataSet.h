/// @file
/// TSybDataSet: the in-memory record store of the package. It keeps every row of a result
/// as a fixed-layout record buffer in a list whose order is the cursor order, and implements
/// the cursor, the edit cycle and blob values over it. Also the column description
/// TBTFetchField, the blob holder TBTBlob and its stream TBTBlobStream.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../db/DB.h"
#include "../rtl/Classes.h"
#include "../rtl/Sets.h"

namespace ostrel {

class TSybDataSet;
class TBTBlobStream;
class TBTCollators;

/// The one way values are read from and written into record buffers and bookmarks: their
/// areas stand at any byte offset, so every access is a byte copy.
template <typename T>
T LoadUnaligned(const void* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

template <typename T>
void StoreUnaligned(void* P, const T& V) {
  std::memcpy(P, &V, sizeof V);
}

/// Length in bytes of the value area of a field of type FieldType and declared size Size in
/// a record buffer (the null indicator byte not counted):
/// @verbatim
///   ftString, ftFixedChar, ftWideString, ftBytes   Size + 1
///   ftSmallint, ftWord, ftBoolean                   2
///   ftInteger, ftAutoInc                            4
///   ftVarBytes, ftBlob .. ftTypedBinary             a reference to a TBTBlob (pointer size)
///   ftFloat, ftCurrency, ftDate, ftTime,
///   ftDateTime, ftLargeint                          8
///   ftBCD                                           34
///   any other type                                  0
/// @endverbatim
/// A negative Size counts as 0; the result saturates at the largest 32-bit value.
int32_t GetFieldSize(TFieldType FieldType, int32_t Size);

/// Writes Value into a value area of Size bytes as a record holds a field of type FieldType,
/// for the types of fixed width: ftSmallint, ftWord, ftBoolean (2 bytes, 1 or 0), ftInteger,
/// ftAutoInc, ftFloat, ftCurrency, ftDate and ftTime (the time stamp's day or time of day) and
/// ftDateTime (the time stamp in milliseconds). False, with nothing written, for any other
/// type; a value that does not convert raises as its Variant conversion does. An area smaller
/// than the value is left as it is.
bool StoreFixedValue(char* Area, size_t Size, TFieldType FieldType, const Variant& Value);

/// Options of record comparisons (sorting and key searches); as a byte, bit 0 is
/// btcoDescending, bit 1 btcoCaseInsensitive, bit 2 btcoPartialKey (TSet::Bits()).
enum TBTCompareOption : uint8_t { btcoDescending, btcoCaseInsensitive, btcoPartialKey };
using TBTCompareOptions = TSet<TBTCompareOption>;

/// The description of one result column, from which the record layout is computed.
class TBTFetchField : public TObject {
 public:
  /// With a dataset, the new object appends itself to ADataSet's FetchFieldList, which owns
  /// it from then on.
  explicit TBTFetchField(TSybDataSet* ADataSet);
  /// Leaves the dataset's FetchFieldList when it is still there.
  ~TBTFetchField() override;
  TBTFetchField(const TBTFetchField&) = delete;
  TBTFetchField& operator=(const TBTFetchField&) = delete;
  const char* ClassName() const override { return "TBTFetchField"; }

  /// The framework field type of the column.
  virtual TFieldType GetFieldDataType() = 0;
  /// Bytes of the column's value area in a record buffer, without the null indicator.
  virtual int32_t GetFieldLength() = 0;
  virtual std::string GetName() = 0;

 private:
  friend class TSybDataSet;
  TSybDataSet* FDataSet;
};

/// The holder of one blob value, referenced from the value area of a stored record, which
/// owns it. Framework buffers, the old-values copy and search keys are byte copies of
/// records: they share the reference without owning it.
class TBTBlob : public TObject {
 public:
  const char* ClassName() const override { return "TBTBlob"; }
  /// Size := the stream's size; Data := that many bytes from the stream's start. A value
  /// beyond 2^31 - 1 bytes raises EDatabaseError.
  void LoadFromStream(TMemoryStream* Stream);
  /// The stream's size := Size; Data written from position 0 with the stream's Write; the
  /// stream is left at position 0.
  void SaveToStream(TMemoryStream* Stream);

  int32_t Size = 0;
  std::string Data;
};

/// The stream over a blob field's value in the active record buffer. Writes reach the
/// holder when the stream is destroyed, and only while the record it was opened on is
/// still being edited: posting, cancelling, closing or moving the window detaches it.
class TBTBlobStream : public TMemoryStream {
 public:
  /// Field must be a TBlobField of a TSybDataSet (else EInvalidCast). Writing modes need a
  /// field that is not read-only ("kbmReadOnlyErr") and the dataset in dsEdit or dsInsert
  /// ("kbmEditModeErr"), checked in that order. bmWrite starts empty; the other modes start
  /// with the current value, at position 0.
  TBTBlobStream(TBlobField* AField, TBlobStreamMode AMode);
  /// Stores the contents when modified (the null indicator follows the size: empty is
  /// NULL), marks the field modified and sends deFieldChange. Errors go to the
  /// application's exception display.
  ~TBTBlobStream() override;
  const char* ClassName() const override { return "TBTBlobStream"; }

  /// Writes go to the stream; in bmWrite and bmReadWrite they mark it modified.
  int64_t Write(const void* Buffer, int64_t Count) override;
  /// Empties the stream and marks it modified.
  void Truncate();

  TBlobField* Field = nullptr;
  TSybDataSet* DataSet = nullptr;
  TBlobStreamMode Mode = bmRead;
  TBTBlob* Blob = nullptr;
  char* FieldPtr = nullptr;
  bool Modified = false;

 private:
  friend class TSybDataSet;
  void ReadBlobData();
  void WriteBlobData();
  // The record the stream served is no longer being edited: store nothing.
  void Detach();
  bool FLoading = false;
};

/// Where the stored records live: blocks of many records of one size, handed out one
/// record at a time and freed together by Clear (the store's close). A released record's
/// place goes on a free list and is handed out again before the blocks grow. Records are
/// not zeroed here: the store initialises each one (InternalInitRecord) or copies a whole
/// buffer over it. Each record takes exactly its size; blocks grow with the store, up to
/// about a megabyte each.
///
/// Blocks of 64 KB to 1 MB (sizes a power of two) are mapped from the kernel by the arena
/// itself. When an arena is cleared they go to a block pool shared by every arena of the
/// process, and the next arena that grows takes a pooled block of the size it needs before
/// it maps a new one. A pooled block keeps its pages for BlockPoolDelay() (10 s unless
/// SetBlockPoolDelay says otherwise): a store closed and opened again within that time
/// writes them without a fault. After the delay the pool's own thread hands the pages back
/// to the kernel with madvise(MADV_FREE): the kernel reclaims them whenever it needs memory
/// (until then they still count in the process's resident size, as "LazyFree" in
/// /proc/PID/smaps), and a page it has not reclaimed yet is written again without a fault.
/// With a delay of 0 the pages are handed back at once, when the block is pooled. The pool
/// keeps at most BlockPoolLimit() bytes mapped (256 MB unless SetBlockPoolLimit says
/// otherwise); a block past that is unmapped at once. Smaller blocks, and blocks of records
/// larger than a megabyte, come from operator new[] and go back to it. The pool is safe to
/// use from several threads.
class TRecordArena {
 public:
  TRecordArena() = default;
  ~TRecordArena() { Clear(); }
  TRecordArena(const TRecordArena&) = delete;
  TRecordArena& operator=(const TRecordArena&) = delete;

  /// The size of every record from now on; the arena must be empty (after Clear).
  void SetRecordSize(size_t Size);
  size_t RecordSize() const { return FSize; }
  /// A record of RecordSize() bytes, contents undefined.
  char* Allocate();
  /// As Allocate, but never a released record: the records taken this way one after
  /// another are the next ones in the blocks, so that AppendHandedOut lists them.
  char* AllocateNew();
  /// Records taken from the blocks so far (a released one taken again not counted twice).
  size_t HandedOut() const { return FHandedOut; }
  /// Appends to Out the records taken from the blocks with numbers First to HandedOut() - 1
  /// (0 is the first record of the first block), in the order they were taken.
  void AppendHandedOut(size_t First, std::vector<char*>& Out) const;
  /// Unmaps the whole pages of the last block that no record handed out so far touches,
  /// when that block is mapped; the records that fit before that end are still handed out
  /// first. For a store that has taken all the records it is likely to hold for a while
  /// (the end of a fetch): what it holds is then its records, rounded up to a page.
  void TrimLastBlock() noexcept;
  /// Gives a record of Allocate back for reuse.
  void Release(char* Rec) noexcept;
  /// Frees every block; every record handed out is gone. Mapped blocks go to the block
  /// pool (or are unmapped past its limit), the others back to operator delete[].
  void Clear() noexcept;

  // ---- the block pool (process-wide)

  /// The most bytes of mapped blocks the pool keeps for reuse; 0 keeps none (every mapped
  /// block is unmapped when its arena is cleared). Lowering it unmaps pooled blocks at
  /// once until the pool fits.
  static void SetBlockPoolLimit(size_t Bytes);
  static size_t BlockPoolLimit();
  /// How long a pooled block keeps its pages before they are handed back to the kernel;
  /// 0 hands them back when the block is pooled. A shorter delay applies at once to the
  /// blocks already pooled.
  static void SetBlockPoolDelay(std::chrono::milliseconds Delay);
  static std::chrono::milliseconds BlockPoolDelay();
  /// Bytes of the blocks in the pool now, waiting for an arena.
  static size_t PooledBytes();
  /// Of PooledBytes(), the blocks whose pages were handed back to the kernel.
  static size_t HandedBackBytes();
  /// Bytes of the mapped blocks that arenas hold now (the pool's not counted). The rest of
  /// an arena's memory is operator new[]'s and shows in the allocator's own figures.
  static size_t MappedBytes();
  /// Unmaps every block in the pool.
  static void TrimBlockPool();

 private:
  void Grow();

  struct TBlock {
    char* Data;
    size_t Size;    // the bytes of its records
    size_t Mapped;  // the mapped length; 0 for a block of operator new[]
  };
  std::vector<TBlock> FBlocks;
  size_t FSize = 0;
  size_t FHandedOut = 0;  // records taken from the blocks (released ones included)
  char* FNext = nullptr;  // the first never-used record of the last block
  char* FEnd = nullptr;
  char* FFree = nullptr;  // released records, each holding the address of the next
};

/// The record store.
///
/// Record buffer layout (stored records and the framework's buffers alike, RecordBufferSize
/// bytes, copied whole byte for byte):
/// @verbatim
///   for each data field k = 1..N (N = FetchFieldList.size(), at most 256), in FieldNo
///   order from offset 0, at FieldOffsets[k]:
///     1 byte    null indicator (0: NULL, any other value: a value is present)
///     L bytes   value area, L = GetFieldLength of fetch field k-1 (GetFieldSize)
///   at BookmarkOffset = DataAreaSize, BookmarkAreaSize (8) bytes:
///     4 bytes   record number: index in RecordList + 1, -1 for none (signed 32-bit)
///     1 byte    TBookmarkFlag, at BookmarkOffset + BookmarkFlagOffset (4)
///     3 bytes   reserved
///   at FieldOffsets[0] = DataAreaSize + BookmarkAreaSize, CalcFieldsSize bytes:
///     per calculated or lookup field, at FieldOffsets[0] + its Offset: a null indicator
///     byte and the field's DataSize() bytes
/// @endverbatim
/// The framework's buffers are new char[] blocks: the descendant's AllocRecordBuffer
/// answers NewRecordBlock(), and the framework's own FreeRecordBuffer frees them with delete[].
/// Stored records (those in RecordList) come from the store's arena through NewStoredRecord and go
/// back through _InternalFreeRecord; closing frees them all at once.
///
/// A bookmark is BookmarkSize() = 4 bytes: the signed 32-bit index of a stored record.
///
/// The store's half of the record-buffer protocol (buffers, field data, bookmarks, record
/// numbers, deleting) is here, as the protected helpers of "the record-buffer protocol"
/// below. The framework operations that the descendant (the query) supplies forward to
/// them in one line: AllocRecordBuffer, GetBookmarkData/Flag,
/// SetBookmarkData/Flag, GetRecordSize, InternalDelete, InternalGotoBookmark,
/// InternalSetToRecord, BookmarkValid, CompareBookmarks, GetRecNo, SetRecNo, GetFieldData,
/// SetFieldData. The descendant adds InternalInitFieldDefs, and fills the store in
/// InternalExec.
class TSybDataSet : public TDataSet {
 public:
  /// The layout has room for this many data fields.
  static constexpr int MaxDataFields = 256;
  /// The bookmark area of a record buffer (layout above): its size, and the offset of the
  /// bookmark flag byte inside it.
  static constexpr int32_t BookmarkAreaSize = 8;
  static constexpr int32_t BookmarkFlagOffset = 4;

  explicit TSybDataSet(TComponent* AOwner);
  ~TSybDataSet() override;
  const char* ClassName() const override { return "TSybDataSet"; }

  // ---- state of the store
  /// Column descriptions of the current result; entry i describes FieldNo i + 1. Owned.
  std::vector<TBTFetchField*> FetchFieldList;
  int32_t RecordBufferSize = 0;
  int32_t BookmarkOffset = 0;
  int32_t DataAreaSize = 0;
  /// [0]: start of the calculated-field area; [k]: start of the data field with FieldNo k.
  std::array<int32_t, MaxDataFields + 1> FieldOffsets{};
  /// The cursor: index into RecordList; -1 before the first record, RecordList.size()
  /// after the last.
  int32_t CurrentRecord = 0;
  /// Copy of the active buffer taken when an edit or insert begins; nullptr otherwise.
  char* OldValuesBuffer = nullptr;
  /// The record being judged while the dataset is in dsFilter.
  char* FilterBuffer = nullptr;
  /// The stored records in cursor order. Owned.
  std::vector<char*> RecordList;
  /// The fields named by SortFields.
  std::vector<TField*> SortFieldList;
  bool HasCalcFields = false;
  /// How the two "sorted" flags relate (the one place that says it):
  /// RecordsSorted is the store's own knowledge that RecordList is in the order of the last
  /// completed sort. InternalSort sets it; adding or inserting a record, writing SortFields
  /// on an open store and closing clear it. It decides only whether SetAutoSort sorts again.
  /// The query's FSorted (SetSorted) is the application's word that the rows are ordered on
  /// the leading fields of the last sort, which allows Locate's bisection; a field value
  /// that really changes clears it. Neither flag sets the other: a sort leaves FSorted as it
  /// was, and Locate never asks RecordsSorted.
  bool RecordsSorted = false;
  std::string LastSortFieldNames;
  TBTCompareOptions SortOptions;
  TBTCompareOptions KeyCompareOptions;
  /// A result has been described and its rows are held (the answer of IsCursorOpen).
  bool CursorOpen = false;

  // ---- properties
  const std::string& SortFields() const { return FSortFields; }
  /// The field names to sort on (';'-separated). On a closed store only stored (resolved
  /// at the next open); on an open one resolved at once (an unknown or unsortable name
  /// raises and keeps the old text), then the store is sorted, AutoSort or not.
  void SetSortFieldNames(const std::string& Value);
  bool AutoSort() const { return FAutoSort; }
  /// Switching on sorts an open store unless it is already sorted on the same SortFields
  /// text; while on, a posted record moves to its place (Resort).
  void SetAutoSort(bool Value);
  bool DoBinaryLocate() const { return FDoBinaryLocate; }
  void SetDoBinaryLocate(bool Value) { FDoBinaryLocate = Value; }
  /// Whether the last Locate or Lookup searched by bisection (false when no search ran).
  bool LastLocateWasBinary() const { return FLastLocateBinary; }

  // ---- layout and columns
  /// Raises EDatabaseError when a result of Count columns cannot be held (more than 256).
  void CheckColumnCount(int Count) const;
  /// Computes the layout from FetchFieldList and CalcFieldsSize (after the fields are bound,
  /// before the first row is stored). Refuses more than 256 columns before anything is laid
  /// out, a negative length, a value area shorter than its bound field needs, and a record
  /// that would not fit in 32 bits.
  void CreateBuffer();
  TBTFetchField* GetFetchField(int Index) const;
  /// Frees the fetch fields, last first.
  void ClearFetchFields();
  /// The field's null indicator byte in Buffer (the value area follows); nullptr when
  /// Buffer is nullptr or the field has no place in the layout.
  char* GetFieldPointer(char* Buffer, const TField* Field) const;
  /// The buffer that field access reads and writes in the current state.
  char* GetActiveRecordBuffer();
  /// A zero-filled new char[] block of RecordBufferSize bytes; before CreateBuffer has laid
  /// out the records it raises EDatabaseError.
  char* NewRecordBlock() const;
  /// A record of RecordBufferSize bytes for RecordList, from the arena, its contents
  /// undefined: initialise it (InternalInitRecord) or copy a whole buffer over it. Before
  /// CreateBuffer has laid out the records it raises EDatabaseError.
  char* NewStoredRecord();
  /// Records for a fetch: taken from the arena in order (NewFetchedRecord, as
  /// NewStoredRecord) and entered into RecordList all at once by EndFetchedRecords(Mark),
  /// Mark being what BeginFetchedRecords answered; the list is then sized once for them
  /// and the unused tail of the arena's last block given back (TrimLastBlock).
  size_t BeginFetchedRecords();
  char* NewFetchedRecord() { return FArena.AllocateNew(); }
  void EndFetchedRecords(size_t Mark);

  // ---- stored records
  /// Appends Rec and answers its index; RecordsSorted unchanged (the path of fetched rows).
  int AddRecord(char* Rec);
  /// Appends Rec, answers its index; RecordsSorted := false.
  int _InternalAdd(char* Rec);
  /// Inserts Rec before Index (negative: 0; Count or more: appended); RecordsSorted := false.
  void _InternalInsert(int Index, char* Rec);
  /// Frees the blob holders that Rec references and gives the record (of NewStoredRecord)
  /// back to the arena.
  void _InternalFreeRecord(char* Rec);

  // ---- record numbers in the bookmark area
  int32_t GetRecordNumber(const char* Buffer) const;
  void SetRecordNumber(char* Buffer, int32_t Number) const;

  // ---- own virtual operations
  /// Executes and stores the rows; on return the store holds them and CursorOpen is true.
  /// Does nothing here.
  virtual void InternalExec();
  /// Whether a filter is in force; false here.
  virtual bool IsFiltered();

  // ---- sorting. A field list holds the dataset's TField objects (not owned).
  using TFieldList = std::vector<TField*>;
  /// Fills List with the fields named in FieldNames (';'-separated, blanks around names
  /// ignored). A name that matches no field raises the field-not-found error, a field that
  /// is not a data or calculated field of a sortable type "E_UNSUPPORTED_FIELD_TYPE"; List
  /// then keeps the fields resolved before. HasCalcFields := the list holds a calculated
  /// field. Sortable types: ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat,
  /// ftCurrency, ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftAutoInc, ftFixedChar,
  /// ftWideString, ftLargeint.
  void BuildFieldList(TFieldList& List, const std::string& FieldNames);
  /// Compares two non-NULL value areas of one field type; the sign is the result. Text is
  /// zero-terminated UTF-8 (collators in SybCollation.h); PartialKey cuts Value2 to the
  /// character length of Value1. Integers, dates and times by value; reals and date-times
  /// by value (NaN after every number); booleans false before true; BCD by its decimal
  /// value; bytes as unsigned bytes. Other types compare equal.
  int CompareFieldValues(const char* Value1, const char* Value2, TFieldType FieldType,
                         bool PartialKey, bool CaseInsensitive);
  /// As above, text areas read at most Length bytes (the value area's length).
  int CompareFieldValues(const char* Value1, const char* Value2, TFieldType FieldType,
                         bool PartialKey, bool CaseInsensitive, size_t Length);
  /// Compares two records on Fields, field by field: NULL before any value; btcoDescending
  /// is ignored. nullptr for either record: 0.
  int _InternalCompareRecords(const TFieldList& Fields, char* Rec1, char* Rec2,
                              TBTCompareOptions Options);
  /// The sort's comparison: calculated fields of both records recomputed first when
  /// HasCalcFields; SortOptions; equal records ordered by their record numbers; the result
  /// negated for btcoDescending.
  int _InternalSortCompareRecords(const TFieldList& Fields, char* Rec1, char* Rec2);
  /// The key search's comparison: calculated fields of Rec recomputed when HasCalcFields;
  /// KeyCompareOptions; no tie-break, no reversal.
  int _InternalKeyCompareRecords(const TFieldList& Fields, char* KeyRec, char* Rec);
  /// Sorts positions L..R of RecordList with _InternalSortCompareRecords.
  void _InternalQuickSort(const TFieldList& Fields, int L, int R);
  /// Sorts the whole store on Fields (an inactive or empty store, or no fields: nothing)
  /// and puts the cursor back on the same list position; RecordsSorted := true. A pending
  /// edit is posted (or cancelled when unmodified) first. When the framework's buffers
  /// cannot be allocated again the dataset is closed (dsInactive) and the error passes on.
  void InternalSort(const TFieldList& Fields);
  /// Sorts on SortFields with Options (kept in SortOptions, the text in LastSortFieldNames).
  void Sort(TBTCompareOptions Options);
  void SortDefault() { Sort(SortOptions); }
  /// Sorts on FieldNames with Options; SortFields and SortFieldList stay as they are.
  void SortOn(const std::string& FieldNames, TBTCompareOptions Options);
  /// Moves the record at Index to its place in the order of SortFieldList and SortOptions
  /// (AutoSort after a post); no calculated-field refresh, no tie-break.
  void Resort(int Index);

  // ---- searching and filtering
  /// Whether the record in Buffer passes the filter (judged in dsFilter with FilterBuffer
  /// := Buffer); every record does while IsFiltered answers false.
  bool FilterRecord(char* Buffer);
  /// Bisection over positions First..Last of RecordList, which must be ordered on Fields
  /// as the last sort ordered them; on a match Found := true and CurrentRecord := its
  /// position. Positions outside the store are not read (an empty store: not found).
  void _InternalBinarySearch(const TFieldList& Fields, int First, int Last, char* KeyRec,
                             bool& Found);
  /// The first record in list order that the filter accepts and that matches KeyRec: Found
  /// := true and CurrentRecord := its position. Found is left alone when none matches.
  void _InternalSequentialSearch(const TFieldList& Fields, char* KeyRec, bool& Found);
  /// FindFirst/FindNext/FindPrior/FindLast: one stored record on from the cursor.
  bool FindRecord(bool Restart, bool GoForward) override;

  // ---- key records from variants
  /// Writes Values (one value for one name, else a one-dimensional array from index 0, one
  /// element per name) into the fields named in FieldNames of Buffer. Errors: more than one
  /// dimension "Array has more than one dimension"; a plain value for several names "Only
  /// one field can by filled with non-array variant"; no name "Invalid field count"; those
  /// of BuildFieldList; the variant conversion errors.
  void PopulateRecord(char* Buffer, const std::string& FieldNames, const Variant& Values);
  /// Writes one value into Field's slot of Buffer: Null makes it NULL (value area zeroed),
  /// else the value converted to the field's value-area form.
  void PopulateField(char* Buffer, TField* Field, const Variant& Value);

  // ---- framework operations
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;

 protected:
  int GetRecordCount() override;
  TGetResult GetRecord(char* Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalAddRecord(const char* Buffer, bool Append) override;
  void InternalCancel() override;
  void InternalClose() override;
  void InternalEdit() override;
  void InternalFirst() override;
  void InternalInitRecord(char* Buffer) override;
  void InternalInsert() override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalPost() override;
  bool IsCursorOpen() override { return CursorOpen; }
  /// "Name" or the class name, for messages.
  std::string DisplayName() const;
  /// Resolves SortFields, then sorts when AutoSort is on, then fires AfterOpen. A SortFields
  /// text that does not resolve is emptied and its error passes on (no AfterOpen).
  void DoAfterOpen() override;

  // ---- Locate and Lookup over the store, for the descendant that publishes them.
  /// RowsSorted is the descendant's word that the rows are ordered by the last sort; with
  /// DoBinaryLocate, no filter and key names that begin LastSortFieldNames it allows the
  /// bisection, otherwise the search is sequential.
  /// Raises "Variant array of values has invalid dimension count" for key values of more
  /// than one dimension; the descendant may raise its own class.
  virtual void CheckKeyValues(const Variant& KeyValues);
  /// BeforeScroll, _LocateRecord, and when found the window re-read around the record and
  /// AfterScroll.
  bool _Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options,
               bool RowsSorted);
  /// The search of Locate and Lookup: a found record becomes CurrentRecord; Found is set.
  bool _LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                     bool RowsSorted);
  /// The result fields of the first matching record (one value or an array), or Null; the
  /// position is the same before and after.
  Variant _Lookup(const std::string& KeyFields, const Variant& KeyValues,
                  const std::string& ResultFields, bool RowsSorted);

  // ---- the record-buffer protocol: the store's half, forwarded to by the descendant
  /// The descendant's IsFiltered: Filtered is set and an OnFilterRecord handler assigned.
  bool _IsFiltered() const { return Filtered() && static_cast<bool>(OnFilterRecord); }
  /// Releases a block of NewRecordBlock (blob holders stay: buffers do not own them) and
  /// sets Buffer to nullptr.
  static void FreeRecordBlock(char*& Buffer);
  /// Copies the field's value area (DataSize() bytes, also for a NULL value) from the
  /// buffer of the current state into Buffer unless it is nullptr; answers whether the
  /// value is not NULL. Closed, or no buffer for the state: false, nothing copied.
  bool _GetFieldData(TField* Field, void* Buffer);
  /// Writes a value (nullptr: NULL, the old bytes kept behind a zero indicator) into the
  /// buffer of the current state, after the read-only check ("Field %s is read only") and
  /// the field's validation; sends deFieldChange outside dsCalcFields, dsFilter and
  /// dsNewValue. Answers whether the value really changed (never in dsSetKey): then the
  /// descendant clears its sorted flag. Closed, or no buffer for the state: nothing, false.
  bool _SetFieldData(TField* Field, const void* Buffer);
  TBookmarkFlag _GetBookmarkFlag(const char* Buffer) const;
  void _SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) const;
  /// The bookmark of Buffer: its record number - 1, or -1 for a buffer of no record.
  void _GetBookmarkData(const char* Buffer, char* Data) const;
  /// Stores the bookmark at Data + 1 as Buffer's record number (-1 for an index that is no
  /// record's).
  void _SetBookmarkData(char* Buffer, const char* Data) const;
  /// A bookmark of 4 bytes whose index is a stored record's.
  bool _BookmarkValid(const TBookmark& ABookmark) const;
  /// -1, 0 or 1 by the two indexes; 0 when either is not a 4-byte bookmark.
  int _CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const;
  /// CurrentRecord := the bookmark's index, or -1 for an invalid bookmark.
  void _InternalGotoBookmark(const TBookmark& ABookmark);
  /// CurrentRecord := Buffer's record number - 1, or -1 when it is negative.
  void _InternalSetToRecord(const char* Buffer);
  /// The record number of the active buffer (from 1); -1 without one.
  int _GetRecNo();
  /// Value in 1..count makes record Value - 1 current; any other value keeps the current
  /// record. Either way the window is re-read (rmExact).
  void _SetRecNo(int Value);
  /// Frees the record at CurrentRecord and removes it; later records move up one place.
  void _InternalDelete();

 private:
  friend class TBTFetchField;
  friend class TBTBlobStream;

  void TakeOldValues();
  void FreeOldValues();
  // Holders created by blob streams during the current edit are referenced only by the
  // active buffer until a post stores them; a cancel frees them.
  void FreeEditBlobs(const char* KeptBy);
  void DetachBlobStreams();
  TBTBlob* BlobAt(const char* Rec, int32_t Offset) const;

  // The dataset's own collators, cloned on first use.
  TBTCollators& Collators();
  // The sort of InternalSort: on precomputed keys when every field allows it, else the
  // quicksort on the record comparison.
  void SortRecords(const TFieldList& Fields);
  bool SortByKeys(const TFieldList& Fields);
  // Puts the cursor back on list position Bookmark after a sort.
  void RestorePosition(const TBookmark& Position);
  // Sequential search on one fixed-width integer field, exact match, no filter.
  bool FastSequentialSearch(const TFieldList& Fields, char* KeyRec, bool& Found);

  std::unique_ptr<TBTCollators> FCollators;
  bool FLastLocateBinary = false;
  std::string FSortFields;
  bool FAutoSort = false;
  bool FDoBinaryLocate = false;
  // Data fields laid out by the last CreateBuffer, and the value-area offsets of those
  // that hold blob references.
  int FLaidOutFields = 0;
  bool FLaidOut = false;
  std::vector<int32_t> FBlobOffsets;
  // The stored records (NewStoredRecord).
  TRecordArena FArena;
  std::vector<TBTBlob*> FEditBlobs;
  std::vector<TBTBlobStream*> FBlobStreams;
};

}  // namespace ostrel
