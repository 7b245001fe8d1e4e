// The integration tests' server fixture; see TestServer.h.
#include "TestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "SqlEngine.h"
#include "SqlText.h"

#ifndef OSTREL_SERVER_PATH
#error "OSTREL_SERVER_PATH must name the ostrel-server binary"
#endif

extern char** environ;

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

std::string TempBase() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = TempBase() + "/" + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("TestServer: mkdtemp " + tmpl + ": " + std::strerror(errno));
  return buf.data();
}

std::string RandomText(size_t n) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = 0;
    urandom.read(reinterpret_cast<char*>(&c), 1);
    if (!urandom) throw std::runtime_error("TestServer: cannot read /dev/urandom");
    out += kChars[c % (sizeof kChars - 1)];
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    throw std::runtime_error("TestServer: cannot write " + path + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("TestServer: cannot write " + path);
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process's freetds.conf: one section per live server, rewritten (atomically) when a
// server starts or stops.
class ConfRegistry {
 public:
  static ConfRegistry& Get() {
    static ConfRegistry r;
    return r;
  }
  std::string Path() {
    std::lock_guard<std::mutex> g(lock_);
    Ensure();
    return path_;
  }
  // A server name not used before in this process.
  std::string Reserve() {
    std::lock_guard<std::mutex> g(lock_);
    Ensure();
    return "OSTRELTEST" + std::to_string(++counter_);
  }
  void Publish(const std::string& name, int port) {
    std::lock_guard<std::mutex> g(lock_);
    Ensure();
    ports_[name] = port;
    Write();
  }
  void Remove(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    ports_.erase(name);
    if (!path_.empty()) Write();
  }
  ~ConfRegistry() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

 private:
  void Ensure() {
    if (!path_.empty()) return;
    dir_ = MakeTempDir("ostrel-freetds-");
    path_ = dir_ + "/freetds.conf";
    Write();
    ::setenv("FREETDSCONF", path_.c_str(), 1);
  }
  void Write() {
    std::string text =
        "# Written by the ostrel test fixture: one section per running test server.\n"
        "[global]\n\ttds version = 5.0\n\tclient charset = UTF-8\n";
    for (const auto& [name, port] : ports_)
      text += "\n[" + name + "]\n\thost = 127.0.0.1\n\tport = " + std::to_string(port) +
              "\n\ttds version = 5.0\n\tclient charset = UTF-8\n";
    std::string tmp = path_ + ".new";
    WriteFile(tmp, text, 0644);
    if (::rename(tmp.c_str(), path_.c_str()) != 0)
      throw std::runtime_error("TestServer: cannot replace " + path_ + ": " + std::strerror(errno));
  }

  std::mutex lock_;
  std::string dir_, path_;
  std::map<std::string, int> ports_;
  int counter_ = 0;
};

// Runs SQL on an SQLite file the way the server runs a batch of client SQL.
void RunSqlOnFile(const std::string& path, const std::string& sql) {
  using namespace ostrel::server;
  std::string err;
  sqlite3* db = OpenDatabase(path, err);
  if (db == nullptr) throw std::runtime_error("TestServer: " + err);
  try {
    for (const Statement& s : SplitBatch(sql)) {
      if (s.kind != StatementKind::kSql)
        throw std::runtime_error("TestServer seed SQL line " + std::to_string(s.line) +
                                 ": only plain SQL can seed a database (got: " + std::string(s.text) + ")");
      std::string unknown;
      std::string text = RewriteSql(
          s.text, false, [](const std::string&) { return std::nullopt; }, unknown);
      if (!unknown.empty())
        throw std::runtime_error("TestServer seed SQL: " + unknown + " has no value here");
      char* msg = nullptr;
      if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string why = msg ? msg : sqlite3_errmsg(db);
        sqlite3_free(msg);
        throw std::runtime_error("TestServer seed SQL line " + std::to_string(s.line) + ": " + why +
                                 " in: " + std::string(s.text));
      }
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

}  // namespace

std::string TestServer::ConfPath() {
  return ConfRegistry::Get().Path();
}

TestServer::TestServer(const TestServerOptions& options) {
  if (!options.ScriptJson.empty() && !options.ScriptFile.empty())
    throw std::invalid_argument("TestServer: give ScriptJson or ScriptFile, not both");
  dir_ = MakeTempDir("ostrel-test-");
  try {
    user_ = "tester";
    password_ = RandomText(20);
    WriteFile(dir_ + "/users", user_ + ":" + password_ + "\n", 0600);
    databases_.push_back(dbName_);
    for (const std::string& d : options.ExtraDatabases) databases_.push_back(d);
    // The files exist (created as the server creates them) before any seeding.
    for (const std::string& d : databases_) RunSqlOnFile(DatabasePath(d), "");
    if (!options.SeedSql.empty()) RunSqlOnFile(DatabasePath(), options.SeedSql);

    std::vector<std::string> args = {
        OSTREL_SERVER_PATH, "--users", dir_ + "/users", "--host", "127.0.0.1", "--port", "0"};
    for (const std::string& d : databases_) {
      args.push_back("--database");
      args.push_back(d + "=" + DatabasePath(d));
    }
    if (!options.DateFormat.empty()) {
      args.push_back("--dateformat");
      args.push_back(options.DateFormat);
    }
    std::string script = options.ScriptFile;
    if (!options.ScriptJson.empty()) {
      script = dir_ + "/script.json";
      WriteFile(script, options.ScriptJson, 0644);
    }
    if (!script.empty()) {
      args.push_back("--script");
      args.push_back(script);
    }
    args.insert(args.end(), options.ExtraArgs.begin(), options.ExtraArgs.end());
    // The name is known before the port: the server reports it in its messages.
    name_ = ConfRegistry::Get().Reserve();
    args.push_back("--name");
    args.push_back(name_);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("TestServer: pipe: ") + std::strerror(errno));
    std::string logPath = dir_ + "/server.log";
    int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_ = logFd >= 0 && nullFd >= 0 ? ::fork() : -1;
    if (pid_ == 0) {
      // The child: only async-signal-safe calls until exec. The server is stopped when
      // the test process dies, so that a crashed or killed test leaves no server behind.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(nullFd, 0);
      ::dup2(out[1], 1);
      ::dup2(logFd, 2);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    int forkErrno = errno;
    ::close(out[1]);
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    if (pid_ < 0) {
      ::close(out[0]);
      throw std::runtime_error(std::string("TestServer: cannot start ") + OSTREL_SERVER_PATH +
                               ": " + std::strerror(forkErrno));
    }

    // Wait for "listening on HOST:PORT" (generous: sanitizer builds start slowly).
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{out[0], POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
      Stop();
      throw std::runtime_error("TestServer: the server did not start (stdout: '" + line +
                               "'); its log:\n" + Log());
    }
    port_ = std::atoi(line.c_str() + prefix.size());
    ConfRegistry::Get().Publish(name_, port_);
  } catch (...) {
    if (!name_.empty()) ConfRegistry::Get().Remove(name_);
    if (pid_ > 0) Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

TestServer::~TestServer() {
  int status = Stop();
  if (status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::string how = WIFSIGNALED(status)
                          ? "was killed by signal " + std::to_string(WTERMSIG(status))
                          : "exited with status " + std::to_string(WEXITSTATUS(status));
    ADD_FAILURE() << "ostrel-server " << name_ << " " << how << "; its log:\n" << Log();
  }
  if (std::getenv("OSTREL_KEEP_TEST_DIR") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  } else {
    std::fprintf(stderr, "TestServer %s: kept %s\n", name_.c_str(), dir_.c_str());
  }
}

int TestServer::Stop() {
  if (pid_ <= 0) return -1;
  ConfRegistry::Get().Remove(name_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return status;
}

std::string TestServer::DatabasePath(const std::string& database) const {
  return dir_ + "/" + (database.empty() ? dbName_ : database) + ".sqlite";
}

void TestServer::ExecSql(const std::string& sql, const std::string& database) const {
  RunSqlOnFile(DatabasePath(database), sql);
}

std::string TestServer::Log() const {
  return ReadFile(dir_ + "/server.log");
}

}  // namespace ostrel::test
