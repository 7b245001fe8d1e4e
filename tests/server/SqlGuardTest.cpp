// What a logged-in session may do to the server's SQLite files: every form of SQL that
// reaches other files, the file format or the process is refused with an ASE permission
// error and leaves the database as it was; a client that dies in the middle of a result
// leaves no lock behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

// One value of a one-row, one-column query, read from the file directly.
std::string QueryFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  std::string out = "(error)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(stmt, 0);
    out = v ? reinterpret_cast<const char*>(v) : "(null)";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

bool Exists(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0;
}

class SqlGuardTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table t (a int);"
        "insert into t values (1);"
        "create table seq (id integer primary key autoincrement, v int);"
        "insert into seq (v) values (1);";
    StartServer(o);
  }
  static std::string Schema() {
    return QueryFile(Server->DatabasePath(),
                     "select group_concat(name || ':' || sql, '|') from sqlite_master");
  }
};

TEST_F(SqlGuardTest, EveryWayOutOfTheDatabaseIsRefusedWithAPermissionError) {
  const std::string dir = Server->Directory();
  struct Case {
    std::string sql;
    int number;
    std::string text;  // the message, or empty when only the number is checked
  };
  const Case cases[] = {
      // A pointer out of the process, and a pointer into it (a crash).
      {"select fts3_tokenizer('simple')", 10330,
       "EXECUTE permission denied on object fts3_tokenizer, database testdb, owner dbo."},
      {"select fts3_tokenizer('evil', 0x4141414141414141)", 10330, ""},
      {"create virtual table v using fts3(c, tokenize=evil)", 262,
       "CREATE VIRTUAL TABLE permission denied, database testdb, owner dbo."},
      {"create virtual table v5 using fts5(c)", 262, ""},
      {"select load_extension('" + dir + "/x.so')", 10330, ""},
      // Other files.
      {"attach database '" + dir + "/other.db' as other", 262,
       "ATTACH DATABASE permission denied, database testdb, owner dbo."},
      {"attach database ':memory:' as m", 262, ""},
      {"detach database main", 262, ""},
      {"vacuum into '" + dir + "/copy.db'", 262,
       "VACUUM permission denied, database testdb, owner dbo."},
      {"vacuum", 262, ""},
      // The file format and the schema.
      {"pragma writable_schema = 1", 262,
       "PRAGMA writable_schema permission denied, database testdb, owner dbo."},
      {"pragma journal_mode = delete", 262, ""},
      {"pragma journal_mode", 262, ""},
      {"pragma main.locking_mode = exclusive", 262, ""},
      {"select * from pragma_table_info('t')", 262, ""},
      {"update sqlite_master set sql = 'create table t (garbage)' where name = 't'", 10330,
       "UPDATE permission denied on object sqlite_master, database testdb, owner dbo."},
      {"insert into sqlite_master values ('table', 'x', 'x', 0, 'create table x (a)')", 10330, ""},
      {"delete from sqlite_sequence", 10330,
       "DELETE permission denied on object sqlite_sequence, database testdb, owner dbo."},
  };
  const std::string schemaBefore = Schema();
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    c->ClearMessages();
    // The refusal fails that statement only: the batch goes on.
    auto rs = c->Run(k.sql + "\nselect 42");
    ASSERT_EQ(Types(rs),
              (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE, CS_ROW_RESULT, CS_CMD_DONE}));
    EXPECT_EQ(rs[2].rows.at(0).at(0).As<CS_INT>(), 42);
    ASSERT_EQ(c->serverMessages.size(), 1u);
    EXPECT_EQ(c->serverMessages[0].number, k.number);
    EXPECT_EQ(c->serverMessages[0].severity, 14);
    if (!k.text.empty()) {
      EXPECT_EQ(c->serverMessages[0].text, k.text);
    }
  }
  EXPECT_FALSE(Exists(dir + "/other.db"));
  EXPECT_FALSE(Exists(dir + "/copy.db"));
  EXPECT_EQ(Schema(), schemaBefore);
  EXPECT_EQ(QueryFile(Server->DatabasePath(), "pragma integrity_check"), "ok");
  EXPECT_EQ(QueryFile(Server->DatabasePath(), "select count(*) from seq"), "1");
  // The session and the server are still there.
  auto rs = c->Run("select a from t");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.size(), 1u);
}

TEST_F(SqlGuardTest, WhatAnAseUserDoesInItsOwnDatabaseStillWorks) {
  auto c = Login();
  const char* allowed[] = {
      "create table own (id int primary key, name varchar(20))",
      "create index own_name on own (name)",
      "create view own_view as select id from own",
      ("create trigger own_trig after insert on own begin update own set name = upper(name) "
       "where id = new.id; end"),
      "insert into own values (1, 'abc')",
      "insert into seq (v) values (2)",
      "alter table own add column extra int",
      "alter table own rename to own2",
      "update own2 set extra = 1",
      "begin tran",
      "save tran sp",
      "delete from own2",
      "rollback tran sp",
      "commit tran",
      "create temp table scratch (a int)",
      "analyze",
      "drop view own_view",
      "drop table own2",
  };
  for (const char* sql : allowed) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    auto rs = c->Run(sql);
    EXPECT_EQ(rs.at(0).type, CS_CMD_SUCCEED);
    EXPECT_TRUE(c->serverMessages.empty()) << c->serverMessages.at(0).text;
  }
  auto rs = c->Run("select max(id) from seq");
  EXPECT_EQ(rs.at(0).rows.at(0).at(0).As<CS_INT>(), 2);
  c->Run("delete from seq where v = 2");
}

// A connection that is lost while the server is still sending rows (the scripted drop
// cuts it in the middle of the result): the session's statement and transaction end with
// it, and other sessions' writes go through.
TEST(LostConnection, ASessionThatDiesInTheMiddleOfAResultLeavesNoLockBehind) {
  const std::string rows =
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
      "select x, t.a from c, t";
  TestServerOptions o;
  o.SeedSql = "create table t (a int); insert into t values (1);";
  o.ScriptJson = R"({"rules": [
    {"match": "die reading", "reply": [{"drop_after_bytes": 3000}, {"sql": ")" +
                 rows + R"("}]},
    {"match": "die in a transaction", "reply": [{"drop_after_bytes": 3000},
      {"sql": "begin tran\ninsert into t values (99)\n)" +
                 rows + R"("}]}]})";
  TestServer srv(o);
  for (const char* batch : {"die reading", "die in a transaction"}) {
    SCOPED_TRACE(batch);
    {
      CtClient dying;
      ASSERT_EQ(dying.Connect(srv.ServerName(), srv.User(), srv.Password()), CS_SUCCEED);
      bool ok = true;
      dying.Run(batch, &ok);
      EXPECT_FALSE(ok) << "the connection was dropped";
    }
    CtClient c;
    ASSERT_EQ(c.Connect(srv.ServerName(), srv.User(), srv.Password()), CS_SUCCEED);
    auto rs = c.Run("insert into t values (2)\ndelete from t where a = 2");
    EXPECT_EQ(Types(rs),
              (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE, CS_CMD_SUCCEED, CS_CMD_DONE}));
    EXPECT_TRUE(c.serverMessages.empty()) << c.serverMessages.at(0).text;
    rs = c.Run("select count(*) from t where a = 99");
    EXPECT_EQ(rs.at(0).rows.at(0).at(0).As<CS_INT>(), 0) << "the dead session's insert is undone";
  }
}

}  // namespace
}  // namespace ostrel::test
