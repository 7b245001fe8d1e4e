// Datasets, data sources and data links: what each side sees as the others open, close and
// are destroyed in either order, circular links, and disabled data sources.
#include <gtest/gtest.h>

#include "StubDataSet.h"

namespace ostrel::test {
namespace {

// Checks that a data link hears about its dataset through the data source between them, and that
// this chain can be taken apart from either end. TLogLink overrides the notification methods to
// append a word to Log, so a test compares both the notices received and their order in one
// string. The other tests follow the chain of master sources to find circles, and switch a source
// off and on while its dataset stays open.
class TLogLink : public TDetailDataLink {
 public:
  std::string Log;

 protected:
  void ActiveChanged() override { Log += Active() ? "Active;" : "Inactive;"; }
  void EditingChanged() override { Log += "EditingChanged;"; }
  void DataSetChanged() override { Log += "DataSetChanged;"; }
};

TEST(DataSource, LinkFollowsTheDataSet) {
  TStubDataSet DS;
  TDataSource Source(nullptr);
  TLogLink Link;
  Link.SetDataSource(&Source);
  Source.SetDataSet(&DS);
  EXPECT_FALSE(Link.Active());
  DS.Open();
  EXPECT_TRUE(Link.Active());
  EXPECT_EQ(Source.State(), dsBrowse);
  EXPECT_EQ(Link.DataSet(), &DS);
  DS.Close();
  // Joining a closed dataset logs nothing, and opening or closing it reaches this link only as
  // ActiveChanged.
  EXPECT_EQ(Link.Log, "Active;Inactive;");
  EXPECT_EQ(Link.DetailDataSet(), nullptr);
}

TEST(DataSource, DestroyingEitherSideDetachesTheOther) {
  {
    auto DS = std::make_unique<TStubDataSet>();
    TDataSource Source(nullptr);
    TLogLink Link;
    Link.SetDataSource(&Source);
    Source.SetDataSet(DS.get());
    DS->Open();
    DS.reset();
    EXPECT_EQ(Source.DataSet(), nullptr);
    EXPECT_EQ(Source.State(), dsInactive);
    EXPECT_FALSE(Link.Active());
    EXPECT_EQ(Link.Log, "Active;Inactive;");
  }
  {
    TStubDataSet DS;
    auto Source = std::make_unique<TDataSource>(nullptr);
    TLogLink Link;
    Link.SetDataSource(Source.get());
    Source->SetDataSet(&DS);
    DS.Open();
    Source.reset();
    EXPECT_EQ(Link.DataSource(), nullptr);
    EXPECT_FALSE(Link.Active());
    EXPECT_EQ(DS.DataSourceCount(), 0);
  }
  {
    TStubDataSet DS;
    TDataSource Source(nullptr);
    Source.SetDataSet(&DS);
    auto Link = std::make_unique<TLogLink>();
    Link->SetDataSource(&Source);
    EXPECT_EQ(Source.DataLinkCount(), 1);
    Link.reset();
    EXPECT_EQ(Source.DataLinkCount(), 0);
  }
  {
    // Components with one owner, destroyed by it.
    auto Owner = std::make_unique<TComponent>(nullptr);
    // Neither pointer is deleted here because Owner frees both; the block passes if destroying an
    // open, linked pair in the owner's order raises no error.
    auto* DS = new TStubDataSet(Owner.get());
    auto* Source = new TDataSource(Owner.get());
    Source->SetDataSet(DS);
    DS->Open();
    Owner.reset();
  }
}

TEST(DataSource, RefusesCircularLinks) {
  TStubDataSet Master, Detail;
  TDataSource MasterSource(nullptr), DetailSource(nullptr);
  MasterSource.SetDataSet(&Master);
  Detail.MasterSource = &MasterSource;  // Detail follows Master
  DetailSource.SetDataSet(&Detail);
  EXPECT_TRUE(Detail.IsLinkedTo(&DetailSource));
  // The path runs from DetailSource over Detail and MasterSource to Master, so the answer needs
  // several hops.
  EXPECT_TRUE(Master.IsLinkedTo(&DetailSource));
  EXPECT_FALSE(Detail.IsLinkedTo(nullptr));
  // Master following Detail would close the circle.
  Master.MasterSource = &DetailSource;
  EXPECT_TRUE(MasterSource.IsLinkedTo(&Master));
  try {
    // Detail already has MasterSource as its master, so showing Detail there would make it its own
    // master. The refusal must come before the old dataset is given up, hence the check that
    // Master is still set.
    MasterSource.SetDataSet(&Detail);
    ADD_FAILURE() << "circular link accepted";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(MasterSource.DataSet(), &Master);
  Master.MasterSource = nullptr;
}

TEST(DataSource, DisabledSourceShowsAnInactiveDataSet) {
  TStubDataSet DS;
  TDataSource Source(nullptr);
  TLogLink Link;
  Link.SetDataSource(&Source);
  Source.SetDataSet(&DS);
  int StateChanges = 0;
  Source.OnStateChange = [&](TObject*) { ++StateChanges; };
  DS.Open();
  Source.SetEnabled(false);
  EXPECT_FALSE(Link.Active());
  EXPECT_EQ(Source.State(), dsInactive);
  Source.SetEnabled(true);
  EXPECT_TRUE(Link.Active());
  // Open, disable and enable make one change each; the handler was attached after SetDataSet, so
  // that call is not counted.
  EXPECT_EQ(StateChanges, 3);
  Link.SetDataSourceFixed(true);
  TDataSource Other(nullptr);
  EXPECT_THROW(Link.SetDataSource(&Other), EDatabaseError);
  // Source is destroyed before Link and has to detach it, so the lock is lifted first.
  Link.SetDataSourceFixed(false);
}

}  // namespace
}  // namespace ostrel::test
