// Identity columns (numbering, their format on the wire, set identity_insert, @@identity,
// the catalog's view of them) and language commands with parameters, as a real
// Client-Library client sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

class IdentityTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql = "create table plain (v int)";
    StartServer(o);
  }
  // The values of a row result as text, one string per row ("a|b|NULL").
  static std::vector<std::string> Texts(CtClient& c, const CtResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
      std::string line;
      for (size_t k = 0; k < row.size(); ++k)
        line += (k ? "|" : "") + (row[k].null ? std::string("NULL") : c.ToText(r.columns[k], row[k]));
      out.push_back(line);
    }
    return out;
  }
  // The rows of the last row result of a batch, as Texts.
  static std::vector<std::string> LastRows(CtClient& c, const std::vector<CtResult>& rs) {
    auto rows = RowResults(rs);
    return rows.empty() ? std::vector<std::string>{} : Texts(c, *rows.back());
  }
};

TEST_F(IdentityTest, RowsAreNumberedFromOneAndTheColumnComesAsItsDeclaredType) {
  struct Case {
    const char* table;
    const char* declaration;
    CS_INT datatype;
    CS_INT precision;
  };
  const Case cases[] = {
      {"#num", "id numeric identity not null", CS_NUMERIC_TYPE, 18},  // numeric = numeric(18,0)
      {"#num10", "id numeric(10,0) identity", CS_NUMERIC_TYPE, 10},
      {"#dec", "id decimal(12,0) identity primary key", CS_DECIMAL_TYPE, 12},
      {"#int", "id int identity", CS_INT_TYPE, 0},
      {"kept", "id numeric(9,0) identity", CS_NUMERIC_TYPE, 9},  // a table of the database
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    std::string t = k.table;
    bool ok;
    auto rs = c->Run("create table " + t + " (" + k.declaration + ", v int not null)\n"
                     "insert " + t + " (v) values (10)\n"
                     "insert into " + t + " (v) select v + 1 from " + t + "\n"
                     "insert " + t + " (v) select v + 10 from " + t + "\n"
                     "select id, v from " + t + " order by id\n"
                     "select @@identity",
                     &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(*c), std::vector<int>{});
    auto rows = RowResults(rs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Texts(*c, *rows[0]), (std::vector<std::string>{"1|10", "2|11", "3|20", "4|21"}));
    EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"4"});
    const CS_DATAFMT& f = rows[0]->columns.at(0).fmt;
    EXPECT_EQ(f.datatype, k.datatype);
    if (k.precision) {
      EXPECT_EQ(f.precision, k.precision);
      EXPECT_EQ(f.scale, 0);
    }
    EXPECT_NE(f.status & CS_IDENTITY, 0);
    EXPECT_EQ(f.status & CS_CANBENULL, 0);
    EXPECT_EQ(rows[0]->columns.at(1).fmt.status & CS_IDENTITY, 0);
    c->ClearMessages();
  }
  c->Run("drop table kept");
}

TEST_F(IdentityTest, ExplicitValuesNeedIdentityInsertAndTheColumnCannotBeUpdated) {
  auto c = Login();
  bool ok;
  c->Run("create table #t (id numeric(10,0) identity, v int)\ncreate table #u (n int identity)");
  // Refused while identity_insert is off; the batch goes on.
  auto rs = c->Run("insert #t (id, v) values (5, 1)\nselect count(*) from #t", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{584});
  EXPECT_EQ(c->serverMessages.at(0).text,
            "Explicit value specified for identity field in table '#t' when IDENTITY_INSERT is set "
            "to OFF.");
  EXPECT_EQ(LastRows(*c, rs), std::vector<std::string>{"0"});
  c->ClearMessages();

  // Taken while on; the numbers then go on from the largest.
  rs = c->Run(
      "set identity_insert #t on\n"
      "insert #t (id, v) values (100, 2)\n"
      "set identity_insert #t off\n"
      "insert #t (v) values (3)\n"
      "select id, v from #t order by id\n"
      "select @@identity");
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*c, *rows[0]), (std::vector<std::string>{"100|2", "101|3"}));
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"101"});

  // @@identity: 0 after an insert into a table without one, kept by a failed insert.
  rs = c->Run("insert plain values (1)\nselect @@identity");
  EXPECT_EQ(LastRows(*c, rs), std::vector<std::string>{"0"});
  rs = c->Run("insert #t (v) values (4)\ninsert #t (id, v) values (7, 5)\nselect @@identity");
  EXPECT_EQ(LastRows(*c, rs), std::vector<std::string>{"102"});
  c->ClearMessages();

  struct Bad {
    const char* sql;
    int number;
    const char* text;
  };
  const Bad bad[] = {
      {"update #t set id = 7 where v = 2", 7744, "Illegal attempt to update identity field 'id'."},
      {"set identity_insert nosuch on", 208, nullptr},
      {"set identity_insert #t", 102, nullptr},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.sql);
    c->Run(b.sql);
    ASSERT_EQ(Errors(*c), std::vector<int>{b.number});
    if (b.text) {
      EXPECT_EQ(c->serverMessages.at(0).text, b.text);
    }
    c->ClearMessages();
  }
  // One table of a session at a time.
  c->Run("set identity_insert #t on\nset identity_insert #u on");
  EXPECT_EQ(Errors(*c), std::vector<int>{7747});
  c->ClearMessages();
  rs = c->Run("update #t set v = 9 where id = 100\nselect id, v from #t where id = 100");
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  EXPECT_EQ(LastRows(*c, rs), std::vector<std::string>{"100|9"});
}

TEST_F(IdentityTest, TheCatalogShowsTheColumnAndSelectIntoKeepsIt) {
  auto c = Login();
  c->Run("create table numbered (id numeric(10,0) identity, v int)\n"
         "insert numbered (v) values (1)\ninsert numbered (v) values (2)");
  auto rs = c->Run(
      "select c.name, c.status & 136 from syscolumns c, sysobjects o where c.id = o.id and "
      "o.name = 'numbered' order by c.colid\n"
      "select count(*) from sysobjects where name like 'ostrel%'");
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*c, *rows[0]), (std::vector<std::string>{"id|128", "v|8"}));
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"0"});

  // sp_help's Identity column; sp_helpindex sees no index of the server's own.
  rs = c->Run("sp_help numbered");
  auto help = RowResults(rs);
  ASSERT_GE(help.size(), 2u);
  EXPECT_EQ(Texts(*c, *help[1]).at(0).substr(0, 11), "id|numeric|");
  EXPECT_EQ(Texts(*c, *help[1]).at(0).back(), '1');
  EXPECT_EQ(Texts(*c, *help[1]).at(1).back(), '0');
  c->ClearMessages();
  c->Run("sp_helpindex numbered");
  ASSERT_FALSE(c->serverMessages.empty());
  EXPECT_EQ(c->serverMessages.back().text, "Object does not have any indexes.");

  // select into copies the values and the property.
  rs = c->Run(
      "select * into #copy from numbered\n"
      "insert #copy (v) values (3)\n"
      "select id, v from #copy order by id");
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  EXPECT_EQ(LastRows(*c, rs), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
  c->Run("drop table numbered");
}

TEST_F(IdentityTest, LanguageCommandParametersAreTheBatchsVariables) {
  auto c = Login();
  c->Run("create table #p (id numeric identity, name varchar(30), age int, f float)");
  CS_FLOAT f = 0.25;
  CtParam real;
  real.datatype = CS_FLOAT_TYPE;
  real.bytes.assign(reinterpret_cast<const char*>(&f), sizeof f);
  auto named = [&](std::vector<CtParam> ps, std::vector<std::string> names) {
    for (size_t k = 0; k < ps.size(); ++k) ps[k].name = names[k];
    return ps;
  };
  const std::vector<CtParam> values = {CtParam::Char("", "joe"), CtParam::Int("", 42), real};
  struct Case {
    const char* how;
    std::string sql;
    std::vector<CtParam> params;
  };
  const Case cases[] = {
      {"by name, in another order than the text's",
       "insert #p (age, name, f) values (@age, @name, @f)",
       named(values, {"@name", "@age", "@f"})},
      {"by position", "insert #p (name, age, f) values (@n, @a, @x)", values},
      {"question marks", "insert #p (name, age, f) values (?, ?, ?)", values},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    bool ok;
    auto rs = c->Language(k.sql, k.params, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(*c), std::vector<int>{});
    auto done = std::find_if(rs.begin(), rs.end(),
                             [](const CtResult& r) { return r.type == CS_CMD_DONE; });
    ASSERT_NE(done, rs.end());
    EXPECT_EQ(done->rowCount, 1);
    rs = c->Run("select name, age, f from #p where id = @@identity");
    EXPECT_EQ(LastRows(*c, rs), std::vector<std::string>{"joe|42|0.25"});
    c->ClearMessages();
  }
  // A parameter the text has no place for, and one given twice.
  c->Language("select 1", {CtParam::Int("", 1)});
  EXPECT_EQ(Errors(*c), std::vector<int>{7200});
  c->ClearMessages();
  c->Language("select @a", {CtParam::Int("@a", 1), CtParam::Int("@a", 2)});
  EXPECT_EQ(Errors(*c), std::vector<int>{8143});
  c->ClearMessages();
  auto rs = c->Run("select count(*) from #p");
  EXPECT_EQ(LastRows(*c, rs), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace ostrel::test
