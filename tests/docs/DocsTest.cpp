// The guide's programs (docs/examples) as a reader runs them, against the project's server
// holding the demo database: each one's output is what the guide says it is.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "SharedServer.h"
#include "TestServer.h"

using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;
using ostrel::test::TestServerOptions;

namespace {

class Guide : public SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(OSTREL_DEMO_SQL);
    std::stringstream sql;
    sql << in.rdbuf();
    TestServerOptions o;
    o.SeedSql = sql.str();
    StartServer(o);
  }

  // The program's output (standard error included); Status its exit status.
  static std::string Run(const std::string& program, int& status) {
    const std::string cmd = "OSTREL_SQL_PASSWORD='" + Server->Password() + "' " + program +
                            " " + Server->ServerName() + " " + Server->User() + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    const int st = pclose(p);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
  }
};

TEST_F(Guide, EveryProgramPrintsWhatTheGuideShows) {
  struct Case {
    const char* Program;
    const char* Out;  // the whole output
  } cases[] = {
      {OSTREL_GUIDE_DIR "/guide_first_query",
       "2 Desk lamp 39.9 1.25\n"
       "6 Floor lamp 129 6.1\n"
       "customer 1 since 2011-3-14\n"},
      {OSTREL_GUIDE_DIR "/guide_errors",
       "info: checking\n"
       "error 208, severity 16, state 1, line 2: no_such_table not found. Specify owner.objectname "
       "or use sp_help to check whether the object exists (sp_help may produce lots of output).\n"
       "customers: 200\n"},
      // NULL first (customer 5 has no city), then the cities in collation order.
      {OSTREL_GUIDE_DIR "/guide_sort_locate",
       ": Eriksen Marine\n"
       "G\xC3\xB6teborg: Bergstr\xC3\xB6m & S\xC3\xB6ner\n"
       "Helsinki: Aalto Design\n"
       "Lyon: Dubois Fr\xC3\xA8res\n"
       "Porto: Costa Verde Ltda\n"
       "found 3, notes: Credit under review.\n"},
      {OSTREL_GUIDE_DIR "/guide_threads",
       "customer 1: 10 order(s)\ncustomer 2: 10 order(s)\ncustomer 3: 10 order(s)\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string out = Run(c.Program, status);
    EXPECT_EQ(status, 0) << c.Program << "\n" << out;
    EXPECT_EQ(out, c.Out) << c.Program;
  }
}

}  // namespace
