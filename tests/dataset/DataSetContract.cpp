// The dataset contract suite: cursor movement and its ends, the edit cycle with its event
// sequences, bookmarks and record numbers, field values of the common types, and blob
// values, over every filler that instantiates DataSetContract.
#include "DataSetContract.h"

#include <functional>

#include "dataset/SybDataSetConsts.h"
#include "db/DBConsts.h"
#include "support/ErrorOf.h"

namespace ostrel::test {

// ---- TRecordingLink

namespace {

// The dataset events the recording link writes into its log, with their names.
const std::pair<TDataSetNotifyEvent TDataSet::*, const char*> RecordedEvents[] = {
    {&TDataSet::BeforeOpen, "BeforeOpen;"},     {&TDataSet::AfterOpen, "AfterOpen;"},
    {&TDataSet::BeforeClose, "BeforeClose;"},   {&TDataSet::AfterClose, "AfterClose;"},
    {&TDataSet::BeforeInsert, "BeforeInsert;"}, {&TDataSet::AfterInsert, "AfterInsert;"},
    {&TDataSet::BeforeEdit, "BeforeEdit;"},     {&TDataSet::AfterEdit, "AfterEdit;"},
    {&TDataSet::BeforePost, "BeforePost;"},     {&TDataSet::AfterPost, "AfterPost;"},
    {&TDataSet::BeforeCancel, "BeforeCancel;"}, {&TDataSet::AfterCancel, "AfterCancel;"},
    {&TDataSet::BeforeDelete, "BeforeDelete;"}, {&TDataSet::AfterDelete, "AfterDelete;"},
    {&TDataSet::BeforeScroll, "BeforeScroll;"}, {&TDataSet::AfterScroll, "AfterScroll;"},
    {&TDataSet::OnNewRecord, "NewRecord;"},
};

}  // namespace

// The handlers set by Attach capture this link, so a dataset that outlives the link must lose them
// here. Otherwise its next event, for instance while it closes, would append to the Log of a
// destroyed object.
TRecordingLink::~TRecordingLink() {
  // FSource is null when Attach was not called, and its DataSet() is null once the source has no
  // dataset; in both cases there is nothing to unhook.
  if (FSource == nullptr || FSource->DataSet() == nullptr) return;
  for (const auto& [Event, Name] : RecordedEvents) FSource->DataSet()->*Event = nullptr;
}

// Handlers already assigned to the recorded events are replaced. Use a link for one dataset: the
// destructor clears the events of the dataset that FSource then holds, not those of one attached
// earlier.
void TRecordingLink::Attach(TDataSet* DataSet) {
  FSource = std::make_unique<TDataSource>(nullptr);
  FSource->SetDataSet(DataSet);
  SetDataSource(FSource.get());
  for (const auto& [Event, Name] : RecordedEvents) {
    // A lambda cannot capture a structured binding before C++20, so the pointer is copied to a
    // plain variable. It stays valid because the names are string literals.
    const char* Text = Name;
    DataSet->*Event = [this, Text](TDataSet*) { Log += Text; };
  }
}

// Swapping with a fresh string leaves Log empty, so the next call answers just what was recorded
// since this one.
std::string TRecordingLink::Take() {
  std::string Result;
  Result.swap(Log);
  return Result;
}

namespace {

// The columns stay, so FieldByName still finds ID and NAME in a dataset without rows.
TestTable EmptyPeople() {
  TestTable T = People();
  T.Rows.clear();
  return T;
}

// The IDs from the first record to the last.
std::vector<int> Walk(TDataSet& DS) {
  // The walk restarts at the first record and ends at Eof, so the caller's position is lost. The
  // tests therefore check CurrentId and RecNo before they walk.
  std::vector<int> Ids;
  for (DS.First(); !DS.Eof(); DS.Next()) Ids.push_back(DS.FieldByName("ID")->AsInteger());
  return Ids;
}

int CurrentId(TDataSet& DS) {
  return DS.FieldByName("ID")->AsInteger();
}

}  // namespace

// ---- cursor

TEST_P(DataSetContract, OpensOnTheFirstRecord) {
  auto DS = Make(People());
  DS->Open();
  EXPECT_TRUE(DS->Active());
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_TRUE(DS->Bof());
  EXPECT_FALSE(DS->Eof());
  EXPECT_EQ(CurrentId(*DS), 1);
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "alice");
  EXPECT_EQ(DS->RecNo(), 1);
  EXPECT_EQ(DS->RecordCount(), 3);
  EXPECT_EQ(DS->FieldCount(), 2);
}

// The steps run in sequence on one dataset, each starting where the previous one stopped. Adding,
// removing or reordering a step changes what the later ones must expect.
TEST_P(DataSetContract, MovesAndStopsAtBothEnds) {
  struct Step {
    const char* What;
    // MoveBy answers the signed distance really covered, which is shorter than the request when an
    // end is in the way: -5 from record 3 gives -2, and 5 from record 1 gives 2.
    std::function<int(TDataSet&)> Move;  // answers the distance moved (or 0)
    int Id;
    bool Bof, Eof;
    int Moved;
  };
  // Reaching record 3 by MoveBy(1) leaves Eof false; the next MoveBy(1), which finds no further
  // record, answers 0 and sets it. Bof works the same way at the start. MoveBy(0) changes nothing,
  // so Eof stays set after it.
  const std::vector<Step> Steps = {
      {"Next", [](TDataSet& D) { return D.MoveBy(1); }, 2, false, false, 1},
      {"Next", [](TDataSet& D) { return D.MoveBy(1); }, 3, false, false, 1},
      {"Next past the end", [](TDataSet& D) { return D.MoveBy(1); }, 3, false, true, 0},
      {"Next at Eof", [](TDataSet& D) { return D.MoveBy(1); }, 3, false, true, 0},
      {"Prior", [](TDataSet& D) { return D.MoveBy(-1); }, 2, false, false, -1},
      {"First",
       [](TDataSet& D) {
         // First answers no distance, so the lambda returns 0 to fit the table. It sets Bof at
         // once, without a failed Prior.
         D.First();
         return 0;
       },
       1, true, false, 0},
      {"Prior before the start", [](TDataSet& D) { return D.MoveBy(-1); }, 1, true, false, 0},
      {"Last",
       [](TDataSet& D) {
         // Last sets Eof at once, unlike arriving at the same record with MoveBy(1).
         D.Last();
         return 0;
       },
       3, false, true, 0},
      {"MoveBy(-5) from the last", [](TDataSet& D) { return D.MoveBy(-5); }, 1, true, false, -2},
      {"MoveBy(5) from the first", [](TDataSet& D) { return D.MoveBy(5); }, 3, false, true, 2},
      {"MoveBy(0)", [](TDataSet& D) { return D.MoveBy(0); }, 3, false, true, 0},
      {"MoveBy(-1) from Eof", [](TDataSet& D) { return D.MoveBy(-1); }, 2, false, false, -1},
  };
  auto DS = Make(People());
  DS->Open();
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.What);
    EXPECT_EQ(S.Move(*DS), S.Moved);
    EXPECT_EQ(CurrentId(*DS), S.Id);
    EXPECT_EQ(DS->Bof(), S.Bof);
    EXPECT_EQ(DS->Eof(), S.Eof);
    // The IDs of People() run 1, 2, 3 in record order, so the expected ID serves as the expected
    // record number too.
    EXPECT_EQ(DS->RecNo(), S.Id);
  }
}

TEST_P(DataSetContract, WalksEveryRecordInOrder) {
  auto DS = Make(People());
  DS->Open();
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3}));
  DS->Last();
  std::vector<int> Backwards;
  // Bof becomes true at the Prior that finds nothing before record 1, not on arrival there. ID 1
  // is therefore collected before the loop ends.
  for (; !DS->Bof(); DS->Prior()) Backwards.push_back(CurrentId(*DS));
  EXPECT_EQ(Backwards, (std::vector<int>{3, 2, 1}));
}

// With no records both ends are true at once, so a loop on Eof or on Bof runs zero times.
TEST_P(DataSetContract, EmptyResultHasNoCurrentRecord) {
  auto DS = Make(EmptyPeople());
  DS->Open();
  EXPECT_TRUE(DS->Active());
  EXPECT_TRUE(DS->IsEmpty());
  EXPECT_TRUE(DS->Bof());
  EXPECT_TRUE(DS->Eof());
  // Record numbers start at 1; -1 says that there is no current record.
  EXPECT_EQ(DS->RecNo(), -1);
  EXPECT_EQ(DS->RecordCount(), 0);
  // Fields can still be read without a current record: they answer NULL or an empty text instead
  // of raising an error.
  EXPECT_TRUE(DS->FieldByName("ID")->IsNull());
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "");
  EXPECT_TRUE(DS->Bookmark().empty());
  // Moving in an empty dataset covers no distance and raises nothing, and Last is accepted as
  // well.
  EXPECT_EQ(DS->MoveBy(1), 0);
  DS->Last();
  EXPECT_TRUE(DS->IsEmpty());
}

TEST_P(DataSetContract, RecordNumbers) {
  auto DS = Make(People());
  DS->Open();
  DS->SetRecNo(3);
  EXPECT_EQ(CurrentId(*DS), 3);
  // The valid numbers are 1 to RecordCount, here 3. Values just outside (0 and 4) and further away
  // (-1 and 99) are ignored without an error, and the cursor stays on record 3.
  for (int Bad : {0, -1, 4, 99}) {
    DS->SetRecNo(Bad);
    EXPECT_EQ(CurrentId(*DS), 3) << "RecNo " << Bad;
  }
  DS->SetRecNo(1);
  EXPECT_EQ(DS->RecNo(), 1);
}

TEST_P(DataSetContract, BookmarksReturnToTheirRecord) {
  auto DS = Make(People());
  DS->Open();
  // One bookmark is taken on each of the three records, in record order, so the comparisons below
  // have a known order.
  const TBookmark First = DS->Bookmark();
  DS->Next();
  const TBookmark Second = DS->Bookmark();
  DS->Last();
  const TBookmark Third = DS->Bookmark();
  // A bookmark is a string of bytes with the fixed length BookmarkSize() answers; the empty one,
  // meaning no record, is the exception.
  ASSERT_EQ(Second.size(), static_cast<size_t>(DS->BookmarkSize()));

  DS->GotoBookmark(Second);
  EXPECT_EQ(CurrentId(*DS), 2);
  DS->SetBookmark(First);
  EXPECT_EQ(CurrentId(*DS), 1);
  EXPECT_TRUE(DS->BookmarkValid(Third));
  // The sign follows the record order: negative when the first argument's record comes earlier,
  // positive when it comes later, 0 for the same record. An empty bookmark compares as 0 even
  // against a real one.
  EXPECT_LT(DS->CompareBookmarks(First, Third), 0);
  EXPECT_GT(DS->CompareBookmarks(Third, Second), 0);
  EXPECT_EQ(DS->CompareBookmarks(Second, Second), 0);
  EXPECT_EQ(DS->CompareBookmarks(TBookmark(), Second), 0);

  // An empty bookmark does nothing; one of no record is refused and the position kept.
  DS->GotoBookmark(TBookmark());
  EXPECT_EQ(CurrentId(*DS), 1);
  const int32_t Gone = 99;
  // The four bytes of the number 99 are passed off as a bookmark; none of the three records has
  // it.
  const TBookmark Stale(reinterpret_cast<const char*>(&Gone), sizeof Gone);
  EXPECT_FALSE(DS->BookmarkValid(Stale));
  // A bookmark of one byte is not valid either, and asking about it answers false instead of
  // raising an error.
  EXPECT_FALSE(DS->BookmarkValid(TBookmark("x")));
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->GotoBookmark(Stale); }), dbconsts::SRecordNotFound);
}

// ---- the edit cycle

TEST_P(DataSetContract, AppendAddsAtTheEnd) {
  auto DS = Make(People());
  DS->Open();
  // Append opens a new record whose fields start as NULL. Post stores it behind the last one and
  // keeps it current, so its record number is 4.
  DS->Append();
  EXPECT_EQ(DS->State(), dsInsert);
  EXPECT_TRUE(DS->FieldByName("ID")->IsNull());
  DS->FieldByName("ID")->SetAsInteger(4);
  DS->FieldByName("NAME")->SetAsString("dave");
  DS->Post();
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_EQ(CurrentId(*DS), 4);
  EXPECT_EQ(DS->RecNo(), 4);
  EXPECT_EQ(DS->RecordCount(), 4);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3, 4}));
}

TEST_P(DataSetContract, InsertGoesBeforeTheCurrentRecord) {
  auto DS = Make(People());
  DS->Open();
  DS->Next();
  // The cursor is on ID 2, the second record. The new record takes number 2 and pushes ID 2 to
  // number 3. NAME is left unset, which Post accepts.
  DS->Insert();
  DS->FieldByName("ID")->SetAsInteger(9);
  DS->Post();
  EXPECT_EQ(CurrentId(*DS), 9);
  EXPECT_EQ(DS->RecNo(), 2);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 9, 2, 3}));
}

TEST_P(DataSetContract, InsertIntoAnEmptyDataSet) {
  auto DS = Make(EmptyPeople());
  DS->Open();
  DS->Insert();
  // The record being inserted already counts here, before Post has stored it.
  EXPECT_FALSE(DS->IsEmpty());
  DS->FieldByName("ID")->SetAsInteger(7);
  DS->Post();
  EXPECT_EQ(DS->RecordCount(), 1);
  EXPECT_EQ(DS->RecNo(), 1);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{7}));
}

TEST_P(DataSetContract, EditOnAnEmptyDataSetInserts) {
  auto DS = Make(EmptyPeople());
  DS->Open();
  // There is no record to edit, so Edit starts an insert instead. Cancel then drops the new record
  // and the dataset is empty again.
  DS->Edit();
  EXPECT_EQ(DS->State(), dsInsert);
  DS->Cancel();
  EXPECT_TRUE(DS->IsEmpty());
}

TEST_P(DataSetContract, CancelLeavesTheStoreUnchanged) {
  auto DS = Make(People());
  DS->Open();
  // The field pointer is fetched once and used across the edit, the cancel and later moves; it
  // reads whichever record is current at the time.
  TField* Name = DS->FieldByName("NAME");
  DS->Edit();
  Name->SetAsString("zed");
  EXPECT_TRUE(DS->Modified());
  DS->Cancel();
  EXPECT_EQ(DS->State(), dsBrowse);
  EXPECT_EQ(Name->AsString(), "alice");
  // After the cancel the value and the old value agree again, both read as the stored text.
  EXPECT_EQ(Name->OldValue().AsString(), "alice");

  // Cancelling an insert returns to the record that was current; an append to the last.
  DS->Next();
  DS->Insert();
  DS->Cancel();
  EXPECT_EQ(CurrentId(*DS), 2);
  DS->Append();
  DS->Cancel();
  EXPECT_EQ(CurrentId(*DS), 3);
  EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3}));
}

// During an edit Value reads the changed record and OldValue the stored one: "zed" against
// "alice", and NULL against 1. Post makes the changes the stored state, so afterwards OldValue
// answers "zed" and NULL.
TEST_P(DataSetContract, OldValueDuringAnEdit) {
  auto DS = Make(People());
  DS->Open();
  TField* Name = DS->FieldByName("NAME");
  TField* Id = DS->FieldByName("ID");
  DS->Edit();
  Name->SetAsString("zed");
  Id->Clear();
  EXPECT_EQ(Name->Value().AsString(), "zed");
  EXPECT_EQ(Name->OldValue().AsString(), "alice");
  EXPECT_TRUE(Id->IsNull());
  EXPECT_EQ(Id->OldValue().AsInteger(), 1);
  DS->Post();
  EXPECT_EQ(Name->OldValue().AsString(), "zed");
  EXPECT_TRUE(VarIsNull(Id->OldValue()));
  // ID was cleared, so the record can no longer be recognised by it; the test goes to the first
  // position and checks NAME.
  DS->First();
  EXPECT_EQ(Name->AsString(), "zed");
}

TEST_P(DataSetContract, DeleteMovesToTheNextRecord) {
  auto DS = Make(People());
  DS->Open();
  DS->Next();
  // The record that followed the deleted one becomes current: deleting ID 2 lands on ID 3.
  DS->Delete();
  EXPECT_EQ(CurrentId(*DS), 3);
  EXPECT_EQ(DS->RecordCount(), 2);
  // Nothing follows ID 3, so the cursor falls back to the record before it, ID 1. Deleting that
  // one empties the dataset, and a further Delete raises an error.
  DS->Delete();
  EXPECT_EQ(CurrentId(*DS), 1);
  DS->Delete();
  EXPECT_TRUE(DS->IsEmpty());
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->Delete(); }), dbconsts::SDataSetEmpty);
}

TEST_P(DataSetContract, NavigationPostsAModifiedEdit) {
  auto DS = Make(People());
  DS->Open();
  DS->Edit();
  DS->FieldByName("NAME")->SetAsString("amy");
  // Next leaves the edit by posting it, since a field was changed. Returning with First shows that
  // "amy" was really stored.
  DS->Next();
  EXPECT_EQ(DS->State(), dsBrowse);
  DS->First();
  EXPECT_EQ(DS->FieldByName("NAME")->AsString(), "amy");
  // An edit without changes is cancelled instead.
  DS->Edit();
  DS->Next();
  EXPECT_EQ(DS->State(), dsBrowse);
}

TEST_P(DataSetContract, RefusedOperations) {
  struct Case {
    const char* What;
    std::function<void(TDataSet&)> Call;
    std::string Message;
  };
  const std::vector<Case> Cases = {
      {"Post while browsing", [](TDataSet& D) { D.Post(); }, dbconsts::SNotEditing},
      {"writing a field while browsing", [](TDataSet& D) { D.FieldByName("ID")->SetAsInteger(5); },
       dbconsts::SNotEditing},
      {"a string longer than the field",
       [](TDataSet& D) {
         D.Edit();
         // The text has 11 bytes and NAME takes 10, so it is one byte too long.
         D.FieldByName("NAME")->SetAsString("abcdefghijk");
       },
       "Value of 11 bytes does not fit field 'NAME' of size 10"},
      {"an unknown field", [](TDataSet& D) { D.FieldByName("NOPE"); }, "Field 'NOPE' not found"},
      {"a real beyond the integer range",
       [](TDataSet& D) {
         D.Edit();
         D.FieldByName("ID")->SetAsFloat(1e12);
       },
       "1000000000000 is not a valid value for field 'ID'. The allowed range is -2147483648 to "
       "2147483647"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case gets a fresh dataset, so an edit or a position left by one refusal cannot affect
    // the next.
    auto DS = Make(People());
    DS->Open();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { C.Call(*DS); }), C.Message);
    // Two of the cases call Edit before they fail, so the edit is dropped before the walk. In the
    // others Cancel is called while browsing, which must not raise an error.
    DS->Cancel();
    EXPECT_EQ(Walk(*DS), (std::vector<int>{1, 2, 3}));
  }
  // This dataset is never opened; editing and moving are both refused with the same message.
  auto Closed = Make(People());
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Closed->Edit(); }), dbconsts::SDataSetClosed);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Closed->First(); }), dbconsts::SDataSetClosed);
}

// The log merges two sources in the order they fire: the notifications a data link receives and
// the dataset's own Before and After events. A changed order fails the test just as a missing
// entry does.
TEST_P(DataSetContract, EventSequences) {
  struct Case {
    const char* What;
    std::function<void(TDataSet&)> Action;
    std::string Log;
  };
  const std::vector<Case> Cases = {
      {"Next", [](TDataSet& D) { D.Next(); },
       "CheckBrowseMode;BeforeScroll;DataSetScrolled(1);AfterScroll;"},
      {"Next at the end",
       [](TDataSet& D) {
         // Last is reported as DataSetChanged, while a step to the neighbouring record is
         // DataSetScrolled with its distance.
         D.Last();
         D.Next();
       },
       // At the end nothing moves: no scroll notification and no AfterScroll.
       "CheckBrowseMode;BeforeScroll;DataSetChanged;AfterScroll;CheckBrowseMode;BeforeScroll;"},
      {"Edit, change, Post",
       [](TDataSet& D) {
         // Edit reports RecordChanged without a field, and writing NAME reports it with the
         // field's name. Post sends UpdateData to the links before BeforePost fires.
         D.Edit();
         D.FieldByName("NAME")->SetAsString("amy");
         D.Post();
       },
       "CheckBrowseMode;BeforeEdit;EditingChanged;RecordChanged;AfterEdit;RecordChanged(NAME);"
       "UpdateData;CheckBrowseMode;BeforePost;EditingChanged;DataSetChanged;AfterPost;"},
      {"Edit, Cancel",
       [](TDataSet& D) {
         // The cancelled edit sends no UpdateData and no post events; the links hear of the
         // restored record through DataSetChanged.
         D.Edit();
         D.Cancel();
       },
       "CheckBrowseMode;BeforeEdit;EditingChanged;RecordChanged;AfterEdit;"
       "CheckBrowseMode;BeforeCancel;EditingChanged;DataSetChanged;AfterCancel;"},
      {"Append, Post",
       [](TDataSet& D) {
         // Starting a new record counts as a scroll too: BeforeScroll comes after BeforeInsert,
         // and AfterScroll after AfterInsert. OnNewRecord fires in between, before the links are
         // told that the data changed.
         D.Append();
         D.FieldByName("ID")->SetAsInteger(4);
         D.Post();
       },
       "CheckBrowseMode;BeforeInsert;BeforeScroll;EditingChanged;NewRecord;DataSetChanged;"
       "AfterInsert;"
       "AfterScroll;RecordChanged(ID);UpdateData;CheckBrowseMode;BeforePost;EditingChanged;"
       "DataSetChanged;"
       "AfterPost;"},
      {"Insert, Cancel",
       [](TDataSet& D) {
         // Up to AfterScroll the log is the same as for Append. The cancel that follows has no
         // scroll events, although the cursor returns to another record.
         D.Insert();
         D.Cancel();
       },
       "CheckBrowseMode;BeforeInsert;BeforeScroll;EditingChanged;NewRecord;DataSetChanged;"
       "AfterInsert;"
       "AfterScroll;CheckBrowseMode;BeforeCancel;EditingChanged;DataSetChanged;AfterCancel;"},
      {"Delete", [](TDataSet& D) { D.Delete(); },
       "CheckBrowseMode;BeforeDelete;BeforeScroll;DataSetChanged;AfterDelete;AfterScroll;"},
      {"Close", [](TDataSet& D) { D.Close(); }, "BeforeClose;ActiveChanged;AfterClose;"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto DS = Make(People());
    // The link is declared after the dataset and so destroyed before it, which lets its destructor
    // unhook events on a dataset that still exists.
    TRecordingLink Link;
    Link.Attach(DS.get());
    DS->Open();
    // Taking the log here checks the sequence of opening and also empties it, so the next Take
    // holds the action's entries alone.
    EXPECT_EQ(Link.Take(), "BeforeOpen;ActiveChanged;AfterOpen;AfterScroll;");
    C.Action(*DS);
    EXPECT_EQ(Link.Take(), C.Log);
  }
}

// ---- field values

TEST_P(DataSetContract, ValuesRoundTripByType) {
  // Each case is one column "V" of its type (Size: characters of a string).
  struct Case {
    const char* What;
    TFieldType Type;
    int Size;
    Variant Stored;   // the value the dataset is filled with
    Variant Written;  // the value written during an edit
  };
  // A date-time counts days, with the time as a fraction, so the two parts can be added. Moment +
  // 1.5 below is 36 hours later: 2001-02-04 16:05:06.010.
  const TDateTime Moment = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 10);
  // The integer types are tried at both ends of their range, and the written string fills its 20
  // characters exactly. The lowest integer is spelled as a subtraction because 2147483648 is
  // beyond int32_t before the minus applies.
  const std::vector<Case> Cases = {
      {"integer", ftInteger, 0, Variant(int32_t{-2147483647 - 1}), Variant(int32_t{2147483647})},
      {"smallint", ftSmallint, 0, Variant(int16_t{-32768}), Variant(int16_t{32767})},
      {"string", ftString, 20, Variant("it's"), Variant("twenty characters ok")},
      {"float", ftFloat, 0, Variant(-1.5), Variant(12.3456)},
      {"boolean", ftBoolean, 0, Variant(false), Variant(true)},
      {"date-time", ftDateTime, 0, Variant::FromDateTime(Moment),
       Variant::FromDateTime(Moment + 1.5)},
      {"memo", ftMemo, 0, Variant("some text"), Variant(std::string(5000, 'x'))},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Two records are needed: the first holds the stored value, and the second is NULL to show
    // that a type can go from NULL to a value.
    auto DS =
        Make(TestTable{{{"ID", ftInteger}, {"V", C.Type, C.Size}}, {{1, C.Stored}, {2, Null()}}});
    DS->Open();
    TField* V = DS->FieldByName("V");
    EXPECT_TRUE(V->Value() == C.Stored) << V->AsString();
    // The first record goes from Stored to Written and the second from NULL to Stored. Both are
    // read again after moving, so the values come from the store and not from the edit.
    DS->Edit();
    V->SetValue(C.Written);
    DS->Post();
    DS->Next();
    EXPECT_TRUE(V->IsNull());
    EXPECT_TRUE(VarIsNull(V->Value()));
    DS->Edit();
    V->SetValue(C.Stored);
    DS->Post();
    DS->First();
    EXPECT_TRUE(V->Value() == C.Written) << V->AsString();
    DS->Next();
    EXPECT_TRUE(V->Value() == C.Stored) << V->AsString();
  }
}

// ---- blob values

namespace {

// The first record has a NULL note and the second the text "old"; the tests choose their starting
// state by staying on the first or calling Next.
TestTable Notes() {
  return TestTable{{{"ID", ftInteger}, {"NOTE", ftMemo}}, {{1, Null()}, {2, "old"}}};
}

// The string is sized from the stream, and the position is set back to 0 first, so the result does
// not depend on where the stream stood. Zero bytes are kept because the length is explicit.
std::string ReadAll(TStream& Stream) {
  std::string Bytes(static_cast<size_t>(Stream.Size()), '\0');
  Stream.SetPosition(0);
  Stream.ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return Bytes;
}

}  // namespace

TEST_P(DataSetContract, NullBlobReadsEmpty) {
  auto DS = Make(Notes());
  DS->Open();
  TField* Note = DS->FieldByName("NOTE");
  EXPECT_TRUE(Note->IsNull());
  // Reading a NULL blob gives an empty stream, not an error, and needs no edit.
  auto Stream = DS->CreateBlobStream(Note, bmRead);
  EXPECT_EQ(Stream->Size(), 0);
  EXPECT_EQ(Note->AsString(), "");
}

TEST_P(DataSetContract, EmptyBlobWriteMakesNull) {
  auto DS = Make(Notes());
  DS->Open();
  DS->Next();
  TField* Note = DS->FieldByName("NOTE");
  // The note must have a value at the start, or the NULL seen later would not prove that the empty
  // write caused it.
  ASSERT_FALSE(Note->IsNull());
  DS->Edit();
  DS->CreateBlobStream(Note, bmWrite);  // written nothing, destroyed at once
  EXPECT_TRUE(Note->IsNull());
  DS->Post();
  // Leaving the record and coming back makes the last check read the stored record.
  DS->First();
  DS->Next();
  EXPECT_TRUE(Note->IsNull());
}

TEST_P(DataSetContract, BlobOfTenBytesRoundTrips) {
  // The length is given because the first byte is zero and would end a C string at once. The space
  // after the last hex escape is one of the ten bytes; without it the 9 would be read as part of
  // the escape.
  const std::string Ten("\x00\x01\x02\x7f\x80\xfe\xff 9Z", 10);
  auto DS = Make(Notes());
  DS->Open();
  TField* Note = DS->FieldByName("NOTE");
  DS->Edit();
  {
    // The inner block destroys the stream before the field is checked and the record posted.
    auto Stream = DS->CreateBlobStream(Note, bmWrite);
    Stream->WriteBuffer(Ten.data(), 10);
  }
  EXPECT_FALSE(Note->IsNull());
  EXPECT_EQ(static_cast<TBlobField*>(Note)->BlobSize(), 10);
  DS->Post();
  DS->Last();
  DS->First();
  auto Stream = DS->CreateBlobStream(Note, bmRead);
  EXPECT_EQ(ReadAll(*Stream), Ten);
}

TEST_P(DataSetContract, BlobWriteChecksReadOnlyThenEditMode) {
  auto DS = Make(Notes());
  DS->Open();
  TField* Note = DS->FieldByName("NOTE");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->CreateBlobStream(Note, bmWrite); }),
            "kbmEditModeErr");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->CreateBlobStream(Note, bmReadWrite); }),
            "kbmEditModeErr");
  // The dataset is still browsing, so both reasons to refuse apply now. The read-only message
  // shows that this check comes first.
  Note->SetReadOnly(true);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->CreateBlobStream(Note, bmWrite); }),
            "kbmReadOnlyErr");
  DS->Edit();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->CreateBlobStream(Note, bmWrite); }),
            "kbmReadOnlyErr");
  // Read-only blocks writing alone, so opening the blob for reading raises no error.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS->CreateBlobStream(Note, bmRead); }), "");
  DS->Cancel();
}

TEST_P(DataSetContract, CancelKeepsTheSharedHoldersBytes) {
  auto DS = Make(Notes());
  DS->Open();
  DS->Next();
  TField* Note = DS->FieldByName("NOTE");
  // The active buffer shares the stored record's holder: the stream's bytes reach it.
  DS->Edit();
  // The record is not posted, yet "new" is what the field reads after the cancel: Cancel drops the
  // active buffer, not changes made to bytes the stored record shares.
  Note->SetAsString("new");
  DS->Cancel();
  EXPECT_EQ(Note->AsString(), "new");
  // Emptied through the shared holder, then cancelled: the stored indicator stays "value".
  DS->Edit();
  // Clear does two things here: it empties the shared bytes and marks the value NULL in the active
  // buffer. Cancel undoes just the mark, so the note ends as an empty text that is not NULL.
  Note->Clear();
  EXPECT_TRUE(Note->IsNull());
  DS->Cancel();
  EXPECT_FALSE(Note->IsNull());
  EXPECT_EQ(Note->AsString(), "");
  // A NULL value gets a holder of its own, which the cancel drops.
  DS->First();
  DS->Edit();
  // This note starts as NULL, so there is no stored holder to share, and the written text
  // disappears together with the edit.
  Note->SetAsString("gone");
  DS->Cancel();
  EXPECT_TRUE(Note->IsNull());
}

}  // namespace ostrel::test
