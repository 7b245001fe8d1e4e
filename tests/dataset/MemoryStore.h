// The test descendant of TSybDataSet: it fills the store from a table of values (or from a
// row callback) as the query fills it from a result; its buffer, bookmark and field-access
// operations forward to the store's own helpers exactly as the query's do, so that the
// contract suite tests the store itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "TestTable.h"
#include "dataset/SybDataSet.h"

namespace ostrel::test {

// A column description from a TestColumn.
class TTestFetchField : public TBTFetchField {
 public:
  TTestFetchField(TSybDataSet* ADataSet, TestColumn AColumn)
      : TBTFetchField(ADataSet), Column(std::move(AColumn)) {}
  TFieldType GetFieldDataType() override { return Column.Type; }
  int32_t GetFieldLength() override { return GetFieldSize(Column.Type, Column.Size); }
  std::string GetName() override { return Column.Name; }

  TestColumn Column;
};

class TMemoryStore : public TSybDataSet {
 public:
  explicit TMemoryStore(TComponent* AOwner = nullptr) : TSybDataSet(AOwner) {}
  ~TMemoryStore() override;
  const char* ClassName() const override { return "TMemoryStore"; }

  // What the next open stores: Table's columns, then its rows, then what Fill adds.
  TestTable Table;
  // Called after Table's rows are stored, to add rows quickly (AppendRow, SetSlot...).
  std::function<void(TMemoryStore& Store)> Fill;
  // As the query's property: a read-only store cannot be modified.
  bool ReadOnly = false;
  // Cleared by SetFieldData when a value really changes, as the query's sorted flag.
  bool FSorted = false;

  // ---- filling (inside Fill)
  // A new stored record (allocated, appended, initialised), to be filled.
  char* AppendRow();
  // Writes Value into column Column (from 0) of Rec; Null makes it NULL.
  void SetSlot(char* Rec, int Column, const Variant& Value);
  void SetSlotInteger(char* Rec, int Column, int32_t Value);
  void SetSlotText(char* Rec, int Column, std::string_view Value);

  // ---- the query's public operations
  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  bool BookmarkValid(const TBookmark& ABookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  void SetRecNo(int Value) override;
  void SetSorted(bool Value) { FSorted = Value; }
  bool IsFiltered() override { return _IsFiltered(); }
  bool Locate(const std::string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override {
    return _Locate(KeyFields, KeyValues, Options, FSorted);
  }
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override {
    return _Lookup(KeyFields, KeyValues, ResultFields, FSorted);
  }
  // Makes the allocation after Count more record buffers fail (-1: none fails).
  int FailAllocationAfter = -1;

  // ---- access for tests
  using TDataSet::ActiveBuffer;
  using TDataSet::SetState;
  using TSybDataSet::GetRecord;
  using TSybDataSet::GetRecordCount;
  using TSybDataSet::InternalFirst;
  using TSybDataSet::InternalLast;
  using TSybDataSet::SetBufListSize;

 protected:
  // The query's operations over the store.
  char* AllocRecordBuffer() override;
  void FreeRecordBuffer(char*& Buffer) override;
  TBookmarkFlag GetBookmarkFlag(char* Buffer) override;
  void SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) override;
  void GetBookmarkData(char* Buffer, char* Data) override;
  void SetBookmarkData(char* Buffer, const char* Data) override;
  int GetRecordSize() override { return DataAreaSize; }
  void InternalDelete() override;
  void InternalGotoBookmark(const TBookmark& ABookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalSetToRecord(char* Buffer) override;
  int GetRecNo() override;
  bool GetCanModify() override { return !ReadOnly; }
  void InternalExec() override;
};

// The filler of the contract suite over TMemoryStore.
class MemoryStoreFiller : public DataSetFiller {
 public:
  std::string Name() const override { return "MemoryStore"; }
  std::unique_ptr<TDataSet> Create(const TestTable& Table) override;
};

}  // namespace ostrel::test
