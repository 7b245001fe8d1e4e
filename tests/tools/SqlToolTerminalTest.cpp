// ostrel-sql at a terminal: the prompt, line editing and the history file through a
// pseudo-terminal, and the hint when Client-Library cannot be loaded. The tool's own binary
// against the project's server.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SharedServer.h"
#include "TestServer.h"

using ostrel::test::SharedServerTest;
using ostrel::test::TestServer;

namespace {

// The tool as the session leader of a new pseudo-terminal, with HOME set to `home`.
class Terminal {
 public:
  Terminal(const TestServer& server, const std::string& home) {
    std::vector<std::string> args = {OSTREL_SQL_PATH, "-S", server.ServerName(), "-U",
                                     server.User(),   "-P", server.Password()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    FPid = forkpty(&FMaster, nullptr, nullptr, &size);
    if (FPid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm", 1);
      unsetenv("OSTREL_SQL_PASSWORD");
      execv(OSTREL_SQL_PATH, argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return FPid > 0 && FMaster >= 0; }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(FMaster, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until the screen output since the last wait holds `what` `times` times (or 20 s
  // pass, or the terminal closes). The output seen so far stays in Screen().
  bool WaitFor(const std::string& what, int times = 1) {
    for (;;) {
      int found = 0;
      for (size_t at = FScreen.find(what, FFrom); at != std::string::npos;
           at = FScreen.find(what, at + what.size()))
        if (++found == times) {
          FFrom = at + what.size();
          return true;
        }
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(FMaster, buf, sizeof buf);
      if (n <= 0) return false;  // EIO: the tool has left
      FScreen.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits for the tool to leave; answers its exit status (-1: killed or not a normal exit).
  int Finish() {
    WaitFor(std::string(1, '\0'));  // reads to the end
    int status = 0;
    if (waitpid(FPid, &status, 0) != FPid) return -1;
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Screen() const { return FScreen; }
  // Waits until the line editor has the terminal (canonical mode off), so that a key sent
  // now reaches it rather than the terminal's own line discipline.
  bool WaitForEditing() {
    for (int i = 0; i < 2000; ++i) {
      termios t{};
      if (tcgetattr(FMaster, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
      usleep(10000);
    }
    return false;
  }

 private:
  pid_t FPid = -1;
  int FMaster = -1;
  std::string FScreen;
  size_t FFrom = 0;
};

// The lines of a libedit history file (its header left out, its escapes decoded).
std::vector<std::string> HistoryLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("_HiStOrY_V2_", 0) == 0) continue;
    std::string s;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\\' && i + 3 < l.size() && l[i + 1] >= '0' && l[i + 1] <= '3') {
        s += static_cast<char>((l[i + 1] - '0') * 64 + (l[i + 2] - '0') * 8 + (l[i + 3] - '0'));
        i += 3;
      } else {
        s += l[i];
      }
    }
    lines.push_back(s);
  }
  return lines;
}

class SqlToolTerminal : public SharedServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  void SetUp() override {
    Home = Server->Directory() + "/home-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(Home);
  }
  std::string Home;
};

constexpr const char* kUp = "\x1b[A";
constexpr const char* kBackspace = "\x7f";
constexpr const char* kLineStart = "\x01";  // Ctrl-A
constexpr const char* kCtrlC = "\x03";
// Result tables as the terminal shows them (the terminal turns each line feed into CR LF).
constexpr const char* kOne = " one\r\n----\r\n   1\r\n";
constexpr const char* kThree = "three\r\n-----\r\n    3\r\n";

}  // namespace

// The prompt numbers the lines of a batch; keys edit the line; the arrows recall earlier
// lines, also those of an earlier run; lines with -P, "password" or the login password never
// reach the history file, which only its owner may read. Two Ctrl-C in a row leave (130).
TEST_F(SqlToolTerminal, PromptLineEditingAndHistory) {
  const std::string file = Home + "/.ostrel_sql_history";
  {
    Terminal t(*Server, Home);
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    // "elect 1 as onx", a typo rubbed out, then the missing first letter at the line's start.
    t.Type(std::string("elect 1 as onx") + kBackspace + "e" + kLineStart + "s\r");
    ASSERT_TRUE(t.WaitFor("2> ")) << t.Screen();
    t.Type("go\r");
    ASSERT_TRUE(t.WaitFor(kOne)) << t.Screen();
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    // Up twice: "go", then the select.
    t.Type(std::string(kUp) + kUp + "\r");
    ASSERT_TRUE(t.WaitFor("2> ")) << t.Screen();
    t.Type("go\r");
    ASSERT_TRUE(t.WaitFor(kOne)) << t.Screen();
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    // Lines that must not be kept, then thrown away with reset.
    t.Type("select 'x' -P hidden\r");
    ASSERT_TRUE(t.WaitFor("2> ")) << t.Screen();
    t.Type("exec sp_PassWord 'old', 'new'\r");
    ASSERT_TRUE(t.WaitFor("3> ")) << t.Screen();
    t.Type("select '" + Server->Password() + "' as secret\r");
    ASSERT_TRUE(t.WaitFor("4> ")) << t.Screen();
    t.Type("reset\r");
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    t.Type("select 3 as three\r");
    ASSERT_TRUE(t.WaitFor("2> ")) << t.Screen();
    t.Type("go\r");
    ASSERT_TRUE(t.WaitFor(kThree)) << t.Screen();
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    // Ctrl-C at the prompt discards the typed batch; a second one in a row leaves.
    t.Type("select 4 as four\r");
    ASSERT_TRUE(t.WaitFor("2> ")) << t.Screen();
    ASSERT_TRUE(t.WaitForEditing());
    t.Type(kCtrlC);
    ASSERT_TRUE(t.WaitFor("(batch discarded; Ctrl-C again to leave)")) << t.Screen();
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    t.Type("go\r");  // nothing left to run
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    ASSERT_TRUE(t.WaitForEditing());
    t.Type(kCtrlC);
    ASSERT_TRUE(t.WaitFor("(batch discarded")) << t.Screen();
    ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
    ASSERT_TRUE(t.WaitForEditing());
    t.Type(kCtrlC);
    EXPECT_EQ(t.Finish(), 130) << t.Screen();
    EXPECT_EQ(t.Screen().find("four\r\n----"), std::string::npos) << t.Screen();
  }

  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<std::string> expected = {
      "select 1 as one", "go", "select 1 as one", "go", "reset", "select 3 as three",
      "go",              "select 4 as four", "go"};
  EXPECT_EQ(HistoryLines(file), expected);
  std::stringstream whole;
  whole << std::ifstream(file).rdbuf();
  for (const std::string& never : {std::string("hidden"), std::string("sp_PassWord"),
                                   Server->Password()})
    EXPECT_EQ(whole.str().find(never), std::string::npos) << never << "\n" << whole.str();

  // A new run finds the lines of the last one.
  Terminal t(*Server, Home);
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
  t.Type(std::string(kUp) + kUp + kUp + kUp + "\r");  // go, select 4, go, select 3
  ASSERT_TRUE(t.WaitFor("2> ")) << t.Screen();
  t.Type("go\r");
  ASSERT_TRUE(t.WaitFor(kThree)) << t.Screen();
  ASSERT_TRUE(t.WaitFor("1> ")) << t.Screen();
  t.Type("quit\r");
  EXPECT_EQ(t.Finish(), 0) << t.Screen();
}

// When no Client-Library can be loaded (a preloaded library makes every dlopen of libct
// and libsyb* fail), the login error names each file tried, and the tool says how to get
// one. Nothing crashes; the status is that of a failed login.
TEST(SqlToolNoClientLibrary, TheErrorNamesTheFilesAndHowToGetOne) {
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
  const std::string cmd = "LD_PRELOAD=" OSTREL_HIDE_CLIENT_LIBRARY " ASAN_OPTIONS='" + asan +
                          "' OSTREL_SQL_PASSWORD=x " OSTREL_SQL_PATH
                          " -S NOWHERE -U nobody </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  const int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st)) << out;
  EXPECT_EQ(WEXITSTATUS(st), 2) << out;
  for (const char* says :
       {"ostrel-sql: login to NOWHERE failed: Client-Library not loaded: ",
        "libct.so.4: cannot be loaded", "libsybcs64.so: cannot be loaded",
        "Debian: apt-get install libct4", "libsybct64.so and libsybcs64.so",
        "ldconfig or LD_LIBRARY_PATH"})
    EXPECT_NE(out.find(says), std::string::npos) << says << "\n" << out;
}
