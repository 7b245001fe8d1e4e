// ostrel-server against the other real FreeTDS clients: tsql (TDSVER=5.0), Perl's
// DBD::Sybase, and tshark's TDS dissector decoding a capture of a client session with no
// malformed packet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "CtClient.h"
#include "TestServer.h"

#ifndef OSTREL_TEST_SOURCE_DIR
#error "OSTREL_TEST_SOURCE_DIR must name tests/server"
#endif

extern char** environ;

namespace ostrel::test {
namespace {

struct ProcessResult {
  int status = -1;     // waitpid status; -1 when it could not start
  std::string output;  // standard output and standard error together
};

// Runs a program with extra environment variables, feeding `input` to its standard input,
// and collects its output. Kills it after `timeoutSec`.
ProcessResult RunProgram(std::vector<std::string> argv, const std::vector<std::string>& env,
                         const std::string& input, int timeoutSec = 60) {
  ProcessResult r;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return r;
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.push_back(*e);
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return r;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = ::write(in[1], input.data(), input.size());
    (void)ignored;
  }
  ::close(in[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  char buf[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      r.output += "\n<killed after " + std::to_string(timeoutSec) + " s>";
      break;
    }
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

const char* kSeed = R"(
create table all_types (
  id int not null primary key, i int, si smallint, ti tinyint, b bit, r real, f float,
  m money, sm smallmoney, n numeric(38,10), d decimal(10,2), dt datetime, sdt smalldatetime,
  c char(5), vc varchar(20), bn binary(4), vb varbinary(10), tx text, im image);
insert into all_types values (1, -2147483648, 32767, 255, 1, 2.5, 3.141592653589793,
  922337203685477.5807, -214748.3648, -12345678901234567890.0123456789, 12345678.90,
  '2023-03-17 13:14:15.500', '2079-06-06 23:59', 'ab', '', 0x0102, 0x00ff, 'héllo', 0xdeadbeef);
insert into all_types (id) values (2);
)";

const char* kBatch =
    "select * from all_types order by id\nselect count(*) as n, 6*7 as x from all_types\n";

TestServerOptions Seeded() {
  TestServerOptions o;
  o.SeedSql = kSeed;
  return o;
}

TEST(Tsql, RunsTheBatchAndGetsEveryValueAndTheErrors) {
  TestServer s(Seeded());
  auto r = RunProgram({"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password(), "-o", "q"},
                      {"TDSVER=5.0"}, std::string(kBatch) + "go\nselect * from nosuch\ngo\nexit\n");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
  };
  size_t head = at("id\ti\tsi");
  ASSERT_LT(head + 2, lines.size()) << r.output;
  std::vector<std::string> row = Split(lines[head + 1], '\t');
  ASSERT_EQ(row.size(), 19u) << lines[head + 1];
  const char* want[] = {"1",
                        "-2147483648",
                        "32767",
                        "255",
                        "1",
                        "2.5",
                        "3.1415926535897931",
                        "922337203685477.5807",
                        "-214748.3648",
                        "-12345678901234567890.0123456789",
                        "12345678.90",
                        nullptr,
                        nullptr,
                        "ab   ",
                        " ",
                        "01020000",
                        "00ff",
                        "h\xc3\xa9llo",
                        "deadbeef"};
  for (size_t k = 0; k < row.size(); ++k)
    if (want[k]) {
      EXPECT_EQ(row[k], want[k]) << "column " << k;
    }
  // Date-time text follows FreeTDS's locale settings; the date part is stable.
  EXPECT_EQ(row[11].rfind("Mar 17 2023", 0), 0u) << row[11];
  EXPECT_EQ(row[12].rfind("Jun  6 2079", 0), 0u) << row[12];
  EXPECT_EQ(lines[head + 2],
            "2\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL"
            "\tNULL\tNULL\tNULL\tNULL");
  size_t second = at("n\tx");
  ASSERT_LT(second + 1, lines.size()) << r.output;
  EXPECT_EQ(lines[second + 1], "2\t42");
  EXPECT_NE(r.output.find("Msg 208 (severity 16"), std::string::npos) << r.output;

  auto bad = RunProgram(
      {"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password() + "x", "-o", "q"},
      {"TDSVER=5.0"}, "select 1\ngo\nexit\n");
  EXPECT_NE(bad.output.find("Msg 4002 (severity 14"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("Login failed."), std::string::npos) << bad.output;
}

TEST(DbdSybase, PerlReadsTheSameBatch) {
  TestServer s(Seeded());
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_batch.pl",
                       s.ServerName(), s.User(), std::string(kBatch) + "select * from nosuch"},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(r.output,
            "RESULT id,i,si,ti,b,r,f,m,sm,n,d,dt,sdt,c,vc,bn,vb,tx,im\n"
            "ROW 1|-2147483648|32767|255|1|2.5|3.14159265358979|922337203685477.5807|-214748.3648|"
            "-12345678901234567890.0123456789|12345678.90|2023-03-17 13:14:15.500|2079-06-06 "
            "23:59:00.000|ab   | |"
            "01020000|00ff|h\xc3\xa9llo|deadbeef\n"
            "ROW "
            "2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|"
            "NULL|NULL\n"
            "RESULT n,x\n"
            "ROW 2|42\n"
            "MESSAGE 208 severity 16: nosuch not found. Specify owner.objectname or use sp_help to "
            "check whether "
            "the object exists (sp_help may produce lots of output).\n"
            "END\n");
}

// Text pointers as tsql's users type them: textptr into a variable, writetext, readtext,
// and a readtext past the value's end.
TEST(Tsql, WritesAndReadsTextThroughItsPointer) {
  TestServer s;
  auto r = RunProgram(
      {"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password(), "-o", "q"},
      {"TDSVER=5.0"},
      "create table doc (id int not null, body text null)\ninsert doc values (1, 'old')\ngo\n"
      "declare @p varbinary(16)\nselect @p = textptr(body) from doc where id = 1\n"
      "writetext doc.body @p 'a new body'\nreadtext doc.body @p 2 3\ngo\n"
      "select body from doc\ngo\n"
      "declare @p varbinary(16) select @p = textptr(body) from doc\n"
      "readtext doc.body @p 5 50\ngo\nexit\n");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  auto head = std::find(lines.begin(), lines.end(), "body");
  ASSERT_NE(head, lines.end()) << r.output;
  ASSERT_NE(head + 1, lines.end());
  EXPECT_EQ(*(head + 1), "new") << r.output;
  head = std::find(head + 1, lines.end(), "body");
  ASSERT_NE(head, lines.end()) << r.output;
  ASSERT_NE(head + 1, lines.end());
  EXPECT_EQ(*(head + 1), "a new body");
  EXPECT_NE(r.output.find("Msg 7124 (severity 16"), std::string::npos) << r.output;
}

// The same through DBD::Sybase's ct_data_info/ct_send_data methods, and a stale descriptor.
TEST(DbdSybase, PerlSendsTextDataThroughItsDescriptor) {
  TestServer s;
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_text.pl",
                       s.ServerName(), s.User()},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  ASSERT_NE(r.output.find("MESSAGE 7126"), std::string::npos) << r.output;
  std::string stale = r.output.substr(r.output.find("MESSAGE"));
  stale = stale.substr(0, stale.find("0x")) + stale.substr(stale.find(" of doc.body"));
  EXPECT_EQ(r.output.substr(0, r.output.find("MESSAGE")) + stale,
            "READ old\nWRITE 1\nREAD BACK 10000 same\n"
            "MESSAGE 7126 severity 16: The text timestamp  of doc.body is not the value's: it was "
            "changed since it was read. Read it again.\n"
            "STALE WRITE 0\nNOW theirs\nEND\n")
      << r.output << s.Log();
}

// Variables and control flow as the tools' users type them.
const char* kControlBatch =
    "declare @n int, @name varchar(10)\n"
    "select @n = count(*) from all_types\n"
    "if @n > 1 select @name = 'many' else select @name = 'few'\n"
    "while @n < 5 set @n = @n + 1\n"
    "select @n as n, @name as name\n"
    "print 'n is %1!', @n\n";

TEST(Tsql, RunsAControlFlowBatch) {
  TestServer s(Seeded());
  auto r = RunProgram({"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password(), "-o", "q"},
                      {"TDSVER=5.0"},
                      std::string(kControlBatch) + "go\nselect 1/0\ngo\nexit\n");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  auto head = std::find(lines.begin(), lines.end(), "n\tname");
  ASSERT_NE(head, lines.end()) << r.output;
  ASSERT_NE(head + 1, lines.end());
  EXPECT_EQ(*(head + 1), "5\tmany");
  EXPECT_NE(r.output.find("n is 5"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Msg 3607 (severity 16"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Divide by zero occurred."), std::string::npos) << r.output;
}

// A cursor walked in a loop, then one fetched without into, as the tools' users write them.
const char* kCursorBatch =
    "create table #c (id int, name varchar(10))\n"
    "insert #c values (1, 'one')\n"
    "insert #c values (2, 'two')\n"
    "declare @id int, @name varchar(10)\n"
    "declare walk cursor for select id, name from #c order by id\n"
    "open walk\n"
    "fetch walk into @id, @name\n"
    "while @@sqlstatus = 0\n"
    "begin\n"
    "  print 'row %1! %2!', @id, @name\n"
    "  fetch walk into @id, @name\n"
    "end\n"
    "close walk\n"
    "deallocate cursor walk\n"
    "declare last1 scroll cursor for select name as last_name from #c order by id\n"
    "open last1\n"
    "fetch last last1\n";

TEST(Tsql, RunsACursorBatch) {
  TestServer s(Seeded());
  auto r = RunProgram({"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password(), "-o", "q"},
                      {"TDSVER=5.0"}, std::string(kCursorBatch) + "go\nfetch walk\ngo\nexit\n");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  auto head = std::find(lines.begin(), lines.end(), "last_name");
  ASSERT_NE(head, lines.end()) << r.output;
  ASSERT_NE(head + 1, lines.end());
  EXPECT_EQ(*(head + 1), "two");
  EXPECT_NE(r.output.find("row 1 one"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("row 2 two"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Msg 557 (severity 16"), std::string::npos) << "deallocated: " << r.output;
}

TEST(DbdSybase, PerlRunsACursorBatch) {
  TestServer s(Seeded());
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_batch.pl",
                       s.ServerName(), s.User(), kCursorBatch},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(r.output,
            "MESSAGE 0 severity 10: row 1 one\n"
            "MESSAGE 0 severity 10: row 2 two\n"
            "RESULT last_name\n"
            "ROW two\n"
            "END\n");
}

TEST(DbdSybase, PerlRunsAControlFlowBatch) {
  TestServer s(Seeded());
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_batch.pl",
                       s.ServerName(), s.User(), std::string(kControlBatch) + "select 1/0"},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(r.output,
            "RESULT n,name\n"
            "ROW 5|many\n"
            "MESSAGE 0 severity 10: n is 5\n"
            "MESSAGE 3607 severity 16: Divide by zero occurred.\n"
            "RESULT COL(1)\n"  // int / int is an int: its format goes before the rows
            "END\n");
}

// A stored procedure through tsql: created, run with an output variable (tsql shows the
// rows, not the status or the output), and an unknown one.
TEST(Tsql, RunsAStoredProcedure) {
  TestServer s(Seeded());
  auto r = RunProgram(
      {"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password(), "-o", "q"},
      {"TDSVER=5.0"},
      "create procedure twice @n int, @doubled int output as\n"
      "  select @n as n\n  select @doubled = @n * 2\n  return @n + 1\ngo\n"
      "declare @d int\nexec twice 20, @d output\ngo\nexec no_such_proc\ngo\nexit\n");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  auto head = std::find(lines.begin(), lines.end(), "n");
  ASSERT_NE(head, lines.end()) << r.output;
  ASSERT_NE(head + 1, lines.end());
  EXPECT_EQ(*(head + 1), "20");
  EXPECT_NE(r.output.find("Msg 2812 (severity 16"), std::string::npos) << r.output;
}

// The same through DBD::Sybase, in a batch and as the RPC its placeholders make.
TEST(DbdSybase, PerlCallsAStoredProcedureInABatchAndAsAnRpc) {
  TestServer s(Seeded());
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_proc.pl",
                       s.ServerName(), s.User()},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(r.output,
            "ROWS n\n  20\nSTATUS COL(1)\n  21\nPARAMS @doubled\n  40\n"
            "ROWS n\n  5\nSTATUS COL(1)\n  6\nPARAMS @doubled\n  10\n"
            "MESSAGE 2812 severity 16 proc  line 1: Stored procedure 'no_such_proc' not found. "
            "Specify owner.objectname or use sp_help to check whether the object exists (sp_help "
            "may produce lots of output).\n"
            "END\n")
      << s.Log();
}

// Statements with placeholders, which DBD::Sybase prepares with ct_dynamic: every type and
// NULLs written and read back, counts, and the errors of a bad statement and a bad row.
TEST(DbdSybase, PerlRunsStatementsWithPlaceholders) {
  TestServer s;
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_dynamic.pl",
                       s.ServerName(), s.User()},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(r.output,
            "EXECUTED rows 1\n"
            "EXECUTED rows 1\n"
            "EXECUTED rows -1\n"
            "ROWS id,i,si,ti,bi,b,r,f,m,sm,n,d,dt,sdt,c,vc,bn,vb\n"
            "  1|-2147483648|32767|255|9007199254740993|1|2.5|3.25|922337203685477.5807|"
            "-214748.3648|1234567890123456.1234|-12345678.90|2024-12-01 08:30:15.500|"
            "2079-06-06 23:59:00.000|ab|hello|0102|00ff\n"
            "EXECUTED rows -1\n"
            "ROWS id,vc\n  2|NULL\n"
            "EXECUTED rows -1\n"
            "ROWS n\n  1\n"
            "EXECUTED rows -1\n"
            "ROWS id\n  1\n"
            "EXECUTED rows 1\n"
            "EXECUTED rows -1\n"
            "ROWS vc,m\n  changed|1.5000\n"
            "MESSAGE 208 severity 16: no_such_table not found. Specify owner.objectname or use "
            "sp_help to check whether the object exists (sp_help may produce lots of output).\n"
            "MESSAGE 2812 severity 16: Prepared statement 'DBD9' not found. Prepare it in this "
            "session (ct_dynamic CS_PREPARE) before it is executed, described or deallocated.\n"
            "EXECUTE FAILED\n"
            "MESSAGE 2812 severity 16: Prepared statement 'DBD9' not found. Prepare it in this "
            "session (ct_dynamic CS_PREPARE) before it is executed, described or deallocated.\n"
            "MESSAGE 515 severity 16: Attempt to insert NULL value into column 'id', table "
            "'dyn_types'; column does not allow nulls. Update fails.\n"
            "EXECUTE FAILED\n"
            "EXECUTED rows -1\n"
            "ROWS rows_now\n  2\n"
            "END\n")
      << s.Log();
}

// Temporary tables, the catalog and the built-in procedures, as the other clients read them.
constexpr const char* kCatalogBatch =
    "create table items (id int not null, name varchar(20) null)\n"
    "create index items_name on items (name)\n"
    "create table #t (k int, v varchar(5))\n"
    "insert #t values (1, 'a')\n"
    "select k, v from #t\n"
    "select name, type from sysobjects where type = 'U'\n"
    "select object_id('#t') - object_id('tempdb..#t') as same\n"
    "exec sp_help items\n"
    "exec sp_helpindex items\n";

TEST(Tsql, ReadsTemporaryTablesTheCatalogAndSystemProcedures) {
  TestServer s;
  auto r = RunProgram({"tsql", "-S", s.ServerName(), "-U", s.User(), "-P", s.Password(), "-o", "q"},
                      {"TDSVER=5.0"},
                      std::string(kCatalogBatch) +
                          "go\nselect * from #t\ngo\nsp_help nothing\ngo\nexit\n");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::vector<std::string> lines = Lines(r.output);
  auto after = [&](const std::string& head) {
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i] == head) return lines[i + 1];
    return std::string("(no ") + head + ")";
  };
  EXPECT_EQ(after("k\tv"), "1\ta") << r.output;
  EXPECT_EQ(after("name\ttype"), "items\tU ") << r.output;
  EXPECT_EQ(after("same"), "0") << r.output;
  EXPECT_EQ(after("Column_name\tType\tLength\tPrec\tScale\tNulls\tDefault_name\tRule_name\t"
                  "Access_Rule_name\tComputed_Column_object\tIdentity"),
            "id\tint\t4\tNULL\tNULL\t0\tNULL\tNULL\tNULL\tNULL\t0")
      << r.output;
  EXPECT_EQ(after("index_name\tindex_keys\tindex_description\tindex_max_rows_per_page\t"
                  "index_fillfactor\tindex_reservepagegap\tindex_created\tindex_local")
                .substr(0, 17),
            "items_name\t name\t")
      << r.output;
  // The next batch of the session still has #t; an unknown object is sp_help's 17460.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "1\ta"), 2) << r.output;
  EXPECT_NE(r.output.find("Msg 17460 (severity 16"), std::string::npos) << r.output;
}

TEST(DbdSybase, ReadsTemporaryTablesTheCatalogAndSystemProcedures) {
  TestServer s;
  auto r = RunProgram({"perl", std::string(OSTREL_TEST_SOURCE_DIR) + "/dbd_sybase_batch.pl",
                       s.ServerName(), s.User(), kCatalogBatch},
                      {"OSTREL_TEST_PASSWORD=" + s.Password()}, "");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  std::string out = r.output;
  // The creation date depends on the clock.
  size_t at = out.find("user table|-- none --|");
  ASSERT_NE(at, std::string::npos) << out;
  at += 22;
  out.erase(at, out.find('\n', at) - at);
  EXPECT_EQ(out,
            "RESULT k,v\n"
            "ROW 1|a\n"
            "RESULT name,type\n"
            "ROW items|U \n"
            "RESULT same\n"
            "ROW 0\n"
            "RESULT Name,Owner,Object_type,Object_status,Create_date\n"
            "ROW items|dbo|user table|-- none --|\n"
            "RESULT Column_name,Type,Length,Prec,Scale,Nulls,Default_name,Rule_name,"
            "Access_Rule_name,Computed_Column_object,Identity\n"
            "ROW id|int|4|NULL|NULL|0|NULL|NULL|NULL|NULL|0\n"
            "ROW name|varchar|20|NULL|NULL|1|NULL|NULL|NULL|NULL|0\n"
            "RESULT index_name,index_keys,index_description,index_max_rows_per_page,"
            "index_fillfactor,index_reservepagegap,index_created,index_local\n"
            "ROW items_name| name|nonclustered located on default|0|0|0|NULL|Global Index\n"
            "MESSAGE 0 severity 10: No defined keys for this object.\n"
            "MESSAGE 0 severity 10: Object is not partitioned.\n"
            "MESSAGE 0 severity 10: Lock scheme is Allpages.\n"
            "RESULT COL(1)\n"
            "ROW 0\n"
            "RESULT index_name,index_keys,index_description,index_max_rows_per_page,"
            "index_fillfactor,index_reservepagegap,index_created,index_local\n"
            "ROW items_name| name|nonclustered located on default|0|0|0|NULL|Global Index\n"
            "RESULT COL(1)\n"
            "ROW 0\n"
            "END\n");
}

TEST(Tshark, DecodesACaptureOfAClientSessionWithNoMalformedPacket) {
  if (RunProgram({"tshark", "--version"}, {}, "").status != 0)
    GTEST_SKIP() << "tshark is not installed";
  TestServer s(Seeded());
  std::string cap = s.Directory() + "/session.pcapng";
  std::string filter = "tcp port " + std::to_string(s.Port());
  // Start the capture and wait until dumpcap says it runs.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execlp("tshark", "tshark", "-i", "lo", "-f", filter.c_str(), "-w", cap.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find("Capturing on") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  if (said.find("Capturing on") == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    GTEST_SKIP() << "tshark cannot capture on the loopback interface here (no permission?): "
                 << said;
  }
  std::this_thread::sleep_for(
      std::chrono::milliseconds(500));  // "Capturing on" comes just before the start

  {
    CtClient bad;
    bad.Connect(s.ServerName(), s.User(), "wrong");
    CtClient c;
    ASSERT_EQ(c.Connect(s.ServerName(), s.User(), s.Password()), CS_SUCCEED);
    c.Run(kBatch);
    c.Run("select * from nosuch");
    c.Run("print 'hello'\nraiserror 20001 'oops'\nuse testdb\nset dateformat dmy");
    CS_INT v;
    ct_options(c.Connection(), CS_GET, CS_OPT_DATEFORMAT, &v, CS_UNUSED, nullptr);
    c.Run(
        "with recursive n(x) as (select 1 union all select x + 1 from n where x < 2000) select x, "
        "'pad' from n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(pid, SIGINT);
  int status;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);

  auto decoded = RunProgram(
      {"tshark", "-r", cap, "-d", "tcp.port==" + std::to_string(s.Port()) + ",tds", "-V"}, {}, "");
  ASSERT_EQ(decoded.status, 0) << decoded.output.substr(0, 2000);
  EXPECT_EQ(decoded.output.find("Malformed"), std::string::npos)
      << "tshark reports a malformed packet";
  for (const char* token : {"Token - LoginAck", "Token - Rowfmt", "Token - Row", "Token - Done",
                            "Token - ExtendedErrorDiagnostic", "Token - EnvChange"})
    EXPECT_NE(decoded.output.find(token), std::string::npos) << token << " not decoded";
}

}  // namespace
}  // namespace ostrel::test
