// What ASE's clients see of the server's dialect through the real Client-Library: the
// types of cast and convert and of literals, unknown types, words SQLite reserves used as
// names, empty text, @@version, set fmtonly and set chained, and the older language
// buffer (packet type 1).
#include <gtest/gtest.h>

#include <memory>

#include "CtClient.h"
#include "RawTds.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

using server::kPacketQuery;

class DialectTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql = "create table notes (id int not null, body text null)";
    StartServer(o);
  }
};

TEST_F(DialectTest, CastConvertAndLiteralsHaveTheTypesAseSends) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select cast('1234' as varchar(7)) as a, cast(null as varchar(7)) as b,"
      " cast(123.45 as numeric(38,2)) as c, convert(char(4), 'ab') d, 12, null,"
      " 12 as twelve, convert(datetime, '2024-03-04') as e, cast(7 as smallint) as f",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(rs.empty());
  const CtResult& r = rs[0];
  ASSERT_EQ(r.type, CS_ROW_RESULT);
  ASSERT_EQ(r.rows.size(), 1u);
  struct Case {
    const char* name;
    CS_INT datatype;
    CS_INT maxlength;
    bool nullable;
    const char* text;  // the value as cs_convert prints it; nullptr for NULL
  };
  const Case cases[] = {
      {"a", CS_CHAR_TYPE, 7, true, "1234"},
      {"b", CS_CHAR_TYPE, 7, true, nullptr},
      {"c", CS_NUMERIC_TYPE, 35, true, "123.45"},
      {"d", CS_CHAR_TYPE, 4, true, "ab  "},
      {"", CS_INT_TYPE, 4, false, "12"},  // an integer literal: INT4, not nullable
      {"", CS_INT_TYPE, 4, true, nullptr},  // a NULL literal has no name
      {"twelve", CS_INT_TYPE, 4, false, "12"},
      {"e", CS_DATETIME_TYPE, 8, true, "Mar  4 2024 12:00AM"},
      {"f", CS_SMALLINT_TYPE, 2, true, "7"},
  };
  ASSERT_EQ(r.columns.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& want = cases[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(r.columns[k].Name(), want.name);
    EXPECT_EQ(r.columns[k].fmt.datatype, want.datatype);
    EXPECT_EQ(r.columns[k].fmt.maxlength, want.maxlength);
    EXPECT_EQ((r.columns[k].fmt.status & CS_CANBENULL) != 0, want.nullable);
    if (want.text == nullptr)
      EXPECT_TRUE(r.rows[0][k].null);
    else
      EXPECT_EQ(c->ToText(r.columns[k], r.rows[0][k]), want.text);
  }
  EXPECT_EQ(r.columns[2].fmt.precision, 38);
  EXPECT_EQ(r.columns[2].fmt.scale, 2);

  // Where the parts of a union disagree, the values decide.
  rs = c->Run("select 1 union all select 'a'", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rs[0].rows.size(), 2u);
  EXPECT_EQ(rs[0].columns[0].fmt.datatype, CS_CHAR_TYPE);
}

// SQLite's numeric cast keeps a double's 15 digits; a longer literal converted to an exact
// type keeps every digit, as a string or as a number; a short one is what it was.
TEST_F(DialectTest, LongLiteralsConvertToExactTypesWithEveryDigit) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select convert(money, '123456789012345.67') as a, cast('-12345678901234567890.123' as "
      "numeric(30,3)) as b, cast(12345678901234567890.12 as numeric(25,2)) as c,"
      " convert(numeric(10,2), ' 1.5 ') as d, cast('1e3' as numeric(10,0)) as e,"
      " convert(money, '922337203685477.5807') + 0 as f",
      &ok);
  ASSERT_TRUE(ok) << Server->Log();
  ASSERT_FALSE(rs.empty());
  const CtResult& r = rs[0];
  ASSERT_EQ(r.rows.size(), 1u);
  const char* want[] = {"123456789012345.6700", "-12345678901234567890.123",
                        "12345678901234567890.12", "1.50", "1000"};
  for (size_t k = 0; k < std::size(want); ++k)
    EXPECT_EQ(c->ToText(r.columns[k], r.rows[0][k]), want[k]) << k;
  EXPECT_EQ(r.columns[0].fmt.datatype, CS_MONEY_TYPE);
  EXPECT_EQ(r.columns[1].fmt.datatype, CS_NUMERIC_TYPE);
}

TEST_F(DialectTest, TsqlFormsOfSelectInsertDeleteAndConvertStyles) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "insert notes values (1, 'one')\n"
      "insert notes (id, body) values (2, 'two')\n"
      "delete notes where id = 1\n"
      "select n = count(*), [first] = min(id) from notes\n"
      "delete from notes\n"
      "select convert(varchar(30), d, 0), convert(varchar(30), d, 9), convert(char(8), d, 108),"
      " convert(varchar(10), d, 1), convert(varchar(10), d, 101), convert(varchar(10), d, 3),"
      " convert(varchar(12), d, 106), convert(varchar(8), d, 112), convert(varchar(20), d, 23)"
      " from (select '2024-03-04 13:05:09.250' as d)",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Numbers(*c), std::vector<int>{});
  std::vector<const CtResult*> rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0]->columns.size(), 2u);
  EXPECT_EQ(rows[0]->columns[0].Name(), "n");
  EXPECT_EQ(rows[0]->columns[1].Name(), "first");
  EXPECT_EQ(rows[0]->rows.at(0).at(0).As<CS_INT>(), 1);
  EXPECT_EQ(rows[0]->rows.at(0).at(1).As<CS_INT>(), 2);
  const char* styles[] = {"Mar  4 2024  1:05PM", "Mar  4 2024  1:05:09:250PM", "13:05:09",
                          "03/04/24",            "03/04/2024",                 "04/03/24",
                          "04 Mar 2024",         "20240304",                   "2024-03-04T13:05:09"};
  ASSERT_EQ(rows[1]->columns.size(), std::size(styles));
  for (size_t k = 0; k < std::size(styles); ++k)
    EXPECT_EQ(c->ToText(rows[1]->columns[k], rows[1]->rows.at(0).at(k)), styles[k]) << k;
}

TEST_F(DialectTest, AnUnknownTypeIsAnErrorAndTheSessionGoesOn) {
  auto c = Login();
  for (const char* sql : {"select cast('x' as xml)", "select cast(1 as nonsense)",
                          "select convert(nonsense(3), 1)", "select count(*) from notes "
                                                            "where id = cast(1 as nonsense)"}) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    auto rs = c->Run(sql);
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs[0].type, CS_CMD_FAIL);
    EXPECT_EQ(Numbers(*c), std::vector<int>{243});
  }
  EXPECT_NE(c->serverMessages.at(0).text.find("'nonsense'"), std::string::npos);
  auto rs = c->Run("select 5 as five");
  ASSERT_EQ(rs[0].rows.size(), 1u);
  EXPECT_EQ(rs[0].rows[0][0].As<CS_INT>(), 5);
}

TEST_F(DialectTest, NamesThatSqliteReservesWork) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "create table kw (limit int, offset int, glob int, regexp int, pragma int, vacuum int,"
      " indexed int, nothing int)\n"
      "insert into kw (limit, offset, glob, regexp, pragma, vacuum, indexed, nothing)"
      " values (1, 2, 3, 4, 5, 6, 7, 8)\n"
      "select limit, kw.offset, glob, regexp, pragma, vacuum, indexed, nothing from kw"
      " where limit = 1 and nothing = 8 order by offset\n"
      "select null as nothing, count(*) as limit from kw\n"
      "select limit from kw limit 1\n"
      "drop table kw",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Numbers(*c), std::vector<int>{});
  std::vector<const CtResult*> rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[0]->rows.size(), 1u);
  EXPECT_EQ(rows[0]->columns[0].Name(), "limit");
  EXPECT_EQ(rows[0]->rows[0][7].As<CS_INT>(), 8);
  EXPECT_EQ(rows[1]->columns[0].Name(), "nothing");
  EXPECT_EQ(rows[1]->columns[1].Name(), "limit");
  EXPECT_EQ(rows[2]->rows.size(), 1u);
}

TEST_F(DialectTest, EmptyTextReadsBackAsOneBlankAndVersionNamesTheDialect) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "insert into notes values (1, '')\n"
      "select body from notes where id = 1\n"
      "delete from notes\n"
      "select @@version",
      &ok);
  ASSERT_TRUE(ok);
  std::vector<const CtResult*> rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0]->rows.size(), 1u);
  EXPECT_FALSE(rows[0]->rows[0][0].null);
  EXPECT_EQ(rows[0]->rows[0][0].bytes, " ");
  std::string version = rows[1]->rows.at(0).at(0).bytes;
  EXPECT_EQ(version.rfind("Adaptive Server Enterprise/15.7/ostrel-server/", 0), 0u) << version;
}

TEST_F(DialectTest, FmtonlyDescribesWithoutRunning) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "set fmtonly on\n"
      "insert into notes values (9, 'not stored')\n"
      "select id, body, id + 1 as next from notes\n"
      "set fmtonly off\n"
      "select count(*) from notes where id = 9",
      &ok);
  ASSERT_TRUE(ok);
  std::vector<const CtResult*> rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0]->columns.size(), 3u);
  EXPECT_EQ(rows[0]->columns[1].fmt.datatype, CS_TEXT_TYPE);
  EXPECT_TRUE(rows[0]->rows.empty());
  EXPECT_EQ(rows[1]->rows.at(0).at(0).As<CS_INT>(), 0) << "the insert did not run";
}

TEST_F(DialectTest, ChainedModeOpensATransactionThatRollbackUndoes) {
  auto c = Login();
  // By the statement and by ct_options (the OPTIONCMD FreeTDS sends).
  for (bool byOption : {false, true}) {
    SCOPED_TRACE(byOption ? "ct_options" : "set chained on");
    if (byOption) {
      CS_BOOL on = CS_TRUE;
      ASSERT_EQ(ct_options(c->Connection(), CS_SET, CS_OPT_CHAINXACTS, &on, CS_UNUSED, nullptr),
                CS_SUCCEED);
    } else {
      c->Run("set chained on");
    }
    bool ok;
    auto rs = c->Run(
        "insert into notes values (5, 'undone')\n"
        "select @@trancount\n"
        "rollback\n"
        "select count(*), @@trancount from notes",
        &ok);
    ASSERT_TRUE(ok);
    std::vector<const CtResult*> rows = RowResults(rs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->rows.at(0).at(0).As<CS_INT>(), 1);
    EXPECT_EQ(rows[1]->rows.at(0).at(0).As<CS_INT>(), 0) << "the rollback undid the insert";
    c->Run("set chained off\ncommit");
  }
}

TEST_F(DialectTest, TheOlderLanguageBufferRunsLikeABatch) {
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  c.SendMessage(kPacketQuery, "select 1 as one");
  std::string reply = c.ReadReply();
  EXPECT_EQ(LastDoneStatus(reply), 0x10);  // a count: one row
  EXPECT_NE(reply.find("one"), std::string::npos);
  c.SendMessage(kPacketQuery, "select 2");
  EXPECT_EQ(LastDoneStatus(c.ReadReply()), 0x10) << "the session goes on";
  // NUL bytes after the text, as a client that sends a C string writes them, end it.
  c.SendMessage(kPacketQuery, std::string("-- a comment\nselect 3\0\0\0", 24));
  EXPECT_EQ(LastDoneStatus(c.ReadReply()), 0x10);
}

// A NUL byte ends SQLite's reading of a text: the batch is refused whole (the text before the
// NUL is not run), and the session, with the server's stop, is not held in a loop.
TEST_F(DialectTest, ANulByteInABatchIsASyntaxErrorAndNothingRuns) {
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  c.SendMessage(kPacketQuery, std::string("insert into notes values (77, 'x')\0 select 2", 44));
  std::string reply = c.ReadReply();
  EXPECT_NE(reply.find("Incorrect syntax near"), std::string::npos);
  EXPECT_TRUE(LastDoneStatus(reply) & 0x02) << "an error";
  c.SendMessage(kPacketQuery, "select count(*) from notes where id = 77");
  reply = c.ReadReply();
  EXPECT_EQ(LastDoneStatus(reply), 0x10) << "the session goes on";
  auto ct = Login();
  auto rs = ct->Run("select count(*) from notes where id = 77");
  ASSERT_FALSE(rs.empty());
  ASSERT_EQ(rs[0].rows.size(), 1u);
  EXPECT_EQ(rs[0].rows[0][0].As<CS_INT>(), 0) << "the insert before the NUL did not run";
}

}  // namespace
}  // namespace ostrel::test
