// Text pointers, textptr()/textvalid(), writetext and readtext, timestamp columns and
// tsequal(), `for browse`; see TextData.h.
#include "TextData.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>

#include "Catalog.h"
#include "SqlText.h"

namespace ostrel::server {
namespace {

constexpr uint8_t kPointerMark = 0x6F;
constexpr uint8_t kPointerTemp = 0x01;

uint64_t Fnv1a(std::string_view s, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

uint16_t ColumnHash(std::string_view database, std::string_view column) {
  uint64_t h = Fnv1a(Lower(database) + "." + Lower(column));
  return static_cast<uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

// A name token's text without its quotes ("x", [x], `x`).
std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') ||
                        (s.front() == '[' && s.back() == ']') ||
                        (s.front() == '`' && s.back() == '`'))) {
    std::string out;
    char q = s.back();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return out;
  }
  return std::string(s);
}

// The table of a pointer's owner as SQLite names it: temp."#t" for a temporary table.
std::string TableSql(std::string_view table) {
  return (!table.empty() && table[0] == '#' ? "temp." : "") + QuoteIdent(table);
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Bytes of a 0x... literal; nullopt when it is not one.
std::optional<Bytes> FromHex(std::string_view s) {
  if (s.size() < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  s.remove_prefix(2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes out;
  size_t i = 0;
  if (s.size() % 2) {  // an odd count of digits: the first stands alone
    if (digit(s[0]) < 0) return std::nullopt;
    out += static_cast<char>(digit(s[0]));
    i = 1;
  }
  for (; i + 1 < s.size(); i += 2) {
    int a = digit(s[i]), b = digit(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
  }
  return out;
}

// `table.column` split at its last dot, the table part at its own last dot (db..t and
// dbo.t name t). Empty parts when the name has no dot.
void SplitColumnName(std::string_view name, std::string& table, std::string& column) {
  std::vector<std::string> parts;
  std::string cur;
  char quote = 0;
  for (char c : name) {
    if (quote) {
      cur += c;
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '`') {
      quote = c;
      cur += c;
    } else if (c == '[') {
      quote = ']';
      cur += c;
    } else if (c == '.') {
      parts.push_back(Unquote(cur));
      cur.clear();
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      cur += c;
    }
  }
  parts.push_back(Unquote(cur));
  if (parts.size() < 2) {
    table.clear();
    column.clear();
    return;
  }
  column = parts.back();
  table = parts[parts.size() - 2];
}

// The value of `column` of row `rowid` on `db`; false when the row is not there (or the
// statement cannot be prepared: no such table or column).
bool ReadValue(sqlite3* db, const std::string& table, const std::string& column, int64_t rowid,
               OwnedValue& out) {
  std::string sql = "select " + QuoteIdent(column) + " from " + TableSql(table) +
                    " where _rowid_ = ?1";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  sqlite3_bind_int64(stmt, 1, rowid);
  bool found = sqlite3_step(stmt) == SQLITE_ROW;
  if (found) {
    switch (sqlite3_column_type(stmt, 0)) {
      case SQLITE_INTEGER:
        out = Own(Scalar::Int(sqlite3_column_int64(stmt, 0)));
        break;
      case SQLITE_FLOAT:
        out = Own(Scalar::Real(sqlite3_column_double(stmt, 0)));
        break;
      case SQLITE_TEXT:
        out = Own(Scalar::Text(std::string_view(
            reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
            static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))));
        break;
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(stmt, 0);
        out = Own(Scalar::Blob(std::string_view(p ? static_cast<const char*>(p) : "",
                                                static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))));
        break;
      }
      default:
        out = OwnedValue();
        break;
    }
  }
  sqlite3_finalize(stmt);
  return found;
}

// Does the pointer belong to table.column?
bool Belongs(const TextPointer& p, const std::string& database, const std::string& table,
             const std::string& column) {
  TextPointer want = PointerFor(database, table, column, p.rowid);
  return want.temp == p.temp && want.objectId == p.objectId && want.columnHash == p.columnHash;
}

// ostrel_textptr(table, column, rowid, value): the pointer of the value, NULL for NULL.
void TextPtrFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[3]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  auto text = [&](int k) {
    const unsigned char* p = sqlite3_value_text(argv[k]);
    return std::string(p ? reinterpret_cast<const char*>(p) : "",
                       static_cast<size_t>(sqlite3_value_bytes(argv[k])));
  };
  const auto* database = static_cast<const std::string*>(sqlite3_user_data(ctx));
  Bytes ptr = EncodeTextPointer(
      PointerFor(database ? *database : "", text(0), text(1), sqlite3_value_int64(argv[2])));
  sqlite3_result_blob(ctx, ptr.data(), static_cast<int>(ptr.size()), SQLITE_TRANSIENT);
}

// textvalid('table.column', ptr): 1 when ptr addresses a value of that column, else 0.
void TextValidFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_int(ctx, 0);
  const unsigned char* n = sqlite3_value_text(argv[0]);
  std::string table, column;
  SplitColumnName(n ? reinterpret_cast<const char*>(n) : "", table, column);
  const void* b = sqlite3_value_blob(argv[1]);
  std::string_view bytes(b ? static_cast<const char*>(b) : "",
                         static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  std::optional<TextPointer> p = DecodeTextPointer(bytes);
  OwnedValue v;
  const auto* database = static_cast<const std::string*>(sqlite3_user_data(ctx));
  bool valid = p && !table.empty() && Belongs(*p, database ? *database : "", table, column) &&
               ReadValue(sqlite3_context_db_handle(ctx), table, column, p->rowid, v) &&
               v.kind != Scalar::kNull;
  sqlite3_result_int(ctx, valid ? 1 : 0);
}

bool IsNameToken(const SqlToken& t) {
  return t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName ||
         t.kind == SqlToken::kDoubleQuoted;
}

// Tokens without blanks and comments.
std::vector<SqlToken> Significant(std::string_view sql) {
  std::vector<SqlToken> out;
  for (const SqlToken& t : LexSql(sql))
    if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) out.push_back(t);
  return out;
}

}  // namespace

Bytes EncodeTextPointer(const TextPointer& p) {
  Bytes b;
  PutU8(b, kPointerMark);
  PutU8(b, p.temp ? kPointerTemp : 0);
  PutU16(b, p.columnHash);
  PutI32(b, p.objectId);
  PutU64(b, static_cast<uint64_t>(p.rowid));
  return b;
}

std::optional<TextPointer> DecodeTextPointer(std::string_view bytes) {
  if (bytes.size() != kTextPointerSize) return std::nullopt;
  WireReader in(bytes, "text pointer");
  if (in.U8() != kPointerMark) return std::nullopt;
  uint8_t flags = in.U8();
  if (flags & ~kPointerTemp) return std::nullopt;
  TextPointer p;
  p.temp = (flags & kPointerTemp) != 0;
  p.columnHash = in.U16();
  p.objectId = static_cast<int32_t>(in.U32());
  uint64_t lo = in.U32();
  uint64_t hi = in.U32();
  p.rowid = static_cast<int64_t>(lo | (hi << 32));
  return p;
}

TextPointer PointerFor(std::string_view database, std::string_view table,
                       std::string_view column, int64_t rowid) {
  TextPointer p;
  p.temp = !table.empty() && table[0] == '#';
  p.columnHash = ColumnHash(database, column);
  p.objectId = ObjectIdOf(table);
  p.rowid = rowid;
  return p;
}

Bytes TextTimestamp(const Scalar& v) {
  uint64_t h = Fnv1a(std::string_view(reinterpret_cast<const char*>(&v.kind), 1));
  switch (v.kind) {
    case Scalar::kInt:
      h = Fnv1a(std::to_string(v.i), h);
      break;
    case Scalar::kReal:
      h = Fnv1a(std::to_string(v.r), h);
      break;
    default:
      h = Fnv1a(v.s, h);
      break;
  }
  Bytes b;
  PutU64(b, h);
  return b;
}

bool StripForBrowse(std::string_view& text) {
  std::vector<SqlToken> toks = Significant(text);
  size_t n = toks.size();
  auto word = [&](size_t k) {
    return toks[k].kind == SqlToken::kWord && toks[k].depth == 0
               ? Lower(text.substr(toks[k].begin, toks[k].end - toks[k].begin))
               : std::string();
  };
  if (n < 3 || word(n - 1) != "browse" || word(n - 2) != "for" || word(0) != "select")
    return false;
  text = text.substr(0, toks[n - 2].begin);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return true;
}

namespace {

// ostrel_newts(): a new timestamp value, 8 bytes, most significant first so that later
// values sort after earlier ones: the time in nanoseconds, or one more than the last
// value when that is later (several in one nanosecond, or a clock set back).
void NewTimestampFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  static std::atomic<uint64_t> last{0};
  uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  uint64_t prev = last.load();
  uint64_t next;
  do {
    next = std::max(prev + 1, now);
  } while (!last.compare_exchange_weak(prev, next));
  unsigned char b[8];
  for (int i = 7; i >= 0; --i, next >>= 8) b[i] = static_cast<unsigned char>(next & 0xFF);
  sqlite3_result_blob(ctx, b, 8, SQLITE_TRANSIENT);
}

// tsequal(timestamp, browsed): true when the row's timestamp is still the one read;
// otherwise ASE's error 532 (see SqlEngine::Fail for the "ostrel:" form).
void TsEqualFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto bytes = [&](int k) {
    const void* p = sqlite3_value_blob(argv[k]);
    return std::string(p ? static_cast<const char*>(p) : "",
                       static_cast<size_t>(sqlite3_value_bytes(argv[k])));
  };
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL && bytes(0) == bytes(1))
    return sqlite3_result_int(ctx, 1);
  std::string msg = "ostrel:532:The timestamp (changed to " +
                    (sqlite3_value_type(argv[0]) == SQLITE_NULL ? std::string("NULL")
                                                                : Hex(bytes(0))) +
                    ") shows that the row has been updated by another user.";
  sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

}  // namespace

namespace {

// ostrel_text_timestamp(value): TextTimestamp of a stored value, as rows carry it.
void TextTimestampFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  Scalar x;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      x = Scalar::Int(sqlite3_value_int64(v));
      break;
    case SQLITE_FLOAT:
      x = Scalar::Real(sqlite3_value_double(v));
      break;
    case SQLITE_TEXT: {
      const unsigned char* p = sqlite3_value_text(v);
      x = Scalar::Text(std::string_view(p ? reinterpret_cast<const char*>(p) : "",
                                        static_cast<size_t>(sqlite3_value_bytes(v))));
      break;
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_value_blob(v);
      x = Scalar::Blob(std::string_view(p ? static_cast<const char*>(p) : "",
                                        static_cast<size_t>(sqlite3_value_bytes(v))));
      break;
    }
    default:
      return sqlite3_result_null(ctx);
  }
  Bytes ts = TextTimestamp(x);
  sqlite3_result_blob(ctx, ts.data(), static_cast<int>(ts.size()), SQLITE_TRANSIENT);
}

}  // namespace

void RegisterTextFunctions(sqlite3* db, const std::string* database) {
  sqlite3_create_function_v2(db, "ostrel_text_timestamp", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                             nullptr, TextTimestampFunction, nullptr, nullptr, nullptr);
  void* name = const_cast<std::string*>(database);
  sqlite3_create_function_v2(db, "ostrel_textptr", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, name,
                             TextPtrFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "textvalid", 2, SQLITE_UTF8, name, TextValidFunction, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "ostrel_newts", 0, SQLITE_UTF8, nullptr, NewTimestampFunction,
                             nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "tsequal", 2, SQLITE_UTF8, nullptr, TsEqualFunction, nullptr,
                             nullptr, nullptr);
}

std::vector<std::string> TimestampColumns(sqlite3* db, const std::string& schema,
                                          const std::string& table) {
  std::vector<std::string> out;
  std::string sql = "select * from " + QuoteIdent(schema) + "." + QuoteIdent(table);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const char* decl = sqlite3_column_decltype(stmt, i);
      const char* name = sqlite3_column_name(stmt, i);
      if (decl && name && Lower(decl) == "timestamp") out.push_back(name);
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

void MaintainTimestamps(sqlite3* db, const std::string& schema, const std::string& table) {
  for (const std::string& column : TimestampColumns(db, schema, table)) {
    // recursive_triggers is off: the trigger's own update does not fire it again.
    std::string set = "update " + QuoteIdent(table) + " set " + QuoteIdent(column) +
                      " = ostrel_newts() where _rowid_ = new._rowid_; end";
    for (const char* event : {"insert", "update"}) {
      std::string name = "ostrel_timestamp_" + table + "_" + column + "_" + event;
      std::string sql = "create " + std::string(schema == "temp" ? "temp " : "") +
                        "trigger if not exists " +
                        (schema == "temp" ? "" : QuoteIdent(schema) + ".") + QuoteIdent(name) +
                        " after " + event + " on " + QuoteIdent(table) + " begin " + set;
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
  }
}

std::optional<SelectShape> ReadSelectShape(std::string_view sql) {
  std::vector<SqlToken> toks = Significant(sql);
  auto word = [&](size_t k) {
    return k < toks.size() && toks[k].kind == SqlToken::kWord
               ? Lower(sql.substr(toks[k].begin, toks[k].end - toks[k].begin))
               : std::string();
  };
  if (word(0) != "select" || word(1) == "distinct") return std::nullopt;
  size_t from = 0;
  for (size_t k = 1; k < toks.size(); ++k) {
    if (toks[k].depth != 0) continue;
    std::string w = word(k);
    if (w == "union" || w == "intersect" || w == "except" || w == "group") return std::nullopt;
    if (w == "from" && from == 0) from = k;
  }
  if (from == 0) return std::nullopt;
  static const char* const kClauseEnds[] = {"where", "group", "having", "order", "limit",
                                            "window", "for", "at"};
  static const char* const kJoinWords[] = {"join",  "inner", "left",   "right", "full",
                                           "cross", "outer", "natural", "on",    "using"};
  auto in = [](const std::string& w, auto& list) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
  };
  SelectShape shape;
  shape.fromAt = toks[from].begin;
  bool expectTable = true;
  for (size_t k = from + 1; k < toks.size(); ++k) {
    const SqlToken& t = toks[k];
    if (t.depth != 0) continue;
    std::string w = word(k);
    if (in(w, kClauseEnds)) break;
    if (t.kind == SqlToken::kPunct && sql[t.begin] == ',') {
      expectTable = true;
      continue;
    }
    if (w == "join") {
      expectTable = true;
      continue;
    }
    if (!expectTable || !IsNameToken(t) || in(w, kJoinWords)) {
      if (!(t.kind == SqlToken::kPunct && sql[t.begin] == '(')) continue;
      expectTable = false;  // a subquery: not a table
      continue;
    }
    // name [. name ...] [[as] alias]
    size_t first = k;
    size_t last = k;
    while (last + 2 < toks.size() && toks[last + 1].kind == SqlToken::kPunct &&
           sql[toks[last + 1].begin] == '.' && IsNameToken(toks[last + 2]))
      last += 2;
    TableRef ref;
    ref.table = Unquote(sql.substr(toks[last].begin, toks[last].end - toks[last].begin));
    if (last > first)
      ref.schema = Lower(Unquote(
          sql.substr(toks[last - 2].begin, toks[last - 2].end - toks[last - 2].begin)));
    ref.ref = std::string(sql.substr(toks[first].begin, toks[last].end - toks[first].begin));
    k = last;
    size_t a = k + 1;
    if (word(a) == "as") ++a;
    if (a < toks.size() && IsNameToken(toks[a]) && !in(word(a), kClauseEnds) &&
        !in(word(a), kJoinWords)) {
      ref.ref = std::string(sql.substr(toks[a].begin, toks[a].end - toks[a].begin));
      k = a;
    }
    shape.tables.push_back(std::move(ref));
    expectTable = false;
  }
  if (shape.tables.empty()) return std::nullopt;
  return shape;
}

std::optional<std::string> RewriteTextFunctions(std::string_view sql) {
  std::vector<SqlToken> toks = Significant(sql);
  std::optional<SelectShape> shape;
  bool shapeRead = false;
  std::string out;
  size_t copied = 0;
  bool changed = false;
  for (size_t k = 0; k + 3 < toks.size(); ++k) {
    const SqlToken& t = toks[k];
    if (t.kind != SqlToken::kWord || Lower(sql.substr(t.begin, t.end - t.begin)) != "textptr")
      continue;
    if (!(toks[k + 1].kind == SqlToken::kPunct && sql[toks[k + 1].begin] == '(')) continue;
    // textptr ( [qualifier .] column )
    size_t c = k + 2;
    std::string qualifier;
    if (c + 2 < toks.size() && IsNameToken(toks[c]) && toks[c + 1].kind == SqlToken::kPunct &&
        sql[toks[c + 1].begin] == '.') {
      qualifier = std::string(sql.substr(toks[c].begin, toks[c].end - toks[c].begin));
      c += 2;
    }
    if (c + 1 >= toks.size() || !IsNameToken(toks[c]) || toks[c + 1].kind != SqlToken::kPunct ||
        sql[toks[c + 1].begin] != ')')
      continue;
    if (!shapeRead) {
      shape = ReadSelectShape(sql);
      shapeRead = true;
    }
    if (!shape) return std::nullopt;
    const TableRef* ref = nullptr;
    for (const TableRef& r : shape->tables) {
      bool match = qualifier.empty() ? shape->tables.size() == 1
                                     : Lower(Unquote(qualifier)) == Lower(Unquote(r.ref)) ||
                                           Lower(Unquote(qualifier)) == Lower(r.table);
      if (match) ref = &r;
    }
    if (ref == nullptr) continue;
    std::string column = Unquote(sql.substr(toks[c].begin, toks[c].end - toks[c].begin));
    std::string value(sql.substr(toks[k + 2].begin, toks[c].end - toks[k + 2].begin));
    out.append(sql.substr(copied, t.begin - copied));
    // A table of another database gets no pointer (NULL): writetext writes the session's own.
    out += "ostrel_textptr(" + SqlQuote(ref->table) + ", " + SqlQuote(column) + ", " +
           (ref->Own() ? ref->ref + "._rowid_" : std::string("null")) + ", " + value + ")";
    copied = toks[c + 1].end;
    k = c + 1;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(sql.substr(copied));
  return out;
}

TextStatement ParseTextStatement(
    std::string_view text,
    const std::function<std::optional<std::optional<Bytes>>(std::string_view)>& variable) {
  TextStatement s;
  std::vector<SqlToken> toks = Significant(text);
  auto word = [&](size_t k) {
    return k < toks.size() && toks[k].kind == SqlToken::kWord
               ? Lower(text.substr(toks[k].begin, toks[k].end - toks[k].begin))
               : std::string();
  };
  auto tokenText = [&](size_t k) {
    return std::string(text.substr(toks[k].begin, toks[k].end - toks[k].begin));
  };
  auto syntax = [&](size_t k) {
    s.error = k < toks.size() ? "Incorrect syntax near '" + tokenText(k) + "'."
                              : "Incorrect syntax near the end of the batch.";
    return s;
  };
  // A value: 0x..., a character literal, or a variable. False (with `error`) otherwise.
  auto value = [&](size_t k, std::optional<Bytes>& out) -> bool {
    if (k >= toks.size()) return syntax(k), false;
    const SqlToken& t = toks[k];
    std::string v = tokenText(k);
    if (t.kind == SqlToken::kHex) {
      std::optional<Bytes> b = FromHex(v);
      if (!b) return syntax(k), false;
      out = std::move(*b);
      return true;
    }
    if (t.kind == SqlToken::kString) {
      StatementArgs a = StatementArguments("x " + v);
      out = a.items.empty() ? "" : a.items[0];
      return true;
    }
    if (t.kind == SqlToken::kWord && v[0] == '@') {
      std::optional<std::optional<Bytes>> found =
          variable ? variable(v) : std::optional<std::optional<Bytes>>();
      if (!found) {
        s.error = "Must declare variable '" + v + "'.";
        return false;
      }
      out = std::move(*found);
      return true;
    }
    if (t.kind == SqlToken::kWord && Lower(v) == "null") {
      out.reset();
      return true;
    }
    return syntax(k), false;
  };
  auto number = [&](size_t k, int64_t& out) -> bool {
    if (k >= toks.size() || toks[k].kind != SqlToken::kNumber) return syntax(k), false;
    std::string v = tokenText(k);
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return syntax(k), false;
    out = n;
    return true;
  };

  std::string verb = word(0);
  s.write = verb == "writetext";
  size_t k = 1;
  if (s.write && word(k) == "bulk") {
    s.bulk = true;
    ++k;
  }
  // [db.[owner].]table.column
  if (k >= toks.size() || !IsNameToken(toks[k])) return syntax(k);
  size_t first = k;
  while (k + 1 < toks.size() && toks[k + 1].kind == SqlToken::kPunct && text[toks[k + 1].begin] == '.') {
    k += 2;
    if (k < toks.size() && toks[k].kind == SqlToken::kPunct && text[toks[k].begin] == '.')
      --k;  // db..t: an empty owner
    else if (k >= toks.size() || !IsNameToken(toks[k]))
      return syntax(k);
  }
  SplitColumnName(text.substr(toks[first].begin, toks[k].end - toks[first].begin), s.table,
                  s.column);
  if (s.table.empty()) return syntax(k);
  ++k;
  if (!value(k, s.pointer)) return s;
  ++k;
  if (s.write) {
    // [timestamp = ts] [readpast] [with log] [data]
    if (word(k) == "timestamp") {
      if (k + 1 >= toks.size() || text[toks[k + 1].begin] != '=') return syntax(k + 1);
      k += 2;
      if (!value(k, s.timestamp)) return s;
      ++k;
    }
    if (word(k) == "readpast") ++k;
    if (word(k) == "with") {
      if (word(k + 1) != "log") return syntax(k + 1);
      k += 2;
    }
    if (!s.bulk) {
      if (!value(k, s.data)) return s;
      ++k;
    }
  } else {
    // offset size [holdlock | noholdlock] [readpast] [using bytes | chars | characters]
    if (!number(k, s.offset)) return s;
    ++k;
    if (!number(k, s.size)) return s;
    ++k;
    while (k < toks.size()) {
      std::string w = word(k);
      if (w == "holdlock" || w == "noholdlock" || w == "readpast") {
        ++k;
      } else if (w == "using") {
        std::string u = word(k + 1);
        if (u != "bytes" && u != "chars" && u != "characters") return syntax(k + 1);
        k += 2;
      } else {
        break;
      }
    }
  }
  if (k < toks.size()) return syntax(k);
  return s;
}

namespace {

// The value a writetext or readtext addresses, as Resolve found it.
struct TextTarget {
  std::string table, column;  // the column's name as the table declares it
  bool image = false;
  int64_t rowid = 0;
  OwnedValue value;       // the value now
  std::string declared;   // the column's declared type
};

RunResult Fail(Reply& reply, SessionState& st, int32_t number, const std::string& text, int line,
               const char* sqlState = "42000") {
  SendMessage(reply, st, number, 16, text, line, sqlState);
  reply.Done(kDoneError, 0);
  return RunResult::kError;
}

// The checks writetext and readtext share: the column is a text or image column of an
// existing table, the pointer is one of its values, and (when given) the timestamp is
// the value's. On failure sends ASE's message and DONE(ERROR).
RunResult Resolve(const std::string& verb, const std::string& table, const std::string& column,
                  const std::optional<Bytes>& pointer, const std::optional<Bytes>& timestamp,
                  SqlEngine& engine, SessionState& st, Reply& reply, int line, TextTarget& out) {
  std::vector<std::pair<std::string, std::string>> cols = engine.TableColumns(st, table);
  if (cols.empty())
    return Fail(reply, st, 208,
                table +
                    " not found. Specify owner.objectname or use sp_help to check whether the "
                    "object exists (sp_help may produce lots of output).",
                line, "42S02");
  const std::pair<std::string, std::string>* col = nullptr;
  for (const auto& c : cols)
    if (Lower(c.first) == Lower(column)) col = &c;
  if (col == nullptr)
    return Fail(reply, st, 207, "Invalid column name '" + column + "'.", line, "42S22");
  std::optional<ColumnFormat> f = FormatFromDeclaredType(col->second, st.textSize);
  if (!f || (f->type != kTypeText && f->type != kTypeImage))
    return Fail(reply, st, 7130,
                verb + " is allowed only on text and image columns; " + table + "." + col->first +
                    " is not one.",
                line);
  out.table = table;
  out.column = col->first;
  out.image = f->type == kTypeImage;
  out.declared = col->second;
  if (!pointer)
    return Fail(reply, st, 7133, "NULL textptr passed to " + verb + " function.", line);
  std::optional<TextPointer> p = DecodeTextPointer(*pointer);
  std::string error;
  sqlite3* db = engine.Connection(st, error);
  if (!p || !Belongs(*p, st.database, table, col->first) || db == nullptr ||
      !ReadValue(db, table, col->first, p->rowid, out.value) || out.value.kind == Scalar::kNull)
    return Fail(reply, st, 7123,
                "Invalid text pointer value " + Hex(*pointer) + " for " + table + "." +
                    col->first + ".",
                line);
  out.rowid = p->rowid;
  if (timestamp && *timestamp != TextTimestamp(out.value.View()))
    return Fail(reply, st, 7126,
                "The text timestamp " + Hex(*timestamp) + " of " + table + "." + col->first +
                    " is not the value's: it was changed since it was read. Read it again.",
                line, "40001");
  return RunResult::kOk;
}

// Writes the value. The row must still hold a value, and the one of `timestamp` when it is
// given: checked in the update itself, under the write lock, so that a write of another
// session between Resolve and here is never overwritten unseen.
RunResult Store(const TextTarget& t, std::string_view data,
                const std::optional<Bytes>& timestamp, SqlEngine& engine, SessionState& st,
                Reply& reply, int line) {
  // A text column gets text, an image column bytes, whatever the literal was.
  Scalar v = t.image ? Scalar::Blob(data) : Scalar::Text(data);
  std::string column = QuoteIdent(t.column);
  std::string sql = "update " + TableSql(t.table) + " set " + column + " = ?1 where _rowid_ = ?2 and " +
                    column + " is not null" +
                    (timestamp ? " and ostrel_text_timestamp(" + column + ") = ?3" : "") +
                    " returning 1";
  std::vector<Scalar> binds = {v, Scalar::Int(t.rowid)};
  if (timestamp) binds.push_back(Scalar::Blob(*timestamp));
  int written = 0;
  RunResult r = engine.RunBound(sql, binds, st, reply, line,
                                [&](const std::vector<Scalar>&) { ++written; });
  if (r != RunResult::kOk || written == 1) return r;
  if (timestamp)
    return Fail(reply, st, 7126,
                "The text timestamp " + Hex(*timestamp) + " of " + t.table + "." + t.column +
                    " is not the value's: it was changed since it was read. Read it again.",
                line, "40001");
  return Fail(reply, st, 7123,
              "Invalid text pointer value " +
                  Hex(EncodeTextPointer(PointerFor(st.database, t.table, t.column, t.rowid))) +
                  " for " +
                  t.table + "." + t.column + ".",
              line);
}

}  // namespace

RunResult RunTextStatement(const TextStatement& s, SqlEngine& engine, SessionState& st,
                           Reply& reply, int line) {
  st.pendingText.reset();
  if (!s.error.empty()) {
    SendMessage(reply, st, s.error.rfind("Must declare", 0) == 0 ? 137 : 102, 15, s.error, line,
                "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  TextTarget t;
  RunResult r = Resolve(s.write ? "writetext" : "readtext", s.table, s.column, s.pointer,
                        s.write ? s.timestamp : std::nullopt, engine, st, reply, line, t);
  if (r != RunResult::kOk) return r;
  if (s.write && s.bulk) {
    PendingText p;
    p.database = st.database;
    p.table = t.table;
    p.column = t.column;
    p.pointer = *s.pointer;
    p.timestamp = s.timestamp;
    st.pendingText = p;
    reply.Done(kDoneFinal, 0);
    return RunResult::kOk;
  }
  if (s.write) {
    r = Store(t, s.data ? std::string_view(*s.data) : std::string_view(), s.timestamp, engine,
              st, reply, line);
    if (r != RunResult::kOk) return r;
    st.rowCount = 1;
    reply.Done(kDoneFinal, 0);
    return RunResult::kOk;
  }
  // readtext: one row of one column, the bytes from offset on.
  const std::string& whole = t.value.kind == Scalar::kInt || t.value.kind == Scalar::kReal
                                 ? std::string()
                                 : t.value.s;
  int64_t length = static_cast<int64_t>(whole.size());
  if (s.offset < 0 || s.size < 0 || s.offset > length || s.offset + s.size > length)
    return Fail(reply, st, 7124,
                "The offset and length specified in the READTEXT command is greater than the "
                "actual data length of " +
                    std::to_string(length) + ".",
                line, "22003");
  int64_t size = s.size == 0 ? length - s.offset : s.size;
  size = std::min<int64_t>(size, st.textSize);
  std::optional<ColumnFormat> f = FormatFromDeclaredType(t.declared, st.textSize);
  ColumnFormat col = *f;
  col.name = t.column;
  col.table = t.table;
  Bytes fmt;
  WriteRowFormat(fmt, {col});
  reply.Token(fmt);
  Bytes row;
  PutU8(row, kTokenRow);
  std::string ptr = EncodeTextPointer(PointerFor(st.database, t.table, t.column, t.rowid)) +
                    TextTimestamp(t.value.View());
  WriteValue(row, col, Bytes(whole.substr(static_cast<size_t>(s.offset), static_cast<size_t>(size))),
             ptr);
  reply.Token(row);
  st.rowCount = 1;
  reply.Done(st.noCount ? kDoneFinal : kDoneCount, 1);
  return RunResult::kOk;
}

void RunTextBulk(std::string_view payload, SqlEngine& engine, SessionState& st, Reply& reply) {
  std::optional<PendingText> p = std::move(st.pendingText);
  st.pendingText.reset();
  if (!p) {
    SendMessage(reply, st, 7200, 16,
                "Bulk data arrived without a writetext bulk or insert bulk statement before it.", 1, "08S01");
    reply.Done(kDoneError, 0);
    return;
  }
  if (p->database != st.database) {
    Fail(reply, st, 7123, "Invalid text pointer value " + Hex(p->pointer) + ": the database changed.", 1);
    return;
  }
  // length (4, little-endian) | the value
  WireReader in(payload, "writetext data");
  if (in.Remaining() < 4) {
    Fail(reply, st, 7125, "The writetext data for " + p->table + "." + p->column + " has no length.",
         1, "08S01");
    return;
  }
  uint32_t length = in.U32();
  if (length != in.Remaining()) {
    Fail(reply, st, 7125,
         "The writetext data for " + p->table + "." + p->column + " holds " +
             std::to_string(in.Remaining()) + " bytes where " + std::to_string(length) +
             " were announced; nothing was written.",
         1, "08S01");
    return;
  }
  TextTarget t;
  // Checked again: another session may have written meanwhile.
  if (Resolve("writetext", p->table, p->column, p->pointer, p->timestamp, engine, st, reply, 1,
              t) != RunResult::kOk)
    return;
  std::string_view value = in.Take(length);
  if (Store(t, value, p->timestamp, engine, st, reply, 1) != RunResult::kOk) return;
  // The value's new text timestamp, as a parameter result (what ct_results reports as
  // CS_PARAM_RESULT after a send-data command), for the next write of the same value.
  ColumnFormat f;
  f.type = kTypeVarBinary;
  f.maxLength = kTextTimestampSize;
  f.status = kParamReturn | kColNullable;
  f.userType = kUserTypeTimestamp;
  Bytes b;
  WriteParamFormat(b, {f});
  PutU8(b, kTokenParams);
  WriteValue(b, f, TextTimestamp(t.image ? Scalar::Blob(value) : Scalar::Text(value)));
  reply.Token(b);
  st.rowCount = 1;
  reply.Done(kDoneFinal, 0);
}

}  // namespace ostrel::server
