// Replies that break the protocol: a row cut short, lengths that claim more bytes than the
// server sends (a message text, an environment change, a wide row format, a 2 GB text
// value). Each fails the execution with an error within a bounded time, leaves Connected()
// true only when the connection can go on, and the next query works.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

#include "ServerSupport.h"
#include "client/ClientLibrary.h"

namespace ostrel::test {
namespace {

// Token bytes as tds50-notes describe them; the lengths named are the faulty fields.
const char* kScript = R"({"rules": [
  {"match": "row cut short", "reply": [{"rowfmt": [{"name": "x", "type": "int4"}]},
    {"raw": "d10102"}, {"done": {"count": 1}}]},
  {"match": "reply ends in a row", "reply": [{"rowfmt": [{"name": "x", "type": "int4"}]},
    {"raw": "d10102"}]},
  {"match": "text of 2 GB", "reply": [{"rowfmt": [{"name": "t", "type": "text", "length": 2147483647}]},
    {"raw": "d110000000000000000000000000000000000000000000000000ffffff7f414243"},
    {"done": {"count": 1}}]},
  {"match": "message text too long", "reply": [
    {"raw": "e5140000000000011000000000ffff41424344"}, {"done": {}}]},
  {"match": "environment change too long", "reply": [{"raw": "e3050001ff41"}, {"done": {}}]},
  {"match": "wide format too long", "reply": [{"raw": "61ffffff7f0100"}, {"done": {}}]}
]})";

struct Case {
  const char* Sql;
  // The library waits for bytes that never come: bounded by the connection's Timeout (one
  // second here), set before the login or on the open connection.
  bool NeedsTimeout;
  const char* Expected;  // part of the error text
};

const Case kCases[] = {
    {"row cut short", false, "Bad token from the server"},
    {"reply ends in a row", false, "Bad token from the server"},
    {"text of 2 GB", true, "Client library error 20003"},
    {"message text too long", true, "Client library error 20003"},
    {"environment change too long", true, "Client library error 20003"},
    {"wide format too long", true, "Client library error 20003"},
};

class MalformedReply : public ServerQueryTest,
                       public ::testing::WithParamInterface<std::tuple<Case, bool>> {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.ScriptJson = kScript;
    StartServer(O);
  }
};

TEST_P(MalformedReply, FailsInBoundedTimeAndLeavesAnHonestState) {
  const auto& [K, BeforeLogin] = GetParam();
  if (K.NeedsTimeout) {
    if (BeforeLogin) {
      Conn->Disconnect();
      Conn->SetTimeout(1);
      Conn->Connect();
    } else {
      ASSERT_TRUE(Conn->Connected());
      Conn->SetTimeout(1);
    }
  }
  Q->SQL()->SetText(K.Sql);
  const auto T0 = std::chrono::steady_clock::now();
  const std::string Message = MessageOf([&] { Q->Open(); });
  const double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  EXPECT_NE(Message.find(K.Expected), std::string::npos) << Message;
  EXPECT_LT(Seconds, 5.0);
  EXPECT_FALSE(Q->Active());
  // The stream is lost: the connection is closed, not left reading true on a dead socket.
  EXPECT_FALSE(Conn->Connected());
  ExpectExecutionCleanedUp(*Conn, *Q);
  // The next query logs in again.
  Q->SQL()->SetText("select 77");
  Q->Open();
  EXPECT_EQ(Q->Fields()->List()[0]->AsString(), "77");
}

INSTANTIATE_TEST_SUITE_P(Shapes, MalformedReply,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& Info) {
                           std::string Name;
                           for (const char* P = std::get<0>(Info.param).Sql; *P; ++P)
                             if (*P != ' ') Name += *P;
                           return Name + (std::get<1>(Info.param) ? "_TimeoutAtLogin" : "_TimeoutWhenOpen");
                         });

}  // namespace
}  // namespace ostrel::test
