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

}  // namespace
}  // namespace ostrel::test
