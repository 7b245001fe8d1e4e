// ostrel-sql: a command-line SQL tool in the manner of isql and sqsh, built only on the
// library's public API (TSybConnect, TSybQuery).
#include <ostrel.h>

#include "SqlToolText.h"

#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace ostrel;
using namespace ostrel::sqltool;

namespace {

const char kUsage[] =
    "usage: ostrel-sql -S server -U user [-P password] [-D database] [-i file]\n"
    "                  [-m table|csv] [--param NAME[:TYPE]=VALUE ...]\n"
    "                  [--sort COLUMNS[:desc,nocase]] [--help]\n"
    "\n"
    "Runs SQL batches against a Sybase ASE (TDS 5.0) server through Client-Library.\n"
    "Each batch ends with a line 'go'; 'quit' or 'exit' on a line of its own leaves.\n"
    "Batches come from -i FILE, else from standard input; at a terminal you get a prompt.\n"
    "\n"
    "  -S server     server name as FreeTDS knows it (freetds.conf, FREETDSCONF)\n"
    "  -U user       login name\n"
    "  -P password   login password; without -P the password is taken from the\n"
    "                environment variable OSTREL_SQL_PASSWORD, else asked for without echo.\n"
    "                Other users can read a command line (ps) until the tool has wiped the\n"
    "                password from it: the prompt or OSTREL_SQL_PASSWORD is safer.\n"
    "  -D database   database made current after login\n"
    "  -i file       read batches from file\n"
    "  -m mode       output: 'table' (aligned, the default) or 'csv'\n"
    "  --param NAME[:TYPE]=VALUE\n"
    "                value of the parameter marker :NAME in every batch; TYPE is one of\n"
    "                string (default), int, float, datetime (yyyy-mm-dd hh:nn:ss[.zzz]),\n"
    "                bool, hex (bytes as hex digits, for image columns) and null.\n"
    "                A marker without a value is sent as NULL.\n"
    "  --sort COLUMNS[:OPTIONS]\n"
    "                show every row result sorted on COLUMNS (names separated by ';' or\n"
    "                ','), NULL first, by the dataset's own sort rather than the server's\n"
    "                order; OPTIONS: desc (descending), nocase (letter case ignored), as\n"
    "                desc,nocase for both. A result without those columns is shown as\n"
    "                the server sent it, with a note on standard error.\n"
    "\n"
    "Exit status: 0 when every batch succeeded; 1 when a batch failed (when not at a\n"
    "prompt); 2 for bad arguments or a failed login.\n";

struct Options {
  std::string Server, User, Password, Database, InputFile;
  bool HavePassword = false;
  bool Csv = false;
  std::vector<ParamArg> Params;
  std::optional<SortArg> Sort;
};

[[noreturn]] void Usage(const std::string& error) {
  std::cerr << "ostrel-sql: " << error << "\n\n" << kUsage;
  std::exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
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
    } else if (a == "-m") {
      std::string m = value(i);
      if (m == "csv")
        o.Csv = true;
      else if (m != "table")
        Usage("-m takes 'table' or 'csv'");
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
    std::exit(2);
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
    default:
      return v.AsString();
  }
}

// Sets every marker of the batch that a --param names; markers without one stay NULL.
void ApplyParams(TSybQuery& q, const std::vector<ParamArg>& args) {
  TParams* params = q.Params();
  for (int i = 0; i < params->Count(); ++i) {
    TParam* p = params->Items(i);
    for (const ParamArg& a : args) {
      if (a.Name != p->Name()) continue;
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
        case ParamArg::Type::Bool:
          p->SetAsBoolean(a.Value == "1" || SameText(a.Value, "true") || SameText(a.Value, "yes"));
          break;
        case ParamArg::Type::Binary:
          p->SetAsBlob(a.Value);
          break;
        case ParamArg::Type::Null:
          p->Clear();
          break;
      }
    }
  }
}

class Tool {
 public:
  explicit Tool(const Options& o) : FOptions(o), FConnection(nullptr), FQuery(nullptr) {
    // The query shows the batch's first row result; every further one goes to a query of
    // its own, created by the execution and kept here until it has been printed.
    FQuery.OnNewDataSet = [this](TSybQuery* result) { FResults.push_back(result); };
  }

  bool Login() {
    FConnection.SetServerName(FOptions.Server);
    FConnection.SetUserName(FOptions.User);
    FConnection.SetPassword(FOptions.Password);
    FConnection.SetApplicationName("ostrel-sql");
    FConnection.SetDatabase(FOptions.Database);
    // Informational messages (print, database changes) are shown as they arrive; errors
    // come back as the exception of the failed call.
    FConnection.OnServerMessage = [](const TSybMessage& m, bool&) {
      std::cout << m.Text() << std::endl;
    };
    try {
      FConnection.Connect();
    } catch (const std::exception& e) {
      std::cerr << "ostrel-sql: login to " << FOptions.Server << " failed: " << e.what() << '\n';
      return false;
    }
    FQuery.SetDatabaseName(FConnection.DatabaseName());
    return true;
  }

  // Runs one batch and prints what it returns; false when it failed.
  bool Run(const std::string& batch) {
    if (Trim(batch).empty()) return true;
    try {
      FQuery.Close();
      FQuery.SQL()->SetText(batch);
      ApplyParams(FQuery, FOptions.Params);
      FQuery.Open();
      // Every row result in the order of the batch: the first in FQuery (when there is
      // one), the others in the queries the execution handed over.
      bool first = true;
      if (FQuery.Active()) PrintRows(FQuery, first);
      for (TSybQuery* result : FResults)
        if (result->Active()) PrintRows(*result, first);
      PrintStatusAndOutput();
      FQuery.Close();
      ReleaseResults();
      std::cout.flush();
      return true;
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << e.what() << std::endl;
      try {
        FQuery.Close();
      } catch (const std::exception& closing) {
        std::cerr << closing.what() << std::endl;
      }
      ReleaseResults();
      return false;
    }
  }

 private:
  // One row result as its own table (in table mode with its row count); tables after the
  // first are set apart by a blank line.
  void PrintRows(TSybQuery& q, bool& first) {
    if (FOptions.Sort) SortRows(q);
    if (!first) std::cout << (FOptions.Csv ? "\r\n" : "\n");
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
      WriteCsv(std::cout, t);
    else
      WriteAligned(std::cout, t);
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
    FResults.clear();
    FQuery.DestroyComponents();
  }

  void PrintStatusAndOutput() {
    if (FQuery.ReturnStatus() != 0 || FQuery.ParamFieldCount() > 0)
      std::cout << "(return status = " << FQuery.ReturnStatus() << ")\n";
    for (int i = 0; i < FQuery.ParamFieldCount(); ++i)
      std::cout << FQuery.ParamFieldName(i) << " = " << VariantText(FQuery.ParamFieldValue(i))
                << '\n';
  }

  const Options& FOptions;
  TSybConnect FConnection;
  TSybQuery FQuery;
  std::vector<TSybQuery*> FResults;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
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
      std::cerr << "ostrel-sql: cannot read " << o.InputFile << '\n';
      return 2;
    }
    in = &file;
  }
  const bool interactive = o.InputFile.empty() && isatty(STDIN_FILENO);

  Tool tool(o);
  if (!tool.Login()) return 2;

  BatchReader reader(*in);
  bool failed = false;
  auto prompt = [&](int line) {
    if (interactive) std::cout << line << "> " << std::flush;
  };
  while (auto batch = reader.Next(prompt)) failed |= !tool.Run(*batch);
  if (interactive) std::cout << '\n';
  return failed && !interactive ? 1 : 0;
}
