// Batch execution and the statements the server answers itself; see Batch.h.
#include "Batch.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "Catalog.h"
#include "ProcedureText.h"
#include "SqlText.h"
#include "SystemProcs.h"
#include "TextData.h"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

namespace ostrel::server {
namespace {

// A column type of a create table: one the server maps, or another that ASE has (the
// column is then typed by its values).
bool IsColumnType(const std::string& type) {
  if (FormatFromDeclaredType(type, kMaxTextSize)) return true;
  std::string first = type.substr(0, type.find_first_of(" ("));
  return first == "date" || first == "time" || first == "bigdatetime" || first == "bigtime" ||
         first == "unsigned" || first == "longsysname";
}

bool ParseLong(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0';
}

// The declared types of the columns a statement's expressions name: the tables after
// FROM, JOIN, UPDATE and INTO (with their aliases) are looked up once, when a name is
// first asked for. A name no table or more than one holds has no type ("").
class OperandTypeFinder {
 public:
  using Columns = std::function<ColumnTypes(const std::string& table)>;
  OperandTypeFinder(std::string_view sql, Columns columns) : sql_(sql), columns_(std::move(columns)) {}

  std::string Find(std::string_view name) {
    if (!read_) ReadTables();
    std::vector<std::string> parts = Parts(name);
    if (parts.empty()) return "";
    std::string column = Lower(parts.back());
    std::string found;
    int matches = 0;
    for (Table& t : tables_) {
      if (parts.size() >= 2) {
        std::string q = Lower(parts[parts.size() - 2]);
        if (q != Lower(t.alias) && q != Lower(t.name)) continue;
      }
      if (!t.loaded) {
        t.columns = columns_(t.name);
        t.loaded = true;
      }
      for (const auto& [n, type] : t.columns)
        if (Lower(n) == column) {
          found = type;
          ++matches;
        }
    }
    return matches == 1 ? found : "";
  }

 private:
  struct Table {
    std::string name, alias;
    bool loaded = false;
    ColumnTypes columns;
  };

  // The parts of a.b.c, quotes taken off.
  static std::vector<std::string> Parts(std::string_view name) {
    std::vector<std::string> parts(1);
    char quote = 0;
    for (char c : name) {
      if (quote) {
        if (c == quote || (quote == '[' && c == ']')) quote = 0;
        else parts.back() += c;
      } else if (c == '"' || c == '[' || c == '`') {
        quote = c;
      } else if (c == '.') {
        parts.emplace_back();
      } else if (c != ' ') {
        parts.back() += c;
      }
    }
    return parts;
  }

  void ReadTables() {
    read_ = true;
    static const std::set<std::string, std::less<>> kNotAlias = {
        "where", "join", "inner", "left", "right", "full", "cross", "on", "group", "order",
        "having", "union", "set", "values", "select", "natural", "outer", "limit", "using",
        "except", "intersect", "as", "default", "for", "at", "compute", "holdlock", "noholdlock"};
    std::vector<std::pair<SqlToken::Kind, std::string>> toks;
    for (const SqlToken& t : LexSql(sql_))
      if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment)
        toks.emplace_back(t.kind, std::string(sql_.substr(t.begin, t.end - t.begin)));
    auto isName = [&](size_t k) {
      return k < toks.size() && (toks[k].first == SqlToken::kWord || toks[k].first == SqlToken::kQuotedName ||
                                 toks[k].first == SqlToken::kDoubleQuoted);
    };
    for (size_t k = 0; k < toks.size(); ++k) {
      if (toks[k].first != SqlToken::kWord) continue;
      std::string w = Lower(toks[k].second);
      if (w != "from" && w != "join" && w != "update" && w != "into") continue;
      size_t i = k + 1;
      while (isName(i) && !kNotAlias.count(Lower(toks[i].second))) {
        std::string full = toks[i].second;
        while (i + 2 < toks.size() && toks[i + 1].second == "." && isName(i + 2)) {
          full += "." + toks[i + 2].second;
          i += 2;
        }
        if (i + 1 < toks.size() && toks[i + 1].second == ".") {  // db..t
          while (i + 1 < toks.size() && toks[i + 1].second == ".") ++i;
          if (isName(i + 1)) full = toks[++i].second;
        }
        Table t;
        t.name = Parts(full).back();
        ++i;
        if (i < toks.size() && Lower(toks[i].second) == "as") ++i;
        if (isName(i) && !kNotAlias.count(Lower(toks[i].second))) t.alias = Parts(toks[i++].second).back();
        tables_.push_back(std::move(t));
        if (w != "from" || i >= toks.size() || toks[i].second != ",") break;
        ++i;
      }
    }
  }

  std::string_view sql_;
  Columns columns_;
  bool read_ = false;
  std::vector<Table> tables_;
};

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
  if (procedureText_ && IsCreateProcedure(batch)) {  // the whole batch is the procedure
    procedureText_(batch, reply, 1);
    return;
  }
  // A procedure called without exec, as the first statement of the batch.
  if (procedureLookup_) {
    std::optional<std::string> name = LeadingProcedureName(batch);
    if (name && procedureLookup_(*name, reply)) {
      Run("exec " + std::string(batch), reply);
      return;
    }
  }
  if (NeedsControlFlow(batch)) {
    Frame frame;
    interpreter_.Run(batch, frame, reply, 1);
    return;
  }
  BatchSplitter splitter(batch);
  Statement s;
  while (splitter.Next(s)) {
    if (reply.Cancelled() || (stopping_ && stopping_->load())) return;
    RunResult r = RunStatement(s.kind, s.text, s.line, nullptr, reply);
    if (r == RunResult::kCancelled || r == RunResult::kAbortBatch) return;
  }
}

void BatchRunner::Run(std::string_view batch, const std::vector<RpcParam>& params,
                      Reply& reply) {
  // The variables of the text in the order they first appear, for unnamed parameters.
  std::vector<std::string> named;
  for (const SqlToken& t : LexSql(batch)) {
    std::string_view w = batch.substr(t.begin, t.end - t.begin);
    if (t.kind != SqlToken::kWord || w.size() < 2 || w[0] != '@' || w[1] == '@') continue;
    if (std::find_if(named.begin(), named.end(), [&](const std::string& n) {
          return Lower(n) == Lower(w);
        }) == named.end())
      named.emplace_back(w);
  }
  Frame frame;
  for (size_t k = 0; k < params.size(); ++k) {
    const RpcParam& p = params[k];
    std::string name = p.format.name;
    if (!name.empty() && name[0] != '@') name.insert(0, "@");
    if (name.empty() && k < named.size()) name = named[k];
    auto refuse = [&](int32_t number, const std::string& text) {
      SendMessage(reply, st_, number, 16, text, 1, "07001");
      reply.Done(kDoneError, 0);
    };
    if (name.empty()) {
      refuse(7200, "Parameter " + std::to_string(k + 1) +
                       " of the language command has no name and the command no variable for it.");
      return;
    }
    OwnedValue v;
    ConvertError err;
    if (!FromWire(p.format, p.data, v, err)) {
      refuse(err.number, err.text);
      return;
    }
    if (!frame.variables.Declare(name, ParameterTypeOf(p.format))) {
      refuse(8143, "Parameter '" + name + "' was supplied multiple times.");
      return;
    }
    if (std::optional<SqlError> e = AssignVariable(*frame.variables.Find(name), v, st_.dateOrder)) {
      refuse(e->number, e->text);
      return;
    }
  }
  interpreter_.Run(batch, frame, reply, 1);
}

RunResult BatchRunner::RunStatement(StatementKind kind, std::string_view text, int line,
                                    Frame* frame, Reply& reply) {
  switch (kind) {
    case StatementKind::kUse:
      return Use(text, reply, line);
    case StatementKind::kSet:
      return Set(text, reply, line);
    case StatementKind::kPrint:
      return Print(text, reply, line, frame);
    case StatementKind::kRaiserror:
      return Raiserror(text, reply, line, frame);
    case StatementKind::kTransaction:
      return Transaction(text, reply, line);
    case StatementKind::kText: {
      TextStatement t = ParseTextStatement(
          text, [frame](std::string_view name) -> std::optional<std::optional<Bytes>> {
            const Variable* v = frame ? frame->variables.Find(name) : nullptr;
            if (v == nullptr) return std::nullopt;
            if (v->value.IsNull()) return std::optional<Bytes>();
            return std::optional<Bytes>(v->value.Display());
          });
      return RunTextStatement(t, engine_, st_, reply, line);
    }
    case StatementKind::kCursor:
      if (cursor_) return cursor_(text, line, frame, reply);
      SendMessage(reply, st_, 7200, 16, "Cursors are not supported here.", line, "0A000");
      reply.Done(kDoneError, 0);
      return RunResult::kError;
    default:
      if (std::optional<SystemProcStatement> call = ParseSystemProcCall(text)) {
        RunResult r = SystemProcedure(*call, reply, line);
        // What follows the call's arguments is the next statement.
        if (r != RunResult::kCancelled && r != RunResult::kAbortBatch && call->error.empty() &&
            call->end < text.size())
          Run(text.substr(call->end), reply);
        return r;
      }
      return Sql(text, reply, line, frame);
  }
}

RunResult BatchRunner::Capture(const std::string& select, Frame& frame, Reply& reply, int line,
                               const std::function<void(std::vector<OwnedValue>&&)>& row) {
  StatementParams params;
  params.capture = row;
  return Sql(select, reply, line, &frame, &params);
}

RunResult BatchRunner::Collect(std::string_view select, Frame* frame, Reply& reply, int line,
                               CollectedRows& out) {
  StatementParams params;
  params.collect = &out;
  return Sql(select, reply, line, frame, &params);
}

RunResult BatchRunner::Condition(std::string_view condition, Frame& frame, Reply& reply, int line,
                                 bool& holds) {
  holds = false;
  return Capture("select case when (" + std::string(condition) + ") then 1 else 0 end", frame,
                 reply, line, [&](std::vector<OwnedValue>&& row) {
                   holds = !row.empty() && row[0].kind == Scalar::kInt && row[0].i == 1;
                 });
}

std::optional<std::string> BatchRunner::Global(const std::string& name) {
  if (name == "spid") return std::to_string(st_.spid);
  // As ASE's begins, so that clients that read it know the dialect.
  if (name == "version") return SqlQuote("Adaptive Server Enterprise/15.7/" + ServerVersionText());
  if (name == "servername") return SqlQuote(st_.serverName);
  if (name == "rowcount") return std::to_string(st_.rowCount);
  if (name == "error") return std::to_string(st_.error);
  if (name == "trancount") return engine_.InTransaction(st_) ? "1" : "0";
  if (name == "identity") return engine_.LastIdentity();
  if (name == "textsize") return std::to_string(st_.textSize);
  if (name == "datefirst") return std::to_string(st_.dateFirst);
  if (name == "language") return "'us_english'";
  if (name == "sqlstatus") return std::to_string(st_.sqlStatus);
  if (name == "fetch_status") return std::to_string(st_.fetchStatus);
  if (name == "nestlevel" || name == "procid") return "0";
  if (name == "isolation") return "1";
  if (name == "maxcharlen") return "4";
  if (name == "client_csname") return "'utf8'";
  return std::nullopt;
}

RunResult BatchRunner::Sql(std::string_view text, Reply& reply, int line, Frame* frame,
                           const StatementParams* capture) {
  if (capture == nullptr && IsCreateProcedure(text)) {  // not at the start of the batch
    SendMessage(reply, st_, 111, 15, "CREATE PROCEDURE must be the first command in a query batch.",
                line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (capture == nullptr && procedureText_ && IsDropProcedure(text))
    return procedureText_(text, reply, line);
  // In chained mode a data statement opens the transaction it runs in, before @@trancount
  // is read.
  if (st_.chained && !st_.fmtOnly && capture == nullptr) {
    std::string verb = Lower(text.substr(0, text.find_first_of(" \t\r\n(")));
    if ((verb == "select" || verb == "insert" || verb == "update" || verb == "delete") &&
        !engine_.InTransaction(st_))
      engine_.BeginImplicit(st_);
  }
  // select ... for browse: the statement itself, with browse mode's column description.
  bool browse = capture == nullptr && StripForBrowse(text);
  std::optional<std::string> current;
  if (capture == nullptr && currentOf_) {
    bool failed = false;
    current = currentOf_(text, line, reply, failed);
    if (failed) return RunResult::kError;
    if (current) text = *current;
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
  for (const std::string& type : CreateTableColumnTypes(text)) {
    if (type.empty() || IsColumnType(type)) continue;
    SendMessage(reply, st_, 2715, 16, "Can't find type '" + type.substr(0, type.find('(')) + "'.",
                line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  std::optional<std::string> dated = RewriteDateLiterals(
      sql, st_.dateOrder, [&](const std::string& table) { return engine_.TableColumns(st_, table); });
  if (dated) sql = std::move(*dated);
  // Arithmetic as ASE types it: local variables and the columns of the statement's tables
  // have their declared types.
  OperandTypeFinder types(sql, [&](const std::string& table) { return engine_.TableColumns(st_, table); });
  OperandTypes typeOf = [frame, &types](std::string_view name) -> std::string {
    if (!name.empty() && name[0] == '@') {
      const Variable* v = frame ? frame->variables.Find(name) : nullptr;
      return v ? v->type : std::string();
    }
    return types.Find(name);
  };
  std::vector<std::string> arithmeticTypes;
  std::optional<std::string> arithmetic = RewriteArithmetic(sql, typeOf, &arithmeticTypes);
  if (arithmetic) sql = std::move(*arithmetic);
  // A column that is one typed expression has the expression's type on the wire.
  if (arithmeticTypes.size() == info.columns.size())
    for (size_t k = 0; k < info.columns.size(); ++k)
      if (info.columns[k].empty()) info.columns[k] = arithmeticTypes[k];
  NamesResult names = RewriteObjectNames(sql, engine_.Catalog(st_));
  if (names.errorNumber != 0) {
    SendMessage(reply, st_, names.errorNumber, 16, names.errorText, line, "42S02");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (!names.catalog.empty()) {
    RunResult r = engine_.RefreshCatalog(st_, names.catalog, reply, line);
    if (r != RunResult::kOk) return r;
  }
  sql = std::move(names.sql);
  SqlEngine::StatementDatabases reading(engine_, names.databases);
  if (std::optional<std::string> texts = RewriteTextFunctions(sql)) sql = std::move(*texts);
  std::optional<SelectInto> into;
  if (!st_.fmtOnly && capture == nullptr) into = SplitSelectInto(sql);
  // A temporary table is made in the session's temp schema.
  if (into && into->target.rfind("\"#", 0) == 0) into->target = "temp." + into->target;
  if (frame == nullptr && capture == nullptr) {
    if (into) return engine_.SelectInto(into->target, into->select, st_, reply, line, &info.columns);
    return engine_.Run(sql, st_, reply, line, &info.columns, nullptr, browse);
  }
  // A column that is a local variable has the variable's type.
  for (std::string& hint : info.columns)
    if (!hint.empty() && hint[0] == '@') {
      const Variable* v = frame ? frame->variables.Find(hint) : nullptr;
      hint = v ? v->type : "";
    }
  StatementParams params;
  if (capture) params = *capture;
  params.lookup = [frame](std::string_view name) -> const OwnedValue* {
    const Variable* v = frame ? frame->variables.Find(name) : nullptr;
    return v ? &v->value : nullptr;
  };
  if (into)
    return engine_.SelectInto(into->target, into->select, st_, reply, line, &info.columns, &params);
  return engine_.Run(sql, st_, reply, line, &info.columns, &params, browse);
}

ExecHook BatchRunner::BuiltinExecHook() {
  return [this](const ExecStatement& s, Frame& frame, Interpreter& in, Reply& reply) {
    if (std::optional<SystemProcStatement> call = ParseSystemProcCall(s.text))
      if (call->error.empty() && call->end == s.text.size())
        return SystemProcedure(*call, reply, s.line);
    in.Raise(frame, reply, {2812, 16, "Stored procedures are not supported by this server."},
             s.line);
    reply.Done(kDoneError, 0);
    return Lower(s.text.substr(0, 6)) == "create" ? RunResult::kAbortBatch : RunResult::kError;
  };
}

RunResult BatchRunner::SystemProcedure(const SystemProcStatement& call, Reply& reply, int line) {
  if (!call.error.empty()) {
    SendMessage(reply, st_, call.error.rfind("Must declare", 0) == 0 ? 137 : 102, 15, call.error,
                line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  SystemProcCall c{engine_, st_, reply, line, call.args};
  RunSystemProc(*call.proc, c);
  return reply.Cancelled() ? RunResult::kCancelled : RunResult::kOk;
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
  sessions::Update(st_);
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
  if (option == "cursor" && cursor_) return cursor_(text, line, nullptr, reply);  // rows N for c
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
  } else if (option == "identity_insert") {
    // set identity_insert TABLE {on | off}; the table's name may be qualified (tempdb..#t).
    std::string table;
    for (size_t k = 1; k + 1 < a.items.size(); ++k) table += a.items[k];
    std::string state = a.items.size() > 2 ? Lower(a.items.back()) : "";
    if (table.empty() || (state != "on" && state != "off"))
      return fail(102, "Incorrect syntax near '" + (a.items.size() > 1 ? a.items.back() : option) +
                           "'.");
    if (auto refused = engine_.SetIdentityInsert(st_, table, state == "on"))
      return fail(refused->first, refused->second);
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

namespace {

// The arguments of print or raiserror after the keyword, split at top-level commas.
std::vector<std::string_view> TopLevelParts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  for (const SqlToken& t : LexSql(text))
    if (t.kind == SqlToken::kPunct && t.depth == 0 && text[t.begin] == ',') {
      parts.push_back(text.substr(begin, t.begin - begin));
      begin = t.end;
    }
  parts.push_back(text.substr(begin));
  for (auto& p : parts) {
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front()))) p.remove_prefix(1);
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.remove_suffix(1);
  }
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  return parts;
}

std::string_view AfterFirstWord(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    ++i;
  return text.substr(i);
}

}  // namespace

// Each part a string literal (taken as it stands) or an expression, evaluated with the
// frame's variables.
std::optional<std::vector<std::string>> BatchRunner::Arguments(std::string_view text,
                                                               Reply& reply, int line,
                                                               Frame* frame,
                                                               std::vector<bool>* quoted) {
  std::vector<std::string> out;
  for (std::string_view part : TopLevelParts(text)) {
    std::vector<SqlToken> toks;
    for (const SqlToken& t : LexSql(part))
      if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) toks.push_back(t);
    if (toks.size() == 1 && toks[0].kind == SqlToken::kString) {
      StatementArgs a = StatementArguments("x " + std::string(part));
      out.push_back(a.items.empty() ? "" : a.items[0]);
      if (quoted) quoted->push_back(true);
      continue;
    }
    std::optional<OwnedValue> v = interpreter_.Evaluate(part, *frame, reply, line);
    if (!v) return std::nullopt;
    out.push_back(v->Display());
    if (quoted) quoted->push_back(false);
  }
  return out;
}

RunResult BatchRunner::Print(std::string_view text, Reply& reply, int line, Frame* frame) {
  if (frame) {
    auto args = Arguments(AfterFirstWord(text), reply, line, frame);
    if (!args) return RunResult::kAbortBatch;
    std::string fmt = args->empty() ? "" : args->front();
    if (!args->empty()) args->erase(args->begin());
    SendMessage(reply, st_, 0, 10, FormatMessage(fmt, *args), line);
    reply.Done(kDoneFinal, 0);
    return RunResult::kOk;
  }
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

RunResult BatchRunner::Raiserror(std::string_view text, Reply& reply, int line, Frame* frame) {
  auto groups = Groups(StatementArguments(text));
  int32_t number = 50000;
  long long severity = 16, state = 1;
  std::string fmt;
  std::vector<std::string> args;
  long long n = 0;
  if (frame) {
    // raiserror NUMBER {'format' | @v} [, args...] | raiserror(format, severity, state [, args...])
    std::string_view rest = AfterFirstWord(text);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
      rest.remove_prefix(1);
    bool call = !rest.empty() && rest.front() == '(' && rest.back() == ')';
    std::string head;
    if (!call) {
      size_t k = 0;
      while (k < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[k])) || rest[k] == '-'))
        ++k;
      head = std::string(rest.substr(0, k));
      rest.remove_prefix(k);
    } else {
      rest = rest.substr(1, rest.size() - 2);
    }
    auto values = Arguments(rest, reply, line, frame);
    if (!values) return RunResult::kAbortBatch;
    size_t first = 0;
    if (!call) {
      if (!ParseLong(head, n)) n = 50000;
      number = static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
      if (!values->empty()) fmt = (*values)[0];
      first = 1;
    } else {
      if (!values->empty()) fmt = (*values)[0];
      if (values->size() > 1) ParseLong((*values)[1], severity);
      if (values->size() > 2) ParseLong((*values)[2], state);
      first = 3;
    }
    for (size_t g = first; g < values->size(); ++g) args.push_back((*values)[g]);
  } else if (!groups.empty() && !groups[0].empty() && !groups[0][0].second &&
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
