// ostrel-server's robustness on the wire, with hand-made packets: FreeTDS's pre-login
// probe, bad and truncated packets (only that connection closes), attentions when idle
// and after a complete reply, logout, unsupported requests, size limits, many sessions at
// once, random input, and a clean stop with sessions open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "CtClient.h"
#include "RawTds.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

using ostrel::server::kPacketAttention;
using ostrel::server::kPacketLogin;
using ostrel::server::kPacketNormal;

constexpr int kDoneAttn = 0x20, kDoneError = 0x02;

class WireTest : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.ExtraArgs = {"--max-request", "65536"};
    o.SeedSql = "create table t (a int); insert into t values (1);";
    StartServer(o);
  }
  // The server still serves a real client.
  static void ExpectServerWorks() {
    CtClient c;
    ASSERT_EQ(c.Connect(Server->ServerName(), Server->User(), Server->Password()), CS_SUCCEED)
        << Server->Log();
    auto rs = c.Run("select a from t");
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 1);
  }
  static std::unique_ptr<RawClient> LoggedIn() {
    auto c = std::make_unique<RawClient>(Server->Port());
    std::string reply = c->Login(Server->User(), Server->Password());
    EXPECT_EQ(static_cast<uint8_t>(reply.at(0)), 0xAD) << "LOGINACK first";
    EXPECT_EQ(static_cast<uint8_t>(reply.at(3)), 5) << "login succeeded";
    return c;
  }
};

TEST_F(WireTest, APreLoginProbeIsAnsweredByClosingTheSocket) {
  RawClient c(Server->Port());
  c.SendMessage(0x12, std::string("\x00\x00\x1a\x00\x06\x01\x00\x20\x00\x01\xff", 11));
  EXPECT_TRUE(c.ClosedByServer());
  ExpectServerWorks();
}

TEST_F(WireTest, BadOrTruncatedInputClosesOnlyThatConnection) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto packet = [](uint8_t type, std::string payload) {
    ostrel::server::Bytes b;
    ostrel::server::AppendPacket(b, type, true, payload);
    return b;
  };
  const Case cases[] = {
      {"packet length below 8", std::string("\x0f\x01\x00\x03\x00\x00\x00\x00", 8)},
      {"language length beyond the message",
       packet(kPacketNormal, std::string("\x21\xff\x00\x00\x00\x00select", 12))},
      {"language length zero", packet(kPacketNormal, std::string("\x21\x00\x00\x00\x00", 5))},
      {"empty request", packet(kPacketNormal, "")},
      {"option token cut short", packet(kPacketNormal, std::string("\xa6\x09\x00\x03", 4))},
      {"a second login", packet(kPacketLogin, BuildLoginPayload("x", "y"))},
      {"unknown packet type", packet(0x33, "zz")},
      {"attention inside a message",
       [] {
         ostrel::server::Bytes b;
         ostrel::server::AppendPacket(b, kPacketNormal, false, "\x21");
         ostrel::server::AppendPacket(b, kPacketAttention, true, "");
         return b;
       }()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto bystander = LoggedIn();
    auto c = LoggedIn();
    c->SendRaw(k.bytes);
    EXPECT_TRUE(c->ClosedByServer());
    // The other session is untouched.
    bystander->SendMessage(kPacketNormal, LanguageToken("select 1"));
    EXPECT_EQ(LastDoneStatus(bystander->ReadReply()), 0x10);
  }
  for (size_t cut : {1u, 100u, 567u}) {
    RawClient c(Server->Port());
    c.SendMessage(kPacketLogin, BuildLoginPayload("u", "p").substr(0, cut));
    EXPECT_TRUE(c.ClosedByServer()) << "login record of " << cut << " bytes";
  }
  RawClient big(Server->Port());
  big.SendMessage(kPacketLogin, BuildLoginPayload("u", "p") + std::string(5000, 'x'));
  EXPECT_TRUE(big.ClosedByServer()) << "a login message over 4096 bytes";
  ExpectServerWorks();
}

TEST_F(WireTest, AnAttentionIsAlwaysAnsweredWithDoneAttn) {
  auto c = LoggedIn();
  // While idle.
  c->SendMessage(kPacketAttention, "");
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), kDoneAttn);
  // After a reply that was already complete.
  c->SendMessage(kPacketNormal, LanguageToken("select 1"));
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), 0x10);
  c->SendMessage(kPacketAttention, "");
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), kDoneAttn);
  // Right behind a request: the request's reply is cut short and ends with DONE(ATTN).
  std::string both;
  ostrel::server::AppendPacket(
      both, kPacketNormal, true,
      LanguageToken(
          "with recursive n(x) as (select 1 union all select x + 1 from n) select x from n"));
  ostrel::server::AppendPacket(both, kPacketAttention, true, "");
  c->SendRaw(both);
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), kDoneAttn);
  // The session goes on.
  c->SendMessage(kPacketNormal, LanguageToken("select 2"));
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), 0x10);
}

TEST_F(WireTest, LogoutIsAnsweredAndCloses) {
  auto c = LoggedIn();
  c->SendMessage(kPacketNormal, std::string("\x71\x00", 2));
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), 0);
  EXPECT_TRUE(c->ClosedByServer());
}

TEST_F(WireTest, UnsupportedAndOversizedRequestsGetAnErrorAndTheSessionGoesOn) {
  auto c = LoggedIn();
  // DBRPC for a procedure that does not exist.
  c->SendMessage(kPacketNormal, std::string("\xe6\x09\x00\x06nosuch\x00\x00", 12));
  std::string reply = c->ReadReply();
  EXPECT_EQ(static_cast<uint8_t>(reply.at(0)), 0xE5);
  EXPECT_EQ(LastDoneStatus(reply), kDoneError);
  // Over --max-request: read and dropped, then refused.
  c->SendMessage(kPacketNormal, LanguageToken("select '" + std::string(70000, 'x') + "'"));
  reply = c->ReadReply();
  EXPECT_NE(reply.find("exceeds the server's limit"), std::string::npos);
  EXPECT_EQ(LastDoneStatus(reply), kDoneError);
  // Parameters on a language command are refused, not misread.
  std::string lang = LanguageToken("select @p1");
  lang[5] = 1;
  c->SendMessage(kPacketNormal, lang);
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), kDoneError);
  c->SendMessage(kPacketNormal, LanguageToken("select 3"));
  EXPECT_EQ(LastDoneStatus(c->ReadReply()), 0x10);
}

TEST_F(WireTest, ASilentClientDoesNotHoldUpOthers) {
  RawClient silent(Server->Port());
  RawClient halfLogin(Server->Port());
  halfLogin.SendRaw(BuildLoginPayload("u", "p").substr(0, 100));
  ExpectServerWorks();
}

TEST_F(WireTest, ManySessionsAtOnceEachWithItsOwnState) {
  constexpr int kClients = 16;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([i, &failures] {
      CtClient c;
      if (c.Connect(Server->ServerName(), Server->User(), Server->Password()) != CS_SUCCEED) {
        ++failures;
        return;
      }
      const char* orders[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
      c.Run(std::string("set dateformat ") + orders[i % 6] + "\nset textsize " +
            std::to_string(100 + i));
      for (int k = 0; k < 20; ++k) {
        auto rs = c.Run("select " + std::to_string(i * 1000 + k) + " as v, @@textsize as ts");
        if (rs.size() != 2 || rs[0].rows.size() != 1 ||
            rs[0].rows[0][0].As<CS_INT>() != i * 1000 + k ||
            rs[0].rows[0][1].As<CS_INT>() != 100 + i)
          ++failures;
      }
      CS_INT order = 0;
      ct_options(c.Connection(), CS_GET, CS_OPT_DATEFORMAT, &order, CS_UNUSED, nullptr);
      if (order != i % 6 + 1) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(WireTest, RandomInputAfterLoginNeverHurtsTheServer) {
  const char* fixed = std::getenv("OSTREL_TEST_SEED");
  unsigned seed =
      fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("random seed %u (replay with OSTREL_TEST_SEED=%u)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 100; ++round) {
    auto c = LoggedIn();
    std::string junk(rng() % 600, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    if (round % 2) {  // well-formed packets around random tokens
      ostrel::server::Bytes b;
      ostrel::server::AppendPacket(b, kPacketNormal, true, junk.substr(0, 500));
      junk = b;
    }
    c->SendRaw(junk);
    c->EndOfInput();
    EXPECT_TRUE(c->ClosedByServer(10000))
        << "round " << round;  // answered, then closed at the end of input
  }
  ExpectServerWorks();
}

// A batch that takes long to run, after a megabyte of statements without separators (whose
// splitting alone took the server minutes while nothing could stop it).
std::string LongBatch() {
  std::string batch;
  for (int i = 0; i < 110000; ++i) batch += "select 1\n";
  for (int i = 0; i < 2000; ++i)
    batch +=
        "with recursive n(x) as (select 1 union all select x + 1 from n where x < 200000) "
        "select count(*) from n\n";
  return batch;
}

// Reads replies until one ends with DONE(ATTN); returns the seconds it took.
double SecondsToDoneAttn(RawClient& c) {
  auto start = std::chrono::steady_clock::now();
  for (int replies = 0; replies < 3; ++replies)
    if (LastDoneStatus(c.ReadReply(60000)) == kDoneAttn) break;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Attention and SIGTERM are honoured within about a second however the time is spent
// (SQLite working, a loop of the batch's own, a waitfor);
// the bounds below are generous.
TEST(WireStop, AnAttentionStopsALongBatchOrStatementAtOnce) {
  TestServer s;
  const std::string endless =
      "with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n";
  const std::string loop = "declare @i int select @i = 0 while 1 = 1 set @i = @i + 1";
  const std::string wait = "waitfor delay '01:00:00'";
  for (const std::string& batch : {LongBatch(), endless, loop, wait}) {
    SCOPED_TRACE(batch.substr(0, 20));
    RawClient c(s.Port());
    c.Login(s.User(), s.Password());
    c.SendMessage(kPacketNormal, LanguageToken(batch));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c.SendMessage(kPacketAttention, "");
    EXPECT_LT(SecondsToDoneAttn(c), 10.0);
    c.SendMessage(kPacketNormal, LanguageToken("select 2"));
    EXPECT_EQ(LastDoneStatus(c.ReadReply()), 0x10);
  }
}

// ASE holds the results before a waitfor (or any long statement) in the reply's partly
// filled packet, so a client waits for the whole batch and its query timeout can run out:
// they arrive when the batch ends, or with the answer to an attention, which comes at once.
TEST(WireStop, ResultsBeforeAWaitforArriveWhenTheBatchEndsOrIsCancelled) {
  TestServer s;
  RawClient c(s.Port());
  c.Login(s.User(), s.Password());
  const std::string selectOne = "select 'before the wait'";
  c.SendMessage(kPacketNormal,
                LanguageToken(selectOne + " waitfor delay '00:00:03' select 'after it'"));
  EXPECT_TRUE(c.Quiet(1000));
  std::string reply = c.ReadReply();
  EXPECT_NE(reply.find("before the wait"), std::string::npos);
  EXPECT_NE(reply.find("after it"), std::string::npos);
  EXPECT_EQ(LastDoneStatus(reply), 0x10);

  c.SendMessage(kPacketNormal, LanguageToken(selectOne + " waitfor delay '01:00:00' select 2"));
  EXPECT_TRUE(c.Quiet(1000));
  c.SendMessage(kPacketAttention, "");
  reply = c.ReadReply(10000);
  EXPECT_NE(reply.find("before the wait"), std::string::npos);
  EXPECT_EQ(LastDoneStatus(reply), kDoneAttn);
  c.SendMessage(kPacketNormal, LanguageToken("select 2"));
  EXPECT_EQ(LastDoneStatus(c.ReadReply()), 0x10);
}

TEST(WireStop, SigtermDuringALongBatchStopsAtOnce) {
  for (const std::string& batch :
       {LongBatch(), std::string("waitfor delay '01:00:00'"),
        std::string("declare @i int select @i = 0 while 1 = 1 set @i = @i + 1")}) {
    SCOPED_TRACE(batch.substr(0, 20));
    TestServer s;
    RawClient c(s.Port());
    c.Login(s.User(), s.Password());
    c.SendMessage(kPacketNormal, LanguageToken(batch));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto start = std::chrono::steady_clock::now();
    int status = s.Stop();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    ASSERT_TRUE(WIFEXITED(status)) << s.Log();
    EXPECT_EQ(WEXITSTATUS(status), 0) << s.Log();
  }
}

TEST(WireStop, SigtermWithSessionsOpenStopsCleanly) {
  TestServer s;
  CtClient busy;
  ASSERT_EQ(busy.Connect(s.ServerName(), s.User(), s.Password()), CS_SUCCEED);
  RawClient idle(s.Port());
  int status = s.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << s.Log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << s.Log();
  EXPECT_NE(s.Log().find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
