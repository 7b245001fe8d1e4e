// ostrel-sql end to end: the tool as a user runs it, against the project's server.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TestServer.h"

using ostrel::test::TestServer;
using ostrel::test::TestServerOptions;

namespace {

struct ToolRun {
  int Status = -1;
  std::string Out;  // standard output and standard error, in order
};

class SqlTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table item (id int not null, name varchar(20) null, price money null, "
        "  made datetime null);\n"
        "insert into item values (1, 'bolt', 0.2500, '2024-01-02 03:04:05.010');\n"
        "insert into item values (2, 'nut, small', 0.1000, null);\n"
        "insert into item values (3, null, null, '1999-12-31 23:59:59.996');\n";
    Server = new TestServer(o);
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  // Runs the tool with the given arguments (the password comes through the environment),
  // feeding `input` on standard input.
  ToolRun Tool(const std::string& args, const std::string& input) {
    std::string in = Server->Directory() + "/tool-input.sql";
    std::ofstream(in) << input;
    std::string cmd = "OSTREL_SQL_PASSWORD='" + Server->Password() + "' " OSTREL_SQL_PATH
                      " -S " + Server->ServerName() + " -U " + Server->User() + " " + args +
                      " <" + in + " 2>&1";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.Out.append(buf.data(), n);
    int st = pclose(p);
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  static TestServer* Server;
};

TestServer* SqlTool::Server = nullptr;

}  // namespace

TEST_F(SqlTool, PrintsAnAlignedTableWithNullsAndTheRowCount) {
  ToolRun r = Tool("", "select id, name, price, made from item order by id\ngo\n");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out,
            "  id name       price made                   \n"
            "---- ---------- ----- -----------------------\n"
            "   1 bolt        0.25 2024-01-02 03:04:05.010\n"
            "   2 nut, small   0.1 NULL                   \n"
            "   3 NULL        NULL 1999-12-31 23:59:59.997\n"
            "\n(3 rows affected)\n");
}

TEST_F(SqlTool, CsvModeAndTypedParameters) {
  ToolRun r = Tool("-m csv --param id:int=2 --param n=bolt",
               "select id, name from item where id = :id or name = :n order by id\ngo\n");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out, "id,name\r\n1,bolt\r\n2,\"nut, small\"\r\n");
}

TEST_F(SqlTool, MessagesAndSeveralBatchesFromAFile) {
  std::string file = Server->Directory() + "/batches.sql";
  std::ofstream(file) << "print 'hello from the server'\ngo\nselect count(*) as n from item\ngo\n";
  ToolRun r = Tool("-i " + file, "");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_NE(r.Out.find("hello from the server\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("   n\n----\n   3\n\n(1 row affected)\n"), std::string::npos) << r.Out;
}

TEST_F(SqlTool, AFailedBatchGivesItsErrorAndAnExitStatusButTheRestStillRuns) {
  ToolRun r = Tool("", "select * from no_such_table\ngo\nselect 42 as answer\ngo\n");
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_NE(r.Out.find("208"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("answer"), std::string::npos) << r.Out;
}

TEST_F(SqlTool, EveryRowResultOfABatchIsItsOwnTable) {
  const std::string batch =
      "select 1 as a\nselect name from item where id < 3 order by id\n"
      "select id from item where id > 5\ngo\n";
  ToolRun r = Tool("", batch);
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out,
            "   a\n"
            "----\n"
            "   1\n"
            "\n"
            "(1 row affected)\n"
            "\n"
            "name      \n"
            "----------\n"
            "bolt      \n"
            "nut, small\n"
            "\n"
            "(2 rows affected)\n"
            "\n"
            "  id\n"
            "----\n"
            "\n"
            "(0 rows affected)\n");
  r = Tool("-m csv", batch + "select 2 as b\ngo\n");
  EXPECT_EQ(r.Out, "a\r\n1\r\n\r\nname\r\nbolt\r\n\"nut, small\"\r\n\r\nid\r\nb\r\n2\r\n")
      << r.Out;
}

TEST_F(SqlTool, AWrongPasswordFailsTheLoginWithoutShowingThePassword) {
  std::string cmd = "OSTREL_SQL_PASSWORD=not-the-password " OSTREL_SQL_PATH " -S " +
                    Server->ServerName() + " -U " + Server->User() + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 2) << out;
  EXPECT_NE(out.find("Login failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("not-the-password"), std::string::npos) << out;
}

TEST_F(SqlTool, BadArgumentsAreRefusedWithUsage) {
  for (const char* args : {"--param nonsense", "-m xml", "--bogus"}) {
    ToolRun r = Tool(args, "");
    EXPECT_EQ(r.Status, 2) << args << "\n" << r.Out;
    EXPECT_NE(r.Out.find("usage: ostrel-sql"), std::string::npos) << args;
  }
}
