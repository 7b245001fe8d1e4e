// ostrel-server's limits under load: a session's working memory (past it a batch fails with
// ASE's error 701 and the session goes on), connections that have not logged in (a flood
// of idle sockets neither fills the slots of logged-in sessions nor keeps a login out; the
// login record must arrive whole in time), logged-in sessions (past --max-clients a login
// is refused with ASE's error 1601), and the listen backlog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawTds.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

using ostrel::server::kPacketNormal;

constexpr int kDoneError = 0x02;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::unique_ptr<RawClient> LoggedIn(const TestServer& s) {
  auto c = std::make_unique<RawClient>(s.Port());
  std::string reply = c->Login(s.User(), s.Password());
  EXPECT_EQ(static_cast<uint8_t>(reply.at(3)), 5) << "login succeeded";
  return c;
}

// The text of a reply's EED tokens, and whether one of them carries `number`.
bool HasMessage(const std::string& reply, int32_t number, const std::string& text) {
  std::string n(4, '\0');
  for (int i = 0; i < 4; ++i)
    n[static_cast<size_t>(i)] = static_cast<char>((number >> (8 * i)) & 0xFF);
  size_t at = reply.find(std::string("\xE5", 1));
  return at != std::string::npos && reply.find(n, at) != std::string::npos &&
         reply.find(text) != std::string::npos;
}

TEST(SessionMemory, PastTheWorkingLimitABatchFailsWith701AndTheSessionGoesOn) {
  TestServerOptions o;
  o.SeedSql = "create table t (a int, b varchar(20))";
  o.ExtraArgs = {"--session-memory", std::to_string(32 << 20)};
  TestServer s(o);
  auto c = LoggedIn(s);
  auto other = LoggedIn(s);
  struct Case {
    const char* what;
    std::string batch;
  };
  const Case cases[] = {
      // SQLite's parse of a multi-row insert takes some sixty times its text.
      {"a multi-row insert of 2 MB",
       "insert into t values " + Repeat("(1,'x'),", 250000) + "(1,'x')\nselect 1"},
      {"a 64 MB value", "select length(randomblob(67108864))\nselect 1"},
      // 100000 rows of 1000 bytes, kept by a cursor's open.
      {"a cursor's rows",
       "create table #d (i int)\n" + Repeat("insert #d values (1)\n", 10) +
           "declare big cursor for select randomblob(1000) from #d a, #d b, #d c, #d e, #d f\n"
           "open big\nselect 1"},
      {"the same inside a transaction",
       "begin tran\ninsert into t values (2, 'y')\nselect length(randomblob(67108864))"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c->SendMessage(kPacketNormal, LanguageToken(k.batch));
    std::string reply = c->ReadReply(60000);
    EXPECT_TRUE(HasMessage(reply, 701, "not enough memory")) << reply.substr(0, 200);
    EXPECT_NE(reply.find("--session-memory"), std::string::npos);
    EXPECT_EQ(LastDoneStatus(reply) & kDoneError, kDoneError) << "the batch ends there";
  }
  // The session goes on and nothing of the failed statements is in the table.
  c->SendMessage(kPacketNormal, LanguageToken("rollback tran\nselect count(*) from t"));
  std::string reply = c->ReadReply();
  EXPECT_EQ(LastDoneStatus(reply), 0x10);
  EXPECT_NE(reply.find(std::string("\xD1\x04\x00\x00\x00\x00", 6)), std::string::npos)
      << "count(*) is 0";
  other->SendMessage(kPacketNormal, LanguageToken("select 2"));
  EXPECT_EQ(LastDoneStatus(other->ReadReply()), 0x10);
}

// A real client logs in; true when the server accepted it.
bool LogsIn(const TestServer& s, std::string* reply = nullptr) {
  try {
    RawClient c(s.Port());
    std::string r = c.Login(s.User(), s.Password());
    if (reply) *reply = r;
    return r.size() > 3 && static_cast<uint8_t>(r[0]) == 0xAD && r[3] == 5;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(LoginSlots, AFloodOfIdleSocketsKeepsNoLoginOut) {
  TestServerOptions o;
  o.ExtraArgs = {"--max-clients", "50"};
  TestServer s(o);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawClient>(s.Port()));
  // Half-sent login records are as idle as silent sockets.
  std::string half = BuildLoginPayload("u", "p").substr(0, 200);
  for (int i = 0; i < 50; ++i) {
    idle.push_back(std::make_unique<RawClient>(s.Port()));
    idle.back()->SendMessage(ostrel::server::kPacketLogin, half);
  }
  std::vector<std::unique_ptr<RawClient>> sessions;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(LogsIn(s)) << "login " << i << " while the sockets stay open";
    idle.push_back(std::make_unique<RawClient>(s.Port()));  // the flood goes on
  }
}

TEST(LoginSlots, LoggedInSessionsAreBoundedAndRefusedWithAMessage) {
  TestServerOptions o;
  o.ExtraArgs = {"--max-clients", "2"};
  TestServer s(o);
  auto a = LoggedIn(s);
  auto b = LoggedIn(s);
  std::string reply;
  EXPECT_FALSE(LogsIn(s, &reply));
  EXPECT_TRUE(HasMessage(reply, 1601, "not enough user connections")) << reply;
  // A slot comes free when a session ends.
  a->SendMessage(kPacketNormal, std::string("\x71\x00", 2));  // LOGOUT
  a->ReadReply();
  EXPECT_TRUE(a->ClosedByServer());
  bool again = false;
  for (int i = 0; i < 50 && !again; ++i) {
    again = LogsIn(s);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(again);
}

TEST(LoginSlots, TheLoginRecordMustArriveWholeWithinTheLoginTimeout) {
  TestServerOptions o;
  o.ExtraArgs = {"--login-timeout", "1"};
  TestServer s(o);
  RawClient silent(s.Port());
  RawClient trickle(s.Port());
  std::string record = BuildLoginPayload(s.User(), s.Password());
  auto start = std::chrono::steady_clock::now();
  // One byte every 200 ms: each arrives well within the timeout, the record never does.
  bool closed = false;
  for (size_t i = 0; i < 40 && !closed; ++i) {
    trickle.SendRaw(std::string(1, record[i]));
    closed = trickle.ClosedByServer(200);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(closed);
  EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(silent.ClosedByServer(5000));
  EXPECT_TRUE(LogsIn(s));
}

TEST(LoginSlots, TheListenBacklogIsTheSystemsLargest) {
  TestServer s;
  std::ifstream f("/proc/sys/net/core/somaxconn");
  int max = 0;
  if (!(f >> max)) GTEST_SKIP() << "no /proc/sys/net/core/somaxconn";
  // ss shows a listening socket's backlog as its Send-Q.
  std::string cmd = "ss -Hltn 'sport = :" + std::to_string(s.Port()) + "' 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) GTEST_SKIP() << "cannot run ss";
  char line[512] = "";
  bool got = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  if (!got) GTEST_SKIP() << "ss is not installed or shows nothing";
  char state[32];
  long recvQ = 0, sendQ = 0;
  ASSERT_EQ(std::sscanf(line, "%31s %ld %ld", state, &recvQ, &sendQ), 3) << line;
  EXPECT_EQ(sendQ, max) << line;
}

}  // namespace
}  // namespace ostrel::test
