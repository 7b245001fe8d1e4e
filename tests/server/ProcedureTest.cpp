// Stored procedures through the real Client-Library: create and drop, exec in a batch and
// the RPC request, the results ASE sends (rows, return status, output parameters,
// DONEINPROC and DONEPROC), errors inside procedures, nesting, bad calls, and the server's
// own procedure table kept from users' SQL.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "CtClient.h"
#include "RawTds.h"
#include "SharedServer.h"
#include "TestServer.h"
#include "Tokens.h"

namespace ostrel::test {
namespace {

using server::kPacketNormal;

class ProcedureTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table item (id int not null, name varchar(20) not null, price numeric(10,2) null);"
        "insert into item values (1, 'bolt', 0.25);"
        "insert into item values (2, 'nut', 0.10);"
        "insert into item values (3, 'gear', 12.50)";
    StartServer(o);
  }
};

// The server's own table is not there for users' SQL: it can be neither read, nor written,
// nor dropped, nor taken as a name.
TEST_F(ProcedureTest, UsersSqlCannotReachTheServersProcedureTable) {
  auto c = Login();
  const char* statements[] = {
      "select * from ostrel_procedures",
      "insert into ostrel_procedures values ('p', 'create procedure p as select 1')",
      "delete from ostrel_procedures",
      "drop table ostrel_procedures",
      "create table ostrel_procedures (name text, source text)",
      "create index i_steal on ostrel_procedures (name)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    auto rs = c->Run(sql);
    EXPECT_EQ(Numbers(*c), std::vector<int>{208});
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs[0].type, CS_CMD_FAIL);
  }
  // A view may name it (views are resolved when read), but reading through it is refused.
  c->Run("create view v_steal as select * from ostrel_procedures");
  c->ClearMessages();
  c->Run("select * from v_steal");
  EXPECT_EQ(Numbers(*c), std::vector<int>{208});
  c->Run("drop view v_steal");
  c->ClearMessages();
  auto rs = c->Run("select count(*) from item");
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].type, CS_ROW_RESULT) << "the session goes on";
}

// An RPC whose parameter tokens are malformed gets an error and the session goes on.
TEST_F(ProcedureTest, AMalformedRpcParameterTokenIsAnErrorAndTheSessionGoesOn) {
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  std::string rpc;
  server::PutU8(rpc, 0xE6);
  server::PutU16(rpc, 4);
  server::PutU8(rpc, 1);
  rpc += "p";
  server::PutU16(rpc, 2);
  rpc += std::string("\xEC\x20\x00\x01\x00\x02@a\x00\x00\x00\x00\x00\x99", 14);  // cut short
  c.SendMessage(kPacketNormal, rpc);
  std::string reply = c.ReadReply();
  EXPECT_NE(reply.find("not implemented"), std::string::npos);
  EXPECT_TRUE(LastDoneStatus(reply) & 0x02) << "an error";
  c.SendMessage(kPacketNormal, LanguageToken("select 1"));
  EXPECT_EQ(LastDoneStatus(c.ReadReply()), 0x10) << "the session goes on";
}

// The procedures the call tests use, created once through the server.
const char* const kProcedures[] = {
    // rows, two output parameters and a return status
    "create procedure item_total\n"
    "  @max int,\n"
    "  @count int output,\n"
    "  @sum numeric(10,2) output\n"
    "as\n"
    "  select id, name from item where id <= @max order by id\n"
    "  select @count = count(*), @sum = sum(price) from item where id <= @max\n"
    "  return @count + 100\n",
    // several results, an update with its count, a default
    "create procedure item_report @name varchar(20) = 'nut'\n"
    "as\n"
    "  select count(*) as n from item\n"
    "  update item set price = price where name = @name\n"
    "  select name from item where name = @name\n",
    // an error at line 3 of its text
    "create procedure item_broken as\n"
    "  select 1 as fine\n"
    "  select * from no_such_table\n",
    // recursion without end
    "create procedure deep @n int as\n"
    "  select @n = @n + 1\n"
    "  exec deep @n\n",
    // nested calls: the inner one's outputs go to the outer one
    "create procedure outer_call @total numeric(10,2) output as\n"
    "  declare @c int, @rc int\n"
    "  exec @rc = item_total 2, @c output, @total output\n"
    "  select @rc as inner_status, @c as inner_count\n"
    "  return 7\n",
};

class ProcedureCallTest : public ProcedureTest {
 protected:
  static void SetUpTestSuite() {
    ProcedureTest::SetUpTestSuite();
    CtClient c;
    ASSERT_EQ(c.Connect(Server->ServerName(), Server->User(), Server->Password()), CS_SUCCEED);
    for (const char* p : kProcedures) {
      bool ok = false;
      auto rs = c.Run(p, &ok);
      ASSERT_TRUE(ok);
      ASSERT_FALSE(rs.empty());
      ASSERT_EQ(rs[0].type, CS_CMD_SUCCEED) << p << (c.serverMessages.empty() ? "" : c.serverMessages[0].text);
    }
  }
};

TEST_F(ProcedureCallTest, ExecInABatchSendsRowsThenStatusThenOutputParameters) {
  auto c = Login();
  bool ok = false;
  auto rs = c->Run(
      "declare @c int, @s numeric(10,2), @rc int\n"
      "exec @rc = item_total 2, @c output, @s output\n"
      "select @rc as rc, @c as c, @s as s",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_STATUS_RESULT,
                                            CS_PARAM_RESULT, CS_CMD_SUCCEED, CS_CMD_DONE,
                                            CS_ROW_RESULT, CS_CMD_DONE}))
      << Server->Log();
  ASSERT_EQ(rs.size(), 8u);
  ASSERT_EQ(rs[0].rows.size(), 2u);
  EXPECT_EQ(c->ToText(rs[0].columns[1], rs[0].rows[1][1]), "nut");
  EXPECT_EQ(rs[1].rowCount, 2) << "DONEINPROC carries the row count";
  ASSERT_EQ(rs[2].rows.size(), 1u);
  EXPECT_EQ(rs[2].rows[0][0].As<CS_INT>(), 102);
  ASSERT_EQ(rs[3].columns.size(), 2u);
  EXPECT_EQ(rs[3].columns[0].Name(), "@count");
  EXPECT_EQ(rs[3].columns[1].Name(), "@sum");
  EXPECT_EQ(rs[3].columns[1].fmt.datatype, CS_NUMERIC_TYPE);
  EXPECT_EQ(c->ToText(rs[3].columns[0], rs[3].rows[0][0]), "2");
  EXPECT_EQ(c->ToText(rs[3].columns[1], rs[3].rows[0][1]), "0.35");
  // The caller's variables got the values back.
  ASSERT_EQ(rs[6].rows.size(), 1u);
  EXPECT_EQ(c->ToText(rs[6].columns[0], rs[6].rows[0][0]), "102");
  EXPECT_EQ(c->ToText(rs[6].columns[1], rs[6].rows[0][1]), "2");
  EXPECT_EQ(c->ToText(rs[6].columns[2], rs[6].rows[0][2]), "0.35");
}

// As the first statement of a batch a procedure needs no exec, as in ASE; elsewhere the
// word is no call.
TEST_F(ProcedureCallTest, ABatchMayBeginWithACallWithoutExec) {
  auto c = Login();
  for (const char* batch : {"item_report 'bolt'", "dbo.item_report @name = 'bolt'\nselect 5",
                            "/* first */ item_report 'bolt';"}) {
    SCOPED_TRACE(batch);
    bool ok = false;
    auto rs = c->Run(batch, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(c->serverMessages.empty()) << c->serverMessages.at(0).text;
    auto rows = RowResults(rs);
    ASSERT_GE(rows.size(), 2u);
    ASSERT_EQ(rows[1]->rows.size(), 1u);
    EXPECT_EQ(c->ToText(rows[1]->columns[0], rows[1]->rows[0][0]), "bolt");
    EXPECT_NE(std::find(Types(rs).begin(), Types(rs).end(), CS_STATUS_RESULT), Types(rs).end());
    c->ClearMessages();
  }
  c->Run("select 1\nitem_report 'bolt'");
  ASSERT_FALSE(c->serverMessages.empty());
  EXPECT_EQ(c->serverMessages[0].number, 102);
}

TEST_F(ProcedureCallTest, AnRpcTakesInputAndOutputParameters) {
  auto c = Login();
  bool ok = false;
  CtParam sum;
  sum.name = "@sum";
  sum.datatype = CS_FLOAT_TYPE;
  double zero = 0;
  sum.bytes.assign(reinterpret_cast<const char*>(&zero), sizeof zero);
  sum.output = true;
  auto rs = c->Rpc("item_total", {CtParam::Int("@max", 3), CtParam::Int("@count", 0, true), sum},
                   &ok);
  ASSERT_TRUE(ok) << Server->Log();
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_STATUS_RESULT,
                                            CS_PARAM_RESULT, CS_CMD_SUCCEED, CS_CMD_DONE}));
  ASSERT_EQ(rs.size(), 6u);
  EXPECT_EQ(rs[0].rows.size(), 3u);
  EXPECT_EQ(rs[2].rows.at(0).at(0).As<CS_INT>(), 103);
  ASSERT_EQ(rs[3].rows.size(), 1u);
  EXPECT_EQ(c->ToText(rs[3].columns[0], rs[3].rows[0][0]), "3");
  EXPECT_EQ(c->ToText(rs[3].columns[1], rs[3].rows[0][1]), "12.85");

  // By name in another order, and a default taken for what is left out.
  rs = c->Rpc("item_report", {}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_ROW_RESULT,
                                            CS_CMD_DONE, CS_STATUS_RESULT, CS_CMD_SUCCEED,
                                            CS_CMD_DONE}));
  ASSERT_GE(rs.size(), 3u);
  EXPECT_EQ(c->ToText(rs[2].columns[0], rs[2].rows.at(0).at(0)), "nut");
  rs = c->Rpc("item_report", {CtParam::Char("@name", "gear")}, &ok);
  ASSERT_GE(rs.size(), 3u);
  EXPECT_EQ(c->ToText(rs[2].columns[0], rs[2].rows.at(0).at(0)), "gear");
}

TEST_F(ProcedureCallTest, AnErrorInsideAProcedureCarriesItsNameAndLine) {
  auto c = Login();
  auto rs = c->Run("exec item_broken\nselect 2 as after");
  ASSERT_EQ(c->serverMessages.size(), 1u);
  EXPECT_EQ(c->serverMessages[0].number, 208);
  EXPECT_EQ(c->serverMessages[0].proc, "item_broken");
  EXPECT_EQ(c->serverMessages[0].line, 3);
  // The row before the error arrived; the status says the procedure failed.
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].type, CS_ROW_RESULT);
  bool failed = false;
  for (const CtResult& r : rs) {
    if (r.type == CS_STATUS_RESULT) {
      EXPECT_LT(r.rows.at(0).at(0).As<CS_INT>(), 0);
    }
    failed = failed || r.type == CS_CMD_FAIL;
  }
  EXPECT_TRUE(failed);
}

TEST_F(ProcedureCallTest, NestingStopsAtSixteenLevels) {
  auto c = Login();
  c->Run("exec deep 0");
  std::vector<int> n = Numbers(*c);
  EXPECT_EQ(n, std::vector<int>{217});
  ASSERT_FALSE(c->serverMessages.empty());
  EXPECT_EQ(c->serverMessages[0].text,
            "Maximum stored procedure nesting level exceeded (limit 16).");
  EXPECT_EQ(c->serverMessages[0].proc, "deep");
  c->ClearMessages();
  auto rs = c->Run("select @@nestlevel as level");
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].type, CS_ROW_RESULT) << "the session goes on";
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 0);

  // A procedure that calls another: the inner status and outputs go to the outer one
  // alone; the client sees the outer one's.
  bool ok = false;
  rs = c->Run("declare @t numeric(10,2), @rc int exec @rc = outer_call @t output select @rc, @t", &ok);
  ASSERT_TRUE(ok);
  std::vector<CS_INT> statuses;
  for (const CtResult& r : rs)
    if (r.type == CS_STATUS_RESULT) statuses.push_back(r.rows.at(0).at(0).As<CS_INT>());
  EXPECT_EQ(statuses, std::vector<CS_INT>{7});
  const CtResult& last = rs.at(rs.size() - 2);
  ASSERT_EQ(last.type, CS_ROW_RESULT);
  EXPECT_EQ(c->ToText(last.columns[1], last.rows.at(0).at(1)), "0.35");
}

// Each bad call is ASE's error, the call does not run, and the session goes on.
TEST_F(ProcedureCallTest, BadCallsGetAseErrors) {
  const struct {
    const char* call;
    int number;
  } cases[] = {
      {"exec no_such_proc", 2812},
      {"exec item_total", 201},
      {"declare @c int exec item_total 1, @c output", 201},
      {"declare @c int, @s numeric(10,2) exec item_total 1, @max = 2, @count = @c output, "
       "@sum = @s output",
       8143},
      {"exec item_total @nope = 1", 8145},
      {"exec item_total @max = 1, 2", 119},
      {"exec item_total 1, 2, 3, 4", 8144},
      {"exec item_total 'many'", 257},
      {"exec item_report 1, 2", 8144},
  };
  auto c = Login();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.call);
    c->ClearMessages();
    auto rs = c->Run(k.call);
    ASSERT_FALSE(c->serverMessages.empty());
    EXPECT_EQ(c->serverMessages[0].number, k.number) << c->serverMessages[0].text;
    for (const CtResult& r : rs) EXPECT_NE(r.type, CS_ROW_RESULT) << "nothing ran";
    c->ClearMessages();
    rs = c->Run("select 1");
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs[0].type, CS_ROW_RESULT) << "the session goes on";
  }
  c->ClearMessages();
  c->Rpc("no_such_proc", {});
  EXPECT_EQ(Numbers(*c), std::vector<int>{2812});
  c->ClearMessages();
  c->Rpc("item_total", {CtParam::Char("@max", "x")});
  EXPECT_EQ(Numbers(*c).at(0), 257);
}

TEST_F(ProcedureCallTest, CreateAndDropFollowAseRules) {
  auto c = Login();
  const struct {
    const char* batch;
    int number;
  } cases[] = {
      {"create procedure item_total as select 1", 2714},
      {"create procedure item as select 1", 2714},  // a table of that name
      {"select 1\ncreate procedure later as select 1", 111},
      {"drop procedure no_such_proc", 3701},
      {"create procedure p_bad @a int select 1", 102},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.batch);
    c->ClearMessages();
    c->Run(k.batch);
    ASSERT_FALSE(c->serverMessages.empty());
    EXPECT_EQ(c->serverMessages.back().number, k.number) << c->serverMessages.back().text;
  }
  bool ok = false;
  auto rs = c->Run("create procedure temp_proc as select 42 as answer", &ok);
  ASSERT_TRUE(ok);
  c->ClearMessages();
  rs = c->Run("exec temp_proc");
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 42);
  rs = c->Run("drop procedure temp_proc");
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].type, CS_CMD_SUCCEED);
  c->Run("exec temp_proc");
  EXPECT_EQ(Numbers(*c), std::vector<int>{2812});
}

// Procedures live in the database file: another server on the same file runs them.
TEST_F(ProcedureCallTest, ProceduresAreStoredInTheDatabaseFile) {
  TestServerOptions o;
  o.ExtraArgs = {"--database", "copy=" + Server->DatabasePath()};
  TestServer other(o);
  CtClient c;
  ASSERT_EQ(c.Connect(other.ServerName(), other.User(), other.Password()), CS_SUCCEED);
  bool ok = false;
  auto rs = c.Run("use copy\nexec item_report 'bolt'", &ok);
  ASSERT_TRUE(ok) << other.Log();
  bool bolt = false;
  for (const CtResult& r : rs)
    if (r.type == CS_ROW_RESULT && !r.rows.empty() && r.columns[0].Name() == "name")
      bolt = c.ToText(r.columns[0], r.rows[0][0]) == "bolt";
  EXPECT_TRUE(bolt);
}

}  // namespace
}  // namespace ostrel::test
