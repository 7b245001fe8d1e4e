// Sessions writing one database at once: writers queue for each other instead of failing,
// readers are never held up, and a transaction holds other writers only up to their lock
// wait (set lock wait N / nowait, the server's --lock-wait), past which they get ASE's
// 12205 and their transaction is rolled back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CtClient.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

// The first value of the batch's first row result, or -1.
CS_INT Number(CtClient& c, const std::string& sql) {
  for (const CtResult& r : c.Run(sql))
    if (r.type == CS_ROW_RESULT && !r.rows.empty()) return r.rows[0][0].As<CS_INT>();
  return -1;
}

std::string JournalMode(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "pragma journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return mode;
}

TEST(Writers, ManyAtOnceAreQueuedAndNoneFails) {
  TestServerOptions o;
  o.SeedSql = "create table w (client int, n int)";
  TestServer srv(o);
  EXPECT_EQ(JournalMode(srv.DatabasePath()), "wal");
  constexpr int kClients = 40, kInserts = 10;
  std::atomic<int> acknowledged{0}, failed{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      CtClient client;
      if (client.Connect(srv.ServerName(), srv.User(), srv.Password()) != CS_SUCCEED) {
        failed += kInserts;
        return;
      }
      for (int n = 0; n < kInserts; ++n) {
        client.ClearMessages();
        auto rs = client.Run("insert into w values (" + std::to_string(c) + ", " +
                             std::to_string(n) + ")");
        bool ok = !rs.empty() && rs[0].type == CS_CMD_SUCCEED && client.serverMessages.empty();
        ++(ok ? acknowledged : failed);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(acknowledged.load(), kClients * kInserts);
  auto c = Login(srv);
  EXPECT_EQ(Number(*c, "select count(*) from w"), kClients * kInserts);
}

class LockWait : public ::testing::Test {
 protected:
  void SetUp() override {
    TestServerOptions o;
    o.SeedSql = "create table t (a int)";
    o.ExtraArgs = {"--lock-wait", "1"};
    srv_ = std::make_unique<TestServer>(o);
    holder_ = Login(*srv_);
    // The holder's transaction has written: other writers wait for its end.
    holder_->Run("begin tran\ninsert into t values (1)");
    ASSERT_EQ(Number(*holder_, "select @@trancount"), 1);
  }
  // The one message of a batch that failed.
  static CtMessage OnlyMessage(CtClient& c) {
    EXPECT_EQ(c.serverMessages.size(), 1u);
    return c.serverMessages.empty() ? CtMessage{} : c.serverMessages[0];
  }
  std::unique_ptr<TestServer> srv_;
  std::unique_ptr<CtClient> holder_;
};

TEST_F(LockWait, ReadersAreNotHeldUpAndSeeOnlyWhatIsCommitted) {
  auto reader = Login(*srv_);
  EXPECT_EQ(Number(*reader, "select count(*) from t"), 0);
  EXPECT_EQ(Number(*reader, "begin tran\nselect count(*) from t\ncommit tran"), 0);
  EXPECT_TRUE(reader->serverMessages.empty());
  holder_->Run("commit tran");
  EXPECT_EQ(Number(*reader, "select count(*) from t"), 1);
}

TEST_F(LockWait, AWriterPastItsLockWaitGets12205AndItsTransactionIsRolledBack) {
  struct Case {
    const char* batch;
    const char* period;  // what the message says of the wait
  };
  const Case cases[] = {
      {"set lock nowait\ninsert into t values (2)\nselect 99", "SESSION level wait period=0 "},
      {"insert into t values (2)\nselect 99", "SERVER level wait period=1 "},
      {"set lock wait 1\nbegin tran\ninsert into t values (3)\ninsert into t values (4)\nselect 99",
       "SESSION level wait period=1 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    auto w = Login(*srv_);
    auto rs = w->Run(k.batch);
    ASSERT_FALSE(rs.empty());
    EXPECT_NE(rs.back().type, CS_ROW_RESULT) << "the batch is aborted";
    CtMessage m = OnlyMessage(*w);
    EXPECT_EQ(m.number, 12205);
    EXPECT_EQ(m.text.rfind("Could not acquire a lock within the specified wait period. ", 0), 0u)
        << m.text;
    EXPECT_NE(m.text.find(k.period), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("Aborting the transaction."), std::string::npos) << m.text;
    EXPECT_EQ(Number(*w, "select @@trancount"), 0);
  }
  holder_->Run("commit tran");
  auto c = Login(*srv_);
  EXPECT_EQ(Number(*c, "select count(*) from t"), 1) << "only the holder's row";
}

TEST_F(LockWait, AWriterWithinItsLockWaitIsQueuedAndGoesThroughAtTheCommit) {
  auto w = Login(*srv_);
  std::vector<CtResult> rs;
  std::thread writer([&] { rs = w->Run("set lock wait 20\ninsert into t values (2)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer is waiting
  holder_->Run("commit tran");
  writer.join();
  EXPECT_TRUE(w->serverMessages.empty()) << w->serverMessages.at(0).text;
  EXPECT_EQ(Number(*w, "select count(*) from t"), 2);
}

// A transaction that read, then wants to write after another session committed, cannot
// be serialised: it is rolled back with ASE's deadlock message.
TEST_F(LockWait, ATransactionWhoseReadsWereOvertakenIsAVictim) {
  holder_->Run("commit tran");
  auto a = Login(*srv_);
  EXPECT_EQ(Number(*a, "begin tran\nselect count(*) from t"), 1);
  auto b = Login(*srv_);
  b->Run("insert into t values (2)");
  EXPECT_TRUE(b->serverMessages.empty());
  a->ClearMessages();
  a->Run("insert into t values (3)\nselect 99");
  EXPECT_EQ(OnlyMessage(*a).number, 1205);
  EXPECT_EQ(Number(*a, "select @@trancount"), 0);
  EXPECT_EQ(Number(*a, "select count(*) from t where a = 3"), 0);
  // The gate is free again.
  b->Run("insert into t values (4)");
  EXPECT_TRUE(b->serverMessages.empty());
}

}  // namespace
}  // namespace ostrel::test
