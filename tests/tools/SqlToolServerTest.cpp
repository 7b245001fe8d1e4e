// ostrel-sql end to end: the tool as a user runs it, against the project's server.
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestServer.h"

extern char** environ;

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
    std::string cmd = "OSTREL_SQL_PASSWORD='" + Server->Password() + "' " OSTREL_SQL_PATH " -S " +
                      Server->ServerName() + " -U " + Server->User() + " " + args + " <" + in +
                      " 2>&1";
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

// --sort: the dataset's order, not the server's; a result without the column is shown as
// it came, with a note.
TEST_F(SqlTool, SortShowsTheDatasetsOrder) {
  ToolRun r = Tool("-m csv --sort name:desc",
                   "select id, name from item order by id\ngo\nselect id from item\ngo\n");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_NE(r.Out.find("id,name\r\n2,\"nut, small\"\r\n1,bolt\r\n3,\r\n"), std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("result not sorted: Field 'name' not found"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("id\r\n1\r\n2\r\n3\r\n"), std::string::npos) << r.Out;
}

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
  EXPECT_EQ(r.Out, "a\r\n1\r\n\r\nname\r\nbolt\r\n\"nut, small\"\r\n\r\nid\r\nb\r\n2\r\n") << r.Out;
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
  for (const char* args : {"--param nonsense", "-m xml", "--bogus", "--sort name:up"}) {
    ToolRun r = Tool(args, "");
    EXPECT_EQ(r.Status, 2) << args << "\n" << r.Out;
    EXPECT_NE(r.Out.find("usage: ostrel-sql"), std::string::npos) << args;
  }
}

// A password given with -P is wiped from the command line that every user can read, once
// the tool has started (and it still logs in with it).
TEST_F(SqlTool, APasswordOnTheCommandLineIsWipedFromIt) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> args = {OSTREL_SQL_PATH, "-S", Server->ServerName(), "-U",
                                   Server->User(),  "-P", Server->Password()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, OSTREL_SQL_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);

  // Once a batch has run, the tool is well past its start-up.
  const std::string batch = "select upper('logged in') as state\ngo\n";
  ASSERT_EQ(write(in[1], batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
  std::string output;
  while (output.find("LOGGED IN") == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(output.find("LOGGED IN"), std::string::npos) << output;

  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream seen;
  seen << cmdline.rdbuf();
  EXPECT_NE(seen.str().find(std::string("-P") + '\0'), std::string::npos);
  EXPECT_EQ(seen.str().find(Server->Password()), std::string::npos) << seen.str();

  close(in[1]);
  char buf[4096];
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
