// ostrel-server: the project's TDS 5.0 server on SQLite, for tests and the demo.
//
//   ostrel-server --users FILE --database NAME=FILE [--database NAME=FILE ...]
//                 [--host 127.0.0.1] [--port 0] [--script FILE] [--dateformat mdy]
//                 [--name NAME] [--max-clients N] [--max-pending N]
//                 [--login-timeout S] [--max-request BYTES]
//                 [--session-memory BYTES]
//                 [--lock-wait SECONDS] [--max-steps N]
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include "Batch.h"
#include "Memory.h"
#include "Server.h"
#include "SqlEngine.h"

using namespace ostrel::server;

namespace {

const char* kUsage =
    "usage: ostrel-server --users FILE --database NAME=FILE [--database NAME=FILE ...]\n"
    "                     [--host 127.0.0.1] [--port 0] [--script FILE] [--dateformat mdy]\n"
    "                     [--name NAME] [--max-clients N] [--max-pending N]\n"
    "                     [--login-timeout S] [--max-request BYTES]\n"
    "                     [--session-memory BYTES]\n"
    "                     [--lock-wait SECONDS] [--max-steps N]\n"
    "  --users FILE         name:password lines, a file only its owner may access (mode 600);\n"
    "                       a password may be a crypt(3) hash ($id$...)\n"
    "  --database NAME=FILE an SQLite file, created when missing; the first is the login database\n"
    "  --host ADDRESS       numeric address to listen on (default 127.0.0.1)\n"
    "  --port N             port, 0 for a free one (default 0)\n"
    "  --script FILE        JSON file of scripted replies (see server/README.md)\n"
    "  --dateformat ORDER   sessions' initial date order: mdy dmy ymd ydm myd dym (default mdy)\n"
    "  --name NAME          server name for @@servername and messages (default ostrel)\n"
    "  --max-clients N      sessions logged in at once (default 1000)\n"
    "  --max-pending N      connections not logged in yet; when one more comes, the oldest\n"
    "                       that has sent no login is closed (default 64)\n"
    "  --login-timeout S    seconds for the login record to arrive (default 5)\n"
    "  --max-request BYTES  largest request accepted (default 67108864)\n"
    "  --session-memory BYTES  SQLite working memory of one session; past it a batch fails\n"
    "                       with error 701 (default four times --max-request; 0: no limit)\n"
    "  --lock-wait SECONDS  how long a write waits for another session's transaction before\n"
    "                       it fails with 12205 (default 30; a session may change its own\n"
    "                       with set lock wait N / set lock nowait)\n"
    "  --max-steps N        statements a batch may run, loops and procedures included, before\n"
    "                       it is stopped with error 7201 (default 2000000; 0: no limit)\n"
    "Prints \"listening on HOST:PORT\" when ready; SIGINT or SIGTERM stops it.\n";

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "ostrel-server: %s\n", msg.c_str());
  std::exit(2);
}

bool ValidName(const std::string& s) {
  if (s.empty() || s.size() > 30) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_')) return false;
  return true;
}

long long Number(const char* opt, const std::string& v, long long lo, long long hi) {
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end || n < lo || n > hi)
    Die(std::string(opt) + " " + v + ": expected a number from " + std::to_string(lo) + " to " +
        std::to_string(hi));
  return n;
}

// What the command line sets besides the server's configuration.
struct Options {
  ServerConfig config;
  std::string usersFile, scriptFile, host = "127.0.0.1";
  uint16_t port = 0;
  size_t maxClients = 1000, maxPending = 64;
};

// --database NAME=FILE; a name given before (in names) is refused.
DatabaseSpec DatabaseOption(const std::string& v, std::set<std::string>& names) {
  size_t eq = v.find('=');
  if (eq == std::string::npos || eq + 1 == v.size())
    Die("--database " + v + ": expected NAME=FILE");
  DatabaseSpec d{v.substr(0, eq), v.substr(eq + 1)};
  if (!ValidName(d.name))
    Die("--database " + v + ": the name must be 1 to 30 letters, digits or _");
  if (!names.insert(d.name).second) Die("--database " + d.name + " given twice");
  return d;
}

// Reads the command line into o; false when it asked for --help (the usage is printed).
// A bad option or a missing required one ends the process.
bool ParseOptions(int argc, char** argv, Options& o) {
  ServerConfig& config = o.config;
  long long sessionMemory = -1;  // -1: four times the request limit
  std::set<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return false;
    } else if (a == "--users")
      o.usersFile = value();
    else if (a == "--database")
      config.databases.push_back(DatabaseOption(value(), names));
    else if (a == "--host")
      o.host = value();
    else if (a == "--port")
      o.port = static_cast<uint16_t>(Number("--port", value(), 0, 65535));
    else if (a == "--script")
      o.scriptFile = value();
    else if (a == "--dateformat") {
      std::string v = value();
      if (!ParseDateOrder(v, config.dateOrder))
        Die("--dateformat " + v + ": expected mdy, dmy, ymd, ydm, myd or dym");
    } else if (a == "--name") {
      config.name = value();
      if (config.name.empty() || config.name.size() > 30) Die("--name: 1 to 30 characters");
    } else if (a == "--max-clients")
      o.maxClients = static_cast<size_t>(Number("--max-clients", value(), 1, 100000));
    else if (a == "--max-pending")
      o.maxPending = static_cast<size_t>(Number("--max-pending", value(), 1, 100000));
    else if (a == "--login-timeout")
      config.loginTimeoutMs = static_cast<int>(Number("--login-timeout", value(), 1, 3600) * 1000);
    else if (a == "--max-steps")
      config.maxSteps = Number("--max-steps", value(), 0, INT64_MAX);
    else if (a == "--lock-wait")
      config.lockWaitSeconds = static_cast<int>(Number("--lock-wait", value(), 0, 2147483));
    else if (a == "--max-request")
      config.maxMessage = static_cast<size_t>(Number("--max-request", value(), 4096, 1LL << 32));
    else if (a == "--session-memory")
      sessionMemory = Number("--session-memory", value(), 0, 1LL << 40);
    else {
      std::fputs(kUsage, stderr);
      Die("unknown option " + a);
    }
  }
  config.sessionMemory =
      sessionMemory >= 0 ? sessionMemory : 4 * static_cast<long long>(config.maxMessage);
  if (o.usersFile.empty()) Die("--users FILE is required (there is no built-in account)");
  if (config.databases.empty()) Die("at least one --database NAME=FILE is required");
  return true;
}

// Loads the users file, which must hold an account.
void LoadUsers(Options& o) {
  try {
    o.config.users = UserTable::Load(o.usersFile);
  } catch (const std::exception& e) {
    Die(e.what());
  }
  if (o.config.users.Size() == 0) Die("users file " + o.usersFile + " holds no account");
}

// Opens each database once, so that a file that is not an SQLite database fails here.
void CheckDatabases(const std::vector<DatabaseSpec>& databases) {
  for (const DatabaseSpec& d : databases) {
    std::string err;
    sqlite3* db = OpenDatabase(d.path, err);
    if (!db) Die(err);
    // Reading the schema fails early for a file that is not an SQLite database.
    char* msg = nullptr;
    if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, &msg) !=
        SQLITE_OK) {
      std::string why = msg ? msg : "unknown error";
      sqlite3_free(msg);
      sqlite3_close(db);
      Die("database " + d.name + " (" + d.path + "): " + why);
    }
    sqlite3_close(db);
  }
}

// Every connection and each session's database files take descriptors: allow as many as
// the hard limit lets this process have.
void RaiseFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// SIGINT/SIGTERM arrive through the signalfd returned; every thread inherits the blocked
// mask. SIGPIPE is ignored.
int StopSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int sigFd = signalfd(-1, &mask, SFD_CLOEXEC);
  if (sigFd < 0) Die(std::string("signalfd: ") + std::strerror(errno));
  return sigFd;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a database: SQLite takes its allocator when it initialises.
  if (!InstallSqliteAllocator()) Die("cannot install the SQLite allocator");
  Options o;
  if (!ParseOptions(argc, argv, o)) return 0;
  LoadUsers(o);
  CheckDatabases(o.config.databases);
  if (!o.scriptFile.empty()) {
    try {
      o.config.script = Script::Load(o.scriptFile);
    } catch (const std::exception& e) {
      Die(e.what());
    }
  }
  RaiseFileLimit();
  const int sigFd = StopSignals();

  static std::mutex logLock;
  LogFn log = [](const std::string& s) {
    std::lock_guard<std::mutex> g(logLock);
    std::fprintf(stderr, "ostrel-server: %s\n", s.c_str());
  };
  try {
    std::string dbName = o.config.databases.front().name;
    Server server(std::move(o.config), log, o.maxClients, o.maxPending);
    std::string where = server.Listen(o.host, o.port);
    std::printf("listening on %s\n", where.c_str());
    std::fflush(stdout);
    log(ServerVersionText() + " listening on " + where + ", database " + dbName);
    server.Run(sigFd);
  } catch (const std::exception& e) {
    Die(e.what());
  }
  ::close(sigFd);
  log("stopped");
  return 0;
}
