// The connection against the project's server with the real libct: login and logout with
// their events, the server's date order, refused logins, the current database, the host
// name sent, the routing of server messages to the events, joined error texts, and the
// connection's state after client-library errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerSupport.h"
#include "client/ClientLibrary.h"

namespace ostrel::test {
namespace {

const char* kScript = R"({"rules": [
  {"match": "three errors", "reply": [
    {"message": {"number": 1, "severity": 16, "text": "one"}},
    {"message": {"number": 2, "severity": 16, "text": "two"}},
    {"message": {"number": 3, "severity": 11, "text": "three"}},
    {"done": {"error": true}}]},
  {"match": "failed without message", "reply": [{"done": {"error": true}}]},
  {"match": "slow A", "reply": [
    {"message": {"number": 0, "severity": 10, "text": "A1"}}, {"flush": true}, {"delay_ms": 400},
    {"message": {"number": 0, "severity": 10, "text": "A2"}}, {"done": {}}]},
  {"match": "quick B", "reply": [{"message": {"number": 0, "severity": 10, "text": "B1"}}, {"done": {}}]},
  {"match": "drop now", "reply": [{"drop_after_bytes": 0},
    {"rowfmt": [{"name": "x", "type": "int4"}]}, {"row": [1]}, {"done": {}}]}
]})";

class ConnectServer : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.ExtraDatabases = {"other"};
    O.ScriptJson = kScript;
    StartServer(O);
    Server->ExecSql("create table only_in_other (x int); insert into only_in_other values (7);",
                    "other");
  }
};

// Runs Sql on C through a query that shows its first row result; answers the first
// column of the first row as text ("" when there was no row result).
std::string First(TSybConnect& C, const std::string& Sql) {
  TSybQuery Q(nullptr);
  Q.SetDatabaseName(C.DatabaseName());
  Q.SQL()->SetText(Sql);
  Q.Open();
  if (!Q.Active() || Q.IsEmpty()) return std::string();
  return Q.Fields()->List()[0]->AsString();
}

TEST_F(ConnectServer, LoginAndLogoutWithEvents) {
  auto C = NewConnection(*Server);
  std::string Log;
  C->OnConnect = [&](TObject* Sender) {
    Log += std::string("Connect(") + (Sender == C.get() ? "self" : "other") + "," +
           (C->Connected() ? "on" : "off") + ");";
  };
  C->OnDisconnect = [&](TObject*) {
    Log += std::string("Disconnect(") + (C->Connected() ? "on" : "off") + ");";
  };
  C->Connect();
  EXPECT_TRUE(C->Connected());
  EXPECT_NE(C->FContext, nullptr);
  EXPECT_NE(C->FConnection, nullptr);
  EXPECT_EQ(C->FDateFormat, 1);
  C->Connect();                            // open already: nothing, no event
  C->SetServerName(Server->ServerName());  // the same name: no reconnect
  EXPECT_EQ(First(*C, "select 6*7"), "42");
  C->Disconnect();
  C->Disconnect();  // closed already: nothing
  EXPECT_FALSE(C->Connected());
  EXPECT_EQ(C->FContext, nullptr);
  EXPECT_EQ(C->FConnection, nullptr);
  C->SetConnected(true);
  C->Close();
  EXPECT_EQ(Log, "Connect(self,on);Disconnect(on);Connect(self,on);Disconnect(on);");
  EXPECT_NE(Server->Log().find("logout"), std::string::npos);
}

TEST_F(ConnectServer, ChangingALoginPropertyReconnects) {
  auto C = NewConnection(*Server);
  int Connects = 0;
  C->OnConnect = [&](TObject*) { ++Connects; };
  C->Connect();
  C->SetApplicationName("second");
  EXPECT_TRUE(C->Connected());
  EXPECT_EQ(Connects, 2);
  EXPECT_NE(Server->Log().find("application 'second'"), std::string::npos);
}

TEST(ConnectDateOrder, ReadFromTheServerAfterLogin) {
  const std::pair<const char*, int32_t> Orders[] = {{"mdy", 1}, {"dmy", 2}, {"ymd", 3},
                                                    {"ydm", 4}, {"myd", 5}, {"dym", 6}};
  for (const auto& [Name, Value] : Orders) {
    SCOPED_TRACE(Name);
    TestServerOptions O;
    O.DateFormat = Name;
    TestServer S(O);
    auto C = NewConnection(S);
    C->Connect();
    EXPECT_EQ(C->FDateFormat, Value);
  }
}

// The size asked for is what both sides use after login; 0 keeps the library's 512. A
// result larger than a packet of that size reads whole.
TEST_F(ConnectServer, PacketSizeIsNegotiatedAtLogin) {
  for (const int32_t Asked : {0, 512, 8192, 32767}) {
    SCOPED_TRACE(Asked);
    auto C = NewConnection(*Server);
    C->SetPacketSize(Asked);
    C->Connect();
    CS_INT Got = 0;
    ASSERT_EQ(ct_con_props(C->FConnection, CS_GET, CS_PACKETSIZE, &Got, CS_UNUSED, nullptr),
              CS_SUCCEED);
    EXPECT_EQ(Got, Asked == 0 ? 512 : Asked);
    TSybQuery Q(nullptr);
    Q.SetDatabaseName(C->DatabaseName());
    Q.SQL()->SetText(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
        "select i, printf('%030d', i) as t from n");
    Q.Open();
    EXPECT_EQ(Q.RecordCount(), 3000);
    Q.Last();
    EXPECT_EQ(Q.Fields()->List()[1]->AsString(), std::string(26, '0') + "3000");
    Q.Close();
    C->Disconnect();
  }
}

// The client character set: the connection's locale holds the name, and the text goes both
// ways in it (the server keeps utf8). A name the library has no conversion for fails the
// login and leaves no handle; empty is the configuration's UTF-8.
TEST_F(ConnectServer, CharSetIsTheClientsSideOfTheConversion) {
  struct Case {
    const char* CharSet;
    std::string Sent, ServerHex;
  } Cases[] = {
      {"", "\xC3\xA9", "C3A9"},
      {"iso_1", "x\xE9y", "78C3A979"},
      {"cp850", "\x82", "C3A9"},
      {"ISO-8859-15", "\xA4", "E282AC"},  // the euro sign
  };
  for (const Case& T : Cases) {
    SCOPED_TRACE(T.CharSet);
    auto C = NewConnection(*Server);
    C->SetCharSet(T.CharSet);
    C->Connect();
    if (*T.CharSet) {
      CS_LOCALE* Locale = nullptr;
      ASSERT_EQ(cs_loc_alloc(C->FContext, &Locale), CS_SUCCEED);
      char Name[64] = {};
      CS_INT Len = 0;
      EXPECT_EQ(ct_con_props(C->FConnection, CS_GET, CS_LOC_PROP, Locale, CS_UNUSED, nullptr),
                CS_SUCCEED);
      EXPECT_EQ(cs_locale(C->FContext, CS_GET, Locale, CS_SYB_CHARSET, Name, sizeof Name, &Len),
                CS_SUCCEED);
      cs_loc_drop(C->FContext, Locale);
      EXPECT_STREQ(Name, T.CharSet);
    }
    EXPECT_EQ(First(*C, "select hex('" + T.Sent + "')"), T.ServerHex);
    EXPECT_EQ(First(*C, "select '" + T.Sent + "'"), T.Sent);
    C->Disconnect();
  }

  auto C = NewConnection(*Server);
  C->SetCharSet("no-such-charset");
  EXPECT_EQ(MessageOf([&] { C->Connect(); }),
            C->DatabaseName() +
                ".CharSet: the client library refuses the character set \"no-such-charset\" "
                "(ct_connect failed)");
  EXPECT_FALSE(C->Connected());
  EXPECT_EQ(C->FContext, nullptr);
  C->SetCharSet(std::string("utf8\0x", 6));
  EXPECT_EQ(MessageOf([&] { C->Connect(); }),
            C->DatabaseName() + ".Connect: CharSet contains a zero byte; nothing was sent");
  C->SetCharSet("utf8");
  C->Connect();
  EXPECT_EQ(First(*C, "select hex('\xC3\xA9')"), "C3A9");
}

TEST_F(ConnectServer, HostNameDefaultAndAssigned) {
  auto C = NewConnection(*Server);
  C->Connect();
  EXPECT_EQ(C->HostName(), TSybConnect::GetDefaultHostName());
  C->Disconnect();
  C->SetHostName("bench-7");
  C->Connect();
  EXPECT_EQ(C->HostName(), "bench-7");
  EXPECT_NE(Server->Log().find("host 'bench-7'"), std::string::npos) << Server->Log();
}

TEST_F(ConnectServer, WrongPasswordRaisesTheServersText) {
  auto C = NewConnection(*Server);
  C->SetPassword("wrong");
  int Connects = 0;
  C->OnConnect = [&](TObject*) { ++Connects; };
  EXPECT_EQ(MessageOf([&] { C->Connect(); }), "Message 4002,Level 14: Login failed.");
  EXPECT_FALSE(C->Connected());
  EXPECT_EQ(C->FContext, nullptr);
  EXPECT_EQ(C->FConnection, nullptr);
  EXPECT_EQ(C->FDateFormat, 1);
  EXPECT_EQ(Connects, 0);
  // An error handler that handles the error leaves only the fixed text.
  std::vector<int32_t> Seen;
  C->OnServerError = [&](const TSybMessage& M, bool& Handled) {
    Seen.push_back(M.MsgNumber());
    Handled = true;
  };
  EXPECT_EQ(MessageOf([&] { C->Connect(); }), "Connect failed");
  EXPECT_EQ(Seen, std::vector<int32_t>{4002});
  // The right password still works on the same object.
  C->SetPassword(Server->Password());
  C->Connect();
  EXPECT_TRUE(C->Connected());
}

TEST_F(ConnectServer, UnknownDatabaseLeavesTheConnectionOpen) {
  auto C = NewConnection(*Server);
  C->SetDatabase("nosuchdb");
  int Connects = 0;
  C->OnConnect = [&](TObject*) { ++Connects; };
  const std::string Message = MessageOf([&] { C->Connect(); });
  EXPECT_TRUE(StartsWith(Message, "Message 911,Level 11: ")) << Message;
  EXPECT_TRUE(C->Connected());
  EXPECT_EQ(Connects, 0);
  EXPECT_EQ(First(*C, "select 1"), "1");
}

TEST_F(ConnectServer, ChangeDatabase) {
  auto C = NewConnection(*Server);
  C->Connect();
  EXPECT_NE(MessageOf([&] { First(*C, "select x from only_in_other"); }).find("208"),
            std::string::npos);
  C->SetDatabase("other");
  EXPECT_EQ(First(*C, "select x from only_in_other"), "7");
  // A name that is not an identifier is refused; the connection stays where it is.
  EXPECT_TRUE(StartsWith(MessageOf([&] { C->SetDatabase("testdb; drop table only_in_other"); }),
                         "Connection"));
  EXPECT_TRUE(C->Connected());
  EXPECT_EQ(First(*C, "select x from only_in_other"), "7");
  // Blank: the connection stays in its current database.
  C->SetDatabase("  ");
  EXPECT_EQ(First(*C, "select x from only_in_other"), "7");
  // A reconnect makes the named database current again.
  C->SetDatabase(Server->DatabaseName());
  C->Reconnect();
  EXPECT_NE(MessageOf([&] { First(*C, "select x from only_in_other"); }).find("208"),
            std::string::npos);
}

// ---- messages ---------------------------------------------------------------------------

struct Recorder {
  std::vector<std::string> Messages, Errors;
  TSybMessageProc Message() {
    return [this](const TSybMessage& M, bool&) { Messages.push_back(M.Text()); };
  }
  TSybMessageProc Error(bool Handle) {
    return [this, Handle](const TSybMessage& M, bool& Handled) {
      Errors.push_back(M.Text());
      Handled = Handle;
    };
  }
};

TEST_F(ConnectServer, SeverityDecidesTheEvent) {
  auto C = NewConnection(*Server);
  Recorder R;
  C->OnServerMessage = R.Message();
  C->OnServerError = R.Error(true);
  C->Connect();
  R.Messages.clear();
  First(*C, "print 'ten'");
  EXPECT_EQ(R.Messages, std::vector<std::string>{"ten"});
  EXPECT_TRUE(R.Errors.empty());
  R.Messages.clear();
  // Severity 11 and 16 go to the error handler only; handled, they raise nothing of
  // their own, and the failed command raises the fixed text.
  EXPECT_EQ(MessageOf([&] { First(*C, "raiserror('eleven', 11, 1)"); }),
            "The server encountered an error while executing a command");
  EXPECT_EQ(MessageOf([&] { First(*C, "raiserror('sixteen', 16, 1)"); }),
            "The server encountered an error while executing a command");
  EXPECT_EQ(R.Errors, (std::vector<std::string>{"eleven", "sixteen"}));
  EXPECT_TRUE(R.Messages.empty());
}

TEST_F(ConnectServer, UnhandledErrorsAreJoinedIntoOneMessage) {
  auto C = NewConnection(*Server);
  C->Connect();
  EXPECT_EQ(MessageOf([&] { First(*C, "three errors"); }),
            "Message 1,Level 16: one;\nMessage 2,Level 16: two;\nMessage 3,Level 11: three");
  // An informational message never adds text, whatever the handler sets.
  C->OnServerMessage = [](const TSybMessage&, bool& Handled) { Handled = false; };
  EXPECT_EQ(First(*C, "print 'x'"), "");
  // A handler that lets one through: only that one is raised.
  C->OnServerError = [](const TSybMessage& M, bool& Handled) { Handled = M.MsgNumber() != 2; };
  EXPECT_EQ(MessageOf([&] { First(*C, "three errors"); }), "Message 2,Level 16: two");
  EXPECT_TRUE(C->Connected());
}

TEST_F(ConnectServer, ACommandFailureWithoutMessageRaisesTheFixedText) {
  auto C = NewConnection(*Server);
  C->Connect();
  EXPECT_EQ(MessageOf([&] { First(*C, "failed without message"); }),
            "The server encountered an error while executing a command");
}

TEST_F(ConnectServer, QueryEventsReplaceTheConnectionsOwnOneByOne) {
  auto C = NewConnection(*Server);
  Recorder OnConn, OnQuery;
  C->OnServerMessage = OnConn.Message();
  C->OnServerError = OnConn.Error(false);
  C->Connect();
  OnConn.Messages.clear();
  TSybQuery Q(nullptr);
  Q.SetDatabaseName(C->DatabaseName());
  Q.OnServerError = OnQuery.Error(true);
  Q.SQL()->SetText("print 'info'\nraiserror('bad', 16, 1)");
  EXPECT_EQ(MessageOf([&] { Q.Open(); }),
            "The server encountered an error while executing a command");
  EXPECT_EQ(OnQuery.Errors, std::vector<std::string>{"bad"});
  EXPECT_EQ(OnConn.Messages, std::vector<std::string>{"info"});
  EXPECT_TRUE(OnConn.Errors.empty());
  ExpectExecutionCleanedUp(*C, Q);
  // Outside the query's execution the connection's own handlers apply again.
  EXPECT_EQ(MessageOf([&] { First(*C, "raiserror('later', 16, 1)"); }),
            "Message 50000,Level 16: later");
  EXPECT_EQ(OnConn.Errors, std::vector<std::string>{"later"});
}

// Two threads execute on one connection: the second waits for the first, and each
// query's events get the messages of its own execution.
TEST_F(ConnectServer, ConcurrentQueriesGetTheirOwnMessages) {
  auto C = NewConnection(*Server);
  C->Connect();
  TSybQuery QA(nullptr), QB(nullptr);
  std::vector<std::string> SeenA, SeenB;
  for (auto [Q, Seen, Sql] :
       {std::tuple{&QA, &SeenA, "slow A"}, std::tuple{&QB, &SeenB, "quick B"}}) {
    Q->SetDatabaseName(C->DatabaseName());
    Q->SQL()->SetText(Sql);
    Q->OnServerMessage = [Into = Seen](const TSybMessage& M, bool&) { Into->push_back(M.Text()); };
  }
  std::thread A([&] { QA.ExecSQL(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread B([&] { QB.ExecSQL(); });
  A.join();
  B.join();
  EXPECT_EQ(SeenA, (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(SeenB, std::vector<std::string>{"B1"});
  EXPECT_TRUE(LockIsFree(*C));
  EXPECT_EQ(C->FActiveQuery, nullptr);
}

// ---- client-library errors --------------------------------------------------------------

TEST_F(ConnectServer, AFailedCallsMessagesAreRaisedThroughCSCHECK) {
  auto C = NewConnection(*Server);
  C->Connect();
  C->CSCHECK(CS_SUCCEED);
  // Sending a command that holds no text: the library refuses and queues a message.
  CS_COMMAND* Cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(C->FConnection, &Cmd), CS_SUCCEED);
  const CS_RETCODE Ret = ct_send(Cmd);
  ASSERT_NE(Ret, CS_SUCCEED);
  int Disconnects = 0;
  C->OnDisconnect = [&](TObject*) { ++Disconnects; };
  const std::string Message = MessageOf([&] { C->CSCHECK(Ret); });
  EXPECT_TRUE(StartsWith(Message, "Client library error ")) << Message;
  ct_cmd_drop(Cmd);
  // A client error ends the connection, without OnDisconnect; the context stays until
  // the next Connect.
  EXPECT_FALSE(C->Connected());
  EXPECT_EQ(C->FConnection, nullptr);
  EXPECT_NE(C->FContext, nullptr);
  EXPECT_EQ(Disconnects, 0);
  C->Connect();
  EXPECT_EQ(First(*C, "select 5"), "5");
}

TEST_F(ConnectServer, TheServerClosingTheSocketEndsTheConnection) {
  auto C = NewConnection(*Server);
  C->Connect();
  TSybQuery Q(nullptr);
  Q.SetDatabaseName(C->DatabaseName());
  Q.SQL()->SetText("drop now");
  const std::string Message = MessageOf([&] { Q.Open(); });
  EXPECT_NE(Message.find("Client library error"), std::string::npos) << Message;
  EXPECT_FALSE(Q.Active());
  EXPECT_FALSE(C->Connected());
  ExpectExecutionCleanedUp(*C, Q);
  // The next query logs in again.
  Q.SQL()->SetText("select 'again'");
  Q.Open();
  EXPECT_EQ(Q.Fields()->List()[0]->AsString(), "again");
  EXPECT_TRUE(C->Connected());
}

TEST_F(ConnectServer, DisconnectInsideAnExecutionIsRefused) {
  auto C = NewConnection(*Server);
  C->Connect();
  std::string Refusal;
  C->OnServerMessage = [&](const TSybMessage&, bool&) {
    Refusal = MessageOf([&] { C->Disconnect(); });
  };
  First(*C, "print 'now'");
  EXPECT_EQ(Refusal,
            "Connection1.Disconnect: not possible while a query executes on this connection");
  EXPECT_TRUE(C->Connected());
  EXPECT_EQ(First(*C, "select 3"), "3");
}

}  // namespace
}  // namespace ostrel::test
