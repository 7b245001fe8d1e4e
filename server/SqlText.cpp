// Lexing, splitting and rewriting of SQL batch text; see SqlText.h.
#include "SqlText.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace ostrel::server {
namespace {

bool IsWordStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c >= 0x80;
}

// Keywords that begin a statement; an own statement (set, print, ...) ends before one.
const std::set<std::string, std::less<>> kStatementStarts = {
    "select",   "insert", "update", "delete",    "with",      "create",  "drop",
    "alter",    "use",    "set",    "print",     "raiserror", "begin",   "commit",
    "rollback", "save",   "exec",   "execute",   "declare",   "if",      "while",
    "return",   "values", "pragma", "replace",   "explain",   "analyze", "vacuum",
    "reindex",  "attach", "detach", "savepoint", "release"};

bool IsTranWord(std::string_view w) {
  return w == "tran" || w == "transaction";
}

// Keywords that may begin an SQL statement which follows another without a ';'.
const std::set<std::string, std::less<>> kSqlStarts = {
    "select", "insert",  "update",    "delete",  "with",    "create", "drop",
    "alter",  "replace", "pragma",    "explain", "analyze", "vacuum", "reindex",
    "attach", "detach",  "savepoint", "release", "begin",   "commit", "rollback",
    "end",    "exec",    "execute",   "declare"};

// Whether `text` parses as a whole statement by itself: it must not be inside a trigger
// body, and SQLite must prepare it on an empty in-memory database, where a missing table
// still counts as complete; only a syntax error (the statement goes on) does not.
bool ParsesAlone(std::string_view text) {
  std::string terminated = std::string(text) + ";";
  if (!sqlite3_complete(terminated.c_str())) return false;
  struct Db {
    sqlite3* db = nullptr;
    Db() { sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr); }
    ~Db() { sqlite3_close(db); }
  };
  thread_local Db probe;
  if (probe.db == nullptr) return false;
  std::string unknown;
  std::string sql = RewriteSql(
      text, false, [](const std::string&) { return std::optional<std::string>("0"); }, unknown);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(probe.db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK)
    return tail == nullptr ||
           std::string_view(tail).find_first_not_of(" \t\r\n") == std::string_view::npos;
  std::string msg = sqlite3_errmsg(probe.db);
  bool syntax = msg.rfind("near \"", 0) == 0 || msg == "incomplete input" ||
                msg.rfind("unrecognized token", 0) == 0;
  return !syntax;
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string SqlQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::vector<SqlToken> LexSql(std::string_view s) {
  std::vector<SqlToken> out;
  int depth = 0;
  size_t i = 0, n = s.size();
  auto closeQuoted = [&](size_t j, char q) {
    // Runs to the closing quote; a doubled quote is part of the text.
    while (j < n) {
      if (s[j] == q) {
        if (j + 1 < n && s[j + 1] == q && q != ']') {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t start = i;
    SqlToken::Kind kind;
    if (std::isspace(c)) {
      while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      kind = SqlToken::kSpace;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      kind = SqlToken::kComment;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
      kind = SqlToken::kComment;
    } else if (c == '\'') {
      i = closeQuoted(i + 1, '\'');
      kind = SqlToken::kString;
    } else if (c == '"') {
      i = closeQuoted(i + 1, '"');
      kind = SqlToken::kDoubleQuoted;
    } else if (c == '[') {
      i = closeQuoted(i + 1, ']');
      kind = SqlToken::kQuotedName;
    } else if (c == '`') {
      i = closeQuoted(i + 1, '`');
      kind = SqlToken::kQuotedName;
    } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
               !(i + 2 < n && IsWordChar(static_cast<unsigned char>(s[i + 2])) &&
                 !std::isxdigit(static_cast<unsigned char>(s[i + 2])))) {
      i += 2;
      while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
      kind = SqlToken::kHex;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) {
          i = j;
          while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      kind = SqlToken::kNumber;
    } else if (c == '@' && i + 2 < n && s[i + 1] == '@' &&
               IsWordStart(static_cast<unsigned char>(s[i + 2]))) {
      i += 2;
      while (i < n && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
      kind = SqlToken::kGlobal;
    } else if (IsWordStart(c) || ((c == '@' || c == ':' || c == '$') && i + 1 < n &&
                                  IsWordStart(static_cast<unsigned char>(s[i + 1])))) {
      ++i;
      while (i < n && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
      kind = SqlToken::kWord;
    } else {
      ++i;
      kind = SqlToken::kPunct;
    }
    int at = depth;
    if (kind == SqlToken::kPunct) {
      if (c == '(')
        ++depth;
      else if (c == ')' && depth > 0)
        --depth;
    }
    out.push_back({kind, start, i, at});
  }
  return out;
}

std::vector<Statement> SplitBatch(std::string_view batch) {
  std::vector<SqlToken> toks = LexSql(batch);
  std::vector<Statement> out;
  auto lineOf = [&](size_t pos) {
    return 1 + static_cast<int>(
                   std::count(batch.begin(), batch.begin() + static_cast<long>(pos), '\n'));
  };
  auto word = [&](size_t k) -> std::string {
    if (k >= toks.size() || toks[k].kind != SqlToken::kWord) return {};
    return Lower(batch.substr(toks[k].begin, toks[k].end - toks[k].begin));
  };
  auto nextSignificant = [&](size_t k) {
    ++k;
    while (k < toks.size() &&
           (toks[k].kind == SqlToken::kSpace || toks[k].kind == SqlToken::kComment))
      ++k;
    return k;
  };
  auto push = [&](StatementKind kind, size_t begin, size_t end) {
    std::string_view text = batch.substr(begin, end - begin);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
      text.remove_suffix(1);
    if (!text.empty()) out.push_back({kind, std::string(text), lineOf(begin)});
  };
  // Does an own statement start at token k?  Returns its kind.
  auto ownAt = [&](size_t k, StatementKind& kind) {
    std::string w = word(k);
    if (w == "use")
      kind = StatementKind::kUse;
    else if (w == "set")
      kind = StatementKind::kSet;
    else if (w == "print")
      kind = StatementKind::kPrint;
    else if (w == "raiserror")
      kind = StatementKind::kRaiserror;
    else if ((w == "begin" || w == "commit" || w == "rollback" || w == "save") &&
             IsTranWord(word(nextSignificant(k))))
      kind = StatementKind::kTransaction;
    else
      return false;
    return true;
  };

  size_t i = 0;
  while (i < toks.size()) {
    const SqlToken& t = toks[i];
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment ||
        (t.kind == SqlToken::kPunct && batch[t.begin] == ';')) {
      ++i;
      continue;
    }
    StatementKind kind;
    if (ownAt(i, kind)) {
      // An own statement: its arguments run to ';', the end of the line, or the next
      // statement keyword at the top level.
      size_t begin = t.begin, k = nextSignificant(i), end = t.end;
      if (kind == StatementKind::kUse) {
        if (k < toks.size() &&
            (toks[k].kind == SqlToken::kWord || toks[k].kind == SqlToken::kQuotedName ||
             toks[k].kind == SqlToken::kDoubleQuoted)) {
          end = toks[k].end;
          k = k + 1;
        }
      } else {
        if (kind == StatementKind::kTransaction) {  // begin tran [name]: the keyword pair first
          end = toks[k].end;
          k = k + 1;
        }
        while (k < toks.size()) {
          const SqlToken& a = toks[k];
          if (a.kind == SqlToken::kSpace) {
            if (batch.substr(a.begin, a.end - a.begin).find('\n') != std::string_view::npos &&
                a.depth == 0)
              break;
          } else if (a.kind == SqlToken::kPunct && batch[a.begin] == ';' && a.depth == 0) {
            break;
          } else if (a.kind == SqlToken::kWord && a.depth == 0 && kStatementStarts.count(word(k))) {
            break;
          } else if (a.kind != SqlToken::kComment) {
            end = a.end;
          }
          if (kind == StatementKind::kTransaction && a.kind == SqlToken::kWord) {
            ++k;  // at most one name after the keyword pair
            break;
          }
          ++k;
        }
      }
      push(kind, begin, end);
      i = k;
      continue;
    }

    // An SQL statement: runs to a ';' that completes it, or to an own statement keyword.
    size_t begin = t.begin, end = t.end;
    bool sawUpdate = false;
    std::string prevWord;
    size_t k = i;
    for (; k < toks.size(); ++k) {
      const SqlToken& a = toks[k];
      if (a.kind == SqlToken::kSpace || a.kind == SqlToken::kComment) continue;
      if (a.kind == SqlToken::kPunct && batch[a.begin] == ';' && a.depth == 0) {
        std::string text(batch.substr(begin, a.end - begin));
        if (sqlite3_complete(text.c_str())) break;
        end = a.end;
        continue;
      }
      if (a.kind == SqlToken::kWord && a.depth == 0 && k != i) {
        std::string w = word(k);
        StatementKind other;
        bool setInside = w == "set" && (sawUpdate || prevWord == "delete" || prevWord == "update");
        if (!setInside && ownAt(k, other)) break;
        // T-SQL needs no separator: "select 1 select 2" is two statements when the text
        // before the keyword is a statement by itself.
        if (kSqlStarts.count(w) && ParsesAlone(batch.substr(begin, end - begin))) break;
        if (w == "update") sawUpdate = true;
        prevWord = w;
      } else if (a.kind == SqlToken::kWord) {
        prevWord = word(k);
        if (prevWord == "update") sawUpdate = true;
      } else {
        prevWord.clear();
      }
      end = a.end;
    }
    push(StatementKind::kSql, begin, end);
    i = k;
  }
  return out;
}

StatementArgs StatementArguments(std::string_view text) {
  StatementArgs args;
  std::vector<SqlToken> toks = LexSql(text);
  bool first = true;
  for (const SqlToken& t : toks) {
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
    std::string_view s = text.substr(t.begin, t.end - t.begin);
    if (first) {  // the statement keyword itself
      first = false;
      continue;
    }
    bool quoted = false;
    std::string item;
    if ((t.kind == SqlToken::kString || t.kind == SqlToken::kDoubleQuoted) && s.size() >= 1) {
      char q = s[0];
      std::string_view body = s.substr(1);
      if (!body.empty() && body.back() == q) body.remove_suffix(1);
      for (size_t j = 0; j < body.size(); ++j) {
        item += body[j];
        if (body[j] == q && j + 1 < body.size() && body[j + 1] == q) ++j;
      }
      quoted = true;
    } else if (t.kind == SqlToken::kQuotedName && s.size() >= 2) {
      item = std::string(s.substr(1, s.size() - 2));
    } else {
      item = std::string(s);
    }
    args.items.push_back(std::move(item));
    args.quoted.push_back(quoted);
  }
  return args;
}

namespace {

const std::set<std::string, std::less<>> kExactTypes = {"numeric", "decimal", "dec", "money",
                                                        "smallmoney"};
// Words that end the type part of a column definition.
const std::set<std::string, std::less<>> kConstraintWords = {
    "constraint", "primary",   "not", "null", "unique",        "check", "default", "collate",
    "references", "generated", "as",  "on",   "autoincrement", "key",   "identity"};
const std::set<std::string, std::less<>> kTableConstraints = {"constraint", "primary", "unique",
                                                              "check", "foreign"};
// Keywords after which a '-' is a sign rather than a subtraction.
const std::set<std::string, std::less<>> kOperatorWords = {
    "select",   "where", "and",    "or",     "not",       "values", "set",   "when",
    "then",     "else",  "case",   "in",     "between",   "like",   "is",    "return",
    "on",       "by",    "having", "limit",  "offset",    "as",     "print", "default",
    "distinct", "all",   "union",  "except", "intersect", "from",   "glob"};

struct Edit {
  size_t token;      // replace this token's text
  std::string text;  // with this
};

// Adds the exact-numeric declaration to one column definition: tokens [b, e) of the
// significant-token list `sig`.
void RewriteColumnDef(std::string_view s, const std::vector<SqlToken>& toks,
                      const std::vector<size_t>& sig, size_t b, size_t e,
                      std::vector<std::pair<size_t, std::string>>& inserts) {
  if (b >= e) return;
  auto text = [&](size_t k) {
    return s.substr(toks[sig[k]].begin, toks[sig[k]].end - toks[sig[k]].begin);
  };
  auto lowerWord = [&](size_t k) {
    return toks[sig[k]].kind == SqlToken::kWord ? Lower(text(k)) : std::string();
  };
  if (kTableConstraints.count(lowerWord(b))) return;
  size_t k = b + 1;  // after the column name
  if (k >= e || toks[sig[k]].kind != SqlToken::kWord) return;
  std::string first = lowerWord(k);
  if (!kExactTypes.count(first)) return;
  size_t lastWord = k;
  while (lastWord + 1 < e && toks[sig[lastWord + 1]].kind == SqlToken::kWord &&
         !kConstraintWords.count(lowerWord(lastWord + 1)))
    ++lastWord;
  size_t typeEnd = lastWord;  // last significant token of the type
  if (typeEnd + 1 < e && text(typeEnd + 1) == "(") {
    int d = toks[sig[typeEnd + 1]].depth;
    size_t j = typeEnd + 2;
    while (j < e && !(text(j) == ")" && toks[sig[j]].depth == d + 1)) ++j;
    if (j >= e) return;  // unbalanced: leave it to SQLite's own error
    typeEnd = j;
  }
  for (size_t j = typeEnd + 1; j < e; ++j)
    if (lowerWord(j) == "collate") return;  // an explicit collation wins; keep the type as written
  inserts.push_back({toks[sig[lastWord]].end, " text"});
  inserts.push_back({toks[sig[typeEnd]].end, std::string(" collate ") + kDecimalCollation});
}

void RewriteDdl(std::string_view s, const std::vector<SqlToken>& toks,
                std::vector<std::pair<size_t, std::string>>& inserts) {
  std::vector<size_t> sig;
  for (size_t k = 0; k < toks.size(); ++k)
    if (toks[k].kind != SqlToken::kSpace && toks[k].kind != SqlToken::kComment) sig.push_back(k);
  auto lowerWord = [&](size_t k) {
    return k < sig.size() && toks[sig[k]].kind == SqlToken::kWord
               ? Lower(s.substr(toks[sig[k]].begin, toks[sig[k]].end - toks[sig[k]].begin))
               : std::string();
  };
  auto isPunct = [&](size_t k, char c) {
    return k < sig.size() && toks[sig[k]].kind == SqlToken::kPunct && s[toks[sig[k]].begin] == c;
  };
  if (lowerWord(0) == "create") {
    size_t k = 1;
    if (lowerWord(k) == "temp" || lowerWord(k) == "temporary") ++k;
    if (lowerWord(k) != "table") return;
    // Find the definition list: the first '(' at depth 0, unless AS comes first.
    for (++k; k < sig.size(); ++k) {
      if (lowerWord(k) == "as") return;
      if (isPunct(k, '(') && toks[sig[k]].depth == 0) break;
    }
    if (k >= sig.size()) return;
    size_t defBegin = k + 1;
    for (size_t j = k + 1; j < sig.size(); ++j) {
      const SqlToken& t = toks[sig[j]];
      bool comma = isPunct(j, ',') && t.depth == 1;
      bool close = isPunct(j, ')') && t.depth == 1;
      if (comma || close) {
        RewriteColumnDef(s, toks, sig, defBegin, j, inserts);
        defBegin = j + 1;
        if (close) break;
      }
    }
  } else if (lowerWord(0) == "alter" && lowerWord(1) == "table") {
    for (size_t k = 2; k < sig.size(); ++k) {
      if (lowerWord(k) == "add") {
        size_t b = k + 1;
        if (lowerWord(b) == "column") ++b;
        RewriteColumnDef(s, toks, sig, b, sig.size(), inserts);
        return;
      }
    }
  }
}

// Significant digits of a decimal literal (leading zeros and the exponent excluded).
size_t SignificantDigits(std::string_view lit) {
  size_t n = 0;
  bool leading = true;
  for (char c : lit) {
    if (c == 'e' || c == 'E') break;
    if (!std::isdigit(static_cast<unsigned char>(c))) continue;
    if (leading && c == '0') continue;
    leading = false;
    ++n;
  }
  return n;
}

bool FitsInt64(std::string_view lit) {
  if (lit.find_first_of(".eE") != std::string_view::npos) return false;
  size_t lead = lit.find_first_not_of('0');
  if (lead == std::string_view::npos) return true;
  std::string_view d = lit.substr(lead);
  return d.size() < 19 || (d.size() == 19 && d <= "9223372036854775807");
}

}  // namespace

// ASE's `select [all|distinct] top N ...` for a statement that is one top-level select:
// the words `top N` are dropped from the pieces and SQLite's `limit N` follows the last
// significant token (before a final ';', never inside a trailing comment). Anything else
// (a subquery's top, a statement with its own limit, a union) is left as it stands and
// SQLite reports it.
static void RewriteTop(std::string_view s, const std::vector<SqlToken>& toks,
                       std::vector<std::string>& pieces) {
  std::vector<size_t> sig;  // significant tokens
  for (size_t k = 0; k < toks.size(); ++k)
    if (toks[k].kind != SqlToken::kSpace && toks[k].kind != SqlToken::kComment) sig.push_back(k);
  auto word = [&](size_t i) {
    const SqlToken& t = toks[sig[i]];
    return t.kind == SqlToken::kWord ? Lower(s.substr(t.begin, t.end - t.begin)) : std::string();
  };
  if (sig.size() < 3 || word(0) != "select") return;
  size_t i = 1;
  if (word(i) == "distinct" || word(i) == "all") ++i;
  if (i + 1 >= sig.size() || word(i) != "top") return;
  const SqlToken& n = toks[sig[i + 1]];
  std::string_view digits = s.substr(n.begin, n.end - n.begin);
  if (n.kind != SqlToken::kNumber || digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return;
  for (size_t j = i + 2; j < sig.size(); ++j) {
    if (toks[sig[j]].depth != 0) continue;
    std::string w = word(j);
    if (w == "limit" || w == "union" || w == "intersect" || w == "except") return;
  }
  size_t last = sig.size() - 1;
  if (toks[sig[last]].kind == SqlToken::kPunct && s[toks[sig[last]].begin] == ';') --last;
  if (last <= i + 1) return;  // nothing after `top N`
  pieces[sig[last]] += " limit " + std::string(digits);
  pieces[sig[i]].clear();
  pieces[sig[i + 1]].clear();
}

std::string RewriteSql(std::string_view s, bool quotedIdentifiers,
                       const std::function<std::optional<std::string>(const std::string&)>& resolve,
                       std::string& unknownGlobal) {
  std::vector<SqlToken> toks = LexSql(s);
  std::vector<std::pair<size_t, std::string>> inserts;  // text inserted at an offset
  RewriteDdl(s, toks, inserts);
  // Two insertions at one offset keep their order (" text" before " collate ...").
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::string> pieces(toks.size());
  for (size_t k = 0; k < toks.size(); ++k)
    pieces[k] = std::string(s.substr(toks[k].begin, toks[k].end - toks[k].begin));

  auto prevSig = [&](size_t k) -> long {
    for (long j = static_cast<long>(k) - 1; j >= 0; --j)
      if (toks[static_cast<size_t>(j)].kind != SqlToken::kSpace &&
          toks[static_cast<size_t>(j)].kind != SqlToken::kComment)
        return j;
    return -1;
  };

  for (size_t k = 0; k < toks.size(); ++k) {
    const SqlToken& t = toks[k];
    std::string_view text = s.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case SqlToken::kHex: {
        std::string digits(text.substr(2));
        if (digits.size() % 2) digits.insert(0, "0");
        pieces[k] = "X'" + digits + "'";
        break;
      }
      case SqlToken::kNumber: {
        if (FitsInt64(text) || SignificantDigits(text) <= 15) break;
        std::string lit(text);
        long p = prevSig(k);
        if (p >= 0 && toks[static_cast<size_t>(p)].kind == SqlToken::kPunct &&
            s[toks[static_cast<size_t>(p)].begin] == '-') {
          long q = prevSig(static_cast<size_t>(p));
          bool unary = true;
          if (q >= 0) {
            const SqlToken& qt = toks[static_cast<size_t>(q)];
            std::string_view qs = s.substr(qt.begin, qt.end - qt.begin);
            if (qt.kind == SqlToken::kWord)
              unary = kOperatorWords.count(Lower(qs)) > 0;
            else if (qt.kind == SqlToken::kPunct)
              unary = qs != ")";
            else
              unary = false;
          }
          if (unary) {
            pieces[static_cast<size_t>(p)].clear();
            lit.insert(0, "-");
          }
        }
        pieces[k] = SqlQuote(lit);
        break;
      }
      case SqlToken::kDoubleQuoted: {
        if (quotedIdentifiers) break;
        std::string_view body = text.substr(1);
        if (!body.empty() && body.back() == '"') body.remove_suffix(1);
        std::string value;
        for (size_t j = 0; j < body.size(); ++j) {
          value += body[j];
          if (body[j] == '"' && j + 1 < body.size() && body[j + 1] == '"') ++j;
        }
        pieces[k] = SqlQuote(value);
        break;
      }
      case SqlToken::kGlobal: {
        std::string name = Lower(text.substr(2));
        std::optional<std::string> lit = resolve(name);
        if (!lit) {
          unknownGlobal = std::string(text);
          return {};
        }
        pieces[k] = *lit;
        break;
      }
      default:
        break;
    }
  }

  RewriteTop(s, toks, pieces);

  std::string out;
  size_t ins = 0;
  for (size_t k = 0; k < toks.size(); ++k) {
    out += pieces[k];
    while (ins < inserts.size() && inserts[ins].first == toks[k].end) out += inserts[ins++].second;
  }
  return out;
}

}  // namespace ostrel::server
