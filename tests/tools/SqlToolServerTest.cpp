// ostrel-sql end to end: the tool as a user runs it, against the project's server.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SharedServer.h"
#include "TestServer.h"

extern char** environ;

using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;
using ostrel::test::TestServerOptions;

namespace {

struct ToolRun {
  int Status = -1;
  std::string Out;  // standard output and standard error, in order
};

class SqlTool : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table item (id int not null, name varchar(20) null, price money null, "
        "  made datetime null);\n"
        "insert into item values (1, 'bolt', 0.2500, '2024-01-02 03:04:05.010');\n"
        "insert into item values (2, 'nut, small', 0.1000, null);\n"
        "insert into item values (3, null, null, '1999-12-31 23:59:59.996');\n"
        "create table exact (m money, n numeric(10,3), b bit not null);\n"
        "insert into exact values (922337203685477.5807, 38.5, 1);\n"
        "insert into exact values (-0.0001, 0, 0);\n";
    StartServer(o);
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
};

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
            "  id name        price made                   \n"
            "---- ---------- ------ -----------------------\n"
            "   1 bolt       0.2500 2024-01-02 03:04:05.010\n"
            "   2 nut, small 0.1000 NULL                   \n"
            "   3 NULL         NULL 1999-12-31 23:59:59.997\n"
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

// A procedure's return status and output parameters are printed after its batch, and only
// there: the next batch, which returns none, prints none.
TEST_F(SqlTool, OutputParametersBelongToTheirOwnBatch) {
  ToolRun r = Tool("",
                   "create procedure item_count @n int output as\n"
                   "select @n = count(*) from item\nreturn 3\ngo\n"
                   "declare @c int\nexec item_count @c output\ngo\n"
                   "select 7 as seven\ngo\n"
                   "drop procedure item_count\ngo\n");
  EXPECT_EQ(r.Status, 0) << r.Out;
  const size_t status = r.Out.find("(return status = 3)\n");
  ASSERT_NE(status, std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("= 3\n", status + 1), std::string::npos) << r.Out;
  const size_t seven = r.Out.find("seven");
  ASSERT_NE(seven, std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("return status", seven), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find(" = ", seven), std::string::npos) << r.Out;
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

// ---- isql's options and batch commands ----------------------------------------------------

// Each option and batch command against the same small table: the arguments, the input and
// the whole output expected.
TEST_F(SqlTool, OptionsAndBatchCommandsShapeTheOutput) {
  const std::string three = Server->Directory() + "/three.sql";
  std::ofstream(three) << "select 3 as three";  // no line feed at the end
  struct Case {
    std::string Args, Input, Out;
  } cases[] = {
      {"-b", "select id from item where id = 1\ngo\n", "   1\n\n(1 row affected)\n"},
      {"-s '|'", "select id, name from item where id = 1\ngo\n",
       "  id|name\n----|----\n   1|bolt\n\n(1 row affected)\n"},
      {"-h 2", "select id from item order by id\ngo\n",
       "  id\n----\n   1\n   2\n\n  id\n----\n   3\n\n(3 rows affected)\n"},
      {"-w 12", "select id, name, price from item where id = 1\ngo\n",
       "  id name\n price\n---- ----\n------\n   1 bolt\n0.2500\n\n(1 row affected)\n"},
      {"-e", "select 1 as one\ngo\n", "select 1 as one\n one\n----\n   1\n\n(1 row affected)\n"},
      {"-c run", "select 1 as one\n  RUN  \n", " one\n----\n   1\n\n(1 row affected)\n"},
      {"-b", "select 1\ngo 3\n",
       "   1\n\n(1 row affected)\n   1\n\n(1 row affected)\n   1\n\n(1 row affected)\n"},
      {"-b", "select nonsense from nowhere\nreset\nselect 2\ngo\n", "   2\n\n(1 row affected)\n"},
      {"-b", ":r " + three + "\ngo\n", "   3\n\n(1 row affected)\n"},
      {"-b", "select 1\ngo\nselect 2\nquit\nselect 3\ngo\n", "   1\n\n(1 row affected)\n"},
      {"-b", "select 1\nEXIT\n", ""},
      {"", "!! echo from the shell\n", "from the shell\n"},
      // Statements without rows report their counts in the order of the batch.
      {"-b",
       "insert into item values (9, 'x', 1, null)\nselect id from item where id = 9\n"
       "update item set name = 'y' where id >= 9\ndelete from item where id = 9\ngo\n",
       "(1 row affected)\n\n   9\n\n(1 row affected)\n\n(1 row affected)\n\n(1 row affected)\n"},
      // Exact money and numeric values, bit as 1/0, in the table and in CSV.
      {"", "select m, n, b from exact order by m\ngo\n",
       "                   m      n    b\n"
       "-------------------- ------ ----\n"
       "             -0.0001  0.000    0\n"
       "922337203685477.5807 38.500    1\n"
       "\n(2 rows affected)\n"},
      {"-m csv", "select m, n, b from exact order by m\ngo\n",
       "m,n,b\r\n-0.0001,0.000,0\r\n922337203685477.5807,38.500,1\r\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = Tool(c.Args, c.Input);
    EXPECT_EQ(r.Status, 0) << c.Args << " / " << c.Input << "\n" << r.Out;
    EXPECT_EQ(r.Out, c.Out) << c.Args << " / " << c.Input;
  }
}

// -o writes the results to the file; errors and messages of the tool stay on the terminal.
TEST_F(SqlTool, OutputFileHoldsTheResults) {
  const std::string file = Server->Directory() + "/out.txt";
  ToolRun r = Tool("-b -o " + file, "select 7\ngo\nselect * from no_such_table\ngo\n");
  EXPECT_EQ(r.Status, 1) << r.Out;
  std::stringstream written;
  written << std::ifstream(file).rdbuf();
  EXPECT_EQ(written.str(), "   7\n\n(1 row affected)\n");
  EXPECT_NE(r.Out.find("Msg 208"), std::string::npos) << r.Out;
}

// Server errors as isql shows them; the tool goes on with the next batch.
TEST_F(SqlTool, ServerErrorsInTheFormOfIsql) {
  ToolRun r = Tool("-b", "select * from no_such_table\ngo\nselect 1\ngo\n");
  EXPECT_EQ(r.Status, 1) << r.Out;
  const std::string head = "Msg 208, Level 16, State 1:\nServer '";
  ASSERT_EQ(r.Out.rfind(head, 0), 0u) << r.Out;
  const size_t line = r.Out.find("', Line 1:\n");
  ASSERT_NE(line, std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("no_such_table", line), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("   1\n\n(1 row affected)\n"), std::string::npos) << r.Out;
}

// The packet size asked for at login: 8192 unless -A says otherwise; the server takes it.
TEST_F(SqlTool, PacketSizeAskedAtLogin) {
  for (const auto& [Args, Size] : {std::pair<std::string, std::string>{"-b", "8192"},
                                   {"-b -A 1536", "1536"}}) {
    ToolRun r = Tool(Args, "select 3\ngo\n");
    EXPECT_EQ(r.Status, 0) << Args << "\n" << r.Out;
    EXPECT_NE(Server->Log().find("packet size " + Size), std::string::npos) << Args;
  }
}

// -J: the batch is read and the results written in the character set named; the server
// (utf8) sees the same characters.
TEST_F(SqlTool, CharSetConvertsBothWays) {
  struct Case {
    std::string Args, Text, ServerHex;
  } cases[] = {
      {"", "\xC3\xA9", "C3A9"},
      {"-J utf8", "\xC3\xA9", "C3A9"},
      {"-J iso_1", "x\xE9y", "78C3A979"},
      {"-J cp850", "\x82", "C3A9"},
  };
  for (const Case& c : cases) {
    ToolRun r = Tool("-m csv " + c.Args, "select '" + c.Text + "' as t, hex('" + c.Text +
                                             "') as h\ngo\n");
    EXPECT_EQ(r.Status, 0) << c.Args << "\n" << r.Out;
    EXPECT_EQ(r.Out, "t,h\r\n" + c.Text + "," + c.ServerHex + "\r\n") << c.Args;
  }
}

// Wrong values of options and commands: the status and a message that names the problem.
TEST_F(SqlTool, BadOptionsAndCommandsAreRefusedClearly) {
  struct Case {
    std::string Args, Input;
    int Status;
    std::string Says;
  } cases[] = {
      {"-w abc", "", 2, "-w takes a whole number from 10 up, not 'abc'"},
      {"-h 0", "", 2, "-h takes a whole number from 1 up, not '0'"},
      {"-h", "", 2, "-h needs a value"},
      {"-t -5", "", 2, "-t takes a whole number from 0 up"},
      {"-A 511", "", 2, "-A takes a whole number from 512 up, not '511'"},
      {"-A 32768", "", 2, "-A takes a packet size from 512 to 32767 bytes, not 32768"},
      {"-c 'two words'", "", 2, "-c takes one word"},
      {"-X", "", 2, "-X is not supported: client-side password encryption"},
      {"-J ''", "", 2, "-J takes the name of a character set, not ''"},
      {"-J no-such-charset", "", 2,
       "login to " + Server->ServerName() +
           " failed: Connection1.CharSet: the client library refuses the character set "
           "\"no-such-charset\" (ct_connect failed)"},
      {"-i /nonexistent/in.sql", "", 2, "-i /nonexistent/in.sql: cannot read the file"},
      {"-o /nonexistent/out.txt", "", 2, "-o /nonexistent/out.txt: cannot write the file"},
      {"--param n:int=abc", "", 2, "--param n: "},
      {"--param b:bool=maybe", "", 2, "--param b: 'maybe' is not 1, 0, true, false"},
      {"-b", "select 1\ngo x\ngo\n", 1, "go: the count must be a whole number"},
      {"-b", "select 1\ngo 0\n", 1, "go: the count must be a whole number"},
      {"-b", ":r /nonexistent/part.sql\nselect 1\ngo\n", 1,
       ":r /nonexistent/part.sql: cannot read the file"},
  };
  for (const Case& c : cases) {
    ToolRun r = Tool(c.Args, c.Input);
    EXPECT_EQ(r.Status, c.Status) << c.Args << "\n" << r.Out;
    EXPECT_NE(r.Out.find(c.Says), std::string::npos) << c.Args << "\n" << r.Out;
  }
  // The batch a bad go kept still runs at the next go.
  EXPECT_NE(Tool("-b", "select 1\ngo x\ngo\n").Out.find("   1\n"), std::string::npos);
}

TEST_F(SqlTool, HelpVersionAndServerByAddress) {
  ToolRun help = Tool("--help", "");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("-S 127.0.0.1:5000"), std::string::npos);
  ToolRun version = Tool("-v", "");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("ostrel-sql ", 0), 0u) << version.Out;

  // A server named by host:port, without an entry in freetds.conf.
  const std::string cmd = "TDSVER=5.0 OSTREL_SQL_PASSWORD='" + Server->Password() +
                          "' " OSTREL_SQL_PATH " -b -S 127.0.0.1:" +
                          std::to_string(Server->Port()) + " -U " + Server->User() +
                          " 2>&1 <<'EOF'\nselect 5\ngo\nEOF\n";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 0) << out;
  EXPECT_EQ(out, "   5\n\n(1 row affected)\n");
}

// A value of --param that cannot be converted is refused before the login: with a server
// that does not exist, the message is still the parameter's.
TEST_F(SqlTool, ABadParameterIsRefusedBeforeLogin) {
  const std::string cmd = "OSTREL_SQL_PASSWORD=x " OSTREL_SQL_PATH
                          " -S NO_SUCH_SERVER -U nobody --param when:datetime=yesterday "
                          "</dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 2) << out;
  EXPECT_NE(out.find("--param when: "), std::string::npos) << out;
  EXPECT_EQ(out.find("login"), std::string::npos) << out;
}

// ---- signals and lost connections ----------------------------------------------------------

namespace {

// The tool as a child with pipes for its input and its output (standard error included).
struct Child {
  pid_t Pid = -1;
  int In = -1, Out = -1;
  std::string Output;

  Child(const TestServer& server, std::vector<std::string> extra) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> args = {OSTREL_SQL_PATH, "-S", server.ServerName(), "-U",
                                     server.User(),   "-P", server.Password()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&Pid, OSTREL_SQL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    In = in[1];
    Out = out[0];
  }
  void Send(const std::string& s) {
    ASSERT_EQ(write(In, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Reads until the output holds `what` (or 20 s pass, or the output ends).
  bool WaitFor(const std::string& what) {
    while (Output.find(what) == std::string::npos) {
      pollfd p{Out, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(Out, buf, sizeof buf);
      if (n <= 0) return false;
      Output.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Closes the input, reads the rest and answers the exit status (-1: not a normal exit).
  int Finish() {
    if (In >= 0) close(In);
    In = -1;
    WaitFor(std::string(1, '\0'));  // to the end of the output
    close(Out);
    int status = 0;
    waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

class SqlToolScripted : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.ScriptJson = R"({"rules": [
      {"match": "wait long", "reply": [{"delay_ms": 30000},
        {"rowfmt": [{"name": "x", "type": "int4"}]}, {"row": [1]}, {"done": {"count": 1}}]},
      {"match": "drop midway", "reply": [{"drop_after_bytes": 200},
        {"rowfmt": [{"name": "x", "type": "int4"}, {"name": "s", "type": "varchar", "length": 50}]},
        {"repeat": 200, "tokens": [{"row": [7, "some text to fill the packets"]}]},
        {"done": {"count": 200}}]}
    ]})";
    StartServer(o);
  }
};

}  // namespace

// Ctrl-C while a batch runs cancels it on the server: the tool goes on at once, and the
// connection serves the next batch.
TEST_F(SqlToolScripted, CtrlCCancelsTheRunningBatch) {
  Child c(*Server, {"-b"});
  c.Send("select 1\ngo\n");
  ASSERT_TRUE(c.WaitFor("(1 row affected)")) << c.Output;
  const auto start = std::chrono::steady_clock::now();
  c.Send("wait long\ngo\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(c.Pid, SIGINT);
  ASSERT_TRUE(c.WaitFor("ostrel-sql: batch cancelled\n")) << c.Output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  c.Send("select 'still here'\ngo\n");
  EXPECT_TRUE(c.WaitFor("still here")) << c.Output;
  EXPECT_EQ(c.Finish(), 1) << c.Output;  // the cancelled batch did not succeed
}

// SIGHUP: the tool leaves with its status, and the output already written stays.
TEST_F(SqlToolScripted, HangupLeavesWithTheOutputKept) {
  const std::string file = Server->Directory() + "/hup.txt";
  Child c(*Server, {"-b", "-o", file});
  c.Send("select 11\ngo\nwait long\ngo\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(c.Pid, SIGHUP);
  EXPECT_EQ(c.Finish(), 129) << c.Output;
  EXPECT_NE(c.Output.find("the terminal went away (SIGHUP)"), std::string::npos) << c.Output;
  std::stringstream written;
  written << std::ifstream(file).rdbuf();
  EXPECT_EQ(written.str(), "  11\n\n(1 row affected)\n");
}

// A connection that drops during go 100 stops the repetition with a message and status 3;
// what -o holds of the earlier batches stays.
TEST_F(SqlToolScripted, ALostConnectionEndsTheToolWithItsStatus) {
  const std::string file = Server->Directory() + "/lost.txt";
  Child c(*Server, {"-b", "-o", file});
  c.Send("select 12\ngo\ndrop midway\ngo 100\nselect 13\ngo\n");
  EXPECT_EQ(c.Finish(), 3) << c.Output;
  EXPECT_NE(c.Output.find("was lost in run 1 of 100; the remaining runs were not made"),
            std::string::npos)
      << c.Output;
  std::stringstream written;
  written << std::ifstream(file).rdbuf();
  EXPECT_EQ(written.str(), "  12\n\n(1 row affected)\n");
}
