// The server that the tests of one suite share. A fixture derived from SharedServerTest
// starts it from its SetUpTestSuite with the suite's seed and options,
//
//   class Notes : public ostrel::test::SharedServerTest {
//    protected:
//     static void SetUpTestSuite() { StartServer({.SeedSql = "create table notes (id int)"}); }
//   };
//
// reaches it as Server in its tests, and has it stopped after its last test. Suites run one
// after another, so one pointer serves every suite of a test program.
#pragma once

#include <gtest/gtest.h>

#include "TestServer.h"

namespace ostrel::test {

class SharedServerTest : public ::testing::Test {
 protected:
  static void StartServer(const TestServerOptions& Options = {}) {
    Server = new TestServer(Options);
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  static inline TestServer* Server = nullptr;
};

}  // namespace ostrel::test
