// Code that a connection calls out to while it runs (message handlers, events) and that
// turns back to the same connection: executing on it, changing its database, raising,
// destroying it; and the messages of one execution never reaching the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerSupport.h"

namespace ostrel::test {
namespace {

class Reentry : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.SeedSql = "create table t (id int not null, v int not null)";
    O.ExtraDatabases = {"other"};
    O.ScriptJson = R"({"rules": [
      {"match": "use other", "reply": [{"message": {"number": 5701, "severity": 10,
        "text": "Changed database context to 'other'."}}, {"done": {}}]},
      {"match": "slow", "reply": [{"rowfmt": [{"name": "x", "type": "int4"}]},
        {"message": {"number": 0, "severity": 10, "text": "started"}}, {"row": [1]},
        {"flush": true}, {"delay_ms": 400}, {"row": [2]},
        {"message": {"number": 0, "severity": 10, "text": "finished"}}, {"done": {"count": 2}}]}]})";
    StartServer(O);
  }
  std::string FirstValue(const std::string& Sql) {
    TSybQuery R(nullptr);
    R.SetDatabaseName(Conn->DatabaseName());
    R.SQL()->SetText(Sql);
    R.Open();
    return R.Active() && !R.IsEmpty() ? R.Fields()->List()[0]->AsString() : std::string();
  }
};

// A message handler that turns back to the connection while the results of the running
// execution are pending: the call is refused before anything is sent, each message is
// delivered once, the outer execution fails with the refusal's text, and the connection
// stays open and usable.
TEST_F(Reentry, AHandlerCannotExecuteWhileResultsArePending) {
  const std::string Refusal =
      "TSybQuery: cannot execute on connection \"" + Conn->DatabaseName() +
      "\" while the results of another execution on it are still being read (for example from "
      "a message handler or OnNewDataSet); nothing was sent";
  struct Case {
    const char* Name;
    std::function<void(TSybConnect&)> Call;
  };
  const Case Cases[] = {
      {"ExecSQL",
       [](TSybConnect& C) {
         TSybQuery N(nullptr);
         N.SetDatabaseName(C.DatabaseName());
         N.SQL()->SetText("select 2");
         N.ExecSQL();
       }},
      {"SetDatabase", [](TSybConnect& C) { C.SetDatabase("other"); }},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    std::vector<std::string> Seen;
    Conn->OnServerMessage = [&](const TSybMessage& M, bool&) {
      Seen.push_back(M.Text());
      K.Call(*Conn);
    };
    Q->SQL()->SetText("print 'hello' select 1");
    EXPECT_EQ(MessageOf([&] { Q->Open(); }), Refusal);
    EXPECT_EQ(Seen, std::vector<std::string>{"hello"});
    EXPECT_FALSE(Q->Active());
    ExpectExecutionCleanedUp(*Conn, *Q);
    EXPECT_TRUE(Conn->Connected());
    Conn->OnServerMessage = nullptr;
    EXPECT_EQ(FirstValue("select 3"), "3");
    // No database switch was made (table t exists only in the login's database).
    EXPECT_EQ(FirstValue("select count(*) from t"), "0");
    Conn->SetDatabase("");
  }
  // A handler that catches the refusal lets the execution finish normally.
  Conn->OnServerMessage = [&](const TSybMessage&, bool&) {
    EXPECT_EQ(MessageOf([&] { Conn->SetDatabase("other"); }), Refusal);
  };
  Q->SQL()->SetText("print 'hello' select 1");
  Q->Open();
  EXPECT_EQ(Q->Fields()->List()[0]->AsString(), "1");
}

// A handler that runs the message check itself finds nothing to re-deliver.
TEST_F(Reentry, ANestedMessageCheckDeliversNothingTwice) {
  int Calls = 0;
  Conn->OnServerMessage = [&](const TSybMessage&, bool&) {
    ++Calls;
    Conn->CheckMessages();
  };
  EXPECT_EQ(FirstValue("print 'once' select 4"), "4");
  EXPECT_EQ(Calls, 1);
}

// The errors of one batch are raised with it: the cancel after the first error reads the
// rest, and they join its exception instead of failing the next, unrelated command (whose
// row would already be committed when it raised).
TEST_F(Reentry, ABatchsErrorsDoNotFailTheNextCommand) {
  Q->SQL()->SetText("insert into t values (1, null)\ninsert into t values (2, null)");
  const std::string Error =
      "Message 515,Level 16: Attempt to insert NULL value into column 'v', table 't'; column "
      "does not allow nulls. Update fails.";
  EXPECT_EQ(MessageOf([&] { Q->ExecSQL(); }), Error + ";\n" + Error);
  Q->SQL()->SetText("insert into t values (3, 3)");
  Q->ExecSQL();
  EXPECT_EQ(FirstValue("select count(*) from t"), "1");
  Server->ExecSql("delete from t");
}

// The same when an error handler raises: the messages after it are not left queued.
TEST_F(Reentry, AHandlersExceptionTakesTheBatchsMessagesWithIt) {
  std::vector<std::string> Seen;
  Conn->OnServerError = [&](const TSybMessage& M, bool&) {
    Seen.push_back(M.Text());
    throw Exception("handler gave up");
  };
  Q->SQL()->SetText(
      "raiserror('first', 16, 1)\nraiserror('second', 16, 1)\nraiserror('third', 16, 1)");
  const std::string Message = MessageOf([&] { Q->ExecSQL(); });
  EXPECT_TRUE(StartsWith(Message, "handler gave up")) << Message;
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Seen.front(), "first");
  Conn->OnServerError = nullptr;
  EXPECT_EQ(FirstValue("select 5"), "5");
  Seen.clear();
  ExpectExecutionCleanedUp(*Conn, *Q);
}

// A connection destroyed inside its own message handler: the running code stops touching it,
// fails with a clear text and logs out as it ends; the query is left closed and clean, and
// the sanitizers see no use after free.
TEST_F(Reentry, DestroyedInsideItsOwnHandler) {
  const std::string Name = Conn->DatabaseName();
  const std::string Text = "Connection \"" + Name +
                           "\" was destroyed while code running on it called out (a message "
                           "handler or an event); the execution ends here and the connection is "
                           "closed";
  // During an execution.
  Conn->OnServerMessage = [&](const TSybMessage&, bool&) { Conn.reset(); };
  Q->SQL()->SetText("print 'bye' select 1");
  EXPECT_EQ(MessageOf([&] { Q->Open(); }), Text);
  EXPECT_EQ(Conn, nullptr);
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Q->FConnect, nullptr);
  EXPECT_EQ(Q->FCommand, nullptr);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(MessageOf([&] { Q->Open(); }), "Sybase connection named \"" + Name + "\" not found");
  // During the login (the message of its change of database).
  Conn = NewConnection(*Server);
  Conn->SetDatabase("other");
  Conn->OnServerMessage = [&](const TSybMessage&, bool&) { Conn.reset(); };
  const std::string Name2 = Conn->DatabaseName();
  EXPECT_EQ(MessageOf([&] { Conn->Connect(); }),
            "Connection \"" + Name2 +
                "\" was destroyed while code running on it called out (a message handler or an "
                "event); the execution ends here and the connection is closed");
  EXPECT_EQ(Conn, nullptr);
  // A new connection of the same server works.
  Conn = NewConnection(*Server);
  Conn->Connect();
  Q->SetDatabaseName(Conn->DatabaseName());
  EXPECT_EQ(FirstValue("select 6"), "6");
}

// Destroyed on one thread while another executes on it: the destructor waits for the end of
// that execution, which completes normally.
TEST_F(Reentry, DestroyedWhileAnotherThreadExecutes) {
  std::atomic<bool> Started{false}, Finished{false};
  std::string Rows;
  // "started" comes with the first row, before the server's pause; "finished" with the
  // last, and its handler runs inside the execution, so the destructor must see it.
  Q->OnServerMessage = [&](const TSybMessage& M, bool&) {
    (M.Text() == "finished" ? Finished : Started) = true;
  };
  std::thread Worker([&] {
    Q->SQL()->SetText("slow");
    Q->Open();
    Rows = std::to_string(Q->RecordCount());
  });
  while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Conn.reset();
  EXPECT_TRUE(Finished);
  Worker.join();
  EXPECT_EQ(Rows, "2");
  EXPECT_EQ(Q->FConnect, nullptr);
}

}  // namespace
}  // namespace ostrel::test
