// The master-detail link against the project's server: a detail query whose DataSource
// names its master dataset takes its unbound parameters from the master's current record
// and re-runs when the master moves, opens or is refreshed, but not when one field is
// edited, not in dsSetKey, and not when it is closed itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomerOrders.h"
#include "ServerSupport.h"
#include "db/DataSource.h"

namespace ostrel::test {
namespace {

class MasterDetail : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.SeedSql = kCustomerOrdersSeed;
    StartServer(O);
  }
  void SetUp() override {
    ServerQueryTest::SetUp();
    Q->SetName("Customers");
    Q->SQL()->SetText("select id, name from customer order by id");
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Q.get());
    Detail = std::make_unique<TSybQuery>(nullptr);
    Detail->SetName("Orders");
    Detail->SetDatabaseName(Conn->DatabaseName());
    Detail->SQL()->SetText(
        "select id from orders where customer_id = :id and total >= :min order by id");
    Detail->ParamByName("min")->SetAsInteger(0);  // set by the application: bound
    Detail->SetDataSource(Source.get());
    Detail->AfterOpen = [this](TDataSet*) { ++Runs; };
  }
  void TearDown() override {
    Detail.reset();
    Source.reset();
    ServerQueryTest::TearDown();
  }
  // The ids of the detail's rows, "closed" when it is closed.
  std::string Ids() {
    if (!Detail->Active()) return "closed";
    std::string S;
    for (Detail->First(); !Detail->Eof(); Detail->Next())
      S += (S.empty() ? "" : " ") + Detail->FieldByName("id")->AsString();
    return S;
  }

  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TSybQuery> Detail;
  int Runs = 0;
};

TEST_F(MasterDetail, TheDetailFollowsTheMastersRecord) {
  Q->Open();
  Detail->Open();
  EXPECT_EQ(Ids(), "10 11");
  Q->Next();
  EXPECT_EQ(Ids(), "20");
  Q->Last();
  EXPECT_EQ(Ids(), "30 31 32");
  // The application's own parameter keeps its value through every re-run; the one named
  // like a master field follows and stays unbound.
  Detail->ParamByName("min")->SetAsInteger(75);
  Q->First();
  EXPECT_EQ(Ids(), "");
  Q->Last();
  EXPECT_EQ(Ids(), "31 32");
  EXPECT_FALSE(Detail->ParamByName("id")->Bound());
  EXPECT_EQ(Detail->ParamByName("id")->AsInteger(), 3);
  EXPECT_EQ(Detail->ParamByName("min")->AsInteger(), 75);
  EXPECT_FALSE(Detail->ControlsDisabled());
  ExpectExecutionCleanedUp(*Conn, *Detail);
}

TEST_F(MasterDetail, WhatReRunsTheDetailAndWhatDoesNot) {
  Q->Open();
  Detail->Open();
  // One field edited: the record is the same, the detail does not run. (Starting the edit
  // tells of the whole record, which does.)
  Q->Edit();
  int Before = Runs;
  Q->FieldByName("name")->SetAsString("uno");
  EXPECT_EQ(Runs, Before);
  Q->Cancel();
  // In dsSetKey the master supplies no values.
  Before = Runs;
  const TDataSetState Saved = Q->SetTempState(dsSetKey);
  Detail->RefreshParams();
  Q->RestoreState(Saved);
  EXPECT_EQ(Runs, Before);
  EXPECT_EQ(Ids(), "10 11");
  // A move re-runs it.
  Q->Next();
  EXPECT_EQ(Runs, Before + 1);
  // Closing the master leaves the detail open with its rows; opening it again re-runs the
  // detail on the master's first record.
  Q->Close();
  EXPECT_EQ(Ids(), "20");
  EXPECT_EQ(Runs, Before + 1);
  Q->Open();
  EXPECT_EQ(Runs, Before + 2);
  EXPECT_EQ(Ids(), "10 11");
  // A closed detail stays closed when the master moves.
  Detail->Close();
  Q->Next();
  EXPECT_FALSE(Detail->Active());
  EXPECT_EQ(Runs, Before + 2);
}

TEST_F(MasterDetail, TheMasterDatasetGoingLeavesTheDetailWithItsRows) {
  Q->Open();
  Q->Next();
  Detail->Open();
  Q.reset();
  EXPECT_EQ(Source->DataSet(), nullptr);
  EXPECT_EQ(Ids(), "20");
  // Without a master dataset the parameters keep the values they last took.
  Detail->Close();
  Detail->Open();
  EXPECT_EQ(Ids(), "20");
}

TEST_F(MasterDetail, APendingDetailEditIsPostedBeforeTheMasterMoves) {
  Q->Open();
  Detail->Open();
  std::string Events;
  Detail->BeforePost = [&](TDataSet*) { Events += "post;"; };
  Detail->Edit();
  Detail->FieldByName("id")->SetAsInteger(99);
  Q->Next();
  EXPECT_EQ(Events, "post;");
  EXPECT_EQ(Ids(), "20");
}

TEST_F(MasterDetail, FailuresLeaveTheDetailClosedAndItsControlsEnabled) {
  Q->Open();
  // A parameter without a field of its name in the master: the framework's field error.
  Detail->SQL()->SetText("select id from orders where customer_id = :cust");
  try {
    Detail->Open();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(std::string(E.Message()).find("cust"), std::string::npos) << E.Message();
  }
  EXPECT_FALSE(Detail->Active());
  ExpectExecutionCleanedUp(*Conn, *Detail);
  // The same inside a re-run: the error reaches the code that moved the master.
  Detail->ParamByName("cust")->SetAsInteger(1);
  Detail->Open();
  EXPECT_EQ(Ids(), "10 11");
  Detail->ParamByName("cust")->SetBound(false);
  EXPECT_THROW(Q->Next(), EDatabaseError);
  EXPECT_FALSE(Detail->Active());
  EXPECT_FALSE(Detail->ControlsDisabled());
  ExpectExecutionCleanedUp(*Conn, *Detail);
}

TEST_F(MasterDetail, ACircularLinkIsRefused) {
  // Customers -> Source -> Orders; Orders -> Back -> Customers would close the circle.
  TDataSource Back(nullptr);
  Back.SetDataSet(Detail.get());
  try {
    Q->SetDataSource(&Back);
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "Customers: Circular datalinks are not allowed");
  }
  EXPECT_EQ(Q->DataSource(), nullptr);
  EXPECT_THROW(Detail->SetDataSource(&Back), EDatabaseError);  // a link to itself
  EXPECT_EQ(Detail->DataSource(), Source.get());
  // The link is cleared when its data source goes.
  Source.reset();
  EXPECT_EQ(Detail->DataSource(), nullptr);
}

}  // namespace
}  // namespace ostrel::test
