// The programs of examples/ as a user runs them, against the project's server holding the
// demo database.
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

struct ProgramRun {
  // Stays -1 when the program could not be started, and is -1 too when a signal ended it, so
  // neither passes for an exit code.
  int Status = -1;
  std::string Out;  // standard output and standard error, in order
};

class Examples : public SharedServerTest {
 protected:
  // Runs once before the first test of the suite, so the tests share one server and its seeded
  // data.
  static void SetUpTestSuite() {
    std::ifstream in(OSTREL_DEMO_SQL);
    std::stringstream sql;
    sql << in.rdbuf();
    TestServerOptions o;
    o.SeedSql = sql.str();
    StartServer(o);
  }

  // Runs an example with the server's name and user; the password through the environment.
  static ProgramRun Example(const char* path, const std::string& more = std::string()) {
    // The assignment in front of the command sets the variable for that program alone. The text of
    // more goes to the shell as it is, so callers supply the leading blank and the quotes around a
    // file name.
    std::string cmd = "OSTREL_SQL_PASSWORD='" + Server->Password() + "' " + path + " " +
                      Server->ServerName() + " " + Server->User() + more + " 2>&1";
    ProgramRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    // Reads until the program closes its output, before pclose waits for it; a program blocked on
    // a full pipe would never end.
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.Out.append(buf.data(), n);
    int st = pclose(p);
    // pclose returns a wait status, not the exit code: on Linux exit(1) arrives as 256, and
    // WEXITSTATUS turns it back into 1.
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
};

// Finds the text anywhere, across line ends too, so a pattern of several lines also proves that
// they follow each other directly.
bool Has(const std::string& Out, const std::string& Line) {
  return Out.find(Line) != std::string::npos;
}

TEST_F(Examples, MasterDetailShowsTheOrdersOfEachCustomer) {
  ProgramRun r = Example(OSTREL_MASTER_DETAIL_PATH);
  EXPECT_EQ(r.Status, 0) << r.Out;
  // Each customer with the orders of that customer (the detail followed the scroll), all
  // at least the fixed minimum.
  EXPECT_TRUE(Has(r.Out,
                  "Customer 1: Aalto Design (Helsinki), 6 order(s)\n"
                  "  order 200  2024-09-05  848\n"))
      << r.Out;
  // The bytes after each \x are the UTF-8 form of the letter. The escape takes every hex digit
  // that follows, so it works here only because the next letters, such as m, n and t, are not hex
  // digits.
  EXPECT_TRUE(Has(r.Out,
                  "Customer 2: Bergstr\xC3\xB6m & S\xC3\xB6ner (G\xC3\xB6teborg), 5 order(s)\n"
                  "  order 479  2024-12-04  942.01\n"))
      << r.Out;
  // Starts with the order printed just before the heading of customer 3, which pins the change
  // from one customer's orders to the next.
  EXPECT_TRUE(Has(r.Out,
                  "  order 1879  2024-08-04  808.01\n"
                  "Customer 3: Costa Verde Ltda (Porto), 4 order(s)\n"
                  "  order 158  2024-03-19  522.02\n"))
      << r.Out;
}

TEST_F(Examples, ResultSetsFillThreeQueriesFromOneBatch) {
  ProgramRun r = Example(OSTREL_RESULT_SETS_PATH);
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Finnish customers (3 row(s))\n  id=1 name=Aalto Design\n")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Products on sale (6 row(s))\n  id=1 name=Oak desk price=449\n")) << r.Out;
  // The pattern stops after the blank, so the other values of the row are left open.
  EXPECT_TRUE(Has(r.Out, "All orders (1 row(s))\n  orders=2000 ")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "after close: closed\n")) << r.Out;
}

TEST_F(Examples, DataModuleFileLoadsWithoutLoginAndItsQueriesRun) {
  // The program writes its result next to its input, under the same name with ".out.txt" added, so
  // it gets a copy in the server's directory.
  const std::string file = Server->Directory() + "/sales-module.txt";
  {
    // The inner block closes the output stream, which flushes the copy to disk before the program
    // opens it.
    std::ifstream in(OSTREL_SALES_MODULE, std::ios::binary);
    std::ofstream out(file, std::ios::binary);
    out << in.rdbuf();
  }
  ProgramRun r = Example(OSTREL_DATA_MODULE_PATH, " '" + file + "'");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "loaded: not connected, closed\nlogged in\n")) << r.Out;
  // Different start values, so two numbers that were never read cannot compare equal.
  int rows = -1, counted = -2;
  const size_t at = r.Out.find("Orders: ");
  // Has to stop the test here, because the position is added to a pointer below.
  ASSERT_NE(at, std::string::npos) << r.Out;
  ASSERT_EQ(std::sscanf(r.Out.c_str() + at, "Orders: %d row(s), OrderCount: %d", &rows, &counted), 2) << r.Out;
  EXPECT_GT(rows, 0);
  EXPECT_EQ(rows, counted);
  // Written back: the same module, the server and user the program set, never a password.
  std::ifstream back(file + ".out.txt");
  std::stringstream text;
  text << back.rdbuf();
  EXPECT_TRUE(Has(text.str(), "    ServerName = '" + Server->ServerName() + "'\n")) << text.str();
  EXPECT_TRUE(Has(text.str(), "    Master = Orders\n")) << text.str();
  EXPECT_TRUE(Has(text.str(), "    OnConnect = SalesConnected\n")) << text.str();
  // An empty file would pass these two checks; the lines required above rule that out.
  EXPECT_FALSE(Has(text.str(), Server->Password()));
  EXPECT_FALSE(Has(text.str(), "Password"));
}

TEST_F(Examples, OpenModuleLoadsADesignedModuleAndOpensItsQueries) {
  ProgramRun r = Example(OSTREL_OPEN_MODULE_PATH, std::string(" '") + OSTREL_DESIGNED_MODULE + "'");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "module DemoModule: 4 component(s)\n")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Customers: 33 row(s) of id name city; first: 1 Aalto Design Helsinki\n")) << r.Out;
  // The receiver holds the count of its master's rows.
  int rows = -1, counted = -2;
  // "Orders: " does not match within "OrderCount: ", so the two searches find their own lines in
  // whichever order they are printed.
  const size_t at = r.Out.find("Orders: ");
  ASSERT_NE(at, std::string::npos) << r.Out;
  ASSERT_EQ(std::sscanf(r.Out.c_str() + at, "Orders: %d row(s)", &rows), 1) << r.Out;
  const size_t countAt = r.Out.find("OrderCount: 1 row(s) of n; first: ");
  ASSERT_NE(countAt, std::string::npos) << r.Out;
  ASSERT_EQ(std::sscanf(r.Out.c_str() + countAt, "OrderCount: 1 row(s) of n; first: %d", &counted), 1);
  EXPECT_GT(rows, 0);
  EXPECT_EQ(rows, counted);
}

TEST_F(Examples, OpenModuleReportsAFileThatFailsToLoad) {
  const std::string file = Server->Directory() + "/broken-module.txt";
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // the program reads it.
  std::ofstream(file) << "object M: TDataModule\n  object Q: TSybQuery\n    Colour = 3\n  end\nend\n";
  ProgramRun r = Example(OSTREL_OPEN_MODULE_PATH, " '" + file + "'");
  // Exactly 1: the program has to report the error and exit by itself, as a crash would give -1.
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_TRUE(Has(r.Out, "open_module: ")) << r.Out;
  // The message has to name the property that stopped the load, not just say that it failed.
  EXPECT_TRUE(Has(r.Out, "Colour")) << r.Out;
}

}  // namespace
