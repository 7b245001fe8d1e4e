// T-SQL batches through the real Client-Library: local variables (their types on the
// wire, assignment by set and by select), control flow (if/else, while with break and
// continue, begin/end, return), print and raiserror with variables, exec of a string,
// waitfor, and the errors of bad batches, each leaving the session usable.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "CtClient.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

class TsqlTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table items (id int not null, name varchar(20) null, price numeric(10,2) null)\n"
        "insert into items values (1, 'apple', 1.25)\n"
        "insert into items values (2, 'pear', 2.50)\n"
        "insert into items values (3, 'plum', 0.75)";
    // No step limit here: a loop that never ends can only be stopped by the cancel.
    o.ExtraArgs = {"--max-steps", "0"};
    StartServer(o);
  }
  // The texts of the informational messages (print), one per line.
  static std::string Printed(const CtClient& c) {
    std::string out;
    for (const CtMessage& m : c.serverMessages)
      if (m.severity <= 10) out += m.text + "\n";
    return out;
  }
};

TEST_F(TsqlTest, VariablesKeepTheirDeclaredTypeOnTheWire) {
  struct Case {
    const char* decl;
    const char* value;  // an expression assigned with set
    CS_INT datatype;
    CS_INT maxlength;
    const char* text;  // as cs_convert prints it; nullptr for NULL
  };
  const Case cases[] = {
      {"int", "41 + 1", CS_INT_TYPE, 4, "42"},
      {"smallint", "-7", CS_SMALLINT_TYPE, 2, "-7"},
      {"tinyint", "255", CS_TINYINT_TYPE, 1, "255"},
      {"bigint", "9000000000", CS_BIGINT_TYPE, 8, "9000000000"},
      {"bit", "1", CS_BIT_TYPE, 1, "1"},
      {"float", "2.5", CS_FLOAT_TYPE, 8, "2.5"},
      {"numeric(10,2)", "3.14159", CS_NUMERIC_TYPE, 35, "3.14"},
      {"money", "12.5", CS_MONEY_TYPE, 8, "12.5000"},
      {"varchar(5)", "'abcdefgh'", CS_CHAR_TYPE, 5, "abcde"},  // cut to its length
      {"char(4)", "'ab'", CS_CHAR_TYPE, 4, "ab  "},            // filled up to it
      {"datetime", "'2024-03-04 10:30'", CS_DATETIME_TYPE, 8, "Mar  4 2024 10:30AM"},
      {"varbinary(4)", "0x0102", CS_BINARY_TYPE, 4, "0102"},
      {"int", "null", CS_INT_TYPE, 4, nullptr},
      {"varchar(10)", "null", CS_CHAR_TYPE, 10, nullptr},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.decl) + " = " + k.value);
    c->ClearMessages();
    bool ok = false;
    auto rs = c->Run(std::string("declare @v ") + k.decl + "\nset @v = " + k.value +
                         "\nselect @v as v",
                     &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(Errors(*c).empty()) << c->serverMessages[0].text;
    ASSERT_FALSE(rs.empty());
    ASSERT_EQ(rs[0].type, CS_ROW_RESULT);
    ASSERT_EQ(rs[0].rows.size(), 1u);
    const CtColumn& col = rs[0].columns[0];
    EXPECT_EQ(col.Name(), "v");
    EXPECT_EQ(col.fmt.datatype, k.datatype);
    EXPECT_EQ(col.fmt.maxlength, k.maxlength);
    const CtValue& v = rs[0].rows[0][0];
    if (k.text == nullptr) {
      EXPECT_TRUE(v.null);
    } else {
      EXPECT_FALSE(v.null);
      EXPECT_EQ(c->ToText(col, v), k.text);
    }
  }
}

TEST_F(TsqlTest, SelectAssignsFromTheLastRowAndNoRowLeavesTheValue) {
  auto c = Login();
  bool ok = false;
  auto rs = c->Run(
      "declare @id int, @name varchar(20), @rows int\n"
      "select @id = id, @name = name from items order by id\n"
      "select @rows = @@rowcount\n"
      "select @id = 99 from items where id > 100\n"
      "select @id, @name, @rows, @@rowcount",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(Errors(*c).empty());
  const CtResult* row = nullptr;
  for (const CtResult& r : rs)
    if (r.type == CS_ROW_RESULT) row = &r;
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->rows.size(), 1u);
  EXPECT_EQ(row->rows[0][0].As<CS_INT>(), 3);
  EXPECT_EQ(c->ToText(row->columns[1], row->rows[0][1]), "plum");
  EXPECT_EQ(row->rows[0][2].As<CS_INT>(), 3);  // the first assignment read three rows
  EXPECT_EQ(c->ToText(row->columns[3], row->rows[0][3]), "0");  // the one that read none
}

TEST_F(TsqlTest, ControlFlowRunsTheStatementsAseRuns) {
  struct Case {
    const char* batch;
    const char* printed;
  };
  const Case cases[] = {
      {"declare @a int select @a = 5\n"
       "if @a > 3 print 'big' else print 'small'\n"
       "if @a > 9 print 'huge' else print 'not huge'",
       "big\nnot huge\n"},
      // else belongs to the nearest if
      {"if 1 = 1 if 1 = 2 print 'a' else print 'b'", "b\n"},
      // NULL is not true
      {"declare @n int if @n = 1 print 'yes' else print 'no'", "no\n"},
      {"if exists (select * from items where price > 2) print 'dear'\n"
       "if not exists (select * from items where id = 9) print 'no nine'",
       "dear\nno nine\n"},
      {"if object_id('items') is not null print 'table'\n"
       "if object_id('dbo.nothing_here') is null print 'none'",
       "table\nnone\n"},
      {"declare @i int select @i = 0\n"
       "while @i < 10 begin\n"
       "  select @i = @i + 1\n"
       "  if @i = 2 continue\n"
       "  if @i = 5 break\n"
       "  print '%1!', @i\n"
       "end\n"
       "print 'after %1!', @i",
       "1\n3\n4\nafter 5\n"},
      // nested loops: break leaves the inner one only
      {"declare @i int, @j int select @i = 0\n"
       "while @i < 2 begin\n"
       "  select @i = @i + 1, @j = 0\n"
       "  while 1 = 1 begin select @j = @j + 1 if @j >= 2 break end\n"
       "  print '%1!.%2!', @i, @j\n"
       "end",
       "1.2\n2.2\n"},
      {"print 'one' return print 'two'", "one\n"},
      {"begin print 'in' if 1 = 1 begin return end print 'not here' end print 'nor here'",
       "in\n"},
      {"declare @s varchar(20) set @s = 'x'\n"
       "set @s = case when @s = 'x' then 'was x' else 'other' end\n"
       "print @s",
       "was x\n"},
      {"declare @m varchar(30) select @m = name from items where id = 2\n"
       "print 'item %1! costs %2!', @m, 2.5",
       "item pear costs 2.5\n"},
      // goto: back to a label above, forward past statements, out of a loop
      {"declare @i int select @i = 0\n"
       "again:\n"
       "select @i = @i + 1\n"
       "if @i < 3 goto again\n"
       "print 'i=%1!', @i\n"
       "goto done\n"
       "print 'skipped'\n"
       "done: print 'end'",
       "i=3\nend\n"},
      {"while 1 = 1 begin print 'once' goto Out end\nout:", "once\n"},
      {"print 'label alone'\nfinish:", "label alone\n"},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    c->ClearMessages();
    bool ok = false;
    c->Run(k.batch, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(Errors(*c).empty()) << (c->serverMessages.empty() ? "" : c->serverMessages[0].text);
    EXPECT_EQ(Printed(*c), k.printed);
  }
}

// @@error and @@rowcount tell of the statement just before, whatever it was.
TEST_F(TsqlTest, ErrorAndRowcountFollowEachStatement) {
  struct Case {
    const char* batch;  // ends with a select of one value
    int value;
  };
  const Case cases[] = {
      {"declare @e int raiserror 50001 'x'\nselect @@error", 50001},
      {"declare @e int raiserror 50001 'x'\nprint 'y'\nselect @@error", 0},
      {"declare @e int raiserror 50001 'x'\nif @@error = 0 print 'no'\nselect @@error", 0},
      {"declare @e int raiserror 50001 'x'\nselect @e = @@error\nselect @e", 50001},
      {"declare @n int select id from items\nselect @@rowcount", 3},
      {"declare @n int select id from items\nprint 'x'\nselect @@rowcount", 0},
      {"declare @n int update items set name = name where id < 3\n"
       "if @@rowcount = 2 select @n = 2\nselect @n",
       2},
      {"declare @n int update items set name = name where id < 3\n"
       "if @@rowcount = 2 print 'two'\nselect @@rowcount",
       0},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    bool ok = false;
    auto rs = c->Run(k.batch, &ok);
    ASSERT_TRUE(ok);
    const CtResult* last = nullptr;
    for (const CtResult& r : rs)
      if (r.type == CS_ROW_RESULT) last = &r;
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->rows.size(), 1u);
    EXPECT_EQ(c->ToText(last->columns[0], last->rows[0][0]), std::to_string(k.value));
  }
}

TEST_F(TsqlTest, RaiserrorTakesVariablesAsArguments) {
  auto c = Login();
  bool ok = false;
  c->Run(
      "declare @id int, @what varchar(10) select @id = 7, @what = 'pear'\n"
      "raiserror 50001 'item %1! is %2!', @id, @what\n"
      "raiserror('again %1!', 11, 3, @what)\n"
      "select @@error",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(c->serverMessages.size(), 2u);
  EXPECT_EQ(c->serverMessages[0].number, 50001);
  EXPECT_EQ(c->serverMessages[0].severity, 16);
  EXPECT_EQ(c->serverMessages[0].text, "item 7 is pear");
  EXPECT_EQ(c->serverMessages[0].line, 2);
  EXPECT_EQ(c->serverMessages[1].severity, 11);
  EXPECT_EQ(c->serverMessages[1].state, 3);
  EXPECT_EQ(c->serverMessages[1].text, "again pear");
}

TEST_F(TsqlTest, VariablesBindInDataStatements) {
  auto c = Login();
  bool ok = false;
  auto rs = c->Run(
      "create table moves (id int, amount numeric(10,2), note varchar(10))\n"
      "declare @id int, @amount numeric(10,2), @note varchar(10)\n"
      "select @id = 1, @amount = 10.5, @note = 'first'\n"
      "while @id <= 3 begin\n"
      "  insert into moves values (@id, @amount * @id, @note)\n"
      "  select @id = @id + 1, @note = 'next'\n"
      "end\n"
      "update moves set note = 'changed' where id = @id - 1\n"
      "delete from moves where id = 1 and note = @note\n"  // @note is 'next': no row
      "select id, amount, note from moves where amount > @amount order by id",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(Errors(*c).empty()) << c->serverMessages[0].text;
  const CtResult* row = nullptr;
  for (const CtResult& r : rs)
    if (r.type == CS_ROW_RESULT) row = &r;
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->rows.size(), 2u);
  EXPECT_EQ(row->rows[0][0].As<CS_INT>(), 2);
  EXPECT_EQ(c->ToText(row->columns[1], row->rows[0][1]), "21.00");
  EXPECT_EQ(c->ToText(row->columns[2], row->rows[0][2]), "next");
  EXPECT_EQ(c->ToText(row->columns[2], row->rows[1][2]), "changed");
  c->Run("drop table moves");
}

TEST_F(TsqlTest, BadBatchesGiveAseErrorsAndRunNothing) {
  struct Case {
    const char* batch;
    int number;
    int line;
  };
  const Case cases[] = {
      {"print 'ran'\nselect @x", 137, 2},
      {"declare @a int\nprint 'ran'\ndeclare @b int, @a varchar(3)", 134, 3},
      {"print 'ran'\nbegin\nselect 1", 102, 2},
      {"print 'ran'\nselect 1\nend", 156, 3},
      {"print 'ran'\nelse print 'x'", 156, 2},
      {"print 'ran'\nbreak", 156, 2},
      {"print 'ran'\ncontinue", 156, 2},
      {"print 'ran'\nif 1 = 1", 102, 2},
      {"print 'ran'\ndeclare @a nonsense", 2715, 2},
      {"declare @a int\nprint 'ran'\nselect @a = 1, id from items", 141, 3},
      {"print 'ran'\ngoto nowhere", 133, 2},
      {"here:\nprint 'ran'\nHERE: print 'x'", 132, 3},
      {"print 'ran'\ngoto", 156, 2},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    c->ClearMessages();
    bool ok = false;
    c->Run(k.batch, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(c->serverMessages.size(), 1u);  // the error alone: nothing ran
    EXPECT_EQ(c->serverMessages[0].number, k.number);
    EXPECT_EQ(c->serverMessages[0].line, k.line);
    ExpectUsable(*c);
  }
}

// Control statements nested without end are refused, not recursed into.
TEST_F(TsqlTest, DeeplyNestedControlStatementsAreASyntaxError) {
  auto c = Login();
  for (const char* unit : {"if 1 = 1 ", "while 1 = 0 ", "begin "}) {
    SCOPED_TRACE(unit);
    std::string batch;
    for (int i = 0; i < 20000; ++i) batch += unit;
    batch += "print 'x'";
    c->ClearMessages();
    bool ok = false;
    c->Run(batch, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(*c), std::vector<int>{102});
    ExpectUsable(*c);
  }
}

TEST_F(TsqlTest, AValueOfTheWrongTypeIsAConversionError) {
  struct Case {
    const char* batch;
    int number;
  };
  const Case cases[] = {
      {"declare @a int\nselect @a = 'abc'", 257},
      {"declare @s varchar(5)\nselect @s = 12", 257},
      {"declare @d datetime\nset @d = 'not a date'", 249},
      {"declare @t tinyint\nset @t = 256", 3606},
      {"declare @t smallint\nset @t = -40000", 3606},
      {"declare @i int\nset @i = 2147483647\nset @i = @i + 1", 3606},
  };
  auto c = Login();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    c->ClearMessages();
    bool ok = false;
    c->Run(std::string(k.batch) + "\nprint 'went on'", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(*c), std::vector<int>{k.number});
    EXPECT_EQ(Printed(*c), "");  // the batch is aborted
    ExpectUsable(*c);
  }
}

TEST_F(TsqlTest, ExecuteRunsAStringBuiltFromLiteralsAndVariables) {
  auto c = Login();
  bool ok = false;
  auto rs = c->Run(
      "declare @col varchar(10), @t varchar(10) select @col = 'name', @t = 'items'\n"
      "execute('select ' + @col + ' from ' + @t + ' where id = 2')\n"
      "exec ('print ''in exec''')",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(Errors(*c).empty()) << c->serverMessages[0].text;
  const CtResult* row = nullptr;
  for (const CtResult& r : rs)
    if (r.type == CS_ROW_RESULT) row = &r;
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->rows.size(), 1u);
  EXPECT_EQ(c->ToText(row->columns[0], row->rows[0][0]), "pear");
  EXPECT_EQ(Printed(*c), "in exec\n");
}

// Divide by zero and integer overflow end the statement and the batch, and roll back an
// open transaction, as ASE does by default (arithabort arith_overflow on).
TEST_F(TsqlTest, DivideByZeroAndOverflowAbortTheBatch) {
  struct Case {
    const char* expr;
    int number;
  };
  const Case cases[] = {
      {"1/0", 3607},
      {"10 % 0", 3607},
      {"1.5 / 0", 3607},
      {"id / (id - id)", 3607},  // from column values, in the middle of the rows
      {"2147483647 + 1", 3606},  // int + int is an int
      {"-2147483647 - 2", 3606},
      {"65536 * 32768", 3606},
      {"convert(bigint, 9223372036854775807) + 1", 3606},
  };
  auto c = Login();
  bool ok = false;
  c->Run("create table arith (n int)", &ok);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expr);
    c->ClearMessages();
    c->Run(std::string("begin tran\ninsert into arith values (1)\nselect ") + k.expr +
               " from items\nprint 'went on'",
           &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(*c), std::vector<int>{k.number});
    if (!c->serverMessages.empty()) {
      EXPECT_EQ(c->serverMessages[0].severity, 16);
      EXPECT_EQ(c->serverMessages[0].line, 3);
    }
    EXPECT_EQ(Printed(*c), "");
    auto rs = c->Run("select count(*), @@trancount from arith", &ok);
    ASSERT_FALSE(rs.empty());
    ASSERT_EQ(rs[0].rows.size(), 1u);
    EXPECT_EQ(rs[0].rows[0][0].As<CS_INT>(), 0);  // the insert was rolled back
    EXPECT_EQ(rs[0].rows[0][1].As<CS_INT>(), 0);
  }
  c->Run("drop table arith", &ok);
}

TEST_F(TsqlTest, ArithmeticGivesAsesValues) {
  auto c = Login();
  bool ok = false;
  auto rs = c->Run(
      "select 7 / 2, -7 / 2, 7 % 3, 2 + 3 * 4, (2 + 3) * 4, 10 - 2 - 3, 'ab' + 'cd',"
      " 'n' + convert(varchar(3), 5), price * 2 from items where id = 1",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(Errors(*c).empty()) << c->serverMessages[0].text;
  ASSERT_FALSE(rs.empty());
  ASSERT_EQ(rs[0].rows.size(), 1u);
  const char* want[] = {"3", "-3", "1", "14", "20", "5", "abcd", "n5", "2.50"};  // numeric(21,2)
  ASSERT_EQ(rs[0].columns.size(), std::size(want));
  for (size_t k = 0; k < std::size(want); ++k)
    EXPECT_EQ(c->ToText(rs[0].columns[k], rs[0].rows[0][k]), want[k]) << k;
}

// A batch that would run for ever (a loop that never ends, a long waitfor) stops at the
// client's cancel, and the session goes on.
TEST_F(TsqlTest, CancelStopsALoopAndAWaitfor) {
  for (const char* batch :
       {"declare @i int select @i = 0 while 1 = 1 select @i = @i + 1",
        "waitfor delay '00:10:00'"}) {
    SCOPED_TRACE(batch);
    auto c = Login();
    CS_COMMAND* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(c->Connection(), &cmd), CS_SUCCEED);
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>(batch), CS_NULLTERM, CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ct_cancel(nullptr, cmd, CS_CANCEL_ALL), CS_SUCCEED);
    ct_cmd_drop(cmd);
    ExpectUsable(*c);
  }
}

TEST_F(TsqlTest, WaitforDelayWaitsAndGoesOn) {
  auto c = Login();
  bool ok = false;
  c->Run("declare @d varchar(12) select @d = '00:00:00.050'\nwaitfor delay @d\nprint 'done'",
         &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(Errors(*c).empty());
  EXPECT_EQ(Printed(*c), "done\n");
  c->ClearMessages();
  c->Run("waitfor delay 'soon'", &ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{249});
  ExpectUsable(*c);
}

TEST_F(TsqlTest, AStepLimitStopsALoopThatNeverEnds) {
  TestServerOptions o;
  o.ExtraArgs = {"--max-steps", "1000"};
  TestServer limited(o);
  auto c = Login(limited);
  bool ok = false;
  c->Run("declare @i int select @i = 0\nwhile 1 = 1\n  select @i = @i + 1", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{7201});
  ExpectUsable(*c);
  // The count is per batch: the next batch has all its steps again.
  c->Run("declare @i int select @i = 0 while @i < 300 select @i = @i + 1", &ok);
  EXPECT_TRUE(Errors(*c).empty());
}

}  // namespace
}  // namespace ostrel::test
