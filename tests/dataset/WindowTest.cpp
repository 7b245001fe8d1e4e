// The window of record buffers as a link that shows several records sees it (a grid): which
// records it shows while the cursor moves, edits inside the window, and the one change
// that DisableControls/EnableControls send.
#include <gtest/gtest.h>

#include "MemoryStore.h"

namespace ostrel::test {
namespace {

// A link showing up to three records; Shown() reads them through SetActiveRecord.
class TGridLink : public TDataLink {
 public:
  // The count is asked for before the link has a source; a dataset joined later takes it over, so
  // the first test finds a BufferCount() of 3 after Open.
  TGridLink() { SetBufferCount(3); }
  std::string Shown() {
    std::string Result;
    // SetActiveRecord changes which record the field reads come from, so the cursor's place is
    // kept both to draw the brackets and to be put back at the end.
    const int Saved = ActiveRecord();
    for (int I = 0; I < RecordCount(); ++I) {
      SetActiveRecord(I);
      Result += (I == Saved ? "[" : "") + DataSet()->FieldByName("ID")->AsString() +
                (I == Saved ? "]" : "") + " ";
    }
    SetActiveRecord(Saved);
    return Result;
  }
  int Changes = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
};

TestTable Five() {
  TestTable T{{{"ID", ftInteger}}, {}};
  for (int I = 1; I <= 5; ++I) T.Rows.push_back({I});
  return T;
}

TEST(DataSetWindow, GridShowsTheRecordsAroundTheCursor) {
  TMemoryStore Store;
  Store.Table = Five();
  TDataSource Source(nullptr);
  Source.SetDataSet(&Store);
  TGridLink Grid;
  Grid.SetDataSource(&Source);
  Store.Open();
  EXPECT_EQ(Store.BufferCount(), 3);
  struct Step {
    const char* What;
    std::function<void()> Move;
    std::string Shown;
  };
  // The steps build on one another, so their order matters: Prior after Last moves the cursor
  // within 3 4 5 without scrolling, and MoveBy(-3) then goes from 4 to 1. Insert on 4 puts an
  // empty row before it, whose ID reads as "", and pushes 5 out of view. Delete on 4 leaves the
  // cursor on 5 and refills the window from above, giving 2 3 [5].
  const std::vector<Step> Steps = {
      {"open", [] {}, "[1] 2 3 "},
      {"Next", [&] { Store.Next(); }, "1 [2] 3 "},
      {"Next", [&] { Store.Next(); }, "1 2 [3] "},
      {"Next scrolls", [&] { Store.Next(); }, "2 3 [4] "},
      {"Last", [&] { Store.Last(); }, "3 4 [5] "},
      {"Prior", [&] { Store.Prior(); }, "3 [4] 5 "},
      {"MoveBy(-3) scrolls back", [&] { Store.MoveBy(-3); }, "[1] 2 3 "},
      {"RecNo 4", [&] { Store.SetRecNo(4); }, "3 [4] 5 "},
      {"Insert in the window", [&] { Store.Insert(); }, "3 [] 4 "},
      {"Cancel", [&] { Store.Cancel(); }, "3 [4] 5 "},
      {"Delete", [&] { Store.Delete(); }, "2 3 [5] "},
      {"First", [&] { Store.First(); }, "[1] 2 3 "},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.What);
    S.Move();
    EXPECT_EQ(Grid.Shown(), S.Shown);
  }
}

TEST(DataSetWindow, LargerWindowWhileOpen) {
  TMemoryStore Store;
  Store.Table = Five();
  TDataSource Source(nullptr);
  Source.SetDataSet(&Store);
  TGridLink Grid;
  Grid.SetDataSource(&Source);
  Store.Open();
  Store.Last();
  // With the cursor on the last record the window can only grow backwards, and on shrinking to two
  // it drops records from the front, so record 5 stays current.
  Grid.SetBufferCount(5);
  EXPECT_EQ(Store.BufferCount(), 5);
  EXPECT_EQ(Grid.Shown(), "1 2 3 4 [5] ");
  Grid.SetBufferCount(2);
  EXPECT_EQ(Store.BufferCount(), 2);
  EXPECT_EQ(Grid.Shown(), "4 [5] ");
  EXPECT_EQ(Store.FieldByName("ID")->AsInteger(), 5);
}

TEST(DataSetWindow, DisabledControlsHearOneChangeAtTheEnd) {
  TMemoryStore Store;
  Store.Table = Five();
  TDataSource Source(nullptr);
  Source.SetDataSet(&Store);
  TGridLink Grid;
  Grid.SetDataSource(&Source);
  Store.Open();
  const int Before = Grid.Changes;
  // The calls are counted: after two disables the first enable sends nothing, and the second sends
  // one change for the three moves.
  Store.DisableControls();
  Store.DisableControls();
  EXPECT_TRUE(Store.ControlsDisabled());
  Store.Next();
  Store.Last();
  Store.First();
  Store.EnableControls();
  EXPECT_EQ(Grid.Changes, Before);
  Store.EnableControls();
  EXPECT_FALSE(Store.ControlsDisabled());
  EXPECT_EQ(Grid.Changes, Before + 1);
  EXPECT_EQ(Grid.Shown(), "[1] 2 3 ");
}

}  // namespace
}  // namespace ostrel::test
