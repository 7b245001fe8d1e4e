// The catalog over SQLite's schema; see Catalog.h.
#include "Catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include "Identity.h"
#include "SqlEngine.h"
#include "SqlText.h"
#include "Tokens.h"

namespace ostrel::server {
namespace {

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Stmt(raw);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

void BindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The system tables with ASE's ids, as sysobjects lists them.
struct SystemTable {
  const char* name;
  int32_t id;
};
constexpr SystemTable kSystemTables[] = {
    {"sysobjects", 1}, {"sysindexes", 2}, {"syscolumns", 3}, {"systypes", 4}, {"sysusers", 10}};
constexpr SystemTable kMasterTables[] = {{"sysobjects", 1},    {"sysindexes", 2},
                                         {"syscolumns", 3},    {"systypes", 4},
                                         {"sysusers", 10},     {"sysdatabases", 30},
                                         {"syslogins", 33}};

bool IsOwnObject(const std::string& lower) {
  return lower.rfind("sqlite_", 0) == 0 || lower.rfind("ostrel_", 0) == 0;
}

// Date-time text of a time_t in local time, as the server stores date-times.
std::string StoredTime(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S.000", &tmv);
  return buf;
}

// When the objects of a schema were made, as far as the file tells: its last change.
std::string CreationTime(sqlite3* db, const std::string& schema) {
  const char* file = sqlite3_db_filename(db, schema.c_str());
  struct stat sb {};
  if (file && *file && ::stat(file, &sb) == 0) return StoredTime(sb.st_mtime);
  return StoredTime(std::time(nullptr));
}

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

// One table of the catalog: its columns (declared as ASE declares them) and how its rows
// are made.
const char* const kSysObjectsColumns =
    "(name varchar(255) not null, id int not null, uid int not null, type char(2) collate rtrim "
    "not null, userstat smallint not null, sysstat smallint not null, indexdel smallint not null, "
    "schemacnt smallint not null, sysstat2 int not null, crdate datetime not null, expdate "
    "datetime not null, deltrig int not null, instrig int not null, updtrig int not null, "
    "seltrig int not null, ckfirst int not null, cache smallint not null, audflags int null, "
    "objspare int not null, loginame varchar(30) null)";
const char* const kSysColumnsColumns =
    "(id int not null, number smallint not null, colid smallint not null, status tinyint not "
    "null, type tinyint not null, length int not null, offset smallint not null, usertype "
    "smallint not null, cdefault int not null, domain int not null, name varchar(255) not null, "
    "printfmt varchar(255) null, prec tinyint null, scale tinyint null)";
const char* const kSysTypesColumns =
    "(uid int not null, usertype smallint not null, variable bit not null, allownulls bit not "
    "null, type tinyint not null, length int not null, tdefault int not null, domain int not "
    "null, name varchar(255) not null, printfmt varchar(255) null, prec tinyint null, scale "
    "tinyint null, ident tinyint null, hierarchy tinyint null, xtypeid int null, xdbid int null, "
    "accessrule int null)";
const char* const kSysUsersColumns =
    "(suid int not null, uid int not null, gid int not null, name varchar(255) not null, environ "
    "varchar(255) null)";
const char* const kSysIndexesColumns =
    "(name varchar(255) null, id int not null, indid smallint not null, doampg int not null, "
    "ioampg int not null, oampgtrips int not null, status3 int not null, status2 smallint not "
    "null, ipgtrips int not null, first int not null, root int not null, distribution int not "
    "null, usagecnt smallint not null, segment smallint not null, status smallint not null, "
    "maxrowsperpage smallint not null, minlen smallint not null, maxlen smallint not null, "
    "maxirow smallint not null, keycnt smallint not null, keys1 varbinary(255) null, keys2 "
    "varbinary(255) null, soid tinyint not null, csid tinyint not null, base_partition int not "
    "null, fill_factor smallint not null, res_page_gap smallint not null, exp_rowsize smallint "
    "not null, keys3 varbinary(255) null, identitygap int not null, crdate datetime null, "
    "partitiontype smallint null, conditionid int null)";
// The password column is there for the clients that name it; it is always NULL.
const char* const kSysLoginsColumns =
    "(suid int not null, status smallint not null, accdate datetime not null, totcpu int not "
    "null, totio int not null, spacelimit int not null, timelimit int not null, resultlimit int "
    "not null, dbname varchar(30) null, name varchar(30) not null, password varbinary(128) null, "
    "language varchar(30) null, pwdate datetime null, audflags int null, fullname varchar(30) "
    "null, srvname varchar(30) null, logincount smallint null, procid int null, lastlogindate "
    "datetime null, crdate datetime null, locksuid int null, lockreason int null, lockdate "
    "datetime null)";
const char* const kSysDatabasesColumns =
    "(name varchar(30) not null, dbid smallint not null, suid int not null, status smallint not "
    "null, version smallint null, logptr int not null, crdate datetime not null, dumptrdate "
    "datetime not null, status2 smallint null, audflags int null, deftabaud int null, defvwaud "
    "int null, defpraud int null, def_remote_type smallint null, def_remote_loc varchar(255) "
    "null, status3 int null, status4 int null)";

int SysStat(const std::string& type) {
  if (type == "S") return 1;
  if (type == "V") return 2;
  if (type == "U") return 3;
  if (type == "P") return 4;
  if (type == "TR") return 8;
  return 0;
}

struct TypeRow {
  const char* name;
  int type, usertype, length, variable, prec, scale;  // prec/scale -1: NULL
};
// systypes as ASE ships it, for the types the server knows.
constexpr TypeRow kTypes[] = {
    {"char", 47, 1, 255, 0, -1, -1},        {"varchar", 39, 2, 255, 1, -1, -1},
    {"binary", 45, 3, 255, 0, -1, -1},      {"varbinary", 37, 4, 255, 1, -1, -1},
    {"tinyint", 48, 5, 1, 0, -1, -1},       {"smallint", 52, 6, 2, 0, -1, -1},
    {"int", 56, 7, 4, 0, -1, -1},           {"float", 62, 8, 8, 0, -1, -1},
    {"numeric", 63, 10, 35, 0, 38, 0},      {"money", 60, 11, 8, 0, -1, -1},
    {"datetime", 61, 12, 8, 0, -1, -1},     {"intn", 38, 13, 4, 0, -1, -1},
    {"floatn", 109, 14, 8, 0, -1, -1},      {"datetimn", 111, 15, 8, 0, -1, -1},
    {"bit", 50, 16, 1, 0, -1, -1},          {"moneyn", 110, 17, 8, 0, -1, -1},
    {"sysname", 39, 18, 30, 1, -1, -1},     {"text", 35, 19, 16, 0, -1, -1},
    {"image", 34, 20, 16, 0, -1, -1},       {"smallmoney", 122, 21, 4, 0, -1, -1},
    {"smalldatetime", 58, 22, 4, 0, -1, -1}, {"real", 59, 23, 4, 0, -1, -1},
    {"nchar", 47, 24, 255, 0, -1, -1},      {"nvarchar", 39, 25, 255, 1, -1, -1},
    {"decimal", 55, 26, 35, 0, 38, 0},      {"decimaln", 106, 27, 35, 0, 38, 0},
    {"numericn", 108, 28, 35, 0, 38, 0},    {"unichar", 135, 34, 255, 0, -1, -1},
    {"univarchar", 155, 35, 255, 1, -1, -1}, {"unitext", 174, 36, 16, 0, -1, -1},
    {"date", 49, 37, 4, 0, -1, -1},         {"time", 51, 38, 4, 0, -1, -1},
    {"bigint", 191, 43, 8, 0, -1, -1},      {"longsysname", 39, 42, 255, 1, -1, -1},
    {"timestamp", 37, 80, 8, 1, -1, -1},
};

const TypeRow* TypeByName(std::string_view name) {
  for (const TypeRow& t : kTypes)
    if (name == t.name) return &t;
  return nullptr;
}

// The type name of a declaration, as written ("numeric text(10,2)" -> "numeric").
std::string DeclaredTypeName(std::string_view decl) {
  std::string d = Lower(decl.substr(0, decl.find('(')));
  std::string name;
  size_t i = 0;
  while (i < d.size()) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) ++i;
    size_t j = i;
    while (j < d.size() && !std::isspace(static_cast<unsigned char>(d[j]))) ++j;
    if (j > i) {
      std::string w = d.substr(i, j - i);
      if (w == "identity") {  // an identity column's word (see Identity.h)
        i = j;
        continue;
      }
      if (!name.empty() && w == "text" &&
          (name == "numeric" || name == "decimal" || name == "money" || name == "smallmoney"))
        break;  // the storage word the server adds to exact numbers
      name += (name.empty() ? "" : " ") + w;
    }
    i = j;
  }
  if (name == "integer") return "int";
  if (name == "dec") return "decimal";
  if (name == "double precision" || name == "double") return "float";
  if (name == "character") return "char";
  if (name == "character varying") return "varchar";
  return name;
}

}  // namespace

std::string QuoteIdent(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

int32_t DatabaseId(const CatalogSession& s, std::string_view name) {
  if (name == "master") return 1;
  if (name == "tempdb") return 2;
  int32_t id = 4;
  for (const std::string& d : s.databases) {
    if (d == "master" || d == "tempdb") continue;
    if (d == name) return id;
    ++id;
  }
  return 0;
}

int32_t ObjectIdOf(std::string_view name) {
  std::string lower = Lower(name);
  for (const SystemTable& t : kMasterTables)
    if (lower == t.name) return t.id;
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : lower) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<int32_t>(1000 + h % (0x7FFFFFFFu - 1000));
}

bool IsCatalogTable(std::string_view n) {
  for (const SystemTable& t : kSystemTables)
    if (n == t.name) return true;
  return n == "master..sysdatabases" || n == "master..sysobjects" || n == "master..syslogins" ||
         n == "tempdb..sysobjects" || n == "tempdb..syscolumns";
}

std::vector<CatalogObject> ListObjects(sqlite3* db, const std::string& schema) {
  std::vector<CatalogObject> out;
  bool temp = schema == "temp";
  Stmt s = Prepare(db, "select type, name, tbl_name from " + QuoteIdent(schema) +
                           ".sqlite_schema where type in ('table', 'view', 'trigger')");
  bool procedures = false;
  while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
    std::string kind = ColumnText(s.get(), 0);
    CatalogObject o;
    o.name = ColumnText(s.get(), 1);
    std::string lower = Lower(o.name);
    if (!temp && lower == kProcedureTable) procedures = true;
    if (IsOwnObject(lower)) continue;
    // The session's own copies of the system tables are no objects of its.
    if (temp && (IsCatalogTable(lower) || lower.find("..") != std::string::npos)) continue;
    o.type = kind == "table" ? "U" : kind == "view" ? "V" : "TR";
    o.table = ColumnText(s.get(), 2);
    o.id = ObjectIdOf(o.name);
    out.push_back(std::move(o));
  }
  if (procedures) {
    Stmt p = Prepare(db, "select name from " + QuoteIdent(schema) + "." + kProcedureTable);
    while (p && sqlite3_step(p.get()) == SQLITE_ROW) {
      CatalogObject o;
      o.name = ColumnText(p.get(), 0);
      o.type = "P";
      o.id = ObjectIdOf(o.name);
      out.push_back(std::move(o));
    }
  }
  if (!temp)
    for (const SystemTable& t : kSystemTables) out.push_back({t.name, "S", t.id, ""});
  std::sort(out.begin(), out.end(),
            [](const CatalogObject& a, const CatalogObject& b) { return a.name < b.name; });
  return out;
}

ColumnType ColumnTypeOf(std::string_view decl, bool nullable) {
  ColumnType c;
  std::string name = DeclaredTypeName(decl);
  std::optional<ColumnFormat> f = FormatFromDeclaredType(decl, 32768);
  if (!f) {  // no type SQLite keeps: shown as text of any length
    c.name = "varchar";
    c.type = 39;
    c.usertype = 2;
    c.length = 255;
    return c;
  }
  auto fixed = [&](const char* n, int type, int ntype, int usertype) {
    c.name = n;
    c.type = nullable ? ntype : type;
    c.usertype = usertype;
    c.length = static_cast<int32_t>(f->maxLength);
  };
  switch (f->type) {
    case kTypeIntN:
      if (f->maxLength == 1) fixed("tinyint", 48, 38, 5);
      else if (f->maxLength == 2) fixed("smallint", 52, 38, 6);
      else if (f->maxLength == 8) fixed("bigint", 191, 38, 43);
      else fixed("int", 56, 38, 7);
      break;
    case kTypeFltN:
      if (f->maxLength == 4) fixed("real", 59, 109, 23);
      else fixed("float", 62, 109, 8);
      break;
    case kTypeMoneyN:
      if (f->maxLength == 4) fixed("smallmoney", 122, 110, 21);
      else fixed("money", 60, 110, 11);
      break;
    case kTypeDateTimeN:
      if (f->maxLength == 4) fixed("smalldatetime", 58, 111, 22);
      else fixed("datetime", 61, 111, 12);
      break;
    case kTypeBit:
    case kTypeBitN:
      fixed("bit", 50, 50, 16);
      break;
    case kTypeNumN:
    case kTypeDecN: {
      bool dec = f->type == kTypeDecN;
      fixed(dec ? "decimal" : "numeric", dec ? 55 : 63, dec ? 106 : 108, dec ? 26 : 10);
      c.prec = f->precision;
      c.scale = f->scale;
      break;
    }
    case kTypeText:
      c.name = name == "unitext" ? "unitext" : "text";
      c.type = name == "unitext" ? 174 : 35;
      c.usertype = name == "unitext" ? 36 : 19;
      c.length = 16;
      break;
    case kTypeImage:
      c.name = "image";
      c.type = 34;
      c.usertype = 20;
      c.length = 16;
      break;
    default: {  // character and binary types keep the name they were declared with
      const TypeRow* t = TypeByName(name);
      bool binary = f->type == kTypeBinary || f->type == kTypeVarBinary || f->type == kTypeLongBinary;
      if (t == nullptr) t = TypeByName(binary ? (f->type == kTypeBinary ? "binary" : "varbinary")
                                              : (f->type == kTypeChar ? "char" : "varchar"));
      if (f->type == kTypeLongChar && name == "char") t = TypeByName("char");
      c.name = t->name;
      c.type = t->type;
      c.usertype = t->usertype;
      c.length = static_cast<int32_t>(f->maxLength);
      break;
    }
  }
  return c;
}

std::vector<CatalogColumn> TableColumnsOf(sqlite3* db, const std::string& schema,
                                          const std::string& table) {
  std::vector<CatalogColumn> out;
  Stmt s = Prepare(db, "select name, type, \"notnull\" from pragma_table_info(?1, ?2)");
  if (!s) return out;
  BindText(s.get(), 1, table);
  BindText(s.get(), 2, schema);
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    CatalogColumn c;
    c.name = ColumnText(s.get(), 0);
    c.decl = ColumnText(s.get(), 1);
    c.identity = DeclaresIdentity(c.decl);
    c.nullable = sqlite3_column_int(s.get(), 2) == 0 && !c.identity;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<CatalogIndex> IndexesOf(sqlite3* db, const std::string& schema,
                                    const std::string& table) {
  std::vector<CatalogIndex> out;
  Stmt s = Prepare(db, "select name, \"unique\", origin from pragma_index_list(?1, ?2)");
  if (!s) return out;
  BindText(s.get(), 1, table);
  BindText(s.get(), 2, schema);
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    CatalogIndex ix;
    ix.name = ColumnText(s.get(), 0);
    if (IsOwnObject(Lower(ix.name))) continue;  // an identity column's index
    ix.unique = sqlite3_column_int(s.get(), 1) != 0;
    ix.primary = ColumnText(s.get(), 2) == "pk";
    out.push_back(std::move(ix));
  }
  s.reset();
  for (CatalogIndex& ix : out) {
    Stmt k = Prepare(db, "select name from pragma_index_info(?1, ?2) order by seqno");
    if (!k) continue;
    BindText(k.get(), 1, ix.name);
    BindText(k.get(), 2, schema);
    while (sqlite3_step(k.get()) == SQLITE_ROW) ix.keys.push_back(ColumnText(k.get(), 0));
    // SQLite names the indexes behind unique and primary key constraints itself.
    if (Lower(ix.name).rfind("sqlite_autoindex_", 0) == 0)
      ix.name = table + "_" + ix.name.substr(ix.name.rfind('_') + 1);
  }
  std::sort(out.begin(), out.end(),
            [](const CatalogIndex& a, const CatalogIndex& b) { return a.name < b.name; });
  return out;
}

// ---- names ---------------------------------------------------------------------------

namespace {

bool IsNameToken(const SqlToken& t) {
  return t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName ||
         t.kind == SqlToken::kDoubleQuoted;
}

// A name token's name: quotes and brackets taken off.
std::string NameValue(std::string_view text, SqlToken::Kind kind) {
  if (kind == SqlToken::kWord || text.size() < 2) return std::string(text);
  char close = text.back();
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == close && close != ']' && i + 2 < text.size() && text[i + 1] == close) ++i;
  }
  return out;
}

// An object name split as ASE reads it: database, owner, object.
struct Parts {
  std::string db, owner, object;
  bool ok = false;
};

Parts SplitWritten(std::string_view written) {
  Parts p;
  std::vector<SqlToken> toks = LexSql(written);
  std::vector<std::string> elems;
  bool expectName = true;
  for (const SqlToken& t : toks) {
    std::string_view text = written.substr(t.begin, t.end - t.begin);
    if (t.kind == SqlToken::kSpace) continue;
    if (t.kind == SqlToken::kPunct && text == ".") {
      if (expectName) elems.emplace_back();
      expectName = true;
      continue;
    }
    if (!IsNameToken(t) || !expectName) return p;
    elems.push_back(NameValue(text, t.kind));
    expectName = false;
  }
  if (expectName || elems.empty() || elems.size() > 3) return p;
  p.object = elems.back();
  if (elems.size() >= 2) p.owner = elems[elems.size() - 2];
  if (elems.size() == 3) p.db = elems[0];
  p.ok = !p.object.empty();
  return p;
}

bool IsOwner(const std::string& lower, const CatalogSession& s) {
  return lower == "dbo" || (!s.login.empty() && lower == Lower(s.login));
}

bool Configured(const CatalogSession& s, const std::string& db) {
  return std::find(s.databases.begin(), s.databases.end(), db) != s.databases.end();
}

}  // namespace

std::optional<ObjectName> ResolveObjectName(std::string_view written, const CatalogSession& s) {
  Parts p = SplitWritten(written);
  if (!p.ok) return std::nullopt;
  if (!p.owner.empty() && !IsOwner(Lower(p.owner), s)) return std::nullopt;
  if (p.object[0] == '#') return ObjectName{"temp", p.object};
  std::string ldb = Lower(p.db);
  if (p.db.empty() || p.db == s.database) return ObjectName{"main", p.object};
  if (ldb == "master" && !Configured(s, p.db)) return ObjectName{"master", p.object};
  if (ldb == "tempdb" && !Configured(s, p.db)) return ObjectName{"temp", p.object};
  // Another configured database: the schema it is attached as for reading.
  if (Configured(s, p.db)) return ObjectName{AttachedSchema(p.db), p.object};
  return std::nullopt;
}

namespace {

// One part of a dotted name as written: its value and its token (an empty value and no
// token for the missing owner of db..t).
struct NamePart {
  std::string value;
  size_t token = SIZE_MAX;
};

// The part of a dotted name that names the object, and the database written before it.
struct NameTarget {
  size_t object = 0;  // index into the parts
  std::string db;
  bool hasDb = false;
};

std::string_view TokenText(std::string_view sql, const SqlToken& t) {
  return sql.substr(t.begin, t.end - t.begin);
}

bool IsDot(std::string_view sql, const std::vector<SqlToken>& toks, size_t k) {
  return k < toks.size() && toks[k].kind == SqlToken::kPunct && TokenText(sql, toks[k]) == ".";
}

bool IsTemporaryName(const std::string& v) { return !v.empty() && v[0] == '#'; }

// Whether the statement creates a table ("create table", "create <word> table").
bool CreatesTable(std::string_view sql, const std::vector<SqlToken>& toks) {
  std::vector<std::string> lead;
  for (size_t k = 0; k < toks.size() && lead.size() < 3; ++k)
    if (toks[k].kind != SqlToken::kSpace && toks[k].kind != SqlToken::kComment)
      lead.push_back(Lower(TokenText(sql, toks[k])));
  return lead.size() >= 2 && lead[0] == "create" &&
         (lead[1] == "table" || (lead.size() == 3 && lead[2] == "table"));
}

// The parts of the dotted name that starts at token i (names joined by dots; two dots in a
// row give an empty part).
std::vector<NamePart> DottedName(std::string_view sql, const std::vector<SqlToken>& toks,
                                 size_t i) {
  std::vector<NamePart> e{{NameValue(TokenText(sql, toks[i]), toks[i].kind), i}};
  size_t j = i + 1;
  while (IsDot(sql, toks, j)) {
    if (j + 1 < toks.size() && IsNameToken(toks[j + 1])) {
      e.push_back({NameValue(TokenText(sql, toks[j + 1]), toks[j + 1].kind), j + 1});
      j += 2;
    } else if (IsDot(sql, toks, j + 1)) {
      e.push_back({});
      j += 1;
    } else {
      break;
    }
  }
  return e;
}

// Which part of a dotted name is an object of this server (db..t, db.owner.t, owner.t, #t);
// nullopt for a name that is none (a column, a table named alone, an alias).
std::optional<NameTarget> LocateObject(const std::vector<NamePart>& e, const CatalogSession& s) {
  bool anyEmpty = false;
  for (const NamePart& p : e)
    if (p.token == SIZE_MAX) anyEmpty = true;
  if (e.size() >= 3 && e[1].token == SIZE_MAX && e[0].token != SIZE_MAX &&
      e[2].token != SIZE_MAX)
    return NameTarget{2, e[0].value, true};
  if (anyEmpty) return std::nullopt;
  if (e.size() >= 3 && IsOwner(Lower(e[1].value), s) && !IsTemporaryName(e[0].value))
    return NameTarget{2, e[0].value, true};
  if (e.size() >= 2 && IsOwner(Lower(e[0].value), s)) return NameTarget{1, {}, false};
  if (IsTemporaryName(e[0].value)) return NameTarget{0, {}, false};
  return std::nullopt;
}

// Keeps the first error of a rewrite.
void Fail(NamesResult& r, int32_t number, std::string msg) {
  if (r.errorNumber == 0) {
    r.errorNumber = number;
    r.errorText = std::move(msg);
  }
}

// What the name `object` (written as `written`) of database t.db becomes for SQLite; "" to
// leave the name as it stands. The catalog tables it reads go to r.catalog; a name no
// database here answers sets r's error.
std::string ObjectReplacement(std::string_view written, const std::string& object,
                              const NameTarget& t, bool createTable, const CatalogSession& s,
                              NamesResult& r) {
  const std::string& db = t.db;
  std::string lobject = Lower(object);
  std::string ldb = Lower(db);
  std::string replacement;
  // master without a file of its own (the session may be in it: `use master`).
  const bool virtualMaster =
      (t.hasDb ? ldb : Lower(s.database)) == "master" && !Configured(s, "master");
  if (IsTemporaryName(object)) {
    replacement = (createTable ? "temp." : "") + QuoteIdent(object);
  } else if (virtualMaster) {
    if (lobject == "sysdatabases" || lobject == "sysobjects" || lobject == "syslogins") {
      replacement = "temp." + QuoteIdent("master.." + lobject);
      r.catalog.insert("master.." + lobject);
    } else if (IsCatalogTable(lobject)) {
      replacement = lobject;
      r.catalog.insert(lobject);
    } else {
      Fail(r, 208,
           "master.." + object +
               " not found. Specify owner.objectname or use sp_help to check whether the "
               "object exists (sp_help may produce lots of output).");
    }
  } else if (!t.hasDb || db == s.database) {
    replacement = std::string(written);
    if (IsCatalogTable(lobject)) {
      if (ldb == "tempdb" && (lobject == "sysobjects" || lobject == "syscolumns")) {
        replacement = "temp." + QuoteIdent("tempdb.." + lobject);
        r.catalog.insert("tempdb.." + lobject);
      } else {
        r.catalog.insert(lobject);
      }
    }
  } else if (ldb == "tempdb" && !Configured(s, db)) {
    if (lobject == "sysobjects" || lobject == "syscolumns") {
      replacement = "temp." + QuoteIdent("tempdb.." + lobject);
      r.catalog.insert("tempdb.." + lobject);
    } else if (IsCatalogTable(lobject)) {
      replacement = lobject;
      r.catalog.insert(lobject);
    } else {
      replacement = "temp." + std::string(written);
    }
  } else if (Configured(s, db) && !IsCatalogTable(lobject) && !IsTemporaryName(object)) {
    replacement = QuoteIdent(AttachedSchema(db)) + "." + std::string(written);
    r.databases.insert(db);
  } else if (Configured(s, db)) {
    Fail(r, 208,
         db + ".." + object + " is a system table of database '" + db +
             "': this server shows the current database's catalog only (use " + db +
             " first).");
  } else {
    Fail(r, 911,
         "Attempt to locate entry in sysdatabases for database '" + db +
             "' by name failed - no entry found under that name. Make sure that name is "
             "entered properly.");
  }
  return replacement;
}

}  // namespace

std::string AttachedSchema(std::string_view database) { return "db." + std::string(database); }

NamesResult RewriteObjectNames(std::string_view sql, const CatalogSession& s) {
  NamesResult r;
  std::vector<SqlToken> toks = LexSql(sql);
  std::string out;
  size_t copied = 0;  // offset in sql copied to out so far
  bool changed = false;
  // A temporary table's name alone finds it (SQLite looks in temp first); only the table
  // being created needs the schema. (An index takes its table's schema by itself.)
  const bool createTable = CreatesTable(sql, toks);
  for (size_t i = 0; i < toks.size(); ++i) {
    if (!IsNameToken(toks[i]) || (i > 0 && IsDot(sql, toks, i - 1))) continue;
    std::vector<NamePart> e = DottedName(sql, toks, i);
    size_t last = e.back().token;
    if (last == SIZE_MAX) continue;  // ends in dots: not a name
    std::optional<NameTarget> target = LocateObject(e, s);
    if (!target && e.size() == 1 && toks[i].kind == SqlToken::kWord &&
        Lower(s.database) == "master" && !Configured(s, "master")) {
      // In master without a file of its own, its tables answer by their names alone.
      std::string lower = Lower(e[0].value);
      if (lower == "sysdatabases" || lower == "sysobjects" || lower == "syslogins") {
        out.append(sql.substr(copied, toks[i].begin - copied));
        out += "temp." + QuoteIdent("master.." + lower);
        copied = toks[i].end;
        changed = true;
        r.catalog.insert("master.." + lower);
        continue;
      }
    }
    if (!target) {
      if (e.size() == 1 && IsCatalogTable(Lower(e[0].value)) && toks[i].kind == SqlToken::kWord)
        r.catalog.insert(Lower(e[0].value));
      i = last;
      continue;
    }
    const NamePart& object = e[target->object];
    if (object.value.empty()) {
      i = last;
      continue;
    }
    std::string replacement = ObjectReplacement(TokenText(sql, toks[object.token]), object.value,
                                                 *target, createTable, s, r);
    if (!replacement.empty()) {
      out.append(sql.substr(copied, toks[i].begin - copied));
      out += replacement;
      copied = toks[object.token].end;
      changed = true;
    }
    i = last;
  }
  if (changed) {
    out.append(sql.substr(copied));
    r.sql = std::move(out);
  } else {
    r.sql = std::string(sql);
  }
  return r;
}

std::optional<SelectInto> SplitSelectInto(std::string_view sql) {
  std::vector<SqlToken> toks = LexSql(sql);
  auto text = [&](size_t k) { return sql.substr(toks[k].begin, toks[k].end - toks[k].begin); };
  size_t k = 0;
  while (k < toks.size() && (toks[k].kind == SqlToken::kSpace || toks[k].kind == SqlToken::kComment))
    ++k;
  if (k >= toks.size() || Lower(text(k)) != "select") return std::nullopt;
  for (++k; k < toks.size(); ++k) {
    if (toks[k].depth != 0 || toks[k].kind != SqlToken::kWord) continue;
    std::string w = Lower(text(k));
    if (w == "from" || w == "union" || w == "where" || w == "group" || w == "order") break;
    if (w != "into") continue;
    size_t t = k + 1;
    while (t < toks.size() && (toks[t].kind == SqlToken::kSpace || toks[t].kind == SqlToken::kComment))
      ++t;
    size_t first = t;
    while (t < toks.size() && (IsNameToken(toks[t]) || (toks[t].kind == SqlToken::kPunct &&
                                                       text(t) == ".")))
      ++t;
    if (t == first) return std::nullopt;
    // A keyword alone (all, from, ...) names no table: the statement is no select into.
    if (t == first + 1 && toks[first].kind == SqlToken::kWord &&
        sqlite3_keyword_check(sql.data() + toks[first].begin,
                              static_cast<int>(toks[first].end - toks[first].begin)))
      return std::nullopt;
    SelectInto r;
    r.target = std::string(sql.substr(toks[first].begin, toks[t - 1].end - toks[first].begin));
    // The text on either side of "into t" is joined with a blank unless one is there, so
    // that no two tokens fuse ("1 -into t- 2" must not become the comment "1 --2").
    std::string_view before = sql.substr(0, toks[k].begin), after = sql.substr(toks[t - 1].end);
    bool blank = before.empty() || after.empty() ||
                 std::isspace(static_cast<unsigned char>(before.back())) ||
                 std::isspace(static_cast<unsigned char>(after.front()));
    r.select = std::string(before) + (blank ? "" : " ") + std::string(after);
    return r;
  }
  return std::nullopt;
}

// ---- the system tables -----------------------------------------------------------------

namespace {

struct Filler {
  sqlite3* db;
  std::string& error;
  Stmt insert;
  bool Begin(const std::string& table, const char* columns, int count) {
    std::string q = "temp." + QuoteIdent(table);
    if (!Exec(db, "create temp table if not exists " + QuoteIdent(table) + " " + columns, error) ||
        !Exec(db, "delete from " + q, error))
      return false;
    std::string sql = "insert into " + q + " values (";
    for (int i = 1; i <= count; ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    insert = Prepare(db, sql + ")");
    if (!insert) error = sqlite3_errmsg(db);
    return insert != nullptr;
  }
  // Binds values in order: int64, text, or NULL (nullopt).
  struct V {
    enum { kNull, kInt, kText } kind;
    int64_t i = 0;
    std::string s;
    V() : kind(kNull) {}
    V(int64_t v) : kind(kInt), i(v) {}  // NOLINT
    V(int v) : kind(kInt), i(v) {}      // NOLINT
    V(std::string v) : kind(kText), s(std::move(v)) {}  // NOLINT
    V(const char* v) : kind(kText), s(v) {}             // NOLINT
  };
  bool Row(const std::vector<V>& values) {
    sqlite3_reset(insert.get());
    for (size_t k = 0; k < values.size(); ++k) {
      int at = static_cast<int>(k + 1);
      const V& v = values[k];
      if (v.kind == V::kInt) sqlite3_bind_int64(insert.get(), at, v.i);
      else if (v.kind == V::kText) BindText(insert.get(), at, v.s);
      else sqlite3_bind_null(insert.get(), at);
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
    return true;
  }
};

bool FillObjects(Filler& f, const std::string& table, const std::vector<CatalogObject>& objects,
                 const std::string& crdate) {
  if (!f.Begin(table, kSysObjectsColumns, 20)) return false;
  for (const CatalogObject& o : objects) {
    if (!f.Row({o.name, o.id, 1, o.type, 0, SysStat(o.type), 0, 0, 0, crdate, crdate, 0, 0, 0, 0,
                0, 0, Filler::V(), 0, Filler::V()}))
      return false;
  }
  return true;
}

bool FillColumns(Filler& f, sqlite3* db, const std::string& table, const std::string& schema,
                 const std::vector<CatalogObject>& objects) {
  if (!f.Begin(table, kSysColumnsColumns, 14)) return false;
  for (const CatalogObject& o : objects) {
    if (o.type != "U" && o.type != "V") continue;
    int colid = 0;
    int fixedOffset = 2, varOffset = 0;
    for (const CatalogColumn& c : TableColumnsOf(db, schema, o.name)) {
      ColumnType t = ColumnTypeOf(c.decl, c.nullable);
      ++colid;
      bool variable = c.nullable || t.type == 39 || t.type == 37 || t.type == 155;
      int offset = variable ? --varOffset : fixedOffset;
      if (!variable) fixedOffset += t.length;
      // status: 8 nulls allowed, 0x80 the identity column
      if (!f.Row({o.id, 0, colid, (c.nullable ? 8 : 0) | (c.identity ? 0x80 : 0), t.type, t.length, offset, t.usertype, 0, 0,
                  c.name, Filler::V(), t.prec ? Filler::V(*t.prec) : Filler::V(),
                  t.scale ? Filler::V(*t.scale) : Filler::V()}))
        return false;
    }
  }
  return true;
}

// One row per table (indid 0, the table itself: no clustered index) and one per index
// (indid 2 on, in IndexesOf's order; index_col() numbers them alike). status: 2 unique,
// 2048 the primary key's.
bool FillIndexes(Filler& f, sqlite3* db, const std::string& table,
                 const std::vector<CatalogObject>& objects, const std::string& crdate) {
  if (!f.Begin(table, kSysIndexesColumns, 33)) return false;
  for (const CatalogObject& o : objects) {
    if (o.type != "U") continue;
    auto row = [&](const std::string& name, int indid, int status, int keys) {
      return f.Row({name, o.id, indid, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, status, 0, 0, 0, 0, keys,
                    Filler::V(), Filler::V(), 0, 0, 0, 0, 0, 0, Filler::V(), 0, crdate, Filler::V(),
                    Filler::V()});
    };
    if (!row(o.name, 0, 0, 0)) return false;
    int indid = 2;
    for (const CatalogIndex& ix : IndexesOf(db, "main", o.name))
      if (!row(ix.name, indid++, (ix.unique ? 2 : 0) | (ix.primary ? 2048 : 0),
               static_cast<int>(ix.keys.size())))
        return false;
  }
  return true;
}

}  // namespace

bool RefreshCatalog(sqlite3* db, const std::set<std::string>& tables, const CatalogSession& s,
                    std::string& error) {
  Filler f{db, error, nullptr};
  for (const std::string& t : tables) {
    bool ok = true;
    if (t == "sysobjects") {
      ok = FillObjects(f, t, ListObjects(db, "main"), CreationTime(db, "main"));
    } else if (t == "tempdb..sysobjects") {
      std::vector<CatalogObject> objects = ListObjects(db, "temp");
      if (Lower(s.database) == "tempdb")
        for (CatalogObject& o : ListObjects(db, "main")) objects.push_back(std::move(o));
      ok = FillObjects(f, t, objects, StoredTime(std::time(nullptr)));
    } else if (t == "master..sysobjects") {
      std::vector<CatalogObject> objects;
      for (const SystemTable& m : kMasterTables) objects.push_back({m.name, "S", m.id, ""});
      ok = FillObjects(f, t, objects, CreationTime(db, "main"));
    } else if (t == "syscolumns") {
      ok = FillColumns(f, db, t, "main", ListObjects(db, "main"));
    } else if (t == "tempdb..syscolumns") {
      ok = FillColumns(f, db, t, "temp", ListObjects(db, "temp"));
    } else if (t == "systypes") {
      ok = f.Begin(t, kSysTypesColumns, 17);
      for (const TypeRow& r : kTypes) {
        if (!ok) break;
        ok = f.Row({1, r.usertype, r.variable, r.variable ? 1 : 0, r.type, r.length, 0, 0, r.name,
                    Filler::V(), r.prec < 0 ? Filler::V() : Filler::V(r.prec),
                    r.scale < 0 ? Filler::V() : Filler::V(r.scale), Filler::V(), Filler::V(),
                    Filler::V(), Filler::V(), Filler::V()});
      }
    } else if (t == "sysindexes") {
      ok = FillIndexes(f, db, t, ListObjects(db, "main"), CreationTime(db, "main"));
    } else if (t == "master..syslogins") {
      std::string now = StoredTime(std::time(nullptr));
      ok = f.Begin(t, kSysLoginsColumns, 23) &&
           f.Row({1, 0, now, 0, 0, 0, 0, 0,
                  s.databases.empty() ? Filler::V() : Filler::V(s.databases.front()), s.login,
                  Filler::V(), "us_english", Filler::V(), 0, Filler::V(), Filler::V(), 0,
                  Filler::V(), Filler::V(), Filler::V(), Filler::V(), Filler::V(), Filler::V()});
    } else if (t == "sysusers") {
      ok = f.Begin(t, kSysUsersColumns, 5) && f.Row({-2, 0, 0, "public", Filler::V()}) &&
           f.Row({1, 1, 0, "dbo", Filler::V()}) && f.Row({-1, 2, 0, "guest", Filler::V()});
    } else if (t == "master..sysdatabases") {
      ok = f.Begin(t, kSysDatabasesColumns, 17);
      std::string now = CreationTime(db, "main");
      std::vector<std::string> names{"master", "tempdb"};
      for (const std::string& d : s.databases)
        if (d != "master" && d != "tempdb") names.push_back(d);
      for (const std::string& d : names) {
        if (!ok) break;
        ok = f.Row({d, DatabaseId(s, d), 1, 0, 1, 0, now, now, 0, 0, 0, 0, 0, 0, Filler::V(), 0, 0});
      }
    }
    if (!ok) return false;
  }
  return true;
}

// ---- functions ---------------------------------------------------------------------------

namespace {

const CatalogSession& SessionOf(sqlite3_context* ctx) {
  return *static_cast<const CatalogSession*>(sqlite3_user_data(ctx));
}

// The objects of a schema, read by the server itself while a user's statement runs.
std::vector<CatalogObject> OwnListObjects(sqlite3_context* ctx, const std::string& schema) {
  bool* flag = SessionOf(ctx).internal;
  bool was = flag ? *flag : false;
  if (flag) *flag = true;
  std::vector<CatalogObject> out = ListObjects(sqlite3_context_db_handle(ctx), schema);
  if (flag) *flag = was;
  return out;
}

std::optional<std::string> TextArg(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  const unsigned char* p = sqlite3_value_text(v);
  return std::string(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
                     static_cast<size_t>(sqlite3_value_bytes(v)));
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void ObjectIdFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::optional<std::string> name = TextArg(argv[0]);
  if (!name) return sqlite3_result_null(ctx);
  std::string trimmed = *name;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  std::optional<ObjectName> where = ResolveObjectName(trimmed, SessionOf(ctx));
  if (!where) return sqlite3_result_null(ctx);
  std::string lname = Lower(where->name);
  if (where->schema == "master") {
    for (const SystemTable& t : kMasterTables)
      if (lname == t.name) return sqlite3_result_int(ctx, t.id);
    return sqlite3_result_null(ctx);
  }
  for (const CatalogObject& o : OwnListObjects(ctx, where->schema))
    if (Lower(o.name) == lname) return sqlite3_result_int(ctx, o.id);
  sqlite3_result_null(ctx);
}

void ObjectNameFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  int64_t id = sqlite3_value_int64(argv[0]);
  const CatalogSession& s = SessionOf(ctx);
  int64_t dbid = argc > 1 ? sqlite3_value_int64(argv[1]) : DatabaseId(s, s.database);
  std::vector<std::string> schemas;
  if (dbid == DatabaseId(s, s.database)) schemas.push_back("main");
  if (dbid == 2) schemas.push_back("temp");
  for (const std::string& d : s.databases)
    if (d != s.database && DatabaseId(s, d) == dbid) schemas.push_back(AttachedSchema(d));
  if (dbid == 1 && !Configured(s, "master")) {
    for (const SystemTable& t : kMasterTables)
      if (t.id == id) return ResultText(ctx, t.name);
    return sqlite3_result_null(ctx);
  }
  for (const std::string& schema : schemas)
    for (const CatalogObject& o : OwnListObjects(ctx, schema))
      if (o.id == id) return ResultText(ctx, o.name);
  sqlite3_result_null(ctx);
}

// index_col(table, indid, n [, uid]): the name of the n-th key of the index sysindexes
// numbers indid on the table; NULL when there is none.
void IndexColFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::optional<std::string> table = TextArg(argv[0]);
  if (!table || sqlite3_value_type(argv[1]) == SQLITE_NULL ||
      sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  int64_t indid = sqlite3_value_int64(argv[1]), n = sqlite3_value_int64(argv[2]);
  std::optional<ObjectName> where = ResolveObjectName(*table, SessionOf(ctx));
  if (!where || where->schema == "master" || indid < 2 || n < 1) return sqlite3_result_null(ctx);
  bool* flag = SessionOf(ctx).internal;
  bool was = flag ? *flag : false;
  if (flag) *flag = true;
  std::vector<CatalogIndex> indexes = IndexesOf(sqlite3_context_db_handle(ctx), where->schema, where->name);
  if (flag) *flag = was;
  size_t k = static_cast<size_t>(indid - 2);
  if (k >= indexes.size() || static_cast<size_t>(n) > indexes[k].keys.size())
    return sqlite3_result_null(ctx);
  ResultText(ctx, indexes[k].keys[static_cast<size_t>(n - 1)]);
}

void DbNameFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const CatalogSession& s = SessionOf(ctx);
  if (argc == 0) return ResultText(ctx, s.database);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  int64_t id = sqlite3_value_int64(argv[0]);
  std::vector<std::string> names{"master", "tempdb"};
  for (const std::string& d : s.databases) names.push_back(d);
  for (const std::string& d : names)
    if (DatabaseId(s, d) == id) return ResultText(ctx, d);
  sqlite3_result_null(ctx);
}

void DbIdFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const CatalogSession& s = SessionOf(ctx);
  std::optional<std::string> name = argc == 0 ? s.database : TextArg(argv[0]);
  if (!name) return sqlite3_result_null(ctx);
  int32_t id = DatabaseId(s, *name);
  if (id == 0) return sqlite3_result_null(ctx);
  sqlite3_result_int(ctx, id);
}

// Every login works as the owner (dbo, uid 1) of the databases it uses; its server user
// id is 1.
void UserNameFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int64_t uid = argc == 0 ? 1 : sqlite3_value_int64(argv[0]);
  if (argc > 0 && sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (uid == 1) return ResultText(ctx, "dbo");
  if (uid == 0) return ResultText(ctx, "public");
  if (uid == 2) return ResultText(ctx, "guest");
  sqlite3_result_null(ctx);
}

void UserIdFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc == 0) return sqlite3_result_int(ctx, 1);
  std::optional<std::string> name = TextArg(argv[0]);
  if (!name) return sqlite3_result_null(ctx);
  std::string n = Lower(*name);
  if (IsOwner(n, SessionOf(ctx))) return sqlite3_result_int(ctx, 1);
  if (n == "public") return sqlite3_result_int(ctx, 0);
  if (n == "guest") return sqlite3_result_int(ctx, 2);
  sqlite3_result_null(ctx);
}

void SuserNameFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc > 0 && (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_int64(argv[0]) != 1))
    return sqlite3_result_null(ctx);
  ResultText(ctx, SessionOf(ctx).login);
}

void SuserIdFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc > 0) {
    std::optional<std::string> name = TextArg(argv[0]);
    if (!name || *name != SessionOf(ctx).login) return sqlite3_result_null(ctx);
  }
  sqlite3_result_int(ctx, 1);
}

// datalength(expr): the bytes of a value as stored (NULL for NULL).
void DataLengthFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: {
      int64_t v = sqlite3_value_int64(argv[0]);
      return sqlite3_result_int(ctx, v >= INT32_MIN && v <= INT32_MAX ? 4 : 8);
    }
    case SQLITE_FLOAT:
      return sqlite3_result_int(ctx, 8);
    default:
      return sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
  }
}

// getdate(): the current local date and time, as the server stores date-times.
void GetDateFn(sqlite3_context* ctx, int, sqlite3_value**) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::string t = StoredTime(ts.tv_sec);
  char ms[24];
  std::snprintf(ms, sizeof ms, "%03ld", ts.tv_nsec / 1000000);
  t.replace(t.size() - 3, 3, ms);
  ResultText(ctx, t);
}

}  // namespace

void RegisterCatalogFunctions(sqlite3* db, const CatalogSession* session) {
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  const Fn fns[] = {{"object_id", 1, ObjectIdFn},   {"object_name", 1, ObjectNameFn},
                    {"object_name", 2, ObjectNameFn}, {"db_name", 0, DbNameFn},
                    {"db_name", 1, DbNameFn},       {"db_id", 0, DbIdFn},
                    {"db_id", 1, DbIdFn},           {"user_name", 0, UserNameFn},
                    {"user_name", 1, UserNameFn},   {"user_id", 0, UserIdFn},
                    {"user_id", 1, UserIdFn},       {"suser_name", 0, SuserNameFn},
                    {"suser_name", 1, SuserNameFn}, {"suser_id", 0, SuserIdFn},
                    {"suser_id", 1, SuserIdFn},     {"datalength", 1, DataLengthFn},
                    {"getdate", 0, GetDateFn},      {"index_col", 3, IndexColFn},
                    {"index_col", 4, IndexColFn}};
  for (const Fn& f : fns)
    sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8,
                               const_cast<CatalogSession*>(session), f.fn, nullptr, nullptr,
                               nullptr);
}

}  // namespace ostrel::server
