// Arithmetic as ASE types it, through the real Client-Library: integer results overflow at
// their type (int + int is an int), + joins strings and refuses a string with a number,
// and numeric values keep every digit with ASE's precision and scale of each operator.
#include <gtest/gtest.h>

#include <memory>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

class TypesTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table nums (i int, s smallint, ti tinyint, b bigint, n numeric(12,2),"
        " m money, c varchar(10))\n"
        "insert into nums values (2147483647, 32767, 255, 1, 1234567890.12, 12.5, '7')\n"
        "insert into nums values (1, 100, 100, 2, 0.01, 0.25, 'x')";
    StartServer(o);
  }
};

// One select of one column: its value as text, its type and (for numerics) precision and
// scale, or the error numbers it raised.
struct Answer {
  std::vector<int> errors;
  CS_INT datatype = 0;
  CS_INT precision = 0, scale = 0;
  std::string text;
};

Answer Ask(CtClient& c, const std::string& sql) {
  c.ClearMessages();
  bool ok = false;
  auto rs = c.Run(sql, &ok);
  Answer a;
  for (const CtMessage& m : c.serverMessages)
    if (m.severity > 10) a.errors.push_back(m.number);
  for (const CtResult& r : rs)
    if (r.type == CS_ROW_RESULT && !r.rows.empty()) {
      a.datatype = r.columns[0].fmt.datatype;
      a.precision = r.columns[0].fmt.precision;
      a.scale = r.columns[0].fmt.scale;
      a.text = r.rows[0][0].null ? "NULL" : c.ToText(r.columns[0], r.rows[0][0]);
    }
  return a;
}

TEST_F(TypesTest, IntegerResultsHaveTheWiderOperandsTypeAndOverflowAtIt) {
  struct Case {
    const char* expr;  // selected from the row where i = 2147483647, s = 32767, ti = 255
    CS_INT datatype;   // 0: error 3606
    const char* text;
  };
  const Case cases[] = {
      {"2147483647 + 1", 0, nullptr},
      {"-2147483647 - 2", 0, nullptr},
      {"65536 * 65536", 0, nullptr},
      {"2147483646 + 1", CS_INT_TYPE, "2147483647"},
      {"i + 1", 0, nullptr},
      {"i * -1", CS_INT_TYPE, "-2147483647"},
      {"-i - 1", CS_INT_TYPE, "-2147483648"},
      {"-(i + 1)", 0, nullptr},
      {"i / 2", CS_INT_TYPE, "1073741823"},
      {"s + s", 0, nullptr},  // smallint + smallint is a smallint
      {"s / s", CS_SMALLINT_TYPE, "1"},
      {"s + 1", CS_INT_TYPE, "32768"},  // ... and smallint + int an int
      {"ti + ti", 0, nullptr},          // tinyint: 0 to 255
      {"ti - ti - ti", 0, nullptr},
      {"ti * 2", CS_INT_TYPE, "510"},
      {"b + i", CS_BIGINT_TYPE, "2147483648"},
      {"convert(bigint, 2147483647) + 1", CS_BIGINT_TYPE, "2147483648"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    std::string sql = std::string("select ") + k.expr + " from nums where i > 1";
    SCOPED_TRACE(sql);
    Answer a = Ask(*c, sql);
    if (k.datatype == 0) {
      EXPECT_EQ(a.errors, std::vector<int>{3606});
      continue;
    }
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(a.datatype, k.datatype);
    EXPECT_EQ(a.text, k.text);
  }
}

TEST_F(TypesTest, AVariableAndASumOverflowAtTheirIntegerType) {
  auto c = Login();
  const char* cases[] = {
      "declare @v int select @v = -2147483648 select -@v",
      "declare @v int select @v = 1073741824 select @v * 2",
      "declare @v smallint select @v = 32767 select @v + @v",
      "select sum(i) from nums",  // 2147483647 + 1: sum of an int is an int
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Ask(*c, sql).errors, std::vector<int>{3606});
  }
  Answer a = Ask(*c, "select sum(i) from nums where i = 1");
  EXPECT_TRUE(a.errors.empty());
  EXPECT_EQ(a.datatype, CS_INT_TYPE);
  EXPECT_EQ(a.text, "1");
  a = Ask(*c, "select sum(convert(bigint, i)) from nums");
  EXPECT_EQ(a.datatype, CS_BIGINT_TYPE);
  EXPECT_EQ(a.text, "2147483648");
}

// ASE joins two strings with +, and refuses a string with a number (257: no implicit
// conversion from char to a number) even when the string reads as one.
TEST_F(TypesTest, PlusJoinsStringsAndRefusesAStringWithANumber) {
  struct Case {
    const char* expr;  // selected from the row where c = '7', i = 2147483647
    int error;         // 0: none
    const char* text;
  };
  const Case cases[] = {
      {"'1' + '2'", 0, "12"},
      {"c + c", 0, "77"},
      {"c + '1' + c", 0, "717"},
      {"'a' + null + 'b'", 0, "ab"},
      {"convert(varchar(11), i) + c", 0, "21474836477"},
      {"'1' + 2", 257, nullptr},
      {"c + 1", 257, nullptr},
      {"i + c", 257, nullptr},
      {"n + c", 257, nullptr},
      {"'5' - '2'", 403, nullptr},
  };
  auto c = Login();
  for (const Case& k : cases) {
    std::string sql = std::string("select ") + k.expr + " from nums where i > 1";
    SCOPED_TRACE(sql);
    Answer a = Ask(*c, sql);
    if (k.error != 0) {
      EXPECT_EQ(a.errors, std::vector<int>{k.error});
      continue;
    }
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(a.datatype, CS_CHAR_TYPE);
    EXPECT_EQ(a.text, k.text);
  }
}

// numeric values keep every digit, in variables and through arithmetic, and each result
// has the precision and scale ASE gives it.
TEST_F(TypesTest, NumericValuesAreExactWithAsesPrecisionAndScale) {
  struct Case {
    const char* select;  // after: declare @n numeric(38,10), set @n = 1234...
    CS_INT datatype;     // 0: error 3606
    CS_INT precision, scale;
    const char* text;
  };
  const Case cases[] = {
      {"@n", CS_NUMERIC_TYPE, 38, 10, "12345678901234567890.1234567891"},
      {"@n * 2", CS_NUMERIC_TYPE, 38, 10, "24691357802469135780.2469135782"},
      {"@n + 1", CS_NUMERIC_TYPE, 38, 10, "12345678901234567891.1234567891"},
      {"@n - @n", CS_NUMERIC_TYPE, 38, 10, "0.0000000000"},
      {"-@n", CS_NUMERIC_TYPE, 38, 10, "-12345678901234567890.1234567891"},
      {"@n / 3", CS_NUMERIC_TYPE, 38, 6, "4115226300411522630.041152"},
      {"@n * @n", 0, 0, 0, nullptr},  // 40 whole digits
      {"@n - 12345678901234567890.1234567891", CS_NUMERIC_TYPE, 38, 10, "0.0000000000"},
      {"1.5 * 2", CS_NUMERIC_TYPE, 13, 1, "3.0"},
      {"2.0 / 3", CS_NUMERIC_TYPE, 23, 12, "0.666666666666"},
      {"n * 3 from nums where i > 1", CS_NUMERIC_TYPE, 23, 2, "3703703670.36"},
      {"n + 0.005 from nums where i > 1", CS_NUMERIC_TYPE, 14, 3, "1234567890.125"},
      {"sum(n) from nums", CS_NUMERIC_TYPE, 38, 2, "1234567890.13"},
      {"m * 2 from nums where i > 1", CS_MONEY_TYPE, 0, 0, "25.0000"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    std::string sql = std::string(
                          "declare @n numeric(38,10)\n"
                          "set @n = 12345678901234567890.1234567891\n"
                          "select ") +
                      k.select;
    SCOPED_TRACE(sql);
    Answer a = Ask(*c, sql);
    if (k.datatype == 0) {
      EXPECT_EQ(a.errors, std::vector<int>{3606});
      continue;
    }
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(a.datatype, k.datatype);
    if (k.datatype == CS_NUMERIC_TYPE) {
      EXPECT_EQ(a.precision, k.precision);
      EXPECT_EQ(a.scale, k.scale);
    }
    EXPECT_EQ(a.text, k.text);
  }
}

// Exact values of different scales (and money) compared with each other, column against
// column: equal values are equal whatever digits each column keeps, in joins, in sets and
// in sorts, as they are against a literal.
class ExactComparisonTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table a (x numeric(5,1))\n"
        "create table b (y numeric(5,0))\n"
        "create table m (mm money, sm smallmoney, i int)\n"
        "insert a values (0.0) insert a values (2.0) insert a values (2.5)\n"
        "insert a values (-1.0) insert a values (10.0)\n"
        "insert b values (0) insert b values (2) insert b values (3)\n"
        "insert b values (-1) insert b values (9)\n"
        "insert m values (2, 2, 2) insert m values (0, 0, 0)\n"
        "insert m values (-1, -1, -1) insert m values (10, 10, 10)";
    StartServer(o);
  }
};

// Every row of a select's first row result, each as its values' texts joined by ','; the
// rows joined by ' '.
std::string AllRows(CtClient& c, const std::string& sql) {
  c.ClearMessages();
  auto rs = c.Run(sql);
  for (const CtMessage& m : c.serverMessages)
    if (m.severity > 10) ADD_FAILURE() << sql << ": error " << m.number << " " << m.text;
  auto rows = RowResults(rs);
  if (rows.empty()) return "(no rows)";
  std::string out;
  for (const auto& row : rows[0]->rows) {
    if (!out.empty()) out += ' ';
    for (size_t k = 0; k < row.size(); ++k)
      out += (k ? "," : "") +
             (row[k].null ? std::string("NULL") : c.ToText(rows[0]->columns[k], row[k]));
  }
  return out;
}

TEST_F(ExactComparisonTest, ColumnsOfDifferentScalesCompareByValue) {
  // a.x: 0.0 2.0 2.5 -1.0 10.0; b.y: 0 2 3 -1 9; m (money, smallmoney, int): 2 0 -1 10.
  struct Case {
    const char* sql;
    const char* answer;  // what ASE answers
  };
  const Case cases[] = {
      {"select count(*) from a, b where a.x = b.y", "3"},
      {"select count(*) from a join b on a.x = b.y", "3"},
      {"select count(*) from b join a on b.y = a.x", "3"},
      {"select count(*) from a left join b on a.x = b.y where b.y is null", "2"},
      {"select count(*) from a where x in (select y from b)", "3"},
      {"select count(*) from a where exists (select 1 from b where b.y = a.x)", "3"},
      {"select count(*) from a, b where a.x < b.y", "11"},
      {"select count(*) from a, b where a.x > b.y", "11"},
      {"select count(*) from a, b where a.x <> b.y", "22"},
      {"select count(*) from a, b where a.x between b.y and b.y", "3"},
      {"select count(*) from a, m where a.x = m.mm", "4"},
      {"select count(*) from m, a where m.mm = a.x", "4"},
      {"select count(*) from m, b where m.sm = b.y", "3"},
      {"select count(*) from a, m where a.x = m.i", "4"},
      {"select count(*) from m, a where m.i = a.x", "4"},
      {"select count(*) from m, b where m.mm < b.y", "9"},
      {"select count(*) from (select x v from a union select y from b) t", "7"},
      {"select count(distinct v) from (select x v from a union all select y from b) t", "7"},
      {"select count(*) from (select x from a intersect select y from b) t", "3"},
      {"select count(*) from (select a.x from a, b where a.x = b.y group by a.x) t", "3"},
      {"select count(*) from (select v from (select x v from a union all select y from b) t"
       " group by v) g",
       "7"},
      {"select count(*), min(b.y) from a, b where a.x = b.y group by a.x order by a.x",
       "1,-1 1,0 1,2"},
      {"select x from a union select y from b order by 1", "-1.0 0.0 2.0 2.5 3.0 9.0 10.0"},
      {"select a.x, b.y from a, b where a.x = b.y order by b.y desc", "2.0,2 0.0,0 -1.0,-1"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    EXPECT_EQ(AllRows(*c, k.sql), k.answer);
  }
}

// A column of a union, intersect or except has a type that holds the values of all its
// parts, whichever part comes first: no part's values are cut to another part's type.
class CompoundTypesTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table a (x numeric(5,1))\n"
        "create table b (y numeric(5,0))\n"
        "create table w (z numeric(38,30), g numeric(20,0))\n"
        "create table ints (ti tinyint, s smallint, i int, bi bigint)\n"
        "create table strs (c char(3), v varchar(8))\n"
        "insert a values (2.5) insert a values (1.0)\n"
        "insert b values (3) insert b values (1)\n"
        "insert w values (1.5, 7)\n"
        "insert ints values (200, -300, 70000, 5000000000)\n"
        "insert strs values ('ab', 'longer s')";
    StartServer(o);
  }
};

TEST_F(CompoundTypesTest, ColumnsHoldTheValuesOfEveryPart) {
  struct Case {
    const char* sql;
    CS_INT datatype;
    CS_INT precision, scale;  // numerics
    CS_INT maxlength;         // strings; 0: not checked
    const char* rows;         // what ASE answers
  };
  const Case cases[] = {
      {"select y from b union select x from a order by 1", CS_NUMERIC_TYPE, 6, 1, 0,
       "1.0 2.5 3.0"},
      {"select x from a union select y from b order by 1", CS_NUMERIC_TYPE, 6, 1, 0,
       "1.0 2.5 3.0"},
      {"select y from b where y = 3 union all select x from a where x = 2.5", CS_NUMERIC_TYPE,
       6, 1, 0, "3.0 2.5"},
      {"select y from b except select x from a", CS_NUMERIC_TYPE, 6, 1, 0, "3.0"},
      {"select y from b intersect select x from a", CS_NUMERIC_TYPE, 6, 1, 0, "1.0"},
      // An int is a numeric of ten digits beside one.
      {"select i from ints union all select x from a where x = 2.5", CS_NUMERIC_TYPE, 11, 1,
       0, "70000.0 2.5"},
      // Precision stops at 38; the scale stays.
      {"select g from w union all select z from w", CS_NUMERIC_TYPE, 38, 30, 0,
       "7.000000000000000000000000000000 1.500000000000000000000000000000"},
      {"select ti from ints union all select s from ints", CS_SMALLINT_TYPE, 0, 0, 0,
       "200 -300"},
      {"select s from ints union all select bi from ints", CS_BIGINT_TYPE, 0, 0, 0,
       "-300 5000000000"},
      {"select c from strs union all select v from strs", CS_CHAR_TYPE, 0, 0, 8,
       "ab longer s"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    c->ClearMessages();
    auto rs = c->Run(k.sql);
    for (const CtMessage& m : c->serverMessages)
      if (m.severity > 10) ADD_FAILURE() << "error " << m.number << " " << m.text;
    auto rows = RowResults(rs);
    ASSERT_FALSE(rows.empty());
    const CtResult& r = *rows[0];
    EXPECT_EQ(r.columns[0].fmt.datatype, k.datatype);
    if (k.datatype == CS_NUMERIC_TYPE) {
      EXPECT_EQ(r.columns[0].fmt.precision, k.precision);
      EXPECT_EQ(r.columns[0].fmt.scale, k.scale);
    }
    if (k.maxlength) {
      EXPECT_EQ(r.columns[0].fmt.maxlength, k.maxlength);
    }
    std::string out;
    for (const auto& row : r.rows)
      out += (out.empty() ? "" : " ") +
             (row[0].null ? std::string("NULL") : c->ToText(r.columns[0], row[0]));
    EXPECT_EQ(out, k.rows);
  }
}

}  // namespace
}  // namespace ostrel::test
