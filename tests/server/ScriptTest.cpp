// Scripted mode through the real FreeTDS Client-Library: what SQLite cannot produce (a
// return status before output parameters, CMD_FAIL, messages with procedure and line,
// columns of types the library does not map, exact wire values, hundreds of row results,
// a delay cut short by a cancel, connections dropped after N bytes or packets), and that
// unmatched batches still reach SQLite.
#include <gtest/gtest.h>

#include <memory>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

const char* kScript = R"({"rules": [
  {"match": "exec proc_with_output", "reply": [
    {"rowfmt": [{"name": "a", "type": "intn", "length": 4}]},
    {"row": [1]},
    {"doneinproc": {"count": 1}},
    {"returnstatus": -6},
    {"paramfmt": [{"name": "@out", "type": "intn", "length": 4}, {"name": "@txt", "type": "varchar", "length": 10}]},
    {"params": [42, "ok"]},
    {"doneproc": {}}]},
  {"match": "exec failing", "reply": [
    {"message": {"number": 50001, "severity": 16, "state": 3, "text": "it broke", "procedure": "failing", "line": 12}},
    {"doneproc": {"error": true}}]},
  {"match": "select types", "reply": [
    {"rowfmt": [
      {"name": "lc", "type": "longchar", "length": 1000},
      {"name": "big", "type": "intn", "length": 8},
      {"name": "i8", "type": "int8"},
      {"name": "d", "type": "daten"},
      {"name": "t", "type": "timen"},
      {"name": "u", "type": "longbinary", "usertype": 34, "length": 20},
      {"name": "ui", "type": "uintn", "length": 4},
      {"name": "m", "type": "money"},
      {"name": "n", "type": "numn", "precision": 5, "scale": 2},
      {"name": "dt", "type": "datetime"}]},
    {"row": ["long text", 9223372036854775807, -9223372036854775808, "2023-03-17", "13:14:15.5", "hé",
             4294967295, {"raw": "0000000015cd5b07"}, "-123.45", {"raw": "c8af00004a26da00"}]},
    {"done": {"count": 1}}]},
  {"match": "select many", "reply": [
    {"repeat": 300, "tokens": [
      {"rowfmt": [{"name": "k", "type": "int4"}]}, {"row": [7]}, {"done": {"count": 1}}]}]},
  {"match": "select slow", "reply": [
    {"rowfmt": [{"name": "k", "type": "int4"}]}, {"row": [1]}, {"delay_ms": 60000}, {"row": [2]},
    {"done": {"count": 2}}]},
  {"match": "select mixed", "reply": [
    {"message": {"number": 0, "severity": 10, "text": "before", "token": "info"}},
    {"message": {"number": 0, "severity": 10, "text": "eed"}},
    {"sql": "select 5 as five"}]},
  {"regex": "^select 'scripted' *$", "reply": [
    {"rowfmt": [{"name": "s", "type": "varchar", "length": 8}]}, {"row": ["scripted"]}, {"done": {"count": 1}}]},
  {"match": "drop now", "reply": [{"drop_after_packets": 0}, {"rowfmt": [{"name": "k", "type": "int4"}]}]}
  DROPS
]})";

std::string ScriptWithDrops(int maxBytes) {
  // "drop N": a two-row result whose reply is cut after N bytes.
  std::string drops;
  for (int n = 0; n <= maxBytes; ++n)
    drops +=
        ",\n  {\"match\": \"drop " + std::to_string(n) +
        "\", \"reply\": [{\"drop_after_bytes\": " + std::to_string(n) +
        "}, {\"rowfmt\": [{\"name\": \"k\", \"type\": \"intn\"}]}, {\"row\": [1]}, {\"row\": [2]}, "
        "{\"done\": {\"count\": 2}}]}";
  std::string s = kScript;
  s.replace(s.find("DROPS"), 5, drops);
  return s;
}

constexpr int kReplyBytes = 8 + 15 + 2 * 6 + 9;  // header, ROWFMT, two ROWs, DONE

class ScriptTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.ScriptJson = ScriptWithDrops(kReplyBytes + 2);
    o.SeedSql = "create table t (a int); insert into t values (11);";
    StartServer(o);
  }
};

TEST_F(ScriptTest, ReturnStatusComesBeforeOutputParameters) {
  auto c = Login();
  auto rs = c->Run("exec proc_with_output");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_STATUS_RESULT,
                                            CS_PARAM_RESULT, CS_CMD_SUCCEED, CS_CMD_DONE}));
  EXPECT_EQ(rs[2].rows.at(0).at(0).As<CS_INT>(), -6);
  ASSERT_EQ(rs[3].columns.size(), 2u);
  EXPECT_EQ(rs[3].columns[0].Name(), "@out");
  EXPECT_EQ(rs[3].rows.at(0).at(0).As<CS_INT>(), 42);
  EXPECT_EQ(rs[3].rows.at(0).at(1).bytes, "ok");
}

TEST_F(ScriptTest, AMessageWithProcedureAndLineAndACommandFailure) {
  auto c = Login();
  auto rs = c->Run("  exec failing \n");
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE}));
  ASSERT_EQ(c->serverMessages.size(), 1u);
  const CtMessage& m = c->serverMessages[0];
  EXPECT_EQ(m.number, 50001);
  EXPECT_EQ(m.state, 3);
  EXPECT_EQ(m.text, "it broke");
  EXPECT_EQ(m.proc, "failing");
  EXPECT_EQ(m.line, 12);
  EXPECT_EQ(m.server, Server->ServerName());
}

TEST_F(ScriptTest, ColumnsOfAnyTypeWithExactWireValues) {
  auto c = Login();
  auto rs = c->Run("select types");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  const CtResult& r = rs[0];
  // FreeTDS reads unichar (longbinary of user type 34) as UTF-16 text and converts it.
  const CS_INT want[] = {CS_CHAR_TYPE,    CS_BIGINT_TYPE,  CS_BIGINT_TYPE, CS_DATE_TYPE,
                         CS_TIME_TYPE,    CS_TEXT_TYPE,    CS_UINT_TYPE,   CS_MONEY_TYPE,
                         CS_NUMERIC_TYPE, CS_DATETIME_TYPE};
  ASSERT_EQ(r.columns.size(), std::size(want));
  for (size_t k = 0; k < std::size(want); ++k)
    EXPECT_EQ(r.columns[k].fmt.datatype, want[k]) << r.columns[k].Name();
  const auto& v = r.rows.at(0);
  EXPECT_EQ(v[0].bytes, "long text");
  EXPECT_EQ(v[1].As<int64_t>(), INT64_MAX);
  EXPECT_EQ(v[2].As<int64_t>(), INT64_MIN);
  EXPECT_EQ(v[3].As<CS_INT>(), 45000);
  EXPECT_EQ(v[4].As<CS_INT>(), 14296650);
  EXPECT_EQ(v[5].bytes, "h\xc3\xa9        ") << "unichar(10) is padded";
  EXPECT_EQ(v[6].As<CS_UINT>(), 4294967295u);
  EXPECT_EQ(c->ToText(r.columns[7], v[7]), "12345.6789");
  EXPECT_EQ(c->ToText(r.columns[8], v[8]), "-123.45");
  EXPECT_EQ(v[9].As<CS_DATETIME>().dtdays, 45000);
  EXPECT_EQ(v[9].As<CS_DATETIME>().dttime, 14296650);
}

TEST_F(ScriptTest, MoreThan256RowResults) {
  auto c = Login();
  bool ok;
  auto rs = c->Run("select many", &ok);
  ASSERT_TRUE(ok);
  size_t rowResults = 0;
  for (const CtResult& r : rs) rowResults += r.type == CS_ROW_RESULT;
  EXPECT_EQ(rowResults, 300u);
  EXPECT_EQ(rs.size(), 600u);
}

TEST_F(ScriptTest, CancelEndsADelayAndTheSessionGoesOn) {
  auto c = Login();
  CS_COMMAND* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(c->Connection(), &cmd), CS_SUCCEED);
  ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("select slow"), CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CS_INT type;
  ASSERT_EQ(ct_results(cmd, &type), CS_SUCCEED);
  ASSERT_EQ(type, CS_ROW_RESULT);
  // The server now waits a minute before the second row; the cancel cuts that short.
  EXPECT_EQ(ct_cancel(nullptr, cmd, CS_CANCEL_ALL), CS_SUCCEED);
  ct_cmd_drop(cmd);
  auto rs = c->Run("select a from t");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 11);
}

TEST_F(ScriptTest, ScriptedTokensAndSqlMixAndUnmatchedBatchesGoToSqlite) {
  auto c = Login();
  auto rs = c->Run("select mixed");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 5);
  ASSERT_EQ(c->serverMessages.size(), 2u);
  EXPECT_EQ(c->serverMessages[0].text, "before");
  EXPECT_EQ(c->serverMessages[1].text, "eed");

  rs = c->Run("select 'scripted'  ");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.at(0).at(0).bytes, "scripted");

  rs = c->Run("select a from t where a = 11");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(rs[0].rows.at(0).at(0).As<CS_INT>(), 11);
}

TEST_F(ScriptTest, ADroppedConnectionFailsCleanlyAfterAnyNumberOfBytes) {
  // Faults by countdown: cut the reply after every possible byte count.
  for (int n = 0; n <= kReplyBytes + 2; ++n) {
    SCOPED_TRACE("drop after " + std::to_string(n) + " bytes");
    auto c = Login();
    bool ok;
    auto rs = c->Run("drop " + std::to_string(n), &ok);
    if (n >= kReplyBytes) {
      EXPECT_TRUE(ok);
      ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
      EXPECT_EQ(rs[0].rows.size(), 2u);
    } else {
      EXPECT_FALSE(ok);
      CS_INT status = 0;
      ct_con_props(c->Connection(), CS_GET, CS_CON_STATUS, &status, CS_UNUSED, nullptr);
      EXPECT_TRUE(status & CS_CONSTAT_DEAD);
    }
  }
  auto c = Login();
  bool ok;
  c->Run("drop now", &ok);
  EXPECT_FALSE(ok);
  auto after = Login();
  EXPECT_EQ(Types(after->Run("select 1")), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
}

}  // namespace
}  // namespace ostrel::test
