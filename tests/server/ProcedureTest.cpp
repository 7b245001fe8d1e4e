// Stored procedures through the real Client-Library: create and drop, exec in a batch and
// the RPC request, the results ASE sends (rows, return status, output parameters,
// DONEINPROC and DONEPROC), errors inside procedures, nesting, bad calls, and the server's
// own procedure table kept from users' SQL.
#include <gtest/gtest.h>

#include <memory>

#include "CtClient.h"
#include "RawTds.h"
#include "TestServer.h"
#include "Tokens.h"

namespace ostrel::test {
namespace {

using server::kPacketNormal;

class ProcedureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table item (id int not null, name varchar(20) not null, price numeric(10,2) null);"
        "insert into item values (1, 'bolt', 0.25);"
        "insert into item values (2, 'nut', 0.10);"
        "insert into item values (3, 'gear', 12.50)";
    server_ = new TestServer(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  std::unique_ptr<CtClient> Login() {
    auto c = std::make_unique<CtClient>();
    EXPECT_EQ(c->Connect(server_->ServerName(), server_->User(), server_->Password()), CS_SUCCEED)
        << server_->Log();
    return c;
  }
  static std::vector<int> Numbers(const CtClient& c) {
    std::vector<int> n;
    for (const CtMessage& m : c.serverMessages) n.push_back(m.number);
    return n;
  }
  static TestServer* server_;
};
TestServer* ProcedureTest::server_ = nullptr;

// The server's own table is not there for users' SQL: it can be neither read, nor written,
// nor dropped, nor taken as a name.
TEST_F(ProcedureTest, UsersSqlCannotReachTheServersProcedureTable) {
  auto c = Login();
  const char* statements[] = {
      "select * from ostrel_procedures",
      "insert into ostrel_procedures values ('p', 'create procedure p as select 1')",
      "delete from ostrel_procedures",
      "drop table ostrel_procedures",
      "create table ostrel_procedures (name text, source text)",
      "create index i_steal on ostrel_procedures (name)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    auto rs = c->Run(sql);
    EXPECT_EQ(Numbers(*c), std::vector<int>{208});
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs[0].type, CS_CMD_FAIL);
  }
  // A view may name it (views are resolved when read), but reading through it is refused.
  c->Run("create view v_steal as select * from ostrel_procedures");
  c->ClearMessages();
  c->Run("select * from v_steal");
  EXPECT_EQ(Numbers(*c), std::vector<int>{208});
  c->Run("drop view v_steal");
  c->ClearMessages();
  auto rs = c->Run("select count(*) from item");
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].type, CS_ROW_RESULT) << "the session goes on";
}

// An RPC whose parameter tokens are malformed gets an error and the session goes on.
TEST_F(ProcedureTest, AMalformedRpcParameterTokenIsAnErrorAndTheSessionGoesOn) {
  RawClient c(server_->Port());
  c.Login(server_->User(), server_->Password());
  std::string rpc;
  server::PutU8(rpc, 0xE6);
  server::PutU16(rpc, 4);
  server::PutU8(rpc, 1);
  rpc += "p";
  server::PutU16(rpc, 2);
  rpc += std::string("\xEC\x20\x00\x01\x00\x02@a\x00\x00\x00\x00\x00\x99", 14);  // cut short
  c.SendMessage(kPacketNormal, rpc);
  std::string reply = c.ReadReply();
  EXPECT_NE(reply.find("not implemented"), std::string::npos);
  EXPECT_TRUE(LastDoneStatus(reply) & 0x02) << "an error";
  c.SendMessage(kPacketNormal, LanguageToken("select 1"));
  EXPECT_EQ(LastDoneStatus(c.ReadReply()), 0x10) << "the session goes on";
}

}  // namespace
}  // namespace ostrel::test
