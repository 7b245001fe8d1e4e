// ASE's string, number and date built-ins through the real Client-Library: their answers
// (NULL handling, empty results, character positions), isnull/left/right whose names SQLite
// reads as keywords, and the errors of wrong argument counts and types.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

class FunctionsTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table people (id int not null, name varchar(20) null, code char(6) null,"
        " born datetime null)\n"
        "insert into people values (1, 'Ann', 'ab', '2001-02-03 04:05:06')\n"
        "insert into people values (2, null, null, null)";
    StartServer(o);
  }
  // The first value of `sql`'s first row as cs_convert prints it; nullopt for NULL. Fails
  // the test when the statement fails.
  static std::optional<std::string> Value(CtClient& c, const std::string& sql) {
    c.ClearMessages();
    bool ok = false;
    auto rs = c.Run(sql, &ok);
    EXPECT_TRUE(ok);
    auto rows = RowResults(rs);
    if (rows.empty() || rows[0]->rows.empty()) {
      ADD_FAILURE() << "no row from " << sql << (c.serverMessages.empty() ? "" : ": " + c.serverMessages[0].text);
      return std::nullopt;
    }
    const CtValue& v = rows[0]->rows[0][0];
    if (v.null) return std::nullopt;
    return c.ToText(rows[0]->columns[0], v);
  }
};

TEST_F(FunctionsTest, BuiltinsGiveAsesAnswers) {
  struct Case {
    const char* expr;
    const char* text;  // nullptr: NULL
  };
  const Case cases[] = {
      // isnull, also as an operand and with a column
      {"isnull(null, 2)", "2"},
      {"isnull('a', 'b')", "a"},
      {"isnull(null, '-') + 'b'", "-b"},
      {"isnull (null, 'x')", "x"},
      {"isnull(name, '?') from people where id = 2", "?"},
      {"isnull(null, null)", nullptr},
      // left / right
      {"left('abcdef', 2)", "ab"},
      {"right('abcdef', 2)", "ef"},
      {"left('abc', 10)", "abc"},
      {"right('abc', -1)", nullptr},
      {"left(null, 2)", nullptr},
      {"left('héllo', 2)", "hé"},
      {"right(name, 2) + left(name, 1) from people where id = 1", "nnA"},
      // lengths: len leaves out trailing blanks, char_length counts them
      {"char_length('ab  ')", "4"},
      {"len('ab  ')", "2"},
      {"char_length('héllo')", "5"},
      {"char_length(null)", nullptr},
      {"len(code) from people where id = 1", "2"},
      // positions
      {"charindex('c', 'abcabc')", "3"},
      {"charindex('c', 'abcabc', 4)", "6"},
      {"charindex('z', 'abc')", "0"},
      {"charindex('l', 'héllo')", "3"},
      {"patindex('%cd%', 'abcdef')", "3"},
      {"patindex('%[0-9]%', 'ab12')", "3"},
      {"patindex('ab%', 'abc')", "1"},
      {"patindex('b%', 'abc')", "0"},
      {"patindex('%c', 'abcabc')", "6"},  // the match must end the string
      {"patindex('%[^a]_', 'aab')", "0"},
      {"patindex('%x%', 'abc')", "0"},
      // str: right-aligned, fewer decimals or asterisks when it does not fit
      {"str(123.456, 8, 2)", "  123.46"},
      {"str(123.456)", "       123"},
      {"str(123.456, 5, 2)", "123.5"},
      {"str(1234567, 5)", "*****"},
      {"str(-2.5, 6, 1)", "  -2.5"},
      // building strings
      {"replicate('ab', 3)", "ababab"},
      {"replicate('ab', 0)", nullptr},
      {"'[' + space(3) + ']'", "[   ]"},
      {"space(-1)", nullptr},
      {"reverse('abc')", "cba"},
      {"reverse('héllo')", "olléh"},
      {"stuff('abcdef', 2, 3, 'XY')", "aXYef"},
      {"stuff('abcdef', 2, 3, null)", "aef"},
      {"stuff('abc', 5, 1, 'x')", nullptr},
      {"stuff('abc', 2, 10, 'x')", "ax"},
      {"ascii('A')", "65"},
      {"ascii(null)", nullptr},
      {"str_replace('aXbXc', 'X', '--')", "a--b--c"},
      {"str_replace('aXbXc', 'X', null)", "abc"},
      {"str_replace(null, 'X', 'y')", nullptr},
      {"to_unichar(65)", "A"},
      {"difference('Smith', 'Smyth')", "4"},
      {"difference('abc', 'xyz')", "1"},  // A120 and X200 agree in the last place
      {"difference('Robert', 'Rupert')", "4"},
      // numbers
      {"square(3)", "9"},
      {"square(-1.5)", "2.25"},
      {"isnumeric('12.5')", "1"},
      {"isnumeric(' -3 ')", "1"},
      {"isnumeric('1e5')", "1"},
      {"isnumeric('$12')", "1"},
      {"isnumeric('x1')", "0"},
      {"isnumeric('')", "0"},
      {"isnumeric(null)", "0"},
      {"hextoint('0x00000100')", "256"},
      {"hextoint('ff')", "255"},
      {"hextoint('ffffffff')", "-1"},
      {"hextoint('0xzz')", nullptr},
      {"inttohex(255)", "000000FF"},
      {"inttohex(-1)", "FFFFFFFF"},
      // dates
      {"year('2024-03-05')", "2024"},
      {"month('2024-03-05')", "3"},
      {"day('Mar 5 2024 10:00')", "5"},
      {"year(born) * 100 + month(born) from people where id = 1", "200102"},
      {"day(born) from people where id = 2", nullptr},
      {"char_length(newid())", "32"},
      {"char_length(newid(1))", "36"},
      {"left(convert(varchar(30), getutcdate(), 23), 2)", "20"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expr);
    std::optional<std::string> v = Value(*c, std::string("select ") + k.expr);
    if (k.text == nullptr)
      EXPECT_FALSE(v.has_value()) << *v;
    else
      EXPECT_EQ(v.value_or("NULL"), k.text);
  }
}

TEST_F(FunctionsTest, DatePartFunctionsGiveAsesAnswersAndTypes) {
  struct Case {
    const char* expr;
    CS_INT type;
    const char* text;  // nullptr: NULL
  };
  const Case cases[] = {
      // dateadd: a datetime; month steps keep the day or take the month's last
      {"dateadd(dd, 1, '2024-01-01')", CS_DATETIME_TYPE, "Jan  2 2024 12:00AM"},
      {"dateadd(mm, 1, '2024-01-31')", CS_DATETIME_TYPE, "Feb 29 2024 12:00AM"},
      {"dateadd(yy, 1, '2024-02-29')", CS_DATETIME_TYPE, "Feb 28 2025 12:00AM"},
      {"dateadd(quarter, -1, '2024-05-31')", CS_DATETIME_TYPE, "Feb 29 2024 12:00AM"},
      {"dateadd(wk, 2, '2024-12-25')", CS_DATETIME_TYPE, "Jan  8 2025 12:00AM"},
      {"dateadd(hh, 25, '2024-01-01 10:00')", CS_DATETIME_TYPE, "Jan  2 2024 11:00AM"},
      {"dateadd(mi, -1, '2024-01-01')", CS_DATETIME_TYPE, "Dec 31 2023 11:59PM"},
      {"datepart(ms, dateadd(ms, 500, '2024-01-01 00:00:00'))", CS_INT_TYPE, "500"},
      {"dateadd(DD, 1, born) from people where id = 1", CS_DATETIME_TYPE, "Feb  4 2001 04:05AM"},
      {"dateadd(dd, 1, born) from people where id = 2", CS_DATETIME_TYPE, nullptr},
      {"dateadd(dd, null, '2024-01-01')", CS_DATETIME_TYPE, nullptr},
      // datediff counts the boundaries crossed
      {"datediff(yy, '2023-12-31', '2024-01-01')", CS_INT_TYPE, "1"},
      {"datediff(mm, '2024-01-31', '2024-02-01')", CS_INT_TYPE, "1"},
      {"datediff(qq, '2024-03-31', '2024-04-01')", CS_INT_TYPE, "1"},
      {"datediff(dd, '2024-01-01 23:59', '2024-01-02 00:01')", CS_INT_TYPE, "1"},
      {"datediff(day, '2024-03-01', '2024-02-01')", CS_INT_TYPE, "-29"},
      {"datediff(wk, '2024-01-06', '2024-01-07')", CS_INT_TYPE, "1"},  // Saturday to Sunday
      {"datediff(wk, '2024-01-07', '2024-01-13')", CS_INT_TYPE, "0"},
      {"datediff(hh, '2024-01-01 10:59', '2024-01-01 11:00')", CS_INT_TYPE, "1"},
      {"datediff(ss, '2024-01-01', '2024-01-02')", CS_INT_TYPE, "86400"},
      {"datediff(dd, born, '2001-02-04') from people where id = 1", CS_INT_TYPE, "1"},
      {"datediff(dd, born, '2001-02-04') from people where id = 2", CS_INT_TYPE, nullptr},
      // datepart
      {"datepart(dw, '2024-01-01')", CS_INT_TYPE, "2"},  // a Monday; Sunday is 1
      {"datepart(dy, '2024-12-31')", CS_INT_TYPE, "366"},
      {"datepart(wk, '2024-01-06')", CS_INT_TYPE, "1"},
      {"datepart(wk, '2024-01-07')", CS_INT_TYPE, "2"},
      {"datepart(q, '2024-08-15')", CS_INT_TYPE, "3"},
      {"datepart(hour, '2024-01-01 10:20:30.250')", CS_INT_TYPE, "10"},
      {"datepart(n, '2024-01-01 10:20:30.250')", CS_INT_TYPE, "20"},
      {"datepart(s, '2024-01-01 10:20:30.250')", CS_INT_TYPE, "30"},
      {"datepart(millisecond, '2024-01-01 10:20:30.250')", CS_INT_TYPE, "250"},
      {"datepart(yyyy, born) from people where id = 1", CS_INT_TYPE, "2001"},
      {"datepart(yy, null)", CS_INT_TYPE, nullptr},
      // datename
      {"datename(mm, '2024-03-05')", CS_CHAR_TYPE, "March"},
      {"datename(weekday, '2024-03-05')", CS_CHAR_TYPE, "Tuesday"},
      {"datename(yy, '2024-03-05')", CS_CHAR_TYPE, "2024"},
      {"datename(month, born) from people where id = 1", CS_CHAR_TYPE, "February"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expr);
    c->ClearMessages();
    bool ok = false;
    auto rs = c->Run(std::string("select ") + k.expr, &ok);
    auto rows = RowResults(rs);
    ASSERT_TRUE(ok) << (c->serverMessages.empty() ? "" : c->serverMessages[0].text);
    ASSERT_FALSE(rows.empty() || rows[0]->rows.empty());
    const CtValue& v = rows[0]->rows[0][0];
    if (k.text == nullptr) {
      EXPECT_TRUE(v.null);
    } else {
      ASSERT_FALSE(v.null);
      EXPECT_EQ(c->ToText(rows[0]->columns[0], v), k.text);
    }
    if (k.text != nullptr || k.type != CS_CHAR_TYPE) {
      EXPECT_EQ(rows[0]->columns[0].fmt.datatype, k.type);
    }
  }
  // The date part is a word only in these calls; elsewhere it stays a name.
  EXPECT_EQ(Value(*c, "select datepart(dd, born) + id from people where id = 1"), "4");
}

TEST_F(FunctionsTest, RandIsAFractionAndRepeatsItsSeed) {
  auto c = Login();
  std::optional<std::string> a = Value(*c, "select rand(42)"), b = Value(*c, "select rand(42)");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  for (int k = 0; k < 5; ++k) {
    double r = std::stod(Value(*c, "select rand()").value_or("-1"));
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
  EXPECT_NE(Value(*c, "select newid()"), Value(*c, "select newid()"));
}

TEST_F(FunctionsTest, WorkInVariablesAndConditions) {
  auto c = Login();
  EXPECT_EQ(Value(*c,
                  "declare @x int\n"
                  "set @x = isnull(null, 5)\n"
                  "if isnull(@x, 0) = 5 set @x = @x + char_length(left('abcdef', @x - 1))\n"
                  "select @x"),
            "9");
}

TEST_F(FunctionsTest, KeywordNamesStayKeywordsWhereTheyAreNoCall) {
  auto c = Login();
  EXPECT_EQ(Value(*c, "select count(*) from people p left join people q on p.id = q.id + 1"), "2");
  EXPECT_EQ(Value(*c, "select count(*) from people where name isnull"), "1");
}

TEST_F(FunctionsTest, WrongArgumentsGiveAsesErrors) {
  struct Case {
    const char* sql;
    int number;
    const char* text;  // nullptr: any text
  };
  const Case cases[] = {
      {"select isnull(1)", 174, "The isnull function requires 2 arguments."},
      {"select left('abc')", 174, "The left function requires 2 arguments."},
      {"select str(1, 2, 3, 4)", 174, "The str function requires 1 to 3 arguments."},
      {"select char_length('a', 'b')", 174, "The char_length function requires 1 argument."},
      {"select left('abc', 'x')", 257, nullptr},
      {"select replicate('a', 'many')", 257, nullptr},
      {"select square('x')", 257, nullptr},
      {"select year('not a date')", 249, nullptr},
      {"select dateadd(xx, 1, '2024-01-01')", 155, "'xx' is not a recognized datepart option."},
      {"select datediff(days, null, null)", 155, "'days' is not a recognized datepart option."},
      {"select datepart(dd, 'soon')", 249, nullptr},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    c->ClearMessages();
    c->Run(k.sql);
    ASSERT_FALSE(c->serverMessages.empty());
    EXPECT_EQ(c->serverMessages[0].number, k.number);
    if (k.text) {
      EXPECT_EQ(c->serverMessages[0].text, k.text);
    }
    EXPECT_EQ(Value(*c, "select 1"), "1");  // the session goes on
  }
}

}  // namespace
}  // namespace ostrel::test
