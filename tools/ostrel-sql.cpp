// ostrel-sql: a command-line SQL tool in the manner of isql and sqsh, built only on the
// library's public API (TSybConnect, TSybQuery).
#include <ostrel.h>
// CS_NO_LIMIT for -t 0.
#include <client/ClientLibrary.h>

#include "SqlToolText.h"

#include <fcntl.h>
#include <histedit.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace ostrel::sqltool;

namespace {

const char kUsage[] =
    "usage: ostrel-sql -S server -U user [-P password] [-D database] [-i file] [-o file]\n"
    "                  [-m table|csv] [-w width] [-s separator] [-h rows] [-b] [-e]\n"
    "                  [-c terminator] [-t seconds] [-A size] [-H host] [-J charset]\n"
    "                  [--param NAME[:TYPE]=VALUE ...] [--sort COLUMNS[:desc,nocase]]\n"
    "                  [-v] [--help]\n"
    "\n"
    "Runs SQL batches against a Sybase ASE (TDS 5.0) server through Client-Library.\n"
    "Batches come from -i FILE, else from standard input; at a terminal you get a prompt\n"
    "with line editing and a history (~/.ostrel_sql_history).\n"
    "\n"
    "  -S server     server name as FreeTDS knows it (freetds.conf, FREETDSCONF), or\n"
    "                host:port for a server without an entry there (for example\n"
    "                -S 127.0.0.1:5000; the TDS version then comes from FreeTDS's\n"
    "                defaults or TDSVER=5.0)\n"
    "  -U user       login name\n"
    "  -P password   login password; without -P the password is taken from the\n"
    "                environment variable OSTREL_SQL_PASSWORD, else asked for without echo.\n"
    "                Other users can read a command line (ps) until the tool has wiped the\n"
    "                password from it: the prompt or OSTREL_SQL_PASSWORD is safer.\n"
    "  -D database   database made current after login\n"
    "  -i file       read batches from file\n"
    "  -o file       write results to file (created or emptied); messages and errors\n"
    "                still go to the standard error\n"
    "  -m mode       output: 'table' (aligned, the default) or 'csv'\n"
    "  -w width      wrap table rows at this many characters (default: no wrapping)\n"
    "  -s separator  text between table columns (default: one blank)\n"
    "  -h rows       repeat the table header every this many rows\n"
    "  -b            no table headers\n"
    "  -e            echo each batch before it runs\n"
    "  -c word       the batch terminator instead of 'go'\n"
    "  -t seconds    login timeout (0: none)\n"
    "  -A size       network packet size asked for at login, 512 to 32767 bytes\n"
    "                (default 8192)\n"
    "  -H host       workstation name sent at login (default: this computer's name)\n"
    "  -J charset    the client's character set (utf8, iso_1, cp850, ISO-8859-15, ...):\n"
    "                batches are read and results written in it (default: freetds.conf's\n"
    "                'client charset', else the locale's)\n"    "  --param NAME[:TYPE]=VALUE\n"
    "                value of the parameter marker :NAME in every batch; TYPE is one of\n"
    "                string (default), int, float, datetime (yyyy-mm-dd hh:nn:ss[.zzz]),\n"
    "                bool (1, 0, true, false, yes, no), hex (bytes as hex digits, for image\n"
    "                columns) and null. A marker without a value is sent as NULL.\n"
    "  --sort COLUMNS[:OPTIONS]\n"
    "                show every row result sorted on COLUMNS (names separated by ';' or\n"
    "                ','), NULL first, by the dataset's own sort rather than the server's\n"
    "                order; OPTIONS: desc (descending), nocase (letter case ignored), as\n"
    "                desc,nocase for both. A result without those columns is shown as\n"
    "                the server sent it, with a note on standard error.\n"
    "  -v            print the version and leave\n"
    "  --help        this text\n"
    "\n"
    "Batch commands, each alone on a line, are never sent to the server:\n"
    "  go [N]        run the batch (N times); with -c, the terminator instead of go\n"
    "  reset         discard the batch typed so far\n"
    "  :r FILE       append the text of FILE to the batch\n"
    "  !! COMMAND    run COMMAND through the shell\n"
    "  quit, exit    leave\n"
    "\n"
    "Ctrl-C while a batch runs cancels it on the server and brings the prompt back;\n"
    "Ctrl-C at the prompt discards the batch typed so far, and a second one leaves.\n"
    "\n"
    "Exit status: 0 when every batch succeeded; 1 when a batch failed (when not at a\n"
    "prompt); 2 for bad arguments, a missing file or a failed login; 3 when the connection\n"
    "to the server was lost; 129 when the terminal went away (SIGHUP); 130 when Ctrl-C\n"
    "left the tool.\n";

// Exit statuses.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConnectionLost = 3;
constexpr int kExitHangup = 129;
constexpr int kExitInterrupted = 130;

struct Options {
  std::string Server, User, Password, Database, InputFile, OutputFile, HostName, CharSet;
  std::string Terminator = "go";
  bool HavePassword = false;
  bool Csv = false;
  bool Echo = false;
  int LoginTimeout = -1;  // -1: the library's default
  int PacketSize = 8192;
  TableStyle Style;
  std::vector<ParamArg> Params;
  std::optional<SortArg> Sort;
};

[[noreturn]] void Usage(const std::string& error) {
  std::cerr << "ostrel-sql: " << error << "\n\n" << kUsage;
  std::exit(kExitUsage);
}

// Options of isql that this tool cannot honour, with the reason; each is refused.
struct Refused {
  const char* Option;
  const char* Reason;
};
constexpr Refused kRefused[] = {
    {"-X", "client-side password encryption is not offered by FreeTDS's Client-Library"},
    {"-K", "Kerberos and other network security logins are not supported"},
    {"-R", "Kerberos and other network security logins are not supported"},
    {"-V", "Kerberos and other network security logins are not supported"},
    {"-Z", "Kerberos and other network security logins are not supported"},
    {"-I", "servers are found through freetds.conf (FREETDSCONF), not an interfaces file"},
    {"-z", "the language of server messages cannot be chosen from this tool"},
    {"-a", "the display character set is the terminal's own"},
    {"-E", "no external editor is started; the prompt has line editing"},
    {"-l", "the login timeout is -t here"},
    {"-p", "performance statistics are not collected"},
    {"-Y", "chained transaction mode cannot be set at login; use 'set chained on'"},
    {"-x", "trusted.txt and SSL options come from freetds.conf"},
    {"-y", "the Sybase directory is not used; Client-Library is found by the loader"},
    {"-n", "prompt numbering is always on"},
    {"-F", "FIPS flagging is not supported"},
    {"-G", "no failover server is tried"},
    {"-Q", "no failover server is tried"},
    {"-k", "Kerberos and other network security logins are not supported"},
    {"-N", "Kerberos and other network security logins are not supported"},
};

int IntArg(const std::string& option, const std::string& text, int min) {
  long long v = 0;
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      (v = std::stoll(text)) < min)
    Usage(option + " takes a whole number from " + std::to_string(min) + " up, not '" + text + "'");
  return static_cast<int>(v);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "-v" || a == "--version") {
      std::cout << "ostrel-sql " << OstrelVersion() << '\n';
      std::exit(0);
    } else if (a == "-S") {
      o.Server = value(i);
    } else if (a == "-U") {
      o.User = value(i);
    } else if (a == "-P") {
      o.Password = value(i);
      o.HavePassword = true;
      // Every user may read the command line (ps, /proc/PID/cmdline): wipe the password there.
      std::memset(argv[i], 0, std::strlen(argv[i]));
    } else if (a == "-D") {
      o.Database = value(i);
    } else if (a == "-i") {
      o.InputFile = value(i);
    } else if (a == "-o") {
      o.OutputFile = value(i);
    } else if (a == "-H") {
      o.HostName = value(i);
    } else if (a == "-J") {
      o.CharSet = value(i);
      if (o.CharSet.empty() || o.CharSet.find_first_of(" \t\r\n") != std::string::npos)
        Usage("-J takes the name of a character set, not '" + o.CharSet + "'");
    } else if (a == "-m") {
      std::string m = value(i);
      if (m == "csv")
        o.Csv = true;
      else if (m != "table")
        Usage("-m takes 'table' or 'csv'");
    } else if (a == "-w") {
      o.Style.Width = static_cast<size_t>(IntArg(a, value(i), 10));
    } else if (a == "-s") {
      o.Style.Separator = value(i);
      if (o.Style.Separator.empty() || o.Style.Separator.find('\n') != std::string::npos)
        Usage("-s takes a separator of one line, not empty");
    } else if (a == "-h") {
      o.Style.HeaderEvery = IntArg(a, value(i), 1);
    } else if (a == "-b") {
      o.Style.Header = false;
    } else if (a == "-e") {
      o.Echo = true;
    } else if (a == "-c") {
      o.Terminator = value(i);
      if (o.Terminator.empty() || o.Terminator.find_first_of(" \t\r\n") != std::string::npos)
        Usage("-c takes one word as the terminator, not '" + o.Terminator + "'");
    } else if (a == "-t") {
      o.LoginTimeout = IntArg(a, value(i), 0);
    } else if (a == "-A") {
      o.PacketSize = IntArg(a, value(i), TSybConnect::MinPacketSize);
      if (o.PacketSize > TSybConnect::MaxPacketSize)
        Usage("-A takes a packet size from " + std::to_string(TSybConnect::MinPacketSize) +
              " to " + std::to_string(TSybConnect::MaxPacketSize) + " bytes, not " +
              std::to_string(o.PacketSize));
    } else if (a == "--param") {
      try {
        o.Params.push_back(ParseParamArg(value(i)));
      } catch (const std::invalid_argument& e) {
        Usage(e.what());
      }
    } else if (a == "--sort" || a.rfind("--sort=", 0) == 0) {
      try {
        o.Sort = ParseSortArg(a == "--sort" ? value(i) : a.substr(7));
      } catch (const std::invalid_argument& e) {
        Usage(e.what());
      }
    } else if (a.rfind("--param=", 0) == 0) {
      try {
        o.Params.push_back(ParseParamArg(a.substr(8)));
      } catch (const std::invalid_argument& e) {
        Usage(e.what());
      }
    } else {
      for (const Refused& r : kRefused)
        if (a.rfind(r.Option, 0) == 0) {
          std::cerr << "ostrel-sql: " << r.Option << " is not supported: " << r.Reason
                    << "; nothing was sent\n";
          std::exit(kExitUsage);
        }
      Usage("unknown argument " + a);
    }
  }
  if (o.Server.empty()) Usage("-S server is required");
  if (o.User.empty()) Usage("-U user is required");
  return o;
}

// Reads a password from the terminal with echo off; the terminal is restored on every path.
std::string PromptPassword() {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) {
    std::cerr << "ostrel-sql: no password given (-P or OSTREL_SQL_PASSWORD) and no terminal "
                 "to ask for one\n";
    std::exit(kExitUsage);
  }
  int fd = fileno(tty);
  termios old{};
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs("Password: ", tty);
  std::fflush(tty);
  std::string pw;
  for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) pw += static_cast<char>(c);
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  std::fputs("\n", tty);
  std::fclose(tty);
  return pw;
}

// ---- values as text -----------------------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string FloatText(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string DateTimeText(TDateTime v) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v);
}

bool IsNumeric(TFieldType t) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> FieldText(TField* f) {
  if (f->IsNull()) return std::nullopt;
  switch (f->DataType()) {
    case ftFloat:
    case ftCurrency:
      return FloatText(f->AsFloat());
    case ftBCD:
      // The exact digits, to the column's scale (money: 4 places).
      return PadPlaces(f->AsString(), f->Size());
    case ftBoolean:
      return std::string(f->AsBoolean() ? "1" : "0");
    case ftDateTime:
    case ftDate:
    case ftTime:
      return DateTimeText(f->AsDateTime());
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      return Hex(f->AsString());
    default:
      return f->AsString();
  }
}

std::string VariantText(const Variant& v) {
  if (VarIsNull(v) || VarIsEmpty(v)) return "NULL";
  switch (VarType(v)) {
    case varDouble:
      return FloatText(v.AsFloat());
    case varDate:
      return DateTimeText(v.AsDateTime());
    case varBoolean:
      return v.AsBoolean() ? "1" : "0";
    default:
      return v.AsString();
  }
}

// ---- parameters -------------------------------------------------------------------------

bool BoolValue(const std::string& text, bool& value) {
  for (const char* t : {"1", "true", "yes"})
    if (SameText(text, t)) return value = true;
  for (const char* f : {"0", "false", "no"})
    if (SameText(text, f)) {
      value = false;
      return true;
    }
  return false;
}

// Sets one parameter from its argument; the conversions raise on a value of the wrong form.
void SetParam(TParam* p, const ParamArg& a) {
  switch (a.Kind) {
    case ParamArg::Type::String:
      p->SetAsString(a.Value);
      break;
    case ParamArg::Type::Int:
      p->SetAsInteger(StrToInt(a.Value));
      break;
    case ParamArg::Type::Float:
      p->SetAsFloat(StrToFloat(a.Value));
      break;
    case ParamArg::Type::DateTime:
      p->SetAsDateTime(StrToDateTime(a.Value));
      break;
    case ParamArg::Type::Bool: {
      bool v = false;
      if (!BoolValue(a.Value, v)) throw Exception("'" + a.Value + "' is not 1, 0, true, false, yes or no");
      p->SetAsBoolean(v);
      break;
    }
    case ParamArg::Type::Binary:
      p->SetAsBlob(a.Value);
      break;
    case ParamArg::Type::Null:
      p->Clear();
      break;
  }
}

// Every --param value is converted once before login, so that a bad one is refused before
// anything reaches the server.
void CheckParams(const std::vector<ParamArg>& args) {
  for (const ParamArg& a : args) {
    TParams scratch;
    TParam* p = scratch.CreateParam(ftUnknown, a.Name, ptInput);
    try {
      SetParam(p, a);
    } catch (const std::exception& e) {
      std::cerr << "ostrel-sql: --param " << a.Name << ": " << e.what() << "; nothing was sent\n";
      std::exit(kExitUsage);
    }
  }
}

// Sets every marker of the batch that a --param names; markers without one stay NULL.
void ApplyParams(TSybQuery& q, const std::vector<ParamArg>& args) {
  TParams* params = q.Params();
  for (int i = 0; i < params->Count(); ++i) {
    TParam* p = params->Items(i);
    for (const ParamArg& a : args)
      if (a.Name == p->Name()) SetParam(p, a);
  }
}

// ---- messages ---------------------------------------------------------------------------

// A server error as isql shows it:
//   Msg 208, Level 16, State 1:
//   Server 'NAME', Procedure 'p', Line 1:
//   text
void PrintServerError(std::ostream& out, const TSybMessage& m) {
  out << "Msg " << m.MsgNumber() << ", Level " << m.Severity() << ", State " << m.State()
      << ":\n";
  out << "Server '" << m.ServerName() << "'";
  if (!m.ProcName().empty()) out << ", Procedure '" << m.ProcName() << "'";
  out << ", Line " << m.Line() << ":\n" << m.Text() << '\n';
}

std::string ClientLibraryHint() {
  return "Client-Library comes from FreeTDS (Debian: apt-get install libct4) or from the vendor's "
         "Open Client (libsybct64.so and libsybcs64.so, found by the loader: ldconfig or "
         "LD_LIBRARY_PATH, for example $SYBASE/$SYBASE_OCS/lib)";
}

// ---- interrupts -------------------------------------------------------------------------

// Ctrl-C and SIGHUP. The handlers only note the signal and write a byte to a pipe; a watcher
// thread reads it and, while a batch runs, has the connection send the server an attention
// (CancelExecution), so that the running call returns with the batch cancelled.
//
// States of Ctrl-C:
//   running   a batch executes: Ctrl-C cancels it; the batch ends as cancelled and the
//             prompt comes back (with input from a file or pipe, the next batch is read)
//   idle      at the prompt: the first Ctrl-C discards the batch typed so far; a second
//             one, with no line entered between, leaves (status 130). Reading from a file
//             or pipe, a Ctrl-C between batches leaves at once.
volatile sig_atomic_t gInterrupts = 0;  // Ctrl-C presses not yet taken by the main loop
volatile sig_atomic_t gHangup = 0;
int gSignalPipe[2] = {-1, -1};
// The tool's connection, for the watcher; set and cleared under gWatchLock.
std::mutex gWatchLock;
TSybConnect* gConnection = nullptr;
std::atomic<bool> gCancelSent{false};

extern "C" void OnSignal(int sig) {
  const int saved = errno;
  if (sig == SIGHUP)
    gHangup = 1;
  else
    gInterrupts = gInterrupts + 1;
  char b = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &b, 1);
  errno = saved;
}

void WatchSignals() {
  for (;;) {
    char b;
    const ssize_t n = read(gSignalPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == 0) return;
    std::lock_guard<std::mutex> guard(gWatchLock);
    // Only a running execution is cancelled; at the prompt the main loop takes the signal.
    if (gConnection && !gCancelSent.exchange(true) && !gConnection->CancelExecution())
      gCancelSent = false;
  }
}

void InstallSignals() {
  if (pipe(gSignalPipe) != 0) return;
  fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read at the prompt returns with EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(WatchSignals).detach();
}

// ---- the prompt -------------------------------------------------------------------------

// Lines at a terminal through libedit, with a history kept in ~/.ostrel_sql_history. A
// line that holds "-P" or the word "password" (any case), or the login password itself,
// never enters the history, in memory or in the file; the file is readable by its owner
// only.
class Prompt {
 public:
  Prompt(const char* argv0, std::string password) : FPassword(std::move(password)) {
    FEdit = el_init(argv0, stdin, stdout, stderr);
    FHistory = history_init();
    HistEvent ev;
    history(FHistory, &ev, H_SETSIZE, 1000);
    history(FHistory, &ev, H_SETUNIQUE, 1);
    el_set(FEdit, EL_EDITOR, "emacs");
    el_set(FEdit, EL_SIGNAL, 0);
    el_set(FEdit, EL_HIST, history, FHistory);
    el_set(FEdit, EL_CLIENTDATA, this);
    el_set(FEdit, EL_PROMPT, &Prompt::PromptText);
    el_source(FEdit, nullptr);
    if (const char* home = std::getenv("HOME"); home && *home) {
      FFile = std::string(home) + "/.ostrel_sql_history";
      history(FHistory, &ev, H_LOAD, FFile.c_str());
    }
  }
  ~Prompt() {
    el_end(FEdit);
    history_end(FHistory);
  }
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // The next line; nullopt at the end of input or when a signal interrupted the read
  // (Interrupted() then says so).
  std::optional<std::string> Read(int lineNo) {
    FInterrupted = false;
    // A Ctrl-C pressed while the last line was being handled counts as pressed here (the
    // read below would not see it: the signal came before it started).
    if (gInterrupts < FTaken) FTaken = gInterrupts;
    if (gInterrupts > FTaken || gHangup) {
      FTaken = gInterrupts;
      FInterrupted = true;
      std::fputs("\n", stdout);
      return std::nullopt;
    }
    std::snprintf(FPrompt, sizeof FPrompt, "%d> ", lineNo);
    int count = 0;
    errno = 0;
    const char* line = el_gets(FEdit, &count);
    if (!line || count <= 0) {
      FInterrupted = errno == EINTR || gInterrupts > 0 || gHangup;
      FTaken = gInterrupts;
      if (FInterrupted) {
        el_reset(FEdit);
        std::fputs("\n", stdout);
      }
      return std::nullopt;
    }
    std::string s(line, static_cast<size_t>(count));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    Remember(s);
    return s;
  }
  bool Interrupted() const { return FInterrupted; }

 private:
  static char* PromptText(EditLine* e) {
    void* self = nullptr;
    el_get(e, EL_CLIENTDATA, &self);
    return static_cast<Prompt*>(self)->FPrompt;
  }

  void Remember(const std::string& line) {
    if (!KeepInHistory(line, FPassword)) return;
    HistEvent ev;
    history(FHistory, &ev, H_ENTER, line.c_str());
    if (FFile.empty()) return;
    // Written whole after every line, so that a terminal that goes away loses nothing.
    const mode_t old = umask(077);
    history(FHistory, &ev, H_SAVE, FFile.c_str());
    umask(old);
    chmod(FFile.c_str(), 0600);
  }

  EditLine* FEdit = nullptr;
  History* FHistory = nullptr;
  std::string FPassword;
  std::string FFile;
  char FPrompt[32] = "1> ";
  bool FInterrupted = false;
  sig_atomic_t FTaken = 0;  // the Ctrl-C presses this prompt has answered
};

// ---- the tool ---------------------------------------------------------------------------

class Tool {
 public:
  enum class Outcome { Ok, Failed, Cancelled, ConnectionLost };

  Tool(const Options& o, std::ostream& out) : FOptions(o), FOut(out), FConnection(nullptr), FQuery(nullptr) {
    // Money and numeric values exactly as the server sends them.
    FQuery.SetExactNumbers(true);
    // The query shows the batch's first row result; every further one goes to a query of
    // its own, created by the execution and kept here until it has been printed.
    FQuery.OnNewDataSet = [this](TSybQuery* result) {
      FItems.push_back({result, 0});
    };
    FQuery.OnRowsAffected = [this](TSybQuery*, int32_t count, int32_t resultSets) {
      FItems.push_back({nullptr, count, resultSets});
    };
  }

  bool Login() {
    FConnection.SetServerName(FOptions.Server);
    FConnection.SetUserName(FOptions.User);
    FConnection.SetPassword(FOptions.Password);
    FConnection.SetApplicationName("ostrel-sql");
    FConnection.SetDatabase(FOptions.Database);
    if (!FOptions.HostName.empty()) FConnection.SetHostName(FOptions.HostName);
    FConnection.SetPacketSize(FOptions.PacketSize);
    FConnection.SetCharSet(FOptions.CharSet);
    if (FOptions.LoginTimeout >= 0)
      FConnection.SetLoginTimeout(FOptions.LoginTimeout == 0 ? CS_NO_LIMIT : FOptions.LoginTimeout);
    // Informational messages (print, database changes) go to the output as they arrive;
    // errors come back as the exception of the failed call and go to the standard error.
    FConnection.OnServerMessage = [this](const TSybMessage& m, bool&) {
      FOut << m.Text() << std::endl;
    };
    try {
      FConnection.Connect();
    } catch (const std::exception& e) {
      const std::string text = e.what();
      std::cerr << "ostrel-sql: login to " << FOptions.Server << " failed: " << text << '\n';
      if (text.find("Client-Library not loaded") != std::string::npos)
        std::cerr << "ostrel-sql: " << ClientLibraryHint() << '\n';
      return false;
    }
    FQuery.SetDatabaseName(FConnection.DatabaseName());
    std::lock_guard<std::mutex> guard(gWatchLock);
    gConnection = &FConnection;
    return true;
  }

  ~Tool() {
    std::lock_guard<std::mutex> guard(gWatchLock);
    gConnection = nullptr;
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // Runs one batch and prints what it returns.
  Outcome Run(const std::string& batch) {
    if (Trim(batch).empty()) return Outcome::Ok;
    gCancelSent = false;
    try {
      FQuery.Close();
      // The query keeps a parameter result until another one arrives: what is printed as
      // output parameters must be this batch's own.
      FQuery.ClearParamFields();
      FQuery.SQL()->SetText(batch);
      ApplyParams(FQuery, FOptions.Params);
      FQuery.Open();
      PrintResults();
      FQuery.Close();
      ReleaseResults();
      FOut.flush();
      return gCancelSent ? Outcome::Cancelled : Outcome::Ok;
    } catch (const ESybServerError& e) {
      Finish();
      if (gCancelSent && FConnection.Connected()) return Cancelled();
      for (const TSybServerMessage& m : e.Messages()) PrintServerError(std::cerr, m);
      if (!FConnection.Connected()) {
        // The client library's lines that ended the connection come after the server's.
        std::cerr << e.what() << '\n';
        return Outcome::ConnectionLost;
      }
      return Outcome::Failed;
    } catch (const std::exception& e) {
      Finish();
      if (gCancelSent && FConnection.Connected()) return Cancelled();
      if (!FConnection.Connected()) {
        std::cerr << e.what() << '\n';
        return Outcome::ConnectionLost;
      }
      std::cerr << e.what() << std::endl;
      return Outcome::Failed;
    }
  }

  const std::string& ServerName() const { return FOptions.Server; }

 private:
  struct Item {
    TSybQuery* Rows;  // a row result's query, or nil for a count
    int32_t Count;
    int32_t ResultSets = 0;  // counts: the row results before it
  };

  Outcome Cancelled() {
    std::cerr << "ostrel-sql: batch cancelled" << std::endl;
    return Outcome::Cancelled;
  }

  // What the batch returned, in its order: row results as tables, the counts of
  // statements without rows, then return status and output parameters.
  void PrintResults() {
    bool first = true;
    int32_t shown = 0;  // row results printed
    auto printCountsUpTo = [&](int32_t resultSets) {
      for (const Item& i : FItems)
        if (!i.Rows && i.ResultSets == resultSets && !FOptions.Csv) {
          if (!first) FOut << '\n';
          first = false;
          FOut << RowsAffected(i.Count) << '\n';
        }
    };
    printCountsUpTo(0);
    if (FQuery.Active()) {
      PrintRows(FQuery, first);
      printCountsUpTo(++shown);
    }
    for (const Item& i : FItems)
      if (i.Rows && i.Rows->Active()) {
        PrintRows(*i.Rows, first);
        printCountsUpTo(++shown);
      }
    PrintStatusAndOutput();
  }

  void Finish() {
    FOut.flush();
    try {
      FQuery.Close();
    } catch (const std::exception& closing) {
      std::cerr << closing.what() << std::endl;
    }
    ReleaseResults();
  }

  // One row result as its own table (in table mode with its row count); tables after the
  // first are set apart by a blank line.
  void PrintRows(TSybQuery& q, bool& first) {
    if (FOptions.Sort) SortRows(q);
    if (!first) FOut << (FOptions.Csv ? "\r\n" : "\n");
    first = false;
    Table t;
    for (int c = 0; c < q.FieldCount(); ++c) {
      TField* f = q.Fields()->Fields(c);
      t.Columns.push_back(f->FieldName());
      t.RightAligned.push_back(IsNumeric(f->DataType()));
    }
    for (q.First(); !q.Eof(); q.Next()) {
      std::vector<std::optional<std::string>> row;
      for (int c = 0; c < q.FieldCount(); ++c) row.push_back(FieldText(q.Fields()->Fields(c)));
      t.Rows.push_back(std::move(row));
    }
    if (FOptions.Csv)
      WriteCsv(FOut, t);
    else
      WriteAligned(FOut, t, FOptions.Style);
  }

  // Sorts the rows of a result in the dataset (see --sort); a result that lacks a named
  // column keeps the server's order.
  void SortRows(TSybQuery& q) {
    TBTCompareOptions options;
    if (FOptions.Sort->Descending) options.Include(btcoDescending);
    if (FOptions.Sort->CaseInsensitive) options.Include(btcoCaseInsensitive);
    try {
      q.SortOn(FOptions.Sort->Fields, options);
    } catch (const EDatabaseError& e) {
      std::cerr << "ostrel-sql: result not sorted: " << e.what() << std::endl;
    }
  }

  // The queries of a batch's further row results are owned by FQuery; freed after each
  // batch, so that the next batch hands over its own.
  void ReleaseResults() {
    FItems.clear();
    FQuery.DestroyComponents();
  }

  void PrintStatusAndOutput() {
    if (FQuery.ReturnStatus() != 0 || FQuery.ParamFieldCount() > 0)
      FOut << "(return status = " << FQuery.ReturnStatus() << ")\n";
    for (int i = 0; i < FQuery.ParamFieldCount(); ++i)
      FOut << FQuery.ParamFieldName(i) << " = " << VariantText(FQuery.ParamFieldValue(i)) << '\n';
  }

  const Options& FOptions;
  std::ostream& FOut;
  TSybConnect FConnection;
  TSybQuery FQuery;
  std::vector<Item> FItems;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
  CheckParams(o.Params);
  if (!o.HavePassword) {
    if (const char* env = std::getenv("OSTREL_SQL_PASSWORD"))
      o.Password = env;
    else
      o.Password = PromptPassword();
  }

  std::ifstream file;
  std::istream* in = &std::cin;
  if (!o.InputFile.empty()) {
    file.open(o.InputFile);
    if (!file) {
      std::cerr << "ostrel-sql: -i " << o.InputFile << ": cannot read the file ("
                << std::strerror(errno) << "); nothing was sent\n";
      return kExitUsage;
    }
    in = &file;
  }
  std::ofstream outFile;
  if (!o.OutputFile.empty()) {
    outFile.open(o.OutputFile, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!outFile) {
      std::cerr << "ostrel-sql: -o " << o.OutputFile << ": cannot write the file ("
                << std::strerror(errno) << "); nothing was sent\n";
      return kExitUsage;
    }
  }
  std::ostream& out = o.OutputFile.empty() ? std::cout : outFile;
  const bool interactive = o.InputFile.empty() && isatty(STDIN_FILENO);

  InstallSignals();
  Tool tool(o, out);
  if (!tool.Login()) return kExitUsage;

  std::unique_ptr<Prompt> prompt;
  if (interactive) prompt = std::make_unique<Prompt>(argv[0], o.Password);
  bool interrupted = false;  // the last read was ended by Ctrl-C
  CommandReader::LineSource source;
  if (prompt)
    source = [&](int lineNo) -> std::optional<std::string> {
      std::optional<std::string> line = prompt->Read(lineNo);
      if (line) {
        gInterrupts = 0;
        return line;
      }
      if (!prompt->Interrupted() || gHangup) return std::nullopt;
      // Ctrl-C at the prompt: the first discards the batch, a second in a row leaves.
      if (gInterrupts >= 2) {
        interrupted = true;
        return std::nullopt;
      }
      std::cerr << "(batch discarded; Ctrl-C again to leave)\n";
      return std::string("reset");
    };
  else
    source = [&](int) -> std::optional<std::string> {
      std::string line;
      if (std::getline(*in, line)) return line;
      if (gInterrupts > 0) interrupted = true;
      return std::nullopt;
    };
  CommandReader reader(source, o.Terminator);

  bool failed = false;
  int status = 0;
  for (bool done = false; !done && !gHangup;) {
    CommandReader::Event e = reader.Next();
    switch (e.What) {
      case CommandReader::Event::Kind::End:
      case CommandReader::Event::Kind::Quit:
        done = true;
        break;
      case CommandReader::Event::Kind::Error:
        std::cerr << "ostrel-sql: " << e.Text << '\n';
        failed = true;
        break;
      case CommandReader::Event::Kind::Shell: {
        out.flush();
        std::cout.flush();
        const int rc = std::system(e.Text.c_str());
        if (rc != 0) std::cerr << "ostrel-sql: !! " << e.Text << ": exit status " << rc << '\n';
        break;
      }
      case CommandReader::Event::Kind::Batch:
        if (o.Echo) out << e.Text;
        for (int run = 1; run <= e.Repeat && !gHangup; ++run) {
          gInterrupts = 0;
          const Tool::Outcome r = tool.Run(e.Text);
          if (r == Tool::Outcome::Ok) continue;
          failed = true;
          if (r == Tool::Outcome::ConnectionLost) {
            std::cerr << "ostrel-sql: the connection to " << tool.ServerName() << " was lost";
            if (e.Repeat > 1)
              std::cerr << " in run " << run << " of " << e.Repeat
                        << "; the remaining runs were not made";
            std::cerr << '\n';
            status = kExitConnectionLost;
            done = true;
          }
          break;
        }
        gInterrupts = 0;
        break;
    }
  }
  out.flush();
  if (gHangup) {
    std::cerr << "ostrel-sql: the terminal went away (SIGHUP); leaving\n";
    return kExitHangup;
  }
  if (interactive) std::cout << '\n';
  if (status) return status;
  if (interrupted) return kExitInterrupted;
  return failed && !interactive ? kExitFailed : 0;
}
