// The integration tests' own ostrel-server. A TestServer starts the server on 127.0.0.1
// and a free port, in a fresh temporary directory holding its SQLite database(s) and a
// users file with one user and a random password; names it as a server in the process's
// freetds.conf (tds version 5.0, client charset UTF-8) and points FREETDSCONF at that
// file; and stops the server (SIGTERM, wait) when destroyed.
//
//   ostrel::test::TestServer srv;                       // or TestServer srv({.SeedSql = "..."});
//   conn.SetServerName(srv.ServerName());
//   conn.SetUserName(srv.User()); conn.SetPassword(srv.Password());
//
// Several TestServer objects may live at once; each gets its own server name, and the one
// freetds.conf of the process lists every live server. Create and destroy them on one
// thread at a time (FREETDSCONF is set with setenv), on a thread that outlives them (the
// server is stopped when the thread that started it ends, so that a crashed or killed test
// leaves no server behind). A server that exits abnormally (a crash, a sanitizer report)
// fails the current test.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace ostrel::test {

struct TestServerOptions {
  // SQL run on the main database before the server starts. It is run as the server runs
  // client SQL (T-SQL literals such as 0x0102 and "text", exact numeric and money
  // columns), statements separated by ';' or by new lines as in a batch.
  std::string SeedSql;
  // Names of further databases (for `use NAME`); each gets its own SQLite file.
  std::vector<std::string> ExtraDatabases;
  // The sessions' initial date order: "mdy" (the default), "dmy", "ymd", "ydm", "myd", "dym".
  std::string DateFormat;
  // Scripted replies: JSON text written to the directory (see server/Script.h), or the
  // path of an existing file. At most one of the two.
  std::string ScriptJson;
  std::string ScriptFile;
  // Further command-line options for ostrel-server (e.g. {"--max-request", "4096"}).
  std::vector<std::string> ExtraArgs;
};

class TestServer {
 public:
  // Starts the server; throws std::runtime_error (with the server's output) on failure.
  explicit TestServer(const TestServerOptions& options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The name to give ct_connect (a section of the process's freetds.conf).
  const std::string& ServerName() const { return name_; }
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // The login's current database ("testdb") and the path of a database's SQLite file
  // (the main one when `database` is empty).
  const std::string& DatabaseName() const { return dbName_; }
  std::string DatabasePath(const std::string& database = {}) const;
  // The temporary directory (removed on destruction unless OSTREL_KEEP_TEST_DIR is set).
  const std::string& Directory() const { return dir_; }
  // The server's process id (-1 once it is stopped).
  pid_t Pid() const { return pid_; }

  // Runs SQL on a database file directly, as SeedSql does; the server may be running
  // (SQLite locks the file). Throws std::runtime_error with SQLite's message.
  void ExecSql(const std::string& sql, const std::string& database = {}) const;
  // What the server wrote to its standard error so far (connections, logins, errors).
  std::string Log() const;
  // Stops the server now (SIGTERM, then SIGKILL after 10 s) and returns its exit status
  // as waitpid gives it; -1 when it was already stopped.
  int Stop();

  // The process's freetds.conf, which FREETDSCONF names.
  static std::string ConfPath();

 private:
  std::string name_, user_, password_, dir_, dbName_ = "testdb";
  std::vector<std::string> databases_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace ostrel::test
