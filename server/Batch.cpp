// Batch execution and the statements the server answers itself; see Batch.h.
#include "Batch.h"

#include <sqlite3.h>

#include <cstdlib>

#include "SqlText.h"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

namespace ostrel::server {
namespace {

bool ParseLong(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0';
}

// Arguments split at top-level commas, each the list of its items.
std::vector<std::vector<std::pair<std::string, bool>>> Groups(const StatementArgs& a) {
  std::vector<std::vector<std::pair<std::string, bool>>> groups(1);
  for (size_t i = 0; i < a.items.size(); ++i) {
    const std::string& it = a.items[i];
    if (!a.quoted[i] && (it == "(" || it == ")")) continue;
    if (!a.quoted[i] && it == ",") {
      groups.emplace_back();
      continue;
    }
    groups.back().push_back({it, a.quoted[i]});
  }
  if (groups.size() == 1 && groups[0].empty()) groups.clear();
  return groups;
}

// An identifier for SQLite: double-quoted, inner quotes doubled.
std::string QuoteName(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string ServerVersionText() {
  return std::string("ostrel-server/") + OSTREL_VERSION + "/TDS 5.0/SQLite " + sqlite3_libversion();
}

void BatchRunner::Run(std::string_view batch, Reply& reply) {
  BatchSplitter splitter(batch);
  Statement s;
  while (splitter.Next(s)) {
    if (reply.Cancelled() || (stopping_ && stopping_->load())) return;
    RunResult r;
    switch (s.kind) {
      case StatementKind::kUse:
        r = Use(s.text, reply, s.line);
        break;
      case StatementKind::kSet:
        r = Set(s.text, reply, s.line);
        break;
      case StatementKind::kPrint:
        r = Print(s.text, reply, s.line);
        break;
      case StatementKind::kRaiserror:
        r = Raiserror(s.text, reply, s.line);
        break;
      case StatementKind::kTransaction:
        r = Transaction(s.text, reply, s.line);
        break;
      default:
        r = Sql(s.text, reply, s.line);
        break;
    }
    if (r == RunResult::kCancelled || r == RunResult::kAbortBatch) return;
  }
}

std::optional<std::string> BatchRunner::Global(const std::string& name) {
  if (name == "spid") return std::to_string(st_.spid);
  // As ASE's begins, so that clients that read it know the dialect.
  if (name == "version") return SqlQuote("Adaptive Server Enterprise/15.7/" + ServerVersionText());
  if (name == "servername") return SqlQuote(st_.serverName);
  if (name == "rowcount") return std::to_string(st_.rowCount);
  if (name == "error") return std::to_string(st_.error);
  if (name == "trancount") return engine_.InTransaction(st_) ? "1" : "0";
  if (name == "identity") return std::to_string(engine_.LastInsertRowid(st_));
  if (name == "textsize") return std::to_string(st_.textSize);
  if (name == "datefirst") return std::to_string(st_.dateFirst);
  if (name == "language") return "'us_english'";
  if (name == "nestlevel" || name == "procid" || name == "sqlstatus") return "0";
  if (name == "isolation") return "1";
  if (name == "maxcharlen") return "4";
  if (name == "client_csname") return "'utf8'";
  return std::nullopt;
}

RunResult BatchRunner::Sql(std::string_view text, Reply& reply, int line) {
  // In chained mode a data statement opens the transaction it runs in, before @@trancount
  // is read.
  if (st_.chained && !st_.fmtOnly) {
    std::string verb = Lower(text.substr(0, text.find_first_of(" \t\r\n(")));
    if ((verb == "select" || verb == "insert" || verb == "update" || verb == "delete") &&
        !engine_.InTransaction(st_))
      engine_.BeginImplicit(st_);
  }
  std::string unknown;
  RewriteInfo info;
  std::string sql = RewriteSql(
      text, st_.quotedIdentifier, [this](const std::string& n) { return Global(n); }, unknown,
      &info);
  if (!unknown.empty()) {
    SendMessage(reply, st_, 137, 15, "Must declare variable '" + unknown + "'.", line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (!info.unknownType.empty()) {
    SendMessage(reply, st_, 243, 16,
                "Type '" + info.unknownType + "' is not a defined system type.", line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  std::optional<std::string> dated = RewriteDateLiterals(
      sql, st_.dateOrder, [&](const std::string& table) { return engine_.TableColumns(st_, table); });
  if (dated) sql = std::move(*dated);
  return engine_.Run(sql, st_, reply, line, &info.columns);
}

RunResult BatchRunner::Use(std::string_view text, Reply& reply, int line) {
  StatementArgs a = StatementArguments(text);
  std::string name = a.items.empty() ? "" : a.items[0];
  if (!engine_.HasDatabase(name)) {
    SendMessage(reply, st_, 911, 11,
                "Attempt to locate entry in sysdatabases for database '" + name +
                    "' by name failed - no entry found under that name. Make sure that name is "
                    "entered properly.",
                line, "08004", 2);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  Bytes env;
  WriteEnvChange(env, 1, name, st_.database);
  reply.Token(env);
  st_.database = name;
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

RunResult BatchRunner::Set(std::string_view text, Reply& reply, int line) {
  StatementArgs a = StatementArguments(text);
  std::string option = a.items.empty() ? "" : Lower(a.items[0]);
  std::string value = a.items.size() > 1 ? a.items[1] : "";
  std::string lvalue = Lower(value);
  long long n = 0;
  auto fail = [&](int32_t number, const std::string& msg) {
    SendMessage(reply, st_, number, 16, msg, line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  };
  auto onOff = [&](bool& flag) {
    if (lvalue == "on")
      flag = true;
    else if (lvalue == "off")
      flag = false;
    else
      return false;
    return true;
  };
  if (option == "textsize") {
    if (!ParseLong(value, n)) return fail(102, "Incorrect syntax near '" + value + "'.");
    st_.textSize =
        n <= 0 ? kDefaultTextSize : static_cast<uint32_t>(std::min<long long>(n, kMaxTextSize));
  } else if (option == "dateformat") {
    DateOrder order;
    if (!ParseDateOrder(value, order))
      return fail(2741, "SET DATEFORMAT date order '" + value + "' invalid.");
    st_.dateOrder = order;
  } else if (option == "datefirst") {
    if (!ParseLong(value, n) || n < 1 || n > 7)
      return fail(2742, "SET DATEFIRST " + value + " is out of range.");
    st_.dateFirst = static_cast<uint8_t>(n);
  } else if (option == "rowcount") {
    if (!ParseLong(value, n) || n < 0) return fail(102, "Incorrect syntax near '" + value + "'.");
    st_.rowLimit = n;
  } else if (option == "nocount") {
    if (!onOff(st_.noCount)) return fail(102, "Incorrect syntax near '" + value + "'.");
  } else if (option == "fmtonly") {
    if (!onOff(st_.fmtOnly)) return fail(102, "Incorrect syntax near '" + value + "'.");
  } else if (option == "chained") {
    if (!onOff(st_.chained)) return fail(102, "Incorrect syntax near '" + value + "'.");
  } else if (option == "quoted_identifier") {
    if (!onOff(st_.quotedIdentifier)) return fail(102, "Incorrect syntax near '" + value + "'.");
  } else if (option == "lock") {
    // set lock wait [N] | set lock nowait: how long this session's writes wait for another
    // session's transaction, in seconds (without N: the server's default).
    std::string seconds = a.items.size() > 2 ? a.items[2] : "";
    if (lvalue == "nowait" && a.items.size() == 2)
      st_.lockWaitSeconds = 0;
    else if (lvalue == "wait" && seconds.empty())
      st_.lockWaitSeconds = -1;
    else if (lvalue == "wait" && ParseLong(seconds, n) && n >= 0 && n <= 2147483)
      st_.lockWaitSeconds = static_cast<int>(n);
    else
      return fail(102, "Incorrect syntax near '" + (seconds.empty() ? value : seconds) + "'.");
  }
  // Every other option (ansinull, transaction isolation level, ...) is accepted.
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

namespace {

// Replaces %1! .. %20! in a format with the given arguments.
std::string FormatMessage(const std::string& fmt, const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size() &&
        std::isdigit(static_cast<unsigned char>(fmt[i + 1]))) {
      size_t j = i + 1;
      size_t k = 0;
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j])) && k < 1000)
        k = k * 10 + static_cast<size_t>(fmt[j++] - '0');
      if (j < fmt.size() && fmt[j] == '!' && k >= 1) {
        if (k <= args.size()) out += args[k - 1];
        i = j;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

}  // namespace

RunResult BatchRunner::Print(std::string_view text, Reply& reply, int line) {
  auto groups = Groups(StatementArguments(text));
  auto valueOf = [&](const std::pair<std::string, bool>& item) -> std::string {
    if (!item.second && item.first.size() > 2 && item.first.compare(0, 2, "@@") == 0) {
      std::optional<std::string> v = Global(Lower(item.first.substr(2)));
      if (v && v->size() >= 2 && v->front() == '\'') return v->substr(1, v->size() - 2);
      return v ? *v : item.first;
    }
    return item.first;
  };
  std::string fmt;
  std::vector<std::string> args;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::string joined;
    for (const auto& item : groups[g]) joined += valueOf(item);
    if (g == 0)
      fmt = joined;
    else
      args.push_back(joined);
  }
  SendMessage(reply, st_, 0, 10, FormatMessage(fmt, args), line);
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

RunResult BatchRunner::Raiserror(std::string_view text, Reply& reply, int line) {
  auto groups = Groups(StatementArguments(text));
  int32_t number = 50000;
  long long severity = 16, state = 1;
  std::string fmt;
  std::vector<std::string> args;
  long long n = 0;
  if (!groups.empty() && !groups[0].empty() && !groups[0][0].second &&
      ParseLong(groups[0][0].first, n)) {
    // raiserror NUMBER ['format'] [, args...]
    number = static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
    if (groups[0].size() > 1) fmt = groups[0][1].first;
    for (size_t g = 1; g < groups.size(); ++g)
      args.push_back(groups[g].empty() ? "" : groups[g][0].first);
  } else if (!groups.empty()) {
    // raiserror('format', severity, state [, args...])
    fmt = groups[0].empty() ? "" : groups[0][0].first;
    if (groups.size() > 1 && !groups[1].empty()) ParseLong(groups[1][0].first, severity);
    if (groups.size() > 2 && !groups[2].empty()) ParseLong(groups[2][0].first, state);
    for (size_t g = 3; g < groups.size(); ++g)
      args.push_back(groups[g].empty() ? "" : groups[g][0].first);
  }
  severity = std::clamp<long long>(severity, 0, 25);
  state = std::clamp<long long>(state, 0, 255);
  SendMessage(reply, st_, number, static_cast<uint8_t>(severity), FormatMessage(fmt, args), line,
              "", static_cast<uint8_t>(state));
  reply.Done(severity > 10 ? kDoneError : kDoneFinal, 0);
  return RunResult::kOk;
}

RunResult BatchRunner::Transaction(std::string_view text, Reply& reply, int line) {
  StatementArgs a = StatementArguments(text);
  std::string verb = Lower(text.substr(0, text.find_first_of(" \t\r\n")));
  std::string name = a.items.size() > 1 ? a.items[1] : "";
  bool open = engine_.InTransaction(st_);
  std::string sql;
  if (verb == "begin") {
    st_.savepoints.clear();
    sql = "BEGIN";
  } else if (verb == "commit") {
    if (!open) {
      reply.Done(kDoneFinal, 0);
      return RunResult::kOk;
    }
    sql = "COMMIT";
  } else if (verb == "rollback") {
    if (!open) {
      reply.Done(kDoneFinal, 0);
      return RunResult::kOk;
    }
    sql = st_.savepoints.count(name) ? "ROLLBACK TO " + QuoteName(name) : "ROLLBACK";
  } else {  // save tran NAME
    if (name.empty()) {
      SendMessage(reply, st_, 102, 15, "Incorrect syntax near 'tran'.", line, "42000");
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
    st_.savepoints.insert(name);
    sql = "SAVEPOINT " + QuoteName(name);
  }
  return engine_.Run(sql, st_, reply, line);
}

}  // namespace ostrel::server
