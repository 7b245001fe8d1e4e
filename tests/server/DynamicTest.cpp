// Dynamic SQL in ostrel-server: the placeholders of a prepared text and the types they
// take, then prepare, describe, execute and deallocate through FreeTDS's libct
// (ct_dynamic), and by hand for what libct never sends (DYNAMIC2, the describe requests,
// an id prepared twice, malformed parameters, another session's statement).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CtClient.h"
#include "Dynamic.h"
#include "RawTds.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

using server::kPacketNormal;

// --- the prepared text -------------------------------------------------------------------

std::string Describe(const server::PlaceholderText& p) {
  std::string out;
  for (const auto& c : p.columns) {
    if (!out.empty()) out += ' ';
    out += c.table.empty() ? "" : c.table + ".";
    out += c.index >= 0 ? "#" + std::to_string(c.index) : (c.name.empty() ? "?" : c.name);
  }
  return out;
}

TEST(ParsePlaceholders, FindsEachPlaceholderAndTheColumnItStandsFor) {
  struct Case {
    const char* text;
    const char* body;     // the text to run
    const char* columns;  // per placeholder: [table.]column, [table.]#index, or ? unknown
  } cases[] = {
      {"select name from t where age = ?", "select name from t where age =  @p1 ", "age"},
      {"create proc DBD1 as select a from t where b >= ? and c <> ?",
       "select a from t where b >=  @p1  and c <>  @p2 ", "b c"},
      {"select a from t where ? < x.b or c like ?", "select a from t where  @p1  < x.b or c like  @p2 ",
       "b c"},
      {"select a from t where b not between ? and ? and c in (?, ?)",
       "select a from t where b not between  @p1  and  @p2  and c in ( @p3 ,  @p4 )", "b b c c"},
      {"insert into #t(i,c) values(?,?)", "insert into #t(i,c) values( @p1 , @p2 )", "#t.i #t.c"},
      {"insert dbo.t values (?, 1, ?)", "insert dbo.t values ( @p1 , 1,  @p2 )", "t.#0 t.#2"},
      {"update t set a = ?, b = ? where k = ?", "update t set a =  @p1 , b =  @p2  where k =  @p3 ",
       "a b k"},
      // Not placeholders: in strings, quoted names and comments.
      {"select '?', [a?] from t -- ?\nwhere b = ?", "select '?', [a?] from t -- ?\nwhere b =  @p1 ", "b"},
      // No column to take a type from.
      {"select ? + 1, upper(?)", "select  @p1  + 1, upper( @p2 )", "? ?"},
      // The text's own @p1 keeps its name: the placeholders take another.
      {"declare @p1 int select @p1 = ?", "declare @p1 int select @p1 =  @dynparam1 ", "?"},
      {"create procedure x as", "", ""},
  };
  for (const Case& c : cases) {
    server::PlaceholderText p = server::ParsePlaceholders(c.text);
    EXPECT_EQ(p.body, c.body) << c.text;
    EXPECT_EQ(Describe(p), c.columns) << c.text;
  }
  server::PlaceholderText p =
      server::ParsePlaceholders("select * from a x, b where x.k = ? and k in (select k from c)");
  EXPECT_EQ(p.tables, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DeclaredTypeOf, GivesTheTypeAParameterFormatDeclares) {
  auto f = [](uint8_t type, uint32_t len, uint8_t prec = 0, uint8_t scale = 0) {
    server::ColumnFormat c;
    c.type = type;
    c.maxLength = len;
    c.precision = prec;
    c.scale = scale;
    return server::DeclaredTypeOf(c);
  };
  EXPECT_EQ(f(server::kTypeIntN, 1), "tinyint");
  EXPECT_EQ(f(server::kTypeIntN, 8), "bigint");
  EXPECT_EQ(f(server::kTypeInt4, 4), "int");
  EXPECT_EQ(f(server::kTypeFltN, 4), "real");
  EXPECT_EQ(f(server::kTypeMoneyN, 4), "smallmoney");
  EXPECT_EQ(f(server::kTypeNumN, 17, 38, 10), "numeric(38,10)");
  EXPECT_EQ(f(server::kTypeDateTime4, 4), "smalldatetime");
  EXPECT_EQ(f(server::kTypeVarChar, 40), "varchar(40)");
  EXPECT_EQ(f(server::kTypeVarChar, 0), "varchar(1)");
  EXPECT_EQ(f(server::kTypeLongChar, 100000), "text");
  EXPECT_EQ(f(server::kTypeLongBinary, 300), "varbinary(300)");
  EXPECT_EQ(f(server::kTypeDate, 4), "") << "kept as it comes";
}

// --- through libct -----------------------------------------------------------------------

class DynamicTest : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table people (name varchar(30), age int, cost money, bdate datetime, "
        "fval float);"
        "insert into people values ('Bill', 44, 2000.00, '1960-05-21', 60.97);"
        "insert into people values ('Freddy', 32, 1000.00, '1972-01-21', 70.97);";
    StartServer(o);
  }
  void SetUp() override {
    ASSERT_EQ(c.Connect(Server->ServerName(), Server->User(), Server->Password()), CS_SUCCEED)
        << Server->Log();
  }
  static std::vector<std::string> Names(const CtResult& r) {
    std::vector<std::string> out;
    for (const CtColumn& col : r.columns) out.push_back(col.Name());
    return out;
  }
  std::vector<std::string> Texts(const CtResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows)
      for (size_t i = 0; i < row.size(); ++i) out.push_back(c.ToText(r.columns[i], row[i]));
    return out;
  }
  CtClient c;
};

TEST_F(DynamicTest, PreparesDescribesExecutesAndDeallocates) {
  bool ok = false;
  auto rs = c.Dynamic(CS_PREPARE, "byage", "select name, cost from people where age = ?", {}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE})) << Server->Log();

  rs = c.Dynamic(CS_DESCRIBE_INPUT, "byage");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_DESCRIBE_RESULT, CS_CMD_DONE}));
  ASSERT_EQ(rs[0].columns.size(), 1u);
  EXPECT_EQ(rs[0].columns[0].fmt.datatype, CS_INT_TYPE) << "the type of the column age";
  rs = c.Dynamic(CS_DESCRIBE_OUTPUT, "byage");
  ASSERT_EQ(Types(rs), (std::vector<CS_INT>{CS_DESCRIBE_RESULT, CS_CMD_DONE}));
  EXPECT_EQ(Names(rs[0]), (std::vector<std::string>{"name", "cost"}));
  EXPECT_EQ(rs[0].columns[1].fmt.datatype, CS_MONEY_TYPE);

  struct Row {
    int age;
    const char* name;
    const char* cost;
  };
  for (auto [age, name, cost] : {Row{44, "Bill", "2000.0000"}, Row{32, "Freddy", "1000.0000"},
                                 Row{1, "", ""}}) {
    rs = c.Dynamic(CS_EXECUTE, "byage", "", {CtParam::Int("", age)}, &ok);
    ASSERT_TRUE(ok);
    if (*name) {
      ASSERT_EQ(Types(rs),
                (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_CMD_SUCCEED, CS_CMD_DONE}));
      EXPECT_EQ(rs[1].rowCount, 1);
      EXPECT_EQ(Texts(rs[0]), (std::vector<std::string>{name, cost}));
    } else {  // libct reports an empty result set without its CS_CMD_DONE
      EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_SUCCEED, CS_CMD_DONE}));
      EXPECT_TRUE(rs[0].rows.empty());
    }
  }
  rs = c.Dynamic(CS_DEALLOC, "byage", "", {}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE}));
  EXPECT_TRUE(c.serverMessages.empty()) << c.serverMessages.at(0).text;
  // The same id can be prepared again once it is gone.
  rs = c.Dynamic(CS_PREPARE, "byage", "select 1 where 1 = ?", {}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(c.serverMessages.empty());
}

TEST_F(DynamicTest, WritesValuesAndNullsThroughTheStatementPathWithCounts) {
  bool ok = false;
  c.Dynamic(CS_PREPARE, "add", "insert into people (name, age, cost) values (?, ?, ?)", {}, &ok);
  ASSERT_TRUE(ok);
  CtParam cost = CtParam::Char("", "12.3456");
  CtParam nullAge = CtParam::Int("", 0);
  nullAge.null = true;
  auto rs = c.Dynamic(CS_EXECUTE, "add", "", {CtParam::Char("", "Nora"), nullAge, cost}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE})) << Server->Log();
  rs = c.Run("select age, cost from people where name = 'Nora' delete people where name = 'Nora'");
  ASSERT_GE(rs.size(), 1u);
  EXPECT_EQ(Texts(rs[0]), (std::vector<std::string>{"NULL", "12.3456"}));
  c.Dynamic(CS_DEALLOC, "add");
}

TEST_F(DynamicTest, BadValuesAndCountsAreAseErrorsAndTheSessionGoesOn) {
  bool ok = false;
  c.Dynamic(CS_PREPARE, "two", "select name from people where age = ? and name = ?", {}, &ok);
  ASSERT_TRUE(ok);
  struct Case {
    std::vector<CtParam> params;
    int number;
  } cases[] = {
      {{CtParam::Int("", 44)}, 201},
      {{CtParam::Int("", 44), CtParam::Char("", "Bill"), CtParam::Int("", 1)}, 8144},
      {{CtParam::Char("", "forty"), CtParam::Char("", "Bill")}, 257},
  };
  for (const Case& k : cases) {
    c.ClearMessages();
    auto rs = c.Dynamic(CS_EXECUTE, "two", "", k.params, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE})) << k.number;
    ASSERT_EQ(c.serverMessages.size(), 1u) << k.number;
    EXPECT_EQ(c.serverMessages[0].number, k.number) << c.serverMessages[0].text;
    EXPECT_NE(c.serverMessages[0].text.find("'two'"), std::string::npos) << c.serverMessages[0].text;
  }
  auto rs = c.Dynamic(CS_EXECUTE, "two", "", {CtParam::Int("", 44), CtParam::Char("", "Bill")}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Types(rs), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE, CS_CMD_SUCCEED, CS_CMD_DONE}));
  // An error as the statement runs ends it with an error, as in a procedure.
  c.Dynamic(CS_PREPARE, "div", "select 10 / age from people where age = ?", {}, &ok);
  c.ClearMessages();
  rs = c.Dynamic(CS_EXECUTE, "div", "", {CtParam::Int("", 44)}, &ok);
  ASSERT_GE(rs.size(), 2u);
  EXPECT_EQ(rs[rs.size() - 2].type, CS_CMD_SUCCEED);
  rs = c.Run("update people set age = 0 where name = 'Bill'");
  rs = c.Dynamic(CS_EXECUTE, "div", "", {CtParam::Int("", 0)}, &ok);
  ASSERT_GE(rs.size(), 2u);
  EXPECT_EQ(rs[rs.size() - 2].type, CS_CMD_FAIL);
  ASSERT_FALSE(c.serverMessages.empty());
  EXPECT_EQ(c.serverMessages.back().number, 3607);
  c.Run("update people set age = 44 where name = 'Bill'");
  // A statement that does not compile is not kept.
  c.ClearMessages();
  c.Dynamic(CS_PREPARE, "bad", "select nothing from nowhere where a = ?", {}, &ok);
  ASSERT_EQ(c.serverMessages.size(), 1u);
  EXPECT_EQ(c.serverMessages[0].number, 208);
  c.ClearMessages();
  c.Dynamic(CS_EXECUTE, "bad", "", {CtParam::Int("", 1)}, &ok);
  ASSERT_EQ(c.serverMessages.size(), 1u);
  EXPECT_EQ(c.serverMessages[0].number, 2812);
  rs = c.Run("select count(*) from people");
  EXPECT_EQ(rs.at(0).rows.at(0).at(0).As<CS_INT>(), 2);
}

// --- by hand ------------------------------------------------------------------------------

// DYNAMIC (0xE7) or DYNAMIC2 (0xA3): op, status, id, statement.
std::string DynamicToken(uint8_t op, const std::string& id, const std::string& stmt = "",
                         bool wide = false, uint8_t status = 0) {
  std::string body;
  body += static_cast<char>(op);
  body += static_cast<char>(status);
  body += static_cast<char>(id.size());
  body += id;
  auto put = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(body, static_cast<uint32_t>(stmt.size()), wide ? 4 : 2);
  body += stmt;
  std::string t(1, static_cast<char>(wide ? 0xA3 : 0xE7));
  put(t, static_cast<uint32_t>(body.size()), wide ? 4 : 2);
  return t + body;
}

// PARAMFMT and PARAMS with INTN values.
std::string IntParams(const std::vector<int32_t>& values) {
  std::string fmt;
  fmt += static_cast<char>(values.size());
  fmt += '\0';
  for (size_t i = 0; i < values.size(); ++i) fmt += std::string("\x00\x00\x00\x00\x00\x00\x26\x04\x00", 9);
  std::string t = "\xec";
  t += static_cast<char>(fmt.size());
  t += '\0';
  t += fmt;
  t += '\xd7';
  for (int32_t v : values) {
    t += '\x04';
    t.append(reinterpret_cast<const char*>(&v), 4);
  }
  return t;
}

// The last DONE, DONEPROC or DONEINPROC of a reply: its token and status, or {0, -1}.
std::pair<int, int> LastDone(const std::string& r) {
  if (r.size() < 9) return {0, -1};
  uint8_t t = static_cast<uint8_t>(r[r.size() - 9]);
  if (t < 0xFD) return {0, -1};
  return {t, static_cast<uint8_t>(r[r.size() - 8]) | (static_cast<uint8_t>(r[r.size() - 7]) << 8)};
}

class DynamicWireTest : public DynamicTest {
 protected:
  void SetUp() override {
    raw = std::make_unique<RawClient>(Server->Port());
    std::string reply = raw->Login(Server->User(), Server->Password());
    ASSERT_EQ(static_cast<uint8_t>(reply.at(3)), 5) << "login succeeded";
  }
  std::string Send(const std::string& tokens) {
    raw->SendMessage(kPacketNormal, tokens);
    return raw->ReadReply();
  }
  // The reply begins with the acknowledgement for `id`.
  static bool Acked(const std::string& r, const std::string& id) {
    std::string ack = std::string("\xe7") + static_cast<char>(3 + id.size()) + '\0' + "\x20" + '\0' +
                      static_cast<char>(id.size()) + id;
    return r.compare(0, ack.size(), ack) == 0;
  }
  std::unique_ptr<RawClient> raw;
};

TEST_F(DynamicWireTest, Dynamic2AndTheDescribeRequestsAreAnswered) {
  std::string r = Send(DynamicToken(0x01, "w", "create proc w as select name from people where age = ?", true));
  ASSERT_TRUE(Acked(r, "w")) << r;
  EXPECT_NE(r.find('\xec'), std::string::npos) << "PARAMFMT";
  EXPECT_NE(r.find('\xee'), std::string::npos) << "ROWFMT";
  EXPECT_EQ(LastDone(r), (std::pair<int, int>{0xFD, 0}));
  r = Send(DynamicToken(0x40, "w"));
  ASSERT_TRUE(Acked(r, "w"));
  EXPECT_EQ(static_cast<uint8_t>(r.at(7)), 0xEC) << "PARAMFMT after the acknowledgement";
  r = Send(DynamicToken(0x80, "w"));
  ASSERT_TRUE(Acked(r, "w"));
  EXPECT_EQ(static_cast<uint8_t>(r.at(7)), 0xEE) << "ROWFMT after the acknowledgement";
  r = Send(DynamicToken(0x02, "w", "", true, 0x01) + IntParams({32}));
  EXPECT_NE(r.find("Freddy"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(r.at(0)), 0xEE) << "no acknowledgement before the rows";
  EXPECT_EQ(LastDone(r), (std::pair<int, int>{0xFE, 0}));
  // A prepare whose status asks for no formats gets the acknowledgement alone.
  r = Send(DynamicToken(0x01, "quiet", "select name from people where age = ?", false, 0x02));
  ASSERT_TRUE(Acked(r, "quiet"));
  EXPECT_EQ(r.size(), 6u + 5 + 9);
  // Executed at once, with its values, and not kept.
  r = Send(DynamicToken(0x08, "now", "create proc now as select name from people where age = ?", false, 0x01) +
           IntParams({44}));
  EXPECT_NE(r.find("Bill"), std::string::npos) << r;
  r = Send(DynamicToken(0x04, "now"));
  EXPECT_NE(r.find("not found"), std::string::npos);
}

TEST_F(DynamicWireTest, FaultsAreAseErrorsAndTheSessionGoesOn) {
  ASSERT_TRUE(Acked(Send(DynamicToken(0x01, "s", "select 1 where 1 = ?")), "s"));
  struct Case {
    std::string tokens;
    const char* number;  // the message number's bytes in the EED
    const char* text;
  } cases[] = {
      {DynamicToken(0x01, "s", "select 2"), "\x9a\x0a", "already a prepared statement named 's'"},
      {DynamicToken(0x02, "nosuch", "", false, 1) + IntParams({1}), "\xfc\x0a", "'nosuch' not found"},
      {DynamicToken(0x40, "nosuch"), "\xfc\x0a", "not found"},
      {DynamicToken(0x04, "nosuch"), "\xfc\x0a", "not found"},
      {DynamicToken(0x01, "", "select 1"), "\x66\x00", "needs a name"},
      {DynamicToken(0x01, "empty", "create proc empty as "), "\x66\x00", "empty"},
      {DynamicToken(0x10, "s"), "\x20\x1c", "not supported"},
      // PARAMFMT that promises two parameters and PARAMS with one.
      {DynamicToken(0x02, "s", "", false, 1) + IntParams({1, 2}).substr(0, 24), "\x56\x06",
       "malformed"},
  };
  for (const Case& k : cases) {
    std::string r = Send(k.tokens);
    EXPECT_EQ(static_cast<uint8_t>(r.at(0)), 0xE5) << k.text;
    EXPECT_EQ(r.substr(3, 2), std::string(k.number, 2)) << k.text;
    EXPECT_NE(r.find(k.text), std::string::npos) << r;
    EXPECT_EQ(LastDone(r).second & 0x02, 0x02) << k.text;
  }
  std::string r = Send(DynamicToken(0x02, "s", "", false, 1) + IntParams({1}));
  EXPECT_EQ(LastDone(r), (std::pair<int, int>{0xFE, 0})) << "the first statement is still there";
}

TEST_F(DynamicWireTest, PreparedStatementsArePrivateToTheSessionAndGoWithIt) {
  ASSERT_TRUE(Acked(Send(DynamicToken(0x01, "mine", "select name from people where age = ?")), "mine"));
  RawClient other(Server->Port());
  other.Login(Server->User(), Server->Password());
  other.SendMessage(kPacketNormal, DynamicToken(0x02, "mine", "", false, 1) + IntParams({44}));
  EXPECT_NE(other.ReadReply().find("'mine' not found"), std::string::npos);
  raw = std::make_unique<RawClient>(Server->Port());  // this session ends; a new one begins
  raw->Login(Server->User(), Server->Password());
  EXPECT_NE(Send(DynamicToken(0x02, "mine", "", false, 1) + IntParams({44})).find("not found"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
