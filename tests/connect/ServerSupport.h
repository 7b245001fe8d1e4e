// Helpers of the connection unit's tests against the project's server: a connection set
// up for a TestServer, and checks of exception texts and of the state an execution leaves.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "SharedServer.h"
#include "TestServer.h"
#include "connect/SybConnect.h"
#include "rtl/Forms.h"

namespace ostrel::test {

inline std::unique_ptr<TSybConnect> NewConnection(const TestServer& Server) {
  auto C = std::make_unique<TSybConnect>(nullptr);
  C->SetServerName(Server.ServerName());
  C->SetUserName(Server.User());
  C->SetPassword(Server.Password());
  return C;
}

// The message of the Exception that Call raises ("" and a failure when none).
template <typename F>
std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const Exception& E) {
    return E.Message();
  }
  ADD_FAILURE() << "no exception";
  return std::string();
}

inline bool StartsWith(const std::string& S, const std::string& Prefix) {
  return S.rfind(Prefix, 0) == 0;
}

// Whether another thread can take the connection's execution lock now.
inline bool LockIsFree(TSybConnect& C) {
  return std::async(std::launch::async,
                    [&C] {
                      if (!C.FExecLock->TryEnter()) return false;
                      C.FExecLock->Leave();
                      return true;
                    })
      .get();
}

// What every execution leaves behind, whatever happened: the lock free, no active query,
// the default screen cursor, no command.
inline void ExpectExecutionCleanedUp(TSybConnect& C, TSybQuery& Q) {
  EXPECT_TRUE(LockIsFree(C));
  EXPECT_EQ(C.FActiveQuery, nullptr);
  EXPECT_EQ(C.FExecCount, 0);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(Q.FCommand, nullptr);
}

// A suite that shares one server, started by its SetUpTestSuite through StartServer, and
// gives each test a logged-in connection `Conn` and a query `Q` on it.
class ServerQueryTest : public SharedServerTest {
 protected:
  void SetUp() override {
    Conn = NewConnection(*Server);
    Conn->Connect();
    Q = std::make_unique<TSybQuery>(nullptr);
    Q->SetDatabaseName(Conn->DatabaseName());
  }
  void TearDown() override {
    Q.reset();
    Conn.reset();
  }

  std::unique_ptr<TSybConnect> Conn;
  std::unique_ptr<TSybQuery> Q;
};

}  // namespace ostrel::test
