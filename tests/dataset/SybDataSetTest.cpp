// The record store's own rules: value-area sizes, the record layout and its limit, the
// record reader at the ends, stored-record insertion, the active buffer by state, field
// binding, calculated fields, and the ownership of blob holders (the sanitizer build checks
// that every holder is freed exactly once).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>

#include "DataSetContract.h"
#include "MemoryStore.h"
#include "dataset/SybDataSetConsts.h"
#include "db/DBConsts.h"
#include "support/ErrorOf.h"

namespace ostrel::test {
namespace {

// The middle row's NOTE is NULL, so one table gives the tests records with a blob holder and one
// without. Tests that need the NULL row open the store and call Next once.
TestTable Notes() {
  return TestTable{{{"ID", ftInteger}, {"NOTE", ftBlob}}, {{1, "a"}, {2, Null()}, {3, "ccc"}}};
}

// ---- sizes and layout

TEST(SybDataSetLayout, ValueAreaSizeByType) {
  // Blob types, and ftVarBytes with them, occupy one pointer in the record, so their expected size
  // follows the pointer width of the build instead of being a fixed number.
  const int32_t Ref = static_cast<int32_t>(sizeof(TBTBlob*));
  const std::vector<std::pair<TFieldType, int32_t>> Sizes = {
      {ftUnknown, 0},
      {ftString, 11},
      {ftSmallint, 2},
      {ftInteger, 4},
      {ftWord, 2},
      {ftBoolean, 2},
      {ftFloat, 8},
      {ftCurrency, 8},
      {ftBCD, 34},
      {ftDate, 8},
      {ftTime, 8},
      {ftDateTime, 8},
      {ftBytes, 11},
      {ftVarBytes, Ref},
      {ftAutoInc, 4},
      {ftBlob, Ref},
      {ftMemo, Ref},
      {ftGraphic, Ref},
      {ftFmtMemo, Ref},
      {ftParadoxOle, Ref},
      {ftDBaseOle, Ref},
      {ftTypedBinary, Ref},
      {ftCursor, 0},
      {ftFixedChar, 11},
      {ftWideString, 11},
      {ftLargeint, 8},
      {ftADT, 0},
      {ftFMTBcd, 0},
      {static_cast<TFieldType>(99), 0},
  };
  // Each type is asked for with a declared size of 10. The string types and ftBytes give 10 + 1 =
  // 11; the other types ignore the 10. A type with no value area, or a number outside the enum
  // such as 99, gives 0.
  for (const auto& [Type, Size] : Sizes)
    EXPECT_EQ(GetFieldSize(Type, 10), Size) << FieldTypeName(Type);
  // A negative size is not added as it stands: the result is 1, not -3 + 1 = -2.
  EXPECT_EQ(GetFieldSize(ftString, -3), 1);
  // The extra byte must not overflow: INT32_MAX + 1 would wrap to a negative size, so the result
  // stays at INT32_MAX.
  EXPECT_EQ(GetFieldSize(ftString, INT32_MAX), INT32_MAX);
}

TEST(SybDataSetLayout, FieldClassesReadWhatTheStoreHolds) {
  // A field copies DataSize() bytes; the store lays out GetFieldSize bytes.
  for (int32_t T = ftUnknown; T <= ftLastFieldType; ++T) {
    // The loop counts in int32_t because an enum value cannot be incremented. Type numbers without
    // a default field class are skipped below.
    const auto Type = static_cast<TFieldType>(T);
    TFieldClass Class = DefaultFieldClass(Type);
    if (Class == nullptr) continue;
    // The field is created without an owner, so the unique_ptr is what frees it.
    std::unique_ptr<TField> Field(Class(nullptr));
    Field->SetFieldType(Type);
    // These types take their length from the field's size, so it must be set before DataSize is
    // compared. The other types keep the size they got from their class and type.
    if (Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftBytes)
      Field->SetSize(10);
    // If DataSize were larger than the area laid out, copying a value would run into the next
    // column's bytes.
    EXPECT_EQ(Field->DataSize(), GetFieldSize(Type, Field->Size())) << FieldTypeName(Type);
  }
}

// The offsets add up from value sizes plus one byte per column. ID starts at 0 and takes 4 + 1 =
// 5; NAME starts at 5 and takes 11 + 1 = 12, so the data ends at 17. The bookmark area takes the
// next 8 bytes, and calculated fields begin at 25.
TEST(SybDataSetLayout, IntegerAndStringOfTen) {
  TMemoryStore Store;
  Store.Table = People();
  Store.Open();
  EXPECT_EQ(Store.FieldOffsets[1], 0);
  EXPECT_EQ(Store.FieldOffsets[2], 5);
  EXPECT_EQ(Store.DataAreaSize, 17);
  EXPECT_EQ(Store.BookmarkOffset, 17);
  // Columns are numbered from 1, which leaves entry 0 free to hold the start of the calculated
  // area, 17 + 8 = 25.
  EXPECT_EQ(Store.FieldOffsets[0], 25);
  EXPECT_EQ(Store.RecordBufferSize, 25 + Store.CalcFieldsSize());
  EXPECT_EQ(Store.CalcFieldsSize(), 0);
  // The bookmark value handed out is 4 bytes long, although the area reserved in the record is 8
  // bytes (25 - 17).
  EXPECT_EQ(Store.BookmarkSize(), 4);
  EXPECT_EQ(Store.RecordSize(), 17);
}

TEST(SybDataSetLayout, CalculatedFieldsFollowTheBookmarkArea) {
  TMemoryStore Store;
  Store.Table = People();
  // Once a dataset has fields of its own, Open creates no others, so ID and NAME are added by hand
  // next to the calculated field. All of this has to happen before Open, which binds the fields
  // and computes the layout.
  auto* Id = new TIntegerField(nullptr);
  Id->SetFieldName("ID");
  Id->SetDataSet(&Store);
  auto* Name = new TStringField(nullptr);
  Name->SetFieldName("NAME");
  Name->SetSize(10);
  Name->SetDataSet(&Store);
  auto* Calc = new TIntegerField(nullptr);
  Calc->SetFieldName("TIMES10");
  Calc->SetFieldKind(fkCalculated);
  Calc->SetDataSet(&Store);
  Store.OnCalcFields = [&](TDataSet*) {
    // Computed in the calculation buffer.
    EXPECT_EQ(Store.GetActiveRecordBuffer(), Store.CalcBuffer());
    Calc->SetAsInteger(Id->AsInteger() * 10);
  };
  Store.Open();
  // One integer takes 4 + 1 = 5 bytes, and the record buffer grows from 25 to 30.
  EXPECT_EQ(Store.CalcFieldsSize(), 5);
  EXPECT_EQ(Store.RecordBufferSize, 30);
  // A calculated field has no column, so its number is -1 and cannot index FieldOffsets. Its place
  // is the start of the calculated area plus its own Offset: 25 + 0.
  EXPECT_EQ(Calc->FieldNo(), -1);
  EXPECT_EQ(Calc->Offset(), 0);
  char* Buffer = Store.ActiveBuffer();
  EXPECT_EQ(Store.GetFieldPointer(Buffer, Calc), Buffer + 25);
  std::vector<int> Values;
  for (Store.First(); !Store.Eof(); Store.Next()) Values.push_back(Calc->AsInteger());
  EXPECT_EQ(Values, (std::vector<int>{10, 20, 30}));

  // Assigned while calculating: no field-change notification; assigned in an edit: one.
  TRecordingLink Link;
  Link.Attach(&Store);
  Store.First();
  // Take returns the log and empties it. This call drops what attaching and First recorded, so the
  // next one shows the notifications of Edit alone.
  Link.Take();
  Store.Edit();
  EXPECT_EQ(Link.Take(), "CheckBrowseMode;BeforeEdit;EditingChanged;RecordChanged;AfterEdit;");
  Calc->SetAsInteger(7);
  EXPECT_EQ(Link.Take(), "RecordChanged(TIMES10);");
  Store.Cancel();
}

TEST(SybDataSetLayout, RefusesMoreThan256Columns) {
  // Names count from 1, so the column "C256" is also column number 256, the last one that fits.
  auto Wide = [](int Count) {
    TestTable T;
    for (int I = 1; I <= Count; ++I) T.Columns.push_back({"C" + std::to_string(I), ftInteger});
    return T;
  };
  TMemoryStore Store;
  Store.Table = Wide(257);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Open(); }),
            "TMemoryStore: a result of 257 columns cannot be held; the record layout has room for "
            "256 columns");
  // A refused Open must leave nothing half built: no active state, no fields and no fetch list.
  // The same store is opened again below and would otherwise meet leftovers.
  EXPECT_FALSE(Store.Active());
  EXPECT_EQ(Store.FieldCount(), 0);
  EXPECT_TRUE(Store.FetchFieldList.empty());

  // The message begins with the component's name once it has one, and with the class name until
  // then.
  Store.SetName("Wide");
  EXPECT_EQ(
      ErrorOf<EDatabaseError>([&] { Store.Open(); }),
      "Wide: a result of 257 columns cannot be held; the record layout has room for 256 columns");

  // Exactly 256 columns still open. The last column lies behind 255 others of 4 + 1 bytes each, at
  // offset 1275, and reading C256 uses that largest offset.
  Store.Table = Wide(256);
  Store.Table.Rows.push_back(std::vector<Variant>(256, Variant(int32_t{7})));
  Store.Open();
  EXPECT_EQ(Store.FieldOffsets[256], 255 * 5);
  EXPECT_EQ(Store.FieldByName("C256")->AsInteger(), 7);
}

TEST(SybDataSetLayout, NoRecordBeforeTheLayout) {
  // A descendant that stores a row before laying out the records gets an error, not a
  // block too small for its bookmark area.
  class TCarelessStore : public TMemoryStore {
   protected:
    // This override declares a column and opens the cursor but skips the layout step, so AppendRow
    // asks for a record whose size is not known yet.
    void InternalExec() override {
      new TTestFetchField(this, {"ID", ftInteger});
      CursorOpen = true;
      AppendRow();
    }
  };
  TCarelessStore Store;
  EXPECT_EQ(
      ErrorOf<EDatabaseError>([&] { Store.Open(); }),
      "TMemoryStore: a record buffer was asked for before the record layout exists (CreateBuffer)");
  EXPECT_FALSE(Store.Active());
  // The error must come before anything is added to the list; an entry without a valid record
  // would be touched again when the store is closed.
  EXPECT_TRUE(Store.RecordList.empty());
}

// ---- the record reader

TEST(SybDataSetCursor, GetRecordAtTheEnds) {
  TMemoryStore Empty;
  Empty.Table = People();
  Empty.Table.Rows.clear();
  Empty.Open();
  // NewRecordBlock hands the block to the caller, who frees it as an array. It is separate from
  // the store's active buffer, so reading into it does not disturb the current record.
  std::unique_ptr<char[]> Buffer(Empty.NewRecordBlock());
  // An open store without records has no active record buffer, so callers must expect a null
  // pointer here.
  EXPECT_EQ(Empty.GetActiveRecordBuffer(), nullptr);
  // In an empty store no index is valid. An index below 0 counts as the beginning, and 0 or more
  // counts as the end, because the record count is 0.
  Empty.CurrentRecord = -1;
  EXPECT_EQ(Empty.GetRecord(Buffer.get(), gmCurrent, false), grBOF);
  Empty.CurrentRecord = 0;
  EXPECT_EQ(Empty.GetRecord(Buffer.get(), gmCurrent, false), grEOF);
  Empty.CurrentRecord = 5;
  EXPECT_EQ(Empty.GetRecord(Buffer.get(), gmCurrent, false), grEOF);

  TMemoryStore Store;
  Store.Table = People();
  Store.Open();
  std::unique_ptr<char[]> Rec(Store.NewRecordBlock());
  // Index 2 is the last of three records. A move that fails at either end must leave CurrentRecord
  // where it was; otherwise a following gmCurrent would read outside the list.
  Store.CurrentRecord = 2;
  EXPECT_EQ(Store.GetRecord(Rec.get(), gmNext, false), grEOF);
  EXPECT_EQ(Store.CurrentRecord, 2);
  Store.CurrentRecord = 0;
  EXPECT_EQ(Store.GetRecord(Rec.get(), gmPrior, false), grBOF);
  EXPECT_EQ(Store.CurrentRecord, 0);
  // From index 0, gmNext first moves to 1 and then fills the buffer, which is why the number read
  // back below is 1 + 1 = 2.
  EXPECT_EQ(Store.GetRecord(Rec.get(), gmNext, false), grOK);
  EXPECT_EQ(Store.CurrentRecord, 1);
  // Browsing, the buffer carries index + 1; in another state it holds no stored record.
  EXPECT_EQ(Store.GetRecordNumber(Rec.get()), 2);
  // SetTempState returns the state it replaces, and that value must be given back to RestoreState.
  // The read still succeeds in dsEdit, but the buffer is marked with -1.
  const TDataSetState Saved = Store.SetTempState(dsEdit);
  EXPECT_EQ(Store.GetRecord(Rec.get(), gmCurrent, false), grOK);
  Store.RestoreState(Saved);
  EXPECT_EQ(Store.GetRecordNumber(Rec.get()), -1);
}

TEST(SybDataSetCursor, InternalInsertClampsTheIndex) {
  // On a store of three records.
  struct Case {
    int Index;
    size_t Position;
  };
  // An index below 0 goes to the front, and one past the end is appended: -5 lands at 0 and 99 at
  // 3. Index 3 equals the record count and is a valid append, and 1 is used unchanged.
  for (const Case C : {Case{-5, 0}, Case{3, 3}, Case{99, 3}, Case{1, 1}}) {
    TMemoryStore Store;
    Store.Table = People();
    Store.Open();
    char* Rec = Store.NewStoredRecord();
    // The flag is set by hand so that the insertion has something to clear. A record put in at a
    // given index may break the sort order, so the list can no longer count as sorted.
    Store.RecordsSorted = true;
    Store._InternalInsert(C.Index, Rec);
    ASSERT_EQ(Store.RecordList.size(), 4u);
    EXPECT_EQ(Store.RecordList[C.Position], Rec) << "index " << C.Index;
    EXPECT_FALSE(Store.RecordsSorted);
  }
}

TEST(SybDataSetCursor, ActiveRecordBufferByState) {
  TMemoryStore Store;
  Store.Table = People();
  Store.Open();
  char* Active = Store.ActiveBuffer();
  EXPECT_EQ(Store.GetActiveRecordBuffer(), Active);
  // Asks for the buffer under a temporary state and restores the old state before returning, so
  // each check starts from the same store.
  auto In = [&](TDataSetState S) {
    const TDataSetState Saved = Store.SetTempState(S);
    char* Result = Store.GetActiveRecordBuffer();
    Store.RestoreState(Saved);
    return Result;
  };
  EXPECT_EQ(In(dsOldValue), Active);  // no edit: the active buffer
  EXPECT_EQ(In(dsNewValue), Active);
  EXPECT_EQ(In(dsCurValue), Active);
  // Only the address matters: in dsFilter the store must return the buffer it was given, not the
  // active one. The array is local and has to outlive these calls.
  char Judged[32] = {};
  Store.FilterBuffer = Judged;
  EXPECT_EQ(In(dsFilter), Judged);
  for (TDataSetState S : {dsInactive, dsSetKey, dsBlockRead, dsInternalCalc})
    EXPECT_EQ(In(S), nullptr);
  // Edit saves a copy of the record's values. From then on dsOldValue reads that copy instead of
  // the active buffer, until Cancel drops it.
  Store.Edit();
  ASSERT_NE(Store.OldValuesBuffer, nullptr);
  EXPECT_EQ(In(dsOldValue), Store.OldValuesBuffer);
  Store.Cancel();
  EXPECT_EQ(Store.OldValuesBuffer, nullptr);
}

// ---- fields and the edit cycle

TEST(SybDataSetEditing, PersistentFieldsMustMatchTheirColumns) {
  struct Case {
    const char* What;
    std::function<TField*()> Make;
    std::string Message;
  };
  // In both messages "expecting" is what the persistent field declares and "actual" is what the
  // column has. A string field on the integer column ID therefore expects ftString, and a field of
  // size 5 on NAME expects 5 against 10.
  const std::vector<Case> Cases = {
      {"type", [] { return static_cast<TField*>(new TStringField(nullptr)); },
       "Type mismatch for field 'ID', expecting: ftString actual: ftInteger"},
      {"size",
       [] {
         auto* F = new TStringField(nullptr);
         F->SetSize(5);
         return static_cast<TField*>(F);
       },
       "Size mismatch for field 'NAME', expecting: 5 actual: 10"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMemoryStore Store;
    Store.Table = People();
    TField* F = C.Make();
    // The field must carry the name of the column it disagrees with, since fields are matched to
    // columns by name.
    F->SetFieldName(std::string(C.What) == "type" ? "ID" : "NAME");
    F->SetDataSet(&Store);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Open(); }), C.Message);
    EXPECT_FALSE(Store.Active());
    EXPECT_EQ(Store.FieldCount(), 1);  // persistent fields stay
  }
}

TEST(SybDataSetEditing, ClearFieldsKeepsTheRecordsPlace) {
  TMemoryStore Store;
  Store.Table = People();
  Store.Open();
  // The middle record is edited so that a record moved in either direction would show in the order
  // of names. Its cleared NAME reads as an empty string between "alice" and "carol".
  Store.Next();
  Store.Edit();
  Store.ClearFields();
  EXPECT_TRUE(Store.FieldByName("ID")->IsNull());
  Store.Post();
  std::vector<std::string> Names;
  for (Store.First(); !Store.Eof(); Store.Next())
    Names.push_back(Store.FieldByName("NAME")->AsString());
  EXPECT_EQ(Names, (std::vector<std::string>{"alice", "", "carol"}));
}

TEST(SybDataSetEditing, FailingNewRecordHandlerReturnsToBrowsing) {
  TMemoryStore Store;
  Store.Table = People();
  Store.Open();
  Store.Next();
  // The handler throws while Insert is still preparing the new record. Insert must undo that work
  // before the error reaches the caller: back to browsing, on the record with ID 2, with no saved
  // values left over.
  Store.OnNewRecord = [](TDataSet*) { throw EDatabaseError("no new records today"); };
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Insert(); }), "no new records today");
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_EQ(Store.OldValuesBuffer, nullptr);
  EXPECT_EQ(Store.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(Store.RecordCount(), 3);
}

TEST(SybDataSetEditing, DeletingTheEditedRecordDropsTheEdit) {
  TMemoryStore Store;
  Store.Table = People();
  Store.Open();
  Store.Edit();
  Store.FieldByName("NAME")->SetAsString("zed");
  // Delete is called without Post or Cancel. It discards the pending change to NAME, removes the
  // record itself, and leaves the cursor on the one that followed.
  Store.Delete();
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_EQ(Store.OldValuesBuffer, nullptr);
  EXPECT_EQ(Store.FieldByName("ID")->AsInteger(), 2);
}

TEST(SybDataSetEditing, ReadOnlyStoreRefusesChanges) {
  TMemoryStore Store;
  Store.Table = People();
  Store.ReadOnly = true;
  Store.Open();
  // Each call must fail with the same message before it changes anything, so the four can run one
  // after another on one store.
  for (auto Call :
       std::vector<std::function<void()>>{[&] { Store.Edit(); }, [&] { Store.Insert(); },
                                          [&] { Store.Append(); }, [&] { Store.Delete(); }})
    EXPECT_EQ(ErrorOf<EDatabaseError>(Call), dbconsts::SDataSetReadOnly);
  EXPECT_EQ(Store.RecordCount(), 3);
}

TEST(SybDataSetEditing, CountingWithAFilterLeavesCursorAndState) {
  // A store that declares a filter: counting walks the records in a temporary state.
  class TFilteredStore : public TMemoryStore {
   protected:
    // Declaring a filter is enough to make RecordCount walk the records instead of taking the
    // list's size. No record is rejected here, so the count is still 3.
    bool IsFiltered() override { return true; }
  };
  TFilteredStore Store;
  Store.Table = People();
  Store.Open();
  // The cursor is moved off the first record so that a walk that failed to restore its position
  // would be noticed.
  Store.Next();
  const int32_t Cursor = Store.CurrentRecord;
  EXPECT_EQ(Store.RecordCount(), 3);
  EXPECT_EQ(Store.CurrentRecord, Cursor);
  EXPECT_EQ(Store.State(), dsBrowse);
  EXPECT_FALSE(Store.ControlsDisabled());
}

TEST(SybDataSetEditing, LookupFieldsShowTheOtherDataSetsValue) {
  // Held by a pointer so that it can be destroyed while Store is still open. It has no row with ID
  // 2, which gives one key without a match.
  auto Cities = std::make_unique<TMemoryStore>();
  Cities->Table =
      TestTable{{{"ID", ftInteger}, {"NAME", ftString, 10}}, {{1, "Oslo"}, {3, "Rome"}}};
  Cities->Open();
  TMemoryStore Store;
  Store.Table = People();
  for (const char* Name : {"ID", "NAME"}) {
    TField* F = std::string(Name) == "ID" ? static_cast<TField*>(new TIntegerField(nullptr))
                                          : new TStringField(nullptr);
    F->SetFieldName(Name);
    if (auto* S = dynamic_cast<TStringField*>(F)) S->SetSize(10);
    F->SetDataSet(&Store);
  }
  auto* City = new TStringField(nullptr);
  City->SetFieldName("CITY");
  City->SetSize(10);
  City->SetFieldKind(fkLookup);
  City->SetDataSet(&Store);
  // The lookup field is checked when the store opens. After the refusal the same store and fields
  // are used again, with the missing settings filled in.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Store.Open(); }),
            "Lookup information for field 'CITY' is incomplete");
  City->SetLookupDataSet(Cities.get());
  City->SetKeyFields("ID");
  City->SetLookupKeyFields("ID");
  City->SetLookupResultField("NAME");
  Store.Open();
  std::vector<std::string> Shown;
  for (Store.First(); !Store.Eof(); Store.Next())
    Shown.push_back(City->IsNull() ? "NULL" : City->AsString());
  EXPECT_EQ(Shown, (std::vector<std::string>{"Oslo", "NULL", "Rome"}));
  // The lookup dataset goes away: the field forgets it and shows nothing.
  Cities.reset();
  // The field holds a plain pointer to the other dataset, so it must be cleared when that dataset
  // is destroyed. First then reads the records again, and the lookup has nothing to ask.
  EXPECT_EQ(City->LookupDataSet(), nullptr);
  Store.First();
  EXPECT_TRUE(City->IsNull());
}

// ---- blob holders

TEST(SybDataSetBlobs, ClosingAndDeletingFreeEveryHolderOnce) {
  TMemoryStore Store;
  Store.Table = Notes();
  Store.Open();
  Store.Close();
  Store.Open();  // filled again: new holders
  // Deleting the first record frees the holder of "a" alone. The two remaining records keep theirs
  // until the store is closed.
  Store.Delete();
  EXPECT_EQ(Store.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(Store.RecordList.size(), 2u);
  // The destructor closes the store with the remaining holders.
}

TEST(SybDataSetBlobs, FieldsWithoutTheBlobColumnStillFreeItsHolders) {
  TMemoryStore Store;
  Store.Table = Notes();
  // The only field is ID, but the records still carry the NOTE column with its holders. Freeing
  // them therefore has to follow the columns, not the field list.
  auto* Id = new TIntegerField(nullptr);
  Id->SetFieldName("ID");
  Id->SetDataSet(&Store);
  Store.Open();
  EXPECT_EQ(Store.FieldCount(), 1);
  Store.Close();
}

TEST(SybDataSetBlobs, HoldersOfAnUnfinishedEdit) {
  struct Case {
    const char* What;
    std::function<void(TMemoryStore&)> Run;
    // Each case starts on the second record, whose NOTE is NULL, so a holder present afterwards
    // was created by the case itself.
    Variant Second;  // NOTE of the second record afterwards (Null: NULL)
  };
  const std::vector<Case> Cases = {
      {"written into a NULL value, cancelled",
       [](TMemoryStore& S) {
         S.Edit();
         S.FieldByName("NOTE")->SetAsString("x");
         S.Cancel();
       },
       Null()},
      {"written into a NULL value, posted",
       [](TMemoryStore& S) {
         S.Edit();
         S.FieldByName("NOTE")->SetAsString("x");
         S.Post();
       },
       Variant("x")},
      {"written into a NULL value, closed during the edit",
       [](TMemoryStore& S) {
         S.Edit();
         S.FieldByName("NOTE")->SetAsString("x");
         // Closing has to drop the unfinished edit along with the holder made for "x". Open then
         // fills the store from the table again and starts on the first record, so Next is needed
         // to return to the second.
         S.Close();
         S.Open();
         S.Next();
       },
       Null()},
      {"written twice in one edit",
       [](TMemoryStore& S) {
         S.Edit();
         S.FieldByName("NOTE")->SetAsString("x");
         // The second write replaces a value that was itself made in this edit. One holder may
         // remain after Post, the one with "yy".
         S.FieldByName("NOTE")->SetAsString("yy");
         S.Post();
       },
       Variant("yy")},
      {"inserted with a value, cancelled",
       [](TMemoryStore& S) {
         S.Insert();
         S.FieldByName("NOTE")->SetAsString("x");
         S.Cancel();
       },
       Null()},
      {"cleared after a write, posted",
       [](TMemoryStore& S) {
         S.Edit();
         S.FieldByName("NOTE")->SetAsString("x");
         // After the clear, neither the saved values nor the edited record refer to the holder of
         // "x", yet it still has to be freed.
         S.ClearFields();
         S.Post();
       },
       Null()},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMemoryStore Store;
    Store.Table = Notes();
    Store.Open();
    Store.Next();
    C.Run(Store);
    // The cases leave the cursor in different places, so the second record is reached again from
    // the start, which also reads it back from the stored records.
    Store.First();
    Store.Next();
    EXPECT_TRUE(Store.FieldByName("NOTE")->Value() == C.Second)
        << Store.FieldByName("NOTE")->AsString();
    EXPECT_EQ(Store.OldValuesBuffer, nullptr);
  }
}

TEST(SybDataSetBlobs, ClearedStoredValueIsFreedAtPost) {
  TMemoryStore Store;
  Store.Table = Notes();
  Store.Open();
  // This edits the first record, whose NOTE is "a". Its holder has to survive ClearFields, because
  // a Cancel would need the old value back; Post is the first point where it can go.
  Store.Edit();
  Store.ClearFields();  // the record's holder is no longer referenced by the edit
  Store.Post();
  EXPECT_TRUE(Store.FieldByName("NOTE")->IsNull());
}

TEST(SybDataSetBlobs, StreamThatOutlivesItsRecordStoresNothing) {
  TMemoryStore Store;
  Store.Table = Notes();
  Store.Open();
  Store.Edit();
  auto AfterPost = Store.CreateBlobStream(Store.FieldByName("NOTE"), bmWrite);
  // Written bytes stay in the stream until it is destroyed. Here Post runs while the stream is
  // still alive, so the record keeps "a".
  AfterPost->WriteBuffer("late", 4);
  Store.Post();
  EXPECT_EQ(Store.FieldByName("NOTE")->AsString(), "a");
  Store.Edit();
  auto AfterClose = Store.CreateBlobStream(Store.FieldByName("NOTE"), bmWrite);
  AfterClose->WriteBuffer("later", 5);
  Store.Close();
  // Destroying a stream is the moment it would store its bytes. The first stream's edit has ended
  // and the second one's record was freed by Close, so neither may write through what it
  // remembers.
  AfterPost.reset();
  AfterClose.reset();
  Store.Open();
  EXPECT_EQ(Store.FieldByName("NOTE")->AsString(), "a");
}

TEST(SybDataSetBlobs, ReadWriteStreamStoresItsWrites) {
  TMemoryStore Store;
  Store.Table = Notes();
  Store.Open();
  Store.Edit();
  {
    // In bmReadWrite the stream starts with the stored value, so its size is 1 for "a". Seeking to
    // the end makes the write append, giving "abc"; the block ends before Post so that the stream
    // stores its bytes while the edit is still open.
    auto Stream = Store.CreateBlobStream(Store.FieldByName("NOTE"), bmReadWrite);
    EXPECT_EQ(Stream->Size(), 1);
    Stream->Seek(0, soEnd);
    Stream->WriteBuffer("bc", 2);
  }
  Store.Post();
  EXPECT_EQ(Store.FieldByName("NOTE")->AsString(), "abc");
  // A read stream stores nothing, and a read of a NULL value creates no holder.
  Store.Next();
  Store.Edit();
  {
    auto Stream = Store.CreateBlobStream(Store.FieldByName("NOTE"), bmRead);
    Stream->WriteBuffer("zz", 2);
  }
  Store.Post();
  EXPECT_TRUE(Store.FieldByName("NOTE")->IsNull());
}

TEST(SybDataSetBlobs, BlobStreamsNeedABlobFieldOfTheStore) {
  TMemoryStore Store;
  Store.Table = Notes();
  Store.Open();
  // ID is not a blob field and the null pointer is no field at all. Both are refused by an
  // exception, not by a null stream.
  EXPECT_THROW(Store.CreateBlobStream(Store.FieldByName("ID"), bmRead), EInvalidCast);
  EXPECT_THROW(Store.CreateBlobStream(nullptr, bmRead), EInvalidCast);
}

// ---- the arena of stored records

// Records of several sizes, past the first blocks (and one record per block for a record
// larger than a block): every record is its own, a released one is handed out again before
// the blocks grow, and the arena works again after Clear.
TEST(SybRecordArena, RecordsAreDistinctAndReleasedOnesReused) {
  for (const size_t Size : {size_t{1}, size_t{81}, size_t{3} << 20}) {
    SCOPED_TRACE(Size);
    TRecordArena Arena;
    Arena.SetRecordSize(Size);
    // Large records are limited to three, since each takes 3 MiB; 5000 small ones are enough to go
    // beyond a single block.
    const size_t Count = Size > 4096 ? 3 : 5000;
    // The arena may round the requested size up. The whole rounded size belongs to the record, so
    // the test fills and checks up to Kept - 1.
    const size_t Kept = Arena.RecordSize();
    ASSERT_GE(Kept, Size);
    std::vector<char*> Recs;
    for (size_t I = 0; I < Count; ++I) {
      Recs.push_back(Arena.Allocate());
      // The remainder of 251 fits in one byte and differs between neighbours: records 250, 251 and
      // 252 get 250, 0 and 1.
      std::memset(Recs.back(), static_cast<int>(I % 251), Kept);
    }
    // Filled one after another: a record that overlapped a later one would have lost its bytes.
    for (size_t I = 0; I < Count; ++I) {
      ASSERT_EQ(static_cast<unsigned char>(Recs[I][0]), I % 251) << I;
      ASSERT_EQ(static_cast<unsigned char>(Recs[I][Kept - 1]), I % 251) << I;
    }
    // Released records come back last in, first out. Record 1 is released before record 0, so
    // Allocate returns record 0 first.
    Arena.Release(Recs[1]);
    Arena.Release(Recs[0]);
    EXPECT_EQ(Arena.Allocate(), Recs[0]);
    EXPECT_EQ(Arena.Allocate(), Recs[1]);
    // Clear ends the life of every record, so the pointers in Recs must not be used after it. The
    // size is changed only now, when no record of the old size is in use.
    Arena.Clear();
    Arena.SetRecordSize(Size + 8);
    char* Again = Arena.Allocate();
    std::memset(Again, 1, Arena.RecordSize());
  }
}

// The records taken one after another with AllocateNew are listed in that order from any
// number on, across blocks, also when released records were taken again in between (those
// are not new, and AllocateNew never takes them).
TEST(SybRecordArena, RecordsTakenInOrderAreListedFromAMark) {
  TRecordArena Arena;
  Arena.SetRecordSize(81);
  std::vector<char*> Taken;
  for (int I = 0; I < 3000; ++I) Taken.push_back(Arena.AllocateNew());
  EXPECT_EQ(Arena.HandedOut(), 3000u);
  Arena.Release(Taken[5]);
  EXPECT_EQ(Arena.Allocate(), Taken[5]);
  Arena.Release(Taken[7]);
  // HandedOut counts new records only. Taking Taken[5] again and releasing Taken[7] leave it at
  // 3000, so Mark is also the index in Taken of the next new record.
  const size_t Mark = Arena.HandedOut();
  for (int I = 0; I < 40000; ++I) Taken.push_back(Arena.AllocateNew());
  // The starting points include the first record, the mark and the position after the last one,
  // where nothing is appended. Taken[7] is listed from 0 although it is released: the list tells
  // what was handed out, not what is in use.
  for (const size_t First : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, Mark, Mark + 1,
                             Taken.size() - 1, Taken.size()}) {
    SCOPED_TRACE(First);
    std::vector<char*> Listed = {nullptr};  // appended to, not replaced
    Arena.AppendHandedOut(First, Listed);
    // One entry was there before. From Mark, 43000 - 3000 = 40000 records are added, which makes
    // 40001.
    ASSERT_EQ(Listed.size(), 1 + Taken.size() - First);
    EXPECT_EQ(Listed[0], nullptr);
    EXPECT_TRUE(std::equal(Listed.begin() + 1, Listed.end(),
                           Taken.begin() + static_cast<std::ptrdiff_t>(First)));
  }
  // The released record is still the next one Allocate hands out.
  EXPECT_EQ(Arena.Allocate(), Taken[7]);
}

// A deleted record's place holds the next record stored; the other records keep their
// values, and closing frees the blocks with every holder (the sanitizer build checks).
TEST(SybRecordArena, StoreReusesADeletedRecordsPlace) {
  TMemoryStore Store;
  Store.Table = Notes();
  Store.Open();
  Store.First();
  Store.Next();
  // The address is kept only to be compared later. After Delete it must not be read through until
  // a new record is stored there.
  char* Deleted = Store.RecordList[1];
  Store.Delete();
  Store.Append();
  Store.FieldByName("ID")->SetAsInteger(4);
  Store.FieldByName("NOTE")->SetAsString("dddd");
  Store.Post();
  ASSERT_EQ(Store.RecordList.size(), 3u);
  // The new record is last in the list but lies at the old address of the second one, so the order
  // of records says nothing about their order in memory.
  EXPECT_EQ(Store.RecordList[2], Deleted);
  std::vector<std::string> Seen;
  for (Store.First(); !Store.Eof(); Store.Next())
    Seen.push_back(Store.FieldByName("ID")->AsString() + ":" +
                   Store.FieldByName("NOTE")->AsString());
  EXPECT_EQ(Seen, (std::vector<std::string>{"1:a", "3:ccc", "4:dddd"}));
  Store.Close();
  EXPECT_TRUE(Store.RecordList.empty());
}

}  // namespace
}  // namespace ostrel::test
