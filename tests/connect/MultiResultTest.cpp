// Several row results of one execution against the project's server: which query receives
// each one (the executing query, its receivers, new queries handed to OnNewDataSet or read
// and freed), their numbering, re-filling across close and open, failures inside a
// receiver, misbehaving handlers, and the destruction of masters and receivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerSupport.h"

namespace ostrel::test {
namespace {

const char* kSeed = R"(
create table t (id int not null primary key);
insert into t values (1);
insert into t values (2);
create table wide (n numeric(25,5));
insert into wide values (1.5);
)";

// The scripted replies: token sequences that SQL on the server cannot produce.
std::string Script() {
  std::string S = R"({"rules": [
  {"match": "exec between", "reply": [
    {"rowfmt": [{"name": "a", "type": "int4"}]}, {"row": [1]}, {"doneinproc": {"count": 1}},
    {"returnstatus": 7},
    {"paramfmt": [{"name": "@out", "type": "intn", "length": 4}]}, {"params": [42]},
    {"rowfmt": [{"name": "b", "type": "int4"}]}, {"row": [2]}, {"doneinproc": {"count": 1}},
    {"rowfmt": [{"name": "c", "type": "int4"}]}, {"row": [3]}, {"doneinproc": {"count": 1}},
    {"doneproc": {"count": 0}}]},
  {"match": "second fails", "reply": [
    {"rowfmt": [{"name": "a", "type": "int4"}]}, {"row": [1]}, {"done": {"count": 1}},
    {"rowfmt": [{"name": "b", "type": "int4"}]}, {"row": [2]},
    {"message": {"number": 208, "severity": 16, "text": "nosuch not found."}},
    {"done": {"error": true}},
    {"rowfmt": [{"name": "c", "type": "int4"}]}, {"row": [3]}, {"done": {"count": 1}}]},
  {"match": "second dropped", "reply": [{"drop_after_bytes": 2500},
    {"rowfmt": [{"name": "a", "type": "int4"}]}, {"row": [1]}, {"done": {"count": 1}},
    {"rowfmt": [{"name": "b", "type": "int4"}, {"name": "s", "type": "varchar", "length": 50}]},
    {"repeat": 500, "tokens": [{"row": [2, "some text to fill the packets"]}]},
    {"done": {"count": 500}},
    {"rowfmt": [{"name": "c", "type": "int4"}]}, {"row": [3]}, {"done": {"count": 1}}]},
  {"match": "three hundred", "reply": [)";
  // Row result number I holds one row with the value I.
  for (int I = 0; I < 300; ++I) {
    if (I) S += ",";
    S += R"({"rowfmt": [{"name": "n", "type": "int4"}]}, {"row": [)" + std::to_string(I) +
         R"(]}, {"done": {"count": 1}})";
  }
  return S + "]}]}";
}

const char* kThree = "select 1 as a\nselect 2 as b\nselect 3 as c";

class MultiResult : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.SeedSql = kSeed;
    O.ScriptJson = Script();
    StartServer(O);
  }
  void SetUp() override {
    ServerQueryTest::SetUp();
    Q->SetName("E");
  }
  // A receiver of Q asking for row result Number, owned by nothing.
  std::unique_ptr<TSybQuery> Receiver(TResultSetNo Number, const char* Name) {
    auto R = std::make_unique<TSybQuery>(nullptr);
    R->SetName(Name);
    R->SetResultSet(Number);
    R->SetMaster(Q.get());
    return R;
  }
  void Open(const std::string& Sql) {
    Q->Close();
    Q->SQL()->SetText(Sql);
    Q->Open();
  }
  std::vector<TSybQuery*> Details() const { return *Q->FDetailQueries; }
};

// The first integer of a query's current record, or -1 when it is closed.
int Value(TSybQuery* Query) {
  return Query->Active() ? Query->Fields()->Fields(0)->AsInteger() : -1;
}

TEST_F(MultiResult, TheExecutingQueryShowsItsNumberAndTheRestIsReadAndFreed) {
  struct Case {
    TResultSetNo ResultSet;
    int Shown;  // -1: the query stays closed
  } Cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, -1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.ResultSet));
    Q->SetResultSet(C.ResultSet);
    Open(kThree);
    EXPECT_EQ(Value(Q.get()), C.Shown);
    EXPECT_EQ(Q->FResultSetCount, 3);
    EXPECT_EQ(Q->FResultSetQuery, Q.get());
    // The temporary receivers are gone: neither attached nor owned.
    EXPECT_TRUE(Details().empty());
    EXPECT_EQ(Q->ComponentCount(), 0);
    ExpectExecutionCleanedUp(*Conn, *Q);
  }
}

TEST_F(MultiResult, ReceiversAreFilledByEveryExecutionAndClosedWithTheirMaster) {
  auto R1 = Receiver(1, "R1");
  auto R2 = Receiver(2, "R2");
  const std::string Batch =
      "select count(*) as n from t\nselect max(id) as m from t\nselect id from t order by id";
  Open(Batch);
  EXPECT_EQ(Value(Q.get()), 2);
  EXPECT_EQ(Value(R1.get()), 2);
  ASSERT_TRUE(R2->Active());
  EXPECT_EQ(R2->RecordCount(), 2);
  EXPECT_EQ(R1->FCommand, nullptr);  // no handle kept beyond the delivery
  EXPECT_EQ(Details(), (std::vector<TSybQuery*>{R1.get(), R2.get()}));

  Q->Close();
  EXPECT_FALSE(R1->Active());
  EXPECT_FALSE(R2->Active());
  Server->ExecSql("insert into t values (3)");
  Q->Open();
  EXPECT_EQ(Value(Q.get()), 3);
  EXPECT_EQ(Value(R1.get()), 3);
  EXPECT_EQ(R2->RecordCount(), 3);
  // Closing an already closed master closes its receivers too.
  Q->Close();
  Server->ExecSql("delete from t where id = 3");
  ExpectExecutionCleanedUp(*Conn, *Q);
}

TEST_F(MultiResult, TheFirstAskingQueryWins) {
  // The executing query before a receiver of the same number; of two receivers of one
  // number, the one attached first.
  auto Same = Receiver(0, "Same");
  auto First = Receiver(2, "First");
  auto Second = Receiver(2, "Second");
  Open(kThree);
  EXPECT_EQ(Value(Q.get()), 1);
  EXPECT_FALSE(Same->Active());
  EXPECT_EQ(Value(First.get()), 3);
  EXPECT_FALSE(Second->Active());
  // Number 1 was asked for by nobody: read by a temporary receiver, which is gone.
  EXPECT_EQ(Details().size(), 3u);
  EXPECT_EQ(Q->ComponentCount(), 0);
}

TEST_F(MultiResult, AQueryThatShowsNoResultStillFeedsItsReceivers) {
  // The executing query asks for a number the batch does not reach: it stays closed, the
  // receivers keep their rows, and the next execution re-fills them.
  Q->SetResultSet(5);
  auto R0 = Receiver(0, "R0");
  auto R2 = Receiver(2, "R2");
  const std::string Batch =
      "select count(*) as n from t\nselect 0 as z\nselect max(id) as m from t";
  Open(Batch);
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Value(R0.get()), 2);
  EXPECT_EQ(Value(R2.get()), 2);
  Server->ExecSql("insert into t values (3)");
  Q->Open();
  EXPECT_EQ(Value(R0.get()), 3);
  EXPECT_EQ(Value(R2.get()), 3);
  Server->ExecSql("delete from t where id = 3");
  ExpectExecutionCleanedUp(*Conn, *Q);
  // Closing the closed query closes them.
  Q->Close();
  EXPECT_FALSE(R0->Active());
}

TEST_F(MultiResult, OnNewDataSetIsCalledOncePerNumber) {
  std::vector<TSybQuery*> Calls;
  Q->OnNewDataSet = [&](TSybQuery* ADataSet) {
    // Not yet filled, already attached.
    EXPECT_FALSE(ADataSet->Active());
    EXPECT_EQ(ADataSet->Master(), Q.get());
    EXPECT_EQ(ADataSet->Owner(), Q.get());
    EXPECT_EQ(Details().back(), ADataSet);
    Calls.push_back(ADataSet);
  };
  Open(kThree);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0]->ResultSet(), 1);
  EXPECT_EQ(Calls[1]->ResultSet(), 2);
  EXPECT_EQ(Value(Calls[0]), 2);
  EXPECT_EQ(Value(Calls[1]), 3);
  EXPECT_EQ(Details(), Calls);

  // The next execution finds them by their numbers and calls the handler no more.
  Q->Close();
  EXPECT_FALSE(Calls[0]->Active());
  Q->Open();
  EXPECT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Value(Calls[1]), 3);

  // A kept receiver that the application frees leaves its master; the next execution
  // makes a new one for its number.
  delete Calls[0];
  EXPECT_EQ(Details(), std::vector<TSybQuery*>{Calls[1]});
  Q->Close();
  Q->Open();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[2]->ResultSet(), 1);
  EXPECT_EQ(Value(Calls[2]), 2);
}

TEST_F(MultiResult, OnlyRowResultsAreNumbered) {
  // Status and parameter results between the row results: the row results are 0, 1, 2.
  auto R1 = Receiver(1, "R1");
  auto R2 = Receiver(2, "R2");
  Open("exec between");
  EXPECT_EQ(Value(Q.get()), 1);
  EXPECT_EQ(R1->FieldByName("b")->AsInteger(), 2);
  EXPECT_EQ(R2->FieldByName("c")->AsInteger(), 3);
  EXPECT_EQ(Q->FResultSetCount, 3);
  EXPECT_EQ(Q->ReturnStatus(), 7);
  ASSERT_EQ(Q->ParamFieldCount(), 1);
  EXPECT_EQ(Q->ParamFieldValue(0).AsInteger(), 42);
}

TEST_F(MultiResult, RowResultsFrom256OnGoToNewReceiversNumberedModulo256) {
  // Without a handler every other row result is read and freed.
  Open("three hundred");
  EXPECT_EQ(Value(Q.get()), 0);
  EXPECT_EQ(Q->FResultSetCount, 300);
  EXPECT_TRUE(Details().empty());
  EXPECT_EQ(Q->ComponentCount(), 0);

  std::vector<TSybQuery*> Calls;
  Q->OnNewDataSet = [&](TSybQuery* ADataSet) { Calls.push_back(ADataSet); };
  Q->Close();
  Q->Open();
  ASSERT_EQ(Calls.size(), 299u);
  for (int I = 1; I < 300; ++I) {
    SCOPED_TRACE(I);
    TSybQuery* R = Calls[static_cast<size_t>(I - 1)];
    EXPECT_EQ(R->ResultSet(), I % 256);
    EXPECT_EQ(Value(R), I);
  }
  // Numbers up to 255 find their receivers again; the higher ones match no ResultSet
  // (the receiver of 256 asks for 0, which the executing query takes) and get new ones.
  Q->Close();
  Q->Open();
  EXPECT_EQ(Calls.size(), 299u + 44u);
  EXPECT_EQ(Value(Calls[0]), 1);
  EXPECT_EQ(Value(Calls[254]), 255);
  EXPECT_EQ(Value(Calls[255]), -1);  // the first receiver for 256, closed with its master
  EXPECT_EQ(Value(Calls.back()), 299);
  ExpectExecutionCleanedUp(*Conn, *Q);
}

// ---- failures ---------------------------------------------------------------------------

TEST_F(MultiResult, AFailureInTheSecondResultFailsTheMasterAndLeavesNothingBehind) {
  struct Case {
    const char* Sql;
    const char* Start;  // the message starts with this
    bool ConnectedAfter;
  } Cases[] = {
      // The receiver cannot convert a value.
      {"select 1 as a\nselect n from wide\nselect 3 as c", "R2._InternalFillRecord failed", true},
      {"second fails", "Message 208,Level 16: nosuch not found.", true},
      {"second dropped", "Result fetching failed;\nClient library error ", false},
  };
  for (bool WithReceivers : {true, false}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Sql) + (WithReceivers ? " (receivers)" : " (temporary)"));
      if (!Conn->Connected()) Conn->Connect();
      // E waits for the third result; R1 is filled before the failure, R2 fails (or, with
      // no receivers, temporary ones).
      Q->SetResultSet(2);
      std::unique_ptr<TSybQuery> R1, R2;
      if (WithReceivers) {
        R1 = Receiver(0, "R1");
        R2 = Receiver(1, "R2");
      }
      const std::string Message = MessageOf([&] { Open(C.Sql); });
      if (WithReceivers)
        EXPECT_TRUE(StartsWith(Message, C.Start)) << Message;
      else
        EXPECT_FALSE(Message.empty());
      EXPECT_FALSE(Q->Active());
      EXPECT_EQ(Conn->Connected(), C.ConnectedAfter);
      ExpectExecutionCleanedUp(*Conn, *Q);
      if (WithReceivers) {
        EXPECT_FALSE(R1->Active());  // no rows of a failed execution stay
        EXPECT_FALSE(R2->Active());
        EXPECT_EQ(R1->FCommand, nullptr);
        EXPECT_EQ(Details(), (std::vector<TSybQuery*>{R1.get(), R2.get()}));
      } else {
        EXPECT_TRUE(Details().empty());
        EXPECT_EQ(Q->ComponentCount(), 0);
      }
      // The connection serves the next execution (logged in again where it was lost).
      Open(kThree);
      EXPECT_EQ(Value(Q.get()), 3);
      if (WithReceivers) {
        EXPECT_EQ(Value(R1.get()), 1);
        EXPECT_EQ(Value(R2.get()), 2);
      }
    }
  }
}

TEST_F(MultiResult, AThrowingHandlerLeavesItsReceiverAttachedForTheNextExecution) {
  int Calls = 0;
  TSybQuery* Kept = nullptr;
  Q->OnNewDataSet = [&](TSybQuery* ADataSet) {
    ++Calls;
    Kept = ADataSet;
    if (Calls == 1) throw Exception("the handler failed");
  };
  EXPECT_EQ(MessageOf([&] { Open(kThree); }), "the handler failed");
  EXPECT_FALSE(Q->Active());
  ExpectExecutionCleanedUp(*Conn, *Q);
  ASSERT_EQ(Details(), std::vector<TSybQuery*>{Kept});
  EXPECT_FALSE(Kept->Active());
  TSybQuery* First = Kept;
  Q->Open();
  EXPECT_EQ(Calls, 2);  // only for number 2
  EXPECT_EQ(Value(First), 2);
  EXPECT_EQ(Value(Kept), 3);
}

TEST_F(MultiResult, AHandlerMayNeitherFreeNorOpenItsQuery) {
  struct Case {
    const char* What;
    std::function<void(TSybQuery*)> Handler;
    const char* Message;
  } Cases[] = {
      {"free", [](TSybQuery* R) { delete R; },
       "E.OnNewDataSet: the handler freed the new query of result set 1 (it must neither free "
       "nor open it)"},
      {"open", [](TSybQuery* R) { R->Open(); },
       "TSybQuery.Open: a query with a Master (E) is filled by its master's execution and cannot "
       "be "
       "opened on its own; open E instead"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Q->OnNewDataSet = C.Handler;
    EXPECT_EQ(MessageOf([&] { Open(kThree); }), C.Message);
    EXPECT_FALSE(Q->Active());
    ExpectExecutionCleanedUp(*Conn, *Q);
    Q->OnNewDataSet = nullptr;
    Q->DestroyComponents();
    EXPECT_TRUE(Details().empty());
    Open(kThree);
    EXPECT_EQ(Value(Q.get()), 1);
  }
}

TEST_F(MultiResult, AReceiverOpenedByTheApplicationFailsClearly) {
  auto R = Receiver(1, "R");
  const char* Text =
      "R.Open: a query with a Master (E) is filled by its master's execution and cannot be opened "
      "on "
      "its own; open E instead";
  // Before its master ever executed (no command), after an execution (the command is
  // released), and with its master open.
  EXPECT_EQ(MessageOf([&] { R->Open(); }), Text);
  Open(kThree);
  Q->Close();
  EXPECT_EQ(MessageOf([&] { R->Open(); }), Text);
  Q->Open();
  R->Close();
  EXPECT_EQ(MessageOf([&] { R->Open(); }), Text);
  EXPECT_FALSE(R->Active());
  // The master fills it again.
  Q->Close();
  Q->Open();
  EXPECT_EQ(Value(R.get()), 2);
}

// ---- destruction ------------------------------------------------------------------------

TEST_F(MultiResult, AMasterDestroyedWithOpenReceiversClosesAndReleasesThem) {
  // An application's receiver (no owner) and one kept through OnNewDataSet (owned by the
  // master).
  auto R1 = Receiver(1, "R1");
  TSybQuery* Kept = nullptr;
  Q->OnNewDataSet = [&](TSybQuery* ADataSet) { Kept = ADataSet; };
  Open(kThree);
  ASSERT_TRUE(R1->Active());
  ASSERT_NE(Kept, nullptr);
  Q.reset();
  EXPECT_FALSE(R1->Active());
  EXPECT_EQ(R1->Master(), nullptr);
  // The kept receiver went with its owner (the sanitizer build sees any leak or reuse).
}

TEST_F(MultiResult, MasterAndReceiverOfOneOwnerGoInEitherOrder) {
  for (bool MasterFirst : {true, false}) {
    SCOPED_TRACE(MasterFirst ? "master created first" : "receiver created first");
    // The owner destroys its components last first.
    auto Owner = std::make_unique<TComponent>(nullptr);
    TSybQuery* M = nullptr;
    TSybQuery* R = nullptr;
    if (MasterFirst) M = new TSybQuery(Owner.get());
    R = new TSybQuery(Owner.get());
    if (!MasterFirst) M = new TSybQuery(Owner.get());
    M->SetDatabaseName(Conn->DatabaseName());
    M->SQL()->SetText(kThree);
    R->SetResultSet(2);
    R->SetMaster(M);
    M->Open();
    ASSERT_EQ(Value(R), 3);
    Owner.reset();
  }
  // And a receiver freed by itself leaves an open master's list.
  auto R = Receiver(1, "R");
  Open(kThree);
  R.reset();
  EXPECT_TRUE(Details().empty());
  EXPECT_TRUE(Q->Active());
  Q->Close();
  Q->Open();
  EXPECT_EQ(Q->ComponentCount(), 0);
}

}  // namespace
}  // namespace ostrel::test
