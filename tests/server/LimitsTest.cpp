// ostrel-server's limits under load: a session's working memory (past it a batch fails with
// ASE's error 701 and the session goes on).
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

}  // namespace
}  // namespace ostrel::test
