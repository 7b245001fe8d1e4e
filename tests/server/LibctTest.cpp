// ostrel-server against the real FreeTDS Client-Library: login, the values of every type
// a batch of two SELECTs returns, NULLs, server errors (4002, 208, 911), messages, the
// date order from ct_options, and ct_cancel in the middle of a large result.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

const char* kSeed = R"(
create table all_types (
  id int not null primary key, i int, si smallint, ti tinyint, b bit, r real, f float,
  m money, sm smallmoney, n numeric(38,10), d decimal(10,2), dt datetime, sdt smalldatetime,
  c char(5), vc varchar(20), bn binary(4), vb varbinary(10), tx text, im image);
insert into all_types values (1, -2147483648, 32767, 255, 1, 2.5, 3.141592653589793,
  922337203685477.5807, -214748.3648, -1234567890123456789012345678.0123456789, 12345678.90,
  '2023-03-17 13:14:15.500', '2079-06-06 23:59', 'ab', '', 0x0102, 0x00ff, 'héllo', 0xdeadbeef);
insert into all_types (id) values (2);
)";

class LibctTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql = kSeed;
    o.ExtraDatabases = {"other"};
    StartServer(o);
    Server->ExecSql("create table only_in_other (x int); insert into only_in_other values (7);",
                    "other");
  }
};

TEST_F(LibctTest, TwoSelectsGiveTwoRowResultsWithExactValuesOfEveryType) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select * from all_types order by id\n"
      "select count(*) as n, 6*7, 'x' as s, 1.5 as r, null as z from all_types",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(Types(rs),
            (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[1].rowCount, 2);
  const CtResult& t = rs[0];
  ASSERT_EQ(t.rows.size(), 2u);
  const auto& row = t.rows[0];

  struct Case {
    const char* name;
    CS_INT datatype;
    CS_INT maxlength;
    std::function<void(const CtColumn&, const CtValue&)> check;
  };
  auto text = [&](const char* want) {
    return
        [&c, want](const CtColumn& col, const CtValue& v) { EXPECT_EQ(c->ToText(col, v), want); };
  };
  auto bytes = [](std::string want) {
    return [want](const CtColumn&, const CtValue& v) { EXPECT_EQ(v.bytes, want); };
  };
  const Case cases[] = {
      {"id", CS_INT_TYPE, 4, [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_INT>(), 1); }},
      {"i", CS_INT_TYPE, 4, [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_INT>(), INT32_MIN); }},
      {"si", CS_SMALLINT_TYPE, 2,
       [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_SMALLINT>(), 32767); }},
      {"ti", CS_TINYINT_TYPE, 1,
       [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_TINYINT>(), 255); }},
      {"b", CS_BIT_TYPE, 1, [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_BIT>(), 1); }},
      {"r", CS_REAL_TYPE, 4, [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_REAL>(), 2.5f); }},
      {"f", CS_FLOAT_TYPE, 8,
       [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_FLOAT>(), 3.141592653589793); }},
      {"m", CS_MONEY_TYPE, 8, text("922337203685477.5807")},
      {"sm", CS_MONEY4_TYPE, 4,
       [](auto&, auto& v) { EXPECT_EQ(v.template As<CS_MONEY4>().mny4, INT32_MIN); }},
      {"n", CS_NUMERIC_TYPE, 35, text("-1234567890123456789012345678.0123456789")},
      {"d", CS_DECIMAL_TYPE, 35, text("12345678.90")},
      {"dt", CS_DATETIME_TYPE, 8,
       [](auto&, auto& v) {
         EXPECT_EQ(v.template As<CS_DATETIME>().dtdays, 45000);
         EXPECT_EQ(v.template As<CS_DATETIME>().dttime,
                   14296650);  // 13:14:15.500 = 47655.5 s in 1/300 s
       }},
      {"sdt", CS_DATETIME4_TYPE, 4,
       [](auto&, auto& v) {
         EXPECT_EQ(v.template As<CS_DATETIME4>().days, 65535);
         EXPECT_EQ(v.template As<CS_DATETIME4>().minutes, 1439);
       }},
      {"c", CS_CHAR_TYPE, 5, bytes("ab   ")},
      {"vc", CS_CHAR_TYPE, 20, bytes(" ")},
      {"bn", CS_BINARY_TYPE, 4, bytes(std::string("\x01\x02\0\0", 4))},
      {"vb", CS_BINARY_TYPE, 10, bytes(std::string("\x00\xff", 2))},
      {"tx", CS_TEXT_TYPE, 32768, bytes("h\xc3\xa9llo")},
      {"im", CS_IMAGE_TYPE, 32768, bytes("\xde\xad\xbe\xef")},
  };
  ASSERT_EQ(t.columns.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_EQ(t.columns[k].Name(), cases[k].name);
    EXPECT_EQ(t.columns[k].fmt.datatype, cases[k].datatype);
    EXPECT_EQ(t.columns[k].fmt.maxlength, cases[k].maxlength);
    ASSERT_FALSE(row[k].null);
    cases[k].check(t.columns[k], row[k]);
    if (k > 0) {
      EXPECT_TRUE(t.rows[1][k].null) << "row 2 holds only NULLs";
    }
  }
  EXPECT_EQ(t.columns[10].fmt.precision, 10);
  EXPECT_EQ(t.columns[9].fmt.precision, 38);
  EXPECT_EQ(t.columns[9].fmt.scale, 10);
  EXPECT_FALSE(t.columns[0].fmt.status & CS_CANBENULL) << "id is declared not null";
  EXPECT_TRUE(t.columns[1].fmt.status & CS_CANBENULL);

  // The expressions: integers that fit 32 bits are int, expressions are unnamed.
  const CtResult& e = rs[2];
  ASSERT_EQ(e.columns.size(), 5u);
  ASSERT_EQ(e.rows.size(), 1u);
  EXPECT_EQ(e.columns[0].Name(), "n");
  EXPECT_EQ(e.columns[0].fmt.datatype, CS_INT_TYPE);
  EXPECT_EQ(e.rows[0][0].As<CS_INT>(), 2);
  EXPECT_EQ(e.columns[1].Name(), "");
  EXPECT_EQ(e.columns[1].fmt.datatype, CS_INT_TYPE);
  EXPECT_EQ(e.rows[0][1].As<CS_INT>(), 42);
  EXPECT_EQ(e.columns[2].fmt.datatype, CS_CHAR_TYPE);
  EXPECT_EQ(e.rows[0][2].bytes, "x");
  EXPECT_EQ(e.columns[3].fmt.datatype, CS_FLOAT_TYPE);
  EXPECT_EQ(e.rows[0][3].As<CS_FLOAT>(), 1.5);
  EXPECT_TRUE(e.rows[0][4].null);
}

TEST_F(LibctTest, WrongPasswordFailsTheLoginWith4002) {
  CtClient c;
  EXPECT_EQ(c.Connect(Server->ServerName(), Server->User(), Server->Password() + "x"), CS_FAIL);
  ASSERT_EQ(c.serverMessages.size(), 1u);
  EXPECT_EQ(c.serverMessages[0].number, 4002);
  EXPECT_EQ(c.serverMessages[0].severity, 14);
  EXPECT_EQ(c.serverMessages[0].text, "Login failed.");

  CtClient unknown;
  EXPECT_EQ(unknown.Connect(Server->ServerName(), "nobody", Server->Password()), CS_FAIL);
  ASSERT_EQ(unknown.serverMessages.size(), 1u);
  EXPECT_EQ(unknown.serverMessages[0].number, 4002);
}

TEST_F(LibctTest, ServerErrorsArriveAsMessagesAndFailTheCommand) {
  auto c = Login();
  struct Case {
    const char* sql;
    int number, severity;
    std::vector<CS_INT> results;
  };
  const Case cases[] = {
      {"select * from nosuch", 208, 16, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"select nosuchcol from all_types", 207, 16, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"selec 1", 102, 16, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"select * from all_types where id = :id", 102, 16, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"insert into all_types (id) values (1)", 2601, 16, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"use nosuchdb", 911, 11, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"raiserror 20001 'custom %1!', 'text'", 20001, 16, {CS_CMD_FAIL, CS_CMD_DONE}},
      {"print 'hello'", 0, 10, {CS_CMD_SUCCEED, CS_CMD_DONE}},
      {"select @@nosuchvar", 137, 15, {CS_CMD_FAIL, CS_CMD_DONE}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    c->ClearMessages();
    bool ok;
    auto rs = c->Run(k.sql, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Types(rs), k.results);
    ASSERT_EQ(c->serverMessages.size(), 1u);
    EXPECT_EQ(c->serverMessages[0].number, k.number);
    EXPECT_EQ(c->serverMessages[0].severity, k.severity);
    EXPECT_EQ(c->serverMessages[0].server, Server->ServerName());
  }
  c->ClearMessages();
  c->Run("raiserror 20001 'custom %1!', 'text'");
  ASSERT_EQ(c->serverMessages.size(), 1u);
  EXPECT_EQ(c->serverMessages[0].text, "custom text");
  // The connection is still usable after all of these.
  auto rs = c->Run("select 1");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
}

TEST_F(LibctTest, ErrorInTheMiddleOfABatchKeepsTheResultsBeforeIt) {
  auto c = Login();
  c->ClearMessages();
  auto rs = c->Run("select 1; select * from nosuch; select 2");
  // A compile error aborts the rest of the batch, as ASE does.
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_CMD_FAIL, CS_CMD_DONE}));
  ASSERT_EQ(c->serverMessages.size(), 1u);
  EXPECT_EQ(c->serverMessages[0].number, 208);
}

TEST_F(LibctTest, UseSwitchesDatabaseAndTheLoginDatabaseIsHonoured) {
  auto c = Login();
  auto rs = c->Run("use other\nselect x from only_in_other");
  ASSERT_EQ(Types(rs),
            (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE, CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[2].rows.at(0).at(0).As<CS_INT>(), 7);

  // CS_DATABASE makes FreeTDS append "use [other]" to its login batch.
  CtClient d;
  ct_con_props(d.Connection(), CS_SET, CS_DATABASE, const_cast<char*>("other"), CS_NULLTERM,
               nullptr);
  ASSERT_EQ(d.Connect(Server->ServerName(), Server->User(), Server->Password()), CS_SUCCEED);
  rs = d.Run("select x from only_in_other");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));

  CtClient bad;
  ct_con_props(bad.Connection(), CS_SET, CS_DATABASE, const_cast<char*>("nosuchdb"), CS_NULLTERM,
               nullptr);
  EXPECT_EQ(bad.Connect(Server->ServerName(), Server->User(), Server->Password()), CS_FAIL);
}

CS_INT DateFormat(CtClient& c) {
  CS_INT v = -1;
  EXPECT_EQ(ct_options(c.Connection(), CS_GET, CS_OPT_DATEFORMAT, &v, CS_UNUSED, nullptr),
            CS_SUCCEED);
  return v;
}

TEST_F(LibctTest, DateOrderFromCtOptionsFollowsSetAndOptionRequests) {
  auto c = Login();
  EXPECT_EQ(DateFormat(*c), CS_OPT_FMTMDY);
  c->Run("set dateformat ydm");
  EXPECT_EQ(DateFormat(*c), CS_OPT_FMTYDM);
  CS_INT dmy = CS_OPT_FMTDMY;
  ASSERT_EQ(ct_options(c->Connection(), CS_SET, CS_OPT_DATEFORMAT, &dmy, CS_UNUSED, nullptr),
            CS_SUCCEED);
  EXPECT_EQ(DateFormat(*c), CS_OPT_FMTDMY);
  // The session's order reads date-time text: 17/03/2023 is the 17th of March in dmy.
  c->Run("create temp table dts (d datetime); insert into dts values ('17.03.2023 13:14:15:500')");
  auto rs = c->Run("select d from dts");
  ASSERT_EQ(rs.at(0).rows.size(), 1u);
  EXPECT_EQ(rs[0].rows[0][0].As<CS_DATETIME>().dtdays, 45000);
  EXPECT_EQ(rs[0].rows[0][0].As<CS_DATETIME>().dttime, 14296650);

  // Each session has its own order.
  auto other = Login();
  EXPECT_EQ(DateFormat(*other), CS_OPT_FMTMDY);

  TestServerOptions o;
  o.DateFormat = "dmy";
  TestServer dmyServer(o);
  CtClient d;
  ASSERT_EQ(d.Connect(dmyServer.ServerName(), dmyServer.User(), dmyServer.Password()), CS_SUCCEED);
  EXPECT_EQ(DateFormat(d), CS_OPT_FMTDMY);
}

TEST_F(LibctTest, CancelInTheMiddleOfALargeResultLeavesTheConnectionUsable) {
  auto c = Login();
  CS_COMMAND* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(c->Connection(), &cmd), CS_SUCCEED);
  const char* sql =
      "with recursive n(x) as (select 1 union all select x + 1 from n where x < 500000) "
      "select x, 'some padding text to fill packets' as pad from n";
  ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql), CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CS_INT type;
  ASSERT_EQ(ct_results(cmd, &type), CS_SUCCEED);
  ASSERT_EQ(type, CS_ROW_RESULT);
  CS_DATAFMT fmt;
  std::memset(&fmt, 0, sizeof fmt);
  ct_describe(cmd, 1, &fmt);
  CS_INT value = 0, len = 0;
  CS_SMALLINT ind = 0;
  ct_bind(cmd, 1, &fmt, &value, &len, &ind);
  CS_INT read = 0;
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read), CS_SUCCEED);
    ASSERT_EQ(value, i);
  }
  EXPECT_EQ(ct_cancel(nullptr, cmd, CS_CANCEL_ALL), CS_SUCCEED);
  ct_cmd_drop(cmd);

  auto rs = c->Run("select 41 + 1");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 42);
}

TEST_F(LibctTest, TextsizeCutsTextAndImageAndIsTheirDeclaredMaximum) {
  auto c = Login();
  auto rs = c->Run("set textsize 3\nselect tx, im from all_types where id = 1");
  ASSERT_EQ(Types(rs),
            (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE, CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[2].columns[0].fmt.maxlength, 3);
  EXPECT_EQ(rs[2].columns[1].fmt.maxlength, 3);
  EXPECT_EQ(rs[2].rows[0][0].bytes, "h\xc3\xa9");
  EXPECT_EQ(rs[2].rows[0][1].bytes, "\xde\xad\xbe");
  CS_INT size = 5;
  ASSERT_EQ(ct_options(c->Connection(), CS_SET, CS_OPT_TEXTSIZE, &size, CS_UNUSED, nullptr),
            CS_SUCCEED);
  rs = c->Run("select tx from all_types where id = 1");
  EXPECT_EQ(rs.at(0).columns.at(0).fmt.maxlength, 5);
  EXPECT_EQ(rs[0].rows.at(0).at(0).bytes, "h\xc3\xa9ll");
}

TEST_F(LibctTest, LargePacketSizeAndLargeBatch) {
  CtClient c;
  CS_INT size = 8192;
  ASSERT_EQ(ct_con_props(c.Connection(), CS_SET, CS_PACKETSIZE, &size, CS_UNUSED, nullptr),
            CS_SUCCEED);
  ASSERT_EQ(c.Connect(Server->ServerName(), Server->User(), Server->Password()), CS_SUCCEED);
  CS_INT got = 0;
  ct_con_props(c.Connection(), CS_GET, CS_PACKETSIZE, &got, CS_UNUSED, nullptr);
  EXPECT_EQ(got, 8192);
  std::string big(100000, 'y');
  auto rs = c.Run("select length('" + big + "') as n");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 100000);
}

}  // namespace
}  // namespace ostrel::test
