// The built-in system procedures; see SystemProcs.h.
#include "SystemProcs.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Catalog.h"
#include "Convert.h"
#include "ProcedureText.h"
#include "SqlText.h"
#include "Tokens.h"

namespace ostrel::server {
namespace {

// ---- result sets ---------------------------------------------------------------------

struct Cell {
  bool null = true;
  bool integer = false;
  int64_t i = 0;
  std::string s;
  Cell() = default;
  Cell(int64_t v) : null(false), integer(true), i(v) {}             // NOLINT
  Cell(int v) : null(false), integer(true), i(v) {}                 // NOLINT
  Cell(std::string v) : null(false), s(std::move(v)) {}             // NOLINT
  Cell(const char* v) : null(false), s(v) {}                        // NOLINT
  Cell(std::optional<int> v) : null(!v), integer(true), i(v.value_or(0)) {}  // NOLINT
};

// One result set of a procedure, sent as ROWFMT, ROWs and DONEINPROC.
class ResultSet {
 public:
  // `decl` is a type as a column declaration writes it ("varchar(30)", "int").
  ResultSet& Column(const std::string& name, const std::string& decl, bool nullable = true) {
    ColumnFormat f = FormatFromDeclaredType(decl, kDefaultTextSize).value_or(ColumnFormat{});
    f.name = name;
    f.status = nullable ? kColNullable : 0;
    cols_.push_back(std::move(f));
    return *this;
  }
  void Row(std::vector<Cell> row) { rows_.push_back(std::move(row)); }
  size_t Rows() const { return rows_.size(); }

  void Send(SystemProcCall& call) {
    Bytes fmt;
    WriteRowFormat(fmt, cols_);
    call.reply.Token(fmt);
    Bytes row;
    std::optional<Bytes> data;
    ConvertError err;
    for (const auto& r : rows_) {
      row.clear();
      PutU8(row, kTokenRow);
      for (size_t k = 0; k < cols_.size(); ++k) {
        const Cell& c = k < r.size() ? r[k] : Cell();
        Scalar v = c.null ? Scalar::Null() : c.integer ? Scalar::Int(c.i) : Scalar::Text(c.s);
        if (!ToWire(cols_[k], v, call.st.dateOrder, data, err)) data.reset();
        WriteValue(row, cols_[k], data);
      }
      call.reply.Token(row);
    }
    call.st.rowCount = static_cast<int64_t>(rows_.size());
    call.reply.Done(kDoneCount, static_cast<uint32_t>(rows_.size()), kTokenDoneInProc);
  }

 private:
  std::vector<ColumnFormat> cols_;
  std::vector<std::vector<Cell>> rows_;
};

// A message raised inside the procedure: it carries the procedure's name.
void Message(SystemProcCall& call, const char* proc, int32_t number, uint8_t severity,
             const std::string& text) {
  ServerMessage m;
  m.number = number;
  m.severity = severity;
  m.text = text;
  m.server = call.st.serverName;
  m.procedure = proc;
  m.line = 1;
  if (severity > 10) m.sqlState = "42000";
  Bytes token;
  WriteEed(token, m);
  call.reply.Token(token);
  if (severity > 10) call.st.error = number;
}

// The arguments by parameter: positional ones in the order of `params`, named ones by
// name. Sends ASE's errors 8144/8145 and returns false when they do not fit.
bool BindArguments(SystemProcCall& call, const char* proc, const std::vector<std::string>& params,
                   std::vector<std::optional<std::string>>& out) {
  out.assign(params.size(), std::nullopt);
  size_t next = 0;
  for (const ProcArgument& a : call.args) {
    size_t at = params.size();
    if (a.name.empty()) {
      at = next++;
    } else {
      for (size_t k = 0; k < params.size(); ++k)
        if (params[k] == a.name) at = k;
      if (at == params.size()) {
        Message(call, proc, 8145, 16,
                "@" + a.name + " is not a parameter for procedure " + proc + ".");
        return false;
      }
    }
    if (at >= params.size()) {
      Message(call, proc, 8144, 16,
              std::string("Procedure ") + proc + " has too many arguments specified.");
      return false;
    }
    out[at] = a.value;
  }
  return true;
}

std::string ObjectTypeName(const std::string& type) {
  if (type == "U") return "user table";
  if (type == "V") return "view";
  if (type == "P") return "stored procedure";
  if (type == "TR") return "trigger";
  if (type == "S") return "system table";
  return type;
}

// The object an argument names, in the schema of the session's connection it lives in.
struct Found {
  sqlite3* db = nullptr;
  ObjectName where;
  CatalogObject object;
};
std::optional<Found> FindObject(SystemProcCall& call, const std::string& written) {
  std::string error;
  sqlite3* db = call.engine.Connection(call.st, error);
  if (db == nullptr) return std::nullopt;
  std::optional<ObjectName> where = ResolveObjectName(written, call.engine.Catalog(call.st));
  if (!where || where->schema == "master") return std::nullopt;
  std::string lower = Lower(where->name);
  for (CatalogObject& o : ListObjects(db, where->schema))
    if (Lower(o.name) == lower) return Found{db, *where, std::move(o)};
  return std::nullopt;
}

ResultSet ObjectHeader() {
  ResultSet rs;
  rs.Column("Name", "varchar(255)", false)
      .Column("Owner", "varchar(30)", false)
      .Column("Object_type", "varchar(30)", false)
      .Column("Object_status", "varchar(255)", false)
      .Column("Create_date", "datetime", false);
  return rs;
}

ResultSet IndexResult(const std::vector<CatalogIndex>& indexes) {
  ResultSet rs;
  rs.Column("index_name", "varchar(255)", false)
      .Column("index_keys", "varchar(1024)", false)
      .Column("index_description", "varchar(68)", false)
      .Column("index_max_rows_per_page", "smallint")
      .Column("index_fillfactor", "smallint")
      .Column("index_reservepagegap", "smallint")
      .Column("index_created", "datetime")
      .Column("index_local", "varchar(30)");
  for (const CatalogIndex& ix : indexes) {
    std::string keys;
    for (const std::string& k : ix.keys) keys += (keys.empty() ? " " : ", ") + k;
    rs.Row({ix.name, keys,
            std::string("nonclustered") + (ix.unique ? ", unique" : "") + " located on default", 0,
            0, 0, Cell(), "Global Index"});
  }
  return rs;
}

// sp_help of a procedure: its parameters, as the create text declares them, when it has any.
void SendParameters(SystemProcCall& call, sqlite3* db, const std::string& name) {
  std::string source;
  sqlite3_stmt* s = nullptr;
  std::string sql = std::string("select source from main.") + kProcedureTable +
                    " where name = ?1 collate nocase";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    source = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  ProcedureDef def;
  std::string error;
  if (source.empty() || !ParseCreateProcedure(source, def, error) || def.params.empty()) return;
  ResultSet rs;
  rs.Column("Parameter_name", "varchar(255)", false)
      .Column("Type", "varchar(255)", false)
      .Column("Length", "int", false)
      .Column("Prec", "int")
      .Column("Scale", "int")
      .Column("Param_order", "int", false)
      .Column("Mode", "varchar(20)", false);
  int order = 0;
  for (const ProcParam& p : def.params) {
    ColumnType t = ColumnTypeOf(p.type, false);
    rs.Row({p.name, t.name, t.length, t.prec, t.scale, ++order, p.output ? "out" : "in"});
  }
  rs.Send(call);
}

int32_t SpHelp(SystemProcCall& call) {
  const char* proc = "sp_help";
  std::vector<std::optional<std::string>> a;
  if (!BindArguments(call, proc, {"objname"}, a)) return 1;
  std::string error;
  sqlite3* db = call.engine.Connection(call.st, error);
  if (db == nullptr) {
    Message(call, proc, 7200, 16, error);
    return 1;
  }
  SqlEngine::InternalScope internal(call.engine);
  std::string crdate;
  {
    // The objects' creation time, as sysobjects gives it.
    std::set<std::string> t{"sysobjects"};
    if (RefreshCatalog(db, t, call.engine.Catalog(call.st), error)) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "select max(crdate) from temp.sysobjects", -1, &s, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
        crdate = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
    }
  }
  Cell created = crdate.empty() ? Cell() : Cell(crdate);
  if (!a[0]) {
    ResultSet rs = ObjectHeader();
    std::vector<CatalogObject> objects = ListObjects(db, "main");
    std::stable_sort(objects.begin(), objects.end(), [](const auto& x, const auto& y) {
      return ObjectTypeName(x.type) < ObjectTypeName(y.type);
    });
    for (const CatalogObject& o : objects)
      rs.Row({o.name, "dbo", ObjectTypeName(o.type), "-- none --", created});
    rs.Send(call);
    return 0;
  }
  std::optional<Found> f = FindObject(call, *a[0]);
  if (!f) {
    Message(call, proc, 17460, 16, "Object does not exist in this database.");
    return 1;
  }
  const CatalogObject& o = f->object;
  if (f->where.schema == "temp") created = Cell();
  ResultSet head = ObjectHeader();
  head.Row({o.name, "dbo", ObjectTypeName(o.type), "-- none --", created});
  head.Send(call);
  if (o.type == "P") {
    SendParameters(call, f->db, o.name);
    return 0;
  }
  if (o.type != "U" && o.type != "V" && o.type != "S") return 0;
  ResultSet cols;
  cols.Column("Column_name", "varchar(255)", false)
      .Column("Type", "varchar(255)", false)
      .Column("Length", "int", false)
      .Column("Prec", "int")
      .Column("Scale", "int")
      .Column("Nulls", "int", false)
      .Column("Default_name", "varchar(255)")
      .Column("Rule_name", "varchar(255)")
      .Column("Access_Rule_name", "varchar(255)")
      .Column("Computed_Column_object", "varchar(255)")
      .Column("Identity", "int");
  for (const CatalogColumn& c : TableColumnsOf(f->db, f->where.schema, o.name)) {
    ColumnType t = ColumnTypeOf(c.decl, c.nullable);
    cols.Row({c.name, t.name, t.length, t.prec, t.scale, c.nullable ? 1 : 0, Cell(), Cell(), Cell(),
              Cell(), c.identity ? 1 : 0});
  }
  cols.Send(call);
  if (o.type != "U") return 0;
  std::vector<CatalogIndex> indexes = IndexesOf(f->db, f->where.schema, o.name);
  if (indexes.empty())
    Message(call, proc, 0, 10, "Object does not have any indexes.");
  else
    IndexResult(indexes).Send(call);
  Message(call, proc, 0, 10, "No defined keys for this object.");
  Message(call, proc, 0, 10, "Object is not partitioned.");
  Message(call, proc, 0, 10, "Lock scheme is Allpages.");
  return 0;
}

int32_t SpHelpIndex(SystemProcCall& call) {
  const char* proc = "sp_helpindex";
  std::vector<std::optional<std::string>> a;
  if (!BindArguments(call, proc, {"objname"}, a)) return 1;
  if (!a[0]) {
    Message(call, proc, 201, 16,
            "Procedure sp_helpindex expects parameter @objname, which was not supplied.");
    return 1;
  }
  SqlEngine::InternalScope internal(call.engine);
  std::optional<Found> f = FindObject(call, *a[0]);
  if (!f || (f->object.type != "U" && f->object.type != "S")) {
    Message(call, proc, 17460, 16, "Object does not exist in this database.");
    return 1;
  }
  std::vector<CatalogIndex> indexes = IndexesOf(f->db, f->where.schema, f->object.name);
  if (indexes.empty()) {
    Message(call, proc, 0, 10, "Object does not have any indexes.");
    return 0;
  }
  IndexResult(indexes).Send(call);
  return 0;
}

int32_t SpWho(SystemProcCall& call) {
  const char* proc = "sp_who";
  std::vector<std::optional<std::string>> a;
  if (!BindArguments(call, proc, {"loginame"}, a)) return 1;
  std::vector<SessionEntry> all = sessions::All();
  // The asking session is listed even when it is no entry of the directory (a session
  // run outside a server).
  if (std::none_of(all.begin(), all.end(), [&](const auto& e) { return e.spid == call.st.spid; })) {
    all.push_back({call.st.spid, call.st.userName, "", call.st.appName, call.st.database});
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.spid < y.spid; });
  }
  for (SessionEntry& e : all)
    if (e.spid == call.st.spid) e.database = call.st.database;
  std::optional<long> spid;
  if (a[0] && !a[0]->empty() &&
      std::all_of(a[0]->begin(), a[0]->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      a[0]->size() < 10)
    spid = std::stol(*a[0]);
  if (a[0] && !spid &&
      std::none_of(all.begin(), all.end(), [&](const auto& e) { return e.login == *a[0]; })) {
    Message(call, proc, 17231, 16, "No login with the specified name exists.");
    return 1;
  }
  ResultSet rs;
  rs.Column("fid", "smallint", false)
      .Column("spid", "smallint", false)
      .Column("status", "char(12)", false)
      .Column("loginame", "varchar(30)")
      .Column("origname", "varchar(30)")
      .Column("hostname", "varchar(30)")
      .Column("blk_spid", "smallint", false)
      .Column("dbname", "varchar(30)")
      .Column("tempdbname", "varchar(30)")
      .Column("cmd", "varchar(30)", false)
      .Column("block_xloid", "int", false)
      .Column("threadpool", "varchar(30)");
  for (const SessionEntry& e : all) {
    if (spid && e.spid != *spid) continue;
    if (a[0] && !spid && e.login != *a[0]) continue;
    bool self = e.spid == call.st.spid;
    rs.Row({0, e.spid, self ? "running" : "recv sleep", e.login, e.login, e.host, 0, e.database,
            "tempdb", self ? "SELECT" : "AWAITING COMMAND", 0, "syb_default_pool"});
  }
  rs.Send(call);
  return 0;
}

constexpr SystemProc kProcs[] = {
    {"sp_help", SpHelp}, {"sp_helpindex", SpHelpIndex}, {"sp_who", SpWho}};

std::string Unquote(std::string_view t) {
  if (t.size() < 2) return std::string(t);
  char q = t.front();
  std::string out;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    out += t[i];
    if (t[i] == q && i + 2 < t.size() && t[i + 1] == q) ++i;
  }
  return out;
}

bool IsName(const SqlToken& t) {
  return t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName;
}

}  // namespace

const SystemProc* FindSystemProc(std::string_view name) {
  std::string n = Lower(name);
  size_t dot = n.rfind('.');
  if (dot != std::string::npos) n = n.substr(dot + 1);
  for (const SystemProc& p : kProcs)
    if (n == p.name) return &p;
  return nullptr;
}

void RunSystemProc(const SystemProc& proc, SystemProcCall& call) {
  int32_t status = proc.run(call);
  Bytes b;
  WriteReturnStatus(b, status);
  call.reply.Token(b);
  call.reply.Done(status == 0 ? kDoneFinal : kDoneError, 0, kTokenDoneProc);
}

namespace {

// The tokens of an exec statement and the place read so far.
struct CallTokens {
  std::string_view text;
  std::vector<SqlToken> toks;
  size_t k = 0;

  std::string_view Str(size_t at) const {
    return text.substr(toks[at].begin, toks[at].end - toks[at].begin);
  }
  bool AtEnd() const { return k >= toks.size(); }
  bool IsPunct(size_t at, std::string_view p) const {
    return at < toks.size() && toks[at].kind == SqlToken::kPunct && Str(at) == p;
  }
  bool IsWord(size_t at) const { return at < toks.size() && toks[at].kind == SqlToken::kWord; }
  void SkipBlanks() {
    while (k < toks.size() &&
           (toks[k].kind == SqlToken::kSpace || toks[k].kind == SqlToken::kComment))
      ++k;
  }
};

// Names and dots with nothing between them, quoted names unquoted ("" when there is none).
std::string ReadDottedName(CallTokens& c) {
  std::string name;
  while (c.k < c.toks.size() && (IsName(c.toks[c.k]) || c.IsPunct(c.k, "."))) {
    name += c.toks[c.k].kind == SqlToken::kQuotedName ? Unquote(c.Str(c.k)) : std::string(c.Str(c.k));
    ++c.k;
  }
  return name;
}

// A word that begins the next statement, so that a call with no arguments ends before it.
bool IsStatementWord(const CallTokens& c) {
  static const char* const kStatementWords[] = {
      "select", "insert", "update", "delete", "exec",  "execute", "if",    "while",  "begin",
      "declare", "create", "drop",   "print",  "set",  "use",     "commit", "rollback", "return",
      "raiserror", "truncate", "alter", "waitfor", "save", "grant", "revoke", "end", "else"};
  if (!c.IsWord(c.k)) return false;
  std::string w = Lower(c.Str(c.k));
  for (const char* s : kStatementWords)
    if (w == s) return true;
  return false;
}

enum class ArgumentRead { kRead, kEnd, kError };

// One argument at the cursor: "@name = value" or a value (a string, a number, null, a
// name). A token that is no value ends the call when it is the first argument (kEnd, with
// out.end there); otherwise it is an error (kError, out.error set).
ArgumentRead ReadArgument(CallTokens& c, ProcArgument& arg, SystemProcStatement& out) {
  const std::vector<SqlToken>& toks = c.toks;
  size_t& k = c.k;
  std::string_view t = c.Str(k);
  if (toks[k].kind == SqlToken::kWord && t[0] == '@') {
    size_t at = k + 1;
    while (at < toks.size() && toks[at].kind == SqlToken::kSpace) ++at;
    if (!c.IsPunct(at, "=")) {
      out.error = "Must declare variable '" + std::string(t) + "'.";
      return ArgumentRead::kError;
    }
    arg.name = Lower(t.substr(1));
    k = at + 1;
    c.SkipBlanks();
    if (c.AtEnd()) {
      out.error = "Incorrect syntax near '='.";
      return ArgumentRead::kError;
    }
    t = c.Str(k);
  }
  if (toks[k].kind == SqlToken::kString || toks[k].kind == SqlToken::kDoubleQuoted) {
    arg.value = Unquote(t);
    ++k;
  } else if (toks[k].kind == SqlToken::kNumber) {
    arg.value = std::string(t);
    ++k;
  } else if (toks[k].kind == SqlToken::kPunct && t == "-" && k + 1 < toks.size() &&
             toks[k + 1].kind == SqlToken::kNumber) {
    arg.value = "-" + std::string(c.Str(k + 1));
    k += 2;
  } else if (toks[k].kind == SqlToken::kWord && t[0] == '@') {
    out.error = "Must declare variable '" + std::string(t) + "'.";
    return ArgumentRead::kError;
  } else if (toks[k].kind == SqlToken::kWord && Lower(t) == "null") {
    arg.value = std::nullopt;
    ++k;
  } else if (IsName(toks[k])) {
    arg.value = ReadDottedName(c);
  } else {
    if (out.args.empty() && arg.name.empty()) {
      out.end = toks[k].begin;
      return ArgumentRead::kEnd;
    }
    out.error = "Incorrect syntax near '" + std::string(t) + "'.";
    return ArgumentRead::kError;
  }
  return ArgumentRead::kRead;
}

}  // namespace

std::optional<SystemProcStatement> ParseSystemProcCall(std::string_view text) {
  CallTokens c{text, LexSql(text)};
  c.SkipBlanks();
  if (c.IsWord(c.k) && (Lower(c.Str(c.k)) == "exec" || Lower(c.Str(c.k)) == "execute")) {
    ++c.k;
    c.SkipBlanks();
  }
  // The procedure's name: names and dots with nothing between them.
  size_t first = c.k;
  std::string name = ReadDottedName(c);
  if (c.k == first) return std::nullopt;
  SystemProcStatement out;
  out.proc = FindSystemProc(name);
  if (out.proc == nullptr) return std::nullopt;
  out.end = text.size();
  bool expectValue = true;
  while (true) {
    c.SkipBlanks();
    if (c.AtEnd()) break;
    if (!expectValue) {
      if (c.IsPunct(c.k, ",")) {
        ++c.k;
        expectValue = true;
        continue;
      }
      if (c.IsWord(c.k) && (Lower(c.Str(c.k)) == "output" || Lower(c.Str(c.k)) == "out")) {
        ++c.k;
        continue;
      }
      out.end = c.toks[c.k].begin;
      break;
    }
    if (out.args.empty() && IsStatementWord(c)) {
      out.end = c.toks[c.k].begin;
      break;
    }
    ProcArgument arg;
    ArgumentRead read = ReadArgument(c, arg, out);
    if (read == ArgumentRead::kError) return out;
    if (read == ArgumentRead::kEnd) break;
    out.args.push_back(std::move(arg));
    expectValue = false;
  }
  return out;
}

namespace sessions {
namespace {
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::map<int, SessionEntry>& Entries() {
  static std::map<int, SessionEntry> e;
  return e;
}
}  // namespace

void Enter(const SessionState& st) {
  std::lock_guard<std::mutex> g(Lock());
  Entries()[st.spid] = {st.spid, st.userName, st.hostName, st.appName, st.database};
}

void Update(const SessionState& st) {
  std::lock_guard<std::mutex> g(Lock());
  auto it = Entries().find(st.spid);
  if (it != Entries().end()) it->second.database = st.database;
}

void Leave(int spid) {
  std::lock_guard<std::mutex> g(Lock());
  Entries().erase(spid);
}

std::vector<SessionEntry> All() {
  std::lock_guard<std::mutex> g(Lock());
  std::vector<SessionEntry> out;
  for (const auto& [spid, e] : Entries()) out.push_back(e);
  return out;
}
}  // namespace sessions

}  // namespace ostrel::server
