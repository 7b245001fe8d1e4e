// SetExternalConnect inside a library module: a module with its own copy of the library
// runs a query on the host program's connection, without its registry and without making
// the query the connection's active query.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "ServerSupport.h"

namespace ostrel::test {
namespace {

using TExternalQuery = int (*)(TSybConnect* Conn, char* Out, int OutSize);

TEST(ExternalConnect, ALibraryModuleUsesTheConnectionItWasHanded) {
  TestServer Server;
  auto C = NewConnection(Server);
  C->SetDatabaseName("HostOnly");
  C->Connect();
  std::vector<std::string> Seen;
  bool ActiveQuerySet = false;
  C->OnServerMessage = [&](const TSybMessage& M, bool&) {
    Seen.push_back(M.Text());
    ActiveQuerySet = ActiveQuerySet || C->FActiveQuery != nullptr;
  };
  void* Module = dlopen(OSTREL_TEST_EXTERNAL_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Module, nullptr) << dlerror();
  auto Run = reinterpret_cast<TExternalQuery>(dlsym(Module, "OstrelTestExternalQuery"));
  ASSERT_NE(Run, nullptr) << dlerror();
  char Out[256] = {};
  EXPECT_EQ(Run(C.get(), Out, sizeof Out), 1) << Out;  // 1: it ran inside a library module
  EXPECT_STREQ(Out, "through the host");
  EXPECT_EQ(Seen, std::vector<std::string>{"from the module"});
  EXPECT_FALSE(ActiveQuerySet);
  EXPECT_TRUE(LockIsFree(*C));
  // The module stays loaded to the end of the process (the run-time layer's application
  // and screen objects of its copy live as long as the module).
  // The host's connection is unharmed.
  TSybQuery Q(nullptr);
  Q.SetDatabaseName("HostOnly");
  Q.SQL()->SetText("select 8 as n");
  Q.Open();
  EXPECT_EQ(Q.FieldByName("n")->AsInteger(), 8);
}

}  // namespace
}  // namespace ostrel::test
