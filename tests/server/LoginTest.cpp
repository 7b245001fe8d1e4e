// Logins against the running server: the back-off after failed logins from one address,
// and no plaintext password left in the server's memory after a login.
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "CtClient.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LoginBackOff, FailedLoginsFromAnAddressSlowItsNextAttemptsDown) {
  TestServer srv;
  for (int i = 0; i < 4; ++i) {
    CtClient c;
    EXPECT_EQ(c.Connect(srv.ServerName(), srv.User(), srv.Password() + "x"), CS_FAIL);
  }
  // The fourth failure waited its turn; the right password still gets in, after a longer
  // wait, and then the address is forgotten.
  CtClient good;
  EXPECT_EQ(good.Connect(srv.ServerName(), srv.User(), srv.Password()), CS_SUCCEED) << srv.Log();
  CtClient again;
  EXPECT_EQ(again.Connect(srv.ServerName(), srv.User(), srv.Password()), CS_SUCCEED);
  std::string log = srv.Log();
  EXPECT_EQ(Count(log, "login from 127.0.0.1 waits 2"), 1u) << log;  // 250 ms, less the gap
  EXPECT_EQ(Count(log, " ms after 3 failed logins"), 1u) << log;
  EXPECT_EQ(Count(log, " ms after 4 failed logins"), 1u) << log;
  EXPECT_EQ(Count(log, " waits "), 2u) << log;
}

// Reads every readable mapping of a process and counts the places `needle` occurs.
size_t OccurrencesInMemory(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  EXPECT_GE(mem, 0) << "cannot read the server's memory";
  size_t found = 0;
  std::string line;
  while (mem >= 0 && std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[5] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r')
      continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos)
      continue;
    // Huge reservations (a sanitizer's shadow memory) hold no program data worth reading.
    if (to - from > (1ul << 32)) continue;
    // In chunks that overlap by the needle's length, so that no occurrence is cut.
    const size_t chunk = 1u << 20;
    std::string buf;
    for (unsigned long at = from; at < to; at += chunk) {
      size_t want = std::min<size_t>(chunk + needle.size(), to - at);
      buf.assign(want, '\0');
      ssize_t n = ::pread(mem, buf.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      buf.resize(static_cast<size_t>(n));
      for (size_t p = buf.find(needle); p != std::string::npos; p = buf.find(needle, p + 1))
        if (p < chunk) ++found;  // the overlap is counted with the next chunk
    }
  }
  if (mem >= 0) ::close(mem);
  return found;
}

TEST(LoginSecrets, NoPlaintextPasswordStaysInTheServersMemory) {
  // A hashed entry, so that the server itself never needs the plaintext.
  const std::string password = "Wipe-Me-0f7c2e91-Unique";
  crypt_data data{};
  const std::string hash = crypt_r(password.c_str(), "$6$memscan1$", &data);
  char dirTemplate[] = "/tmp/ostrel-login-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string users = std::string(dirTemplate) + "/users";
  {
    std::ofstream f(users);
    f << "hashed:" << hash << "\n";
  }
  ::chmod(users.c_str(), 0600);
  TestServerOptions o;
  o.ExtraArgs = {"--users", users};
  TestServer srv(o);

  {
    CtClient c;
    ASSERT_EQ(c.Connect(srv.ServerName(), "hashed", password), CS_SUCCEED) << srv.Log();
    ASSERT_EQ(Types(c.Run("select 1")), (std::vector<CS_INT>{CS_ROW_RESULT, CS_CMD_DONE}));
    EXPECT_EQ(OccurrencesInMemory(srv.Pid(), password), 0u) << "while the session runs";
    CtClient wrong;  // a failed login with a near miss leaves nothing either
    EXPECT_EQ(wrong.Connect(srv.ServerName(), "hashed", password + "!"), CS_FAIL);
  }
  EXPECT_EQ(OccurrencesInMemory(srv.Pid(), password), 0u) << "after the sessions";
  ::unlink(users.c_str());
  ::rmdir(dirTemplate);
}

}  // namespace
}  // namespace ostrel::test
