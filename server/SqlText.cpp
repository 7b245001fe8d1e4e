// Lexing, splitting and rewriting of SQL batch text; see SqlText.h.
#include "SqlText.h"

#include "Catalog.h"
#include "Functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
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
    "reindex",  "attach", "detach", "savepoint", "release", "writetext", "readtext",
    "open",     "fetch",  "close",  "deallocate"};

// Words that begin a cursor statement (besides `declare NAME ... cursor for`).
const std::set<std::string, std::less<>> kCursorWords = {"open", "fetch", "close",
                                                         "deallocate"};

// Words that begin a control statement of a control-flow batch (see BatchSplitter).
const std::set<std::string, std::less<>> kControlWords = {
    "declare", "if",     "while",   "else",    "begin", "end",  "break",
    "continue", "return", "waitfor", "exec",    "execute", "goto"};

bool IsTranWord(std::string_view w) {
  return w == "tran" || w == "transaction";
}

// Keywords that may begin an SQL statement which follows another without a ';'.
const std::set<std::string, std::less<>> kSqlStarts = {
    "select", "insert",  "update",    "delete",  "with",    "create", "drop",
    "alter",  "replace", "pragma",    "explain", "analyze", "vacuum", "reindex",
    "attach", "detach",  "savepoint", "release", "begin",   "commit", "rollback",
    "end",    "exec",    "execute",   "declare"};

}  // namespace

std::string SqliteSyntaxText(std::string sql) {
  // select ... into t ... parses as the select it fills t with.
  if (std::optional<SelectInto> into = SplitSelectInto(sql)) sql = std::move(into->select);
  // T-SQL's db..object and db.owner.object read as SQLite's schema.object here.
  if (sql.find('.') != std::string::npos) {
    std::string joined;
    size_t copied = 0;
    std::vector<SqlToken> toks = LexSql(sql);
    auto dot = [&](size_t k) {
      return k < toks.size() && toks[k].kind == SqlToken::kPunct && sql[toks[k].begin] == '.';
    };
    for (size_t k = 0; k + 1 < toks.size(); ++k) {
      size_t skip = 0;
      if (dot(k) && dot(k + 1))
        skip = 1;
      else if (dot(k) && k + 2 < toks.size() && toks[k + 1].kind == SqlToken::kWord &&
               Lower(sql.substr(toks[k + 1].begin, toks[k + 1].end - toks[k + 1].begin)) == "dbo" &&
               dot(k + 2))
        skip = 2;
      if (skip == 0) continue;
      joined.append(sql, copied, toks[k].end - copied);
      copied = toks[k + skip].end;
      k += skip;
    }
    joined.append(sql, copied, std::string::npos);
    sql = std::move(joined);
  }
  return sql;
}

namespace {

// Whether `text` parses as a whole statement by itself (the caller knows that it is not
// inside a trigger body): SQLite must prepare it on an empty in-memory database, where a
// missing table still counts as complete; only a syntax error (the statement goes on)
// does not.
bool ParsesAlone(std::string_view text) {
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
  sql = SqliteSyntaxText(sql);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The size with the terminating NUL: SQLite then reads the text in place.
  int rc =
      sqlite3_prepare_v2(probe.db, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt, &tail);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK)
    return tail == nullptr ||
           std::string_view(tail).find_first_not_of(" \t\r\n") == std::string_view::npos;
  std::string msg = sqlite3_errmsg(probe.db);
  bool syntax = msg.rfind("near \"", 0) == 0 || msg == "incomplete input" ||
                msg.rfind("unrecognized token", 0) == 0;
  return !syntax;
}

// sqlite3_complete's state machine (the end of a statement, CREATE TRIGGER's ";END;"
// included), fed with this lexer's tokens so that a splitter can carry it along instead
// of asking again for the whole text at every ';'. States: 0 nothing yet, 1 at a
// statement's end, 2 in a statement, 3 after EXPLAIN, 4 after CREATE [TEMP], 5 in a
// trigger body, 6 after a ';' in the body, 7 after its ";END".
class CompletionState {
 public:
  enum Class { kSemi, kSpace, kOther, kExplain, kCreate, kTemp, kTrigger, kEnd };

  void Feed(Class c) { state_ = kTrans[state_][c]; }
  // One token of `text`. SQLite's own scan takes identifiers as runs of letters, digits,
  // '_', '$' and bytes >= 0x80 (so "1end" is one and "@end" is '@' then END), and only
  // ' ', \t, \n, \f and \r as white space.
  void Feed(std::string_view text, const SqlToken& t) {
    std::string_view tok = text.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case SqlToken::kSpace:
        if (tok.find('\v') != std::string_view::npos) Feed(kOther);
        break;
      case SqlToken::kComment:
        break;
      case SqlToken::kPunct:
        Feed(tok == ";" ? kSemi : kOther);
        break;
      case SqlToken::kWord:
      case SqlToken::kGlobal: {
        // A run that continues the previous token's run (a number's digits) is not a keyword.
        bool joined = t.begin > 0 && t.begin == lastEnd_ && IdChar(text[t.begin - 1]);
        size_t i = 0;
        while (i < tok.size()) {
          if (!IdChar(tok[i])) {
            Feed(kOther);
            ++i;
            continue;
          }
          size_t j = i;
          while (j < tok.size() && IdChar(tok[j])) ++j;
          Feed(joined && i == 0 ? kOther : Keyword(tok.substr(i, j - i)));
          i = j;
        }
        break;
      }
      default:
        Feed(kOther);
        break;
    }
    lastEnd_ = t.end;
  }
  bool AtEnd() const { return state_ == 1; }
  bool InTriggerBody() const { return state_ == 5 || state_ == 6; }

 private:
  static bool IdChar(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
  }
  static Class Keyword(std::string_view w) {
    auto is = [&](const char* k) {
      size_t n = std::strlen(k);
      if (w.size() != n) return false;
      for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(w[i])) != k[i]) return false;
      return true;
    };
    if (is("create")) return kCreate;
    if (is("temp") || is("temporary")) return kTemp;
    if (is("trigger")) return kTrigger;
    if (is("explain")) return kExplain;
    if (is("end")) return kEnd;
    return kOther;
  }
  static constexpr uint8_t kTrans[8][8] = {
      // semi space other explain create temp trigger end
      {1, 0, 2, 3, 4, 2, 2, 2},  // 0 nothing yet
      {1, 1, 2, 3, 4, 2, 2, 2},  // 1 at the end of a statement
      {1, 2, 2, 2, 2, 2, 2, 2},  // 2 in a statement
      {1, 3, 3, 2, 4, 2, 2, 2},  // 3 after EXPLAIN
      {1, 4, 2, 2, 2, 4, 5, 2},  // 4 after CREATE [TEMP]
      {6, 5, 5, 5, 5, 5, 5, 5},  // 5 in a trigger body
      {6, 6, 5, 5, 5, 5, 5, 7},  // 6 after a ';' in the body
      {1, 7, 5, 5, 5, 5, 5, 5},  // 7 after the body's ";END"
  };
  uint8_t state_ = 0;
  size_t lastEnd_ = std::string_view::npos;
};

// Whether a statement may end right after this token. False only where SQLite never
// accepts the end of a statement: after an operator or separator, or after a reserved
// word that always needs more (these can never be names; a pragma's value may be ON,
// DELETE or DEFAULT, which are not among them). Everything else is checked.
bool MayEndAfter(std::string_view text, const SqlToken& t) {
  std::string_view tok = text.substr(t.begin, t.end - t.begin);
  if (t.kind == SqlToken::kPunct)
    return std::string_view("(,.=<>+-/%&|~!;").find(tok[0]) == std::string_view::npos;
  if (t.kind != SqlToken::kWord) return true;
  // (Not limit or escape: they may be names, see kSqliteOnlyWords.)
  static const std::set<std::string, std::less<>> kNeedMore = {
      "all",       "and",    "as",     "between", "case",   "collate", "distinct", "else",
      "except",    "exists", "from",   "group",   "having", "in",      "insert",   "intersect",
      "into",      "is",     "join",   "not",     "or",     "order",   "select",   "set",
      "then",      "union",  "update", "values",  "when",   "where"};
  return kNeedMore.count(Lower(tok)) == 0;
}

// The budget of whole-statement checks: the bytes prepared for one statement stay within
// this many times its length, plus a fixed allowance.
constexpr size_t kProbeFactor = 8;
constexpr size_t kProbeSlack = 64 * 1024;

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

bool SqlLexer::Next(SqlToken& out) {
  std::string_view s = s_;
  size_t& i = pos_;
  int& depth = depth_;
  size_t n = s.size();
  if (i >= n) return false;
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
  {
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
    out = {kind, start, i, at};
  }
  return true;
}

std::vector<SqlToken> LexSql(std::string_view s) {
  std::vector<SqlToken> out;
  SqlLexer lexer(s);
  SqlToken t;
  while (lexer.Next(t)) out.push_back(t);
  return out;
}

const SqlToken* BatchSplitter::At(size_t k) {
  while (ahead_.size() <= k) {
    SqlToken t;
    if (!lexer_.Next(t)) return nullptr;
    ahead_.push_back(t);
  }
  return &ahead_[k];
}

void BatchSplitter::Drop(size_t n) {
  while (n-- > 0 && !ahead_.empty()) ahead_.pop_front();
}

size_t BatchSplitter::NextSignificant(size_t k) {
  ++k;
  while (const SqlToken* t = At(k)) {
    if (t->kind != SqlToken::kSpace && t->kind != SqlToken::kComment) break;
    ++k;
  }
  return k;
}

std::string BatchSplitter::Word(size_t k) {
  const SqlToken* t = At(k);
  if (t == nullptr || t->kind != SqlToken::kWord) return {};
  return Lower(batch_.substr(t->begin, t->end - t->begin));
}

// Does an own statement start at token k?  Sets its kind.
bool BatchSplitter::OwnAt(size_t k, StatementKind& kind) {
  std::string w = Word(k);
  if (w == "use")
    kind = StatementKind::kUse;
  else if (w == "set")
    kind = StatementKind::kSet;
  else if (w == "print")
    kind = StatementKind::kPrint;
  else if (w == "raiserror")
    kind = StatementKind::kRaiserror;
  else if (w == "writetext" || w == "readtext")
    kind = StatementKind::kText;
  else if ((w == "begin" || w == "commit" || w == "rollback" || w == "save") &&
           IsTranWord(Word(NextSignificant(k))))
    kind = StatementKind::kTransaction;
  else if (kCursorWords.count(w) && !Word(NextSignificant(k)).empty())
    kind = StatementKind::kCursor;
  else
    return false;
  return true;
}

// Does `declare NAME ... cursor for` start at token k? (declare @v is a variable.)
bool BatchSplitter::CursorDeclareAt(size_t k) {
  if (Word(k) != "declare") return false;
  std::string name = Word(NextSignificant(k));
  return !name.empty() && name[0] != '@';
}

// Does a control statement start at token k (a control-flow splitter only)? Sets its kind.
bool BatchSplitter::ControlAt(size_t k, StatementKind& kind) {
  if (!controlFlow_) return false;
  std::string w = Word(k);
  if (w.empty()) return false;
  if (LabelAt(k)) {
    kind = StatementKind::kLabel;
    return true;
  }
  if (w == "set") {
    const SqlToken* v = At(NextSignificant(k));
    if (v == nullptr || v->kind != SqlToken::kWord || batch_[v->begin] != '@') return false;
    kind = StatementKind::kSetVariable;
    return true;
  }
  if (!kControlWords.count(w)) return false;
  if (w == "begin" && IsTranWord(Word(NextSignificant(k)))) return false;
  static const std::pair<const char*, StatementKind> kKinds[] = {
      {"declare", StatementKind::kDeclare},   {"if", StatementKind::kIf},
      {"while", StatementKind::kWhile},       {"else", StatementKind::kElse},
      {"begin", StatementKind::kBlockBegin},  {"end", StatementKind::kBlockEnd},
      {"break", StatementKind::kBreak},       {"continue", StatementKind::kContinue},
      {"return", StatementKind::kReturn},     {"waitfor", StatementKind::kWaitfor},
      {"exec", StatementKind::kExec},         {"execute", StatementKind::kExec},
      {"goto", StatementKind::kGoto}};
  for (const auto& [word, k2] : kKinds)
    if (w == word) kind = k2;
  return true;
}

// Reads the rest of a control statement whose keyword was token 0 (ending at `end`);
// returns where its text ends. Keywords alone (else, begin, end, break, continue) end at
// once; return and waitfor end at the end of their line; the others run to a ';' or to the
// next statement keyword at the top level (a CASE's else and end excepted).
size_t BatchSplitter::ReadControl(StatementKind kind, size_t end) {
  if (kind == StatementKind::kLabel) {  // the name and its ':'
    end = At(1)->end;
    Drop(2);
    return end;
  }
  Drop(1);
  if (kind == StatementKind::kGoto) {  // the label's name
    size_t k = 0;
    while (At(k) && (At(k)->kind == SqlToken::kSpace || At(k)->kind == SqlToken::kComment)) ++k;
    const SqlToken* name = At(k);
    if (name == nullptr || name->kind != SqlToken::kWord) return end;
    end = name->end;
    Drop(k + 1);
    return end;
  }
  if (kind == StatementKind::kElse || kind == StatementKind::kBlockBegin ||
      kind == StatementKind::kBlockEnd || kind == StatementKind::kBreak ||
      kind == StatementKind::kContinue)
    return end;
  bool lineEnds = kind == StatementKind::kReturn || kind == StatementKind::kWaitfor;
  int openCase = 0;
  while (const SqlToken* a = At(0)) {
    if (a->kind == SqlToken::kSpace) {
      if (lineEnds && a->depth == 0 &&
          batch_.substr(a->begin, a->end - a->begin).find('\n') != std::string_view::npos)
        break;
    } else if (a->kind == SqlToken::kPunct && batch_[a->begin] == ';' && a->depth == 0) {
      break;
    } else if (a->kind == SqlToken::kWord && a->depth == 0) {
      std::string w = Word(0);
      if (w == "case") ++openCase;
      bool inCase = openCase > 0 && (w == "else" || w == "end" || w == "when" || w == "then");
      if (w == "end" && openCase > 0) --openCase;
      if (!inCase && (kStatementStarts.count(w) || kControlWords.count(w))) break;
      end = a->end;
    } else if (a->kind != SqlToken::kComment) {
      end = a->end;
    }
    Drop(1);
  }
  return end;
}

// A label ("name:") at token k: a word and a ':' right after it.
bool BatchSplitter::LabelAt(size_t k) {
  const SqlToken* w = At(k);
  if (w == nullptr || w->kind != SqlToken::kWord || batch_[w->begin] == '@' || w->depth != 0)
    return false;
  const SqlToken* colon = At(k + 1);
  return colon != nullptr && colon->kind == SqlToken::kPunct && colon->begin == w->end &&
         batch_[colon->begin] == ':';
}

// Lines are counted from where the previous statement began: statements come in order.
int BatchSplitter::LineOf(size_t pos) {
  line_ += static_cast<int>(std::count(batch_.begin() + static_cast<long>(counted_),
                                       batch_.begin() + static_cast<long>(pos), '\n'));
  counted_ = pos;
  return line_;
}

bool BatchSplitter::Emit(StatementKind kind, size_t begin, size_t end, Statement& out) {
  std::string_view text = batch_.substr(begin, end - begin);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.empty()) return false;
  out = {kind, text, LineOf(begin)};
  return true;
}

bool BatchSplitter::IsPunct(const SqlToken& t, char c) const {
  return t.kind == SqlToken::kPunct && batch_[t.begin] == c;
}

bool BatchSplitter::Next(Statement& out) {
  while (const SqlToken* t = At(0)) {
    if (t->kind == SqlToken::kSpace || t->kind == SqlToken::kComment || IsPunct(*t, ';')) {
      Drop(1);
      continue;
    }
    StatementKind kind;
    size_t begin = t->begin, end = t->end;
    if (CursorDeclareAt(0)) {
      // declare NAME [options] cursor for: the select that follows belongs to it.
      end = ReadCursorHead(end);
      t = At(0);
      if (t != nullptr && !IsPunct(*t, ';')) end = ReadSql(t->begin, true);
      if (Emit(StatementKind::kCursor, begin, end, out)) return true;
      continue;
    }
    if (ControlAt(0, kind)) {
      end = ReadControl(kind, end);
    } else if (OwnAt(0, kind)) {
      end = ReadOwn(kind, end);
    } else {
      kind = StatementKind::kSql;
      end = ReadSql(begin, false);
    }
    if (Emit(kind, begin, end, out)) return true;
  }
  return false;
}

// A cursor declaration up to and with its "for", and the blanks after it.
size_t BatchSplitter::ReadCursorHead(size_t end) {
  Drop(1);
  while (const SqlToken* a = At(0)) {
    if (IsPunct(*a, ';') && a->depth == 0) break;
    if (a->kind != SqlToken::kSpace && a->kind != SqlToken::kComment) end = a->end;
    bool isFor = a->kind == SqlToken::kWord && a->depth == 0 && Word(0) == "for";
    Drop(1);
    if (isFor) break;
  }
  size_t k = 0;
  while (At(k) && (At(k)->kind == SqlToken::kSpace || At(k)->kind == SqlToken::kComment)) ++k;
  Drop(k);
  return end;
}

// An own statement: its arguments run to ';', the end of the line, or the next statement
// keyword at the top level.
size_t BatchSplitter::ReadOwn(StatementKind kind, size_t end) {
  size_t k = NextSignificant(0);
  if (kind == StatementKind::kUse) {
    const SqlToken* a = At(k);
    if (a && (a->kind == SqlToken::kWord || a->kind == SqlToken::kQuotedName ||
              a->kind == SqlToken::kDoubleQuoted)) {
      end = a->end;
      ++k;
    }
    Drop(k);
    return end;
  }
  if (kind == StatementKind::kTransaction) {  // begin tran [name]: the keyword pair first
    end = At(k)->end;
    ++k;
  }
  Drop(k);
  while (const SqlToken* a = At(0)) {
    if (a->kind == SqlToken::kSpace) {
      // writetext's value may begin on a line of its own.
      if (batch_.substr(a->begin, a->end - a->begin).find('\n') != std::string_view::npos &&
          a->depth == 0 && kind != StatementKind::kText)
        break;
    } else if (IsPunct(*a, ';') && a->depth == 0) {
      break;
    } else if (a->kind == SqlToken::kWord && a->depth == 0 &&
               !(kind == StatementKind::kText && Word(0) == "with") &&  // with log
               (kStatementStarts.count(Word(0)) ||
                (controlFlow_ && kControlWords.count(Word(0))))) {
      break;
    } else if (a->kind != SqlToken::kComment) {
      end = a->end;
    }
    bool name = kind == StatementKind::kTransaction && a->kind == SqlToken::kWord;
    Drop(1);
    if (name) break;  // at most one name after the keyword pair
  }
  return end;
}

// An SQL statement: runs to a ';' that completes it, or to an own statement keyword, or to
// a statement keyword where the text before it is a whole statement.
size_t BatchSplitter::ReadSql(size_t begin, bool cursorDeclare) {
  SqlScan scan;
  scan.begin = begin;
  scan.end = At(0)->end;
  CompletionState completion;
  bool first = true;
  while (const SqlToken* a = At(0)) {
    if (a->kind == SqlToken::kSpace || a->kind == SqlToken::kComment) {
      completion.Feed(batch_, *a);
      Drop(1);
      continue;
    }
    if (IsPunct(*a, ';') && a->depth == 0) {
      completion.Feed(batch_, *a);
      if (completion.AtEnd()) break;
      scan.end = a->end;
      scan.prev = *a;
      // prevWord stays: "delete ; set" inside a trigger body is still the DELETE's SET, as
      // the whole-text method read it.
      Drop(1);
      continue;
    }
    if (a->kind == SqlToken::kWord && a->depth == 0 && !first) {
      std::string w = Word(0);
      // A cursor's select ends with its `for read only` or `for update [of a, b]`;
      // `where current of c` ends an update or delete (SQLite cannot tell it does).
      if (cursorDeclare && w == "for" && CursorSelectEnd(scan.end)) break;
      if (w == "current" && scan.prevWord == "where" && CurrentOfEnd(scan.end)) break;
      scan.inTrigger = completion.InTriggerBody();
      if (EndsBefore(w, scan)) break;
      if (w == "update") scan.sawUpdate = true;
      // "select case = 1" names a column case (select name = expr): no CASE opens there.
      const SqlToken* after = At(NextSignificant(0));
      if (w == "case" && !(after && IsPunct(*after, '='))) ++scan.openCase;
      if (w == "end" && scan.openCase > 0) --scan.openCase;
      scan.prevWord = w;
    } else if (a->kind == SqlToken::kWord) {
      scan.prevWord = Word(0);
      if (scan.prevWord == "update") scan.sawUpdate = true;
      if (a->depth == 0 && scan.prevWord == "case") ++scan.openCase;
      if (a->depth == 0 && scan.prevWord == "end" && scan.openCase > 0) --scan.openCase;
    } else {
      scan.prevWord.clear();
    }
    completion.Feed(batch_, *a);
    scan.end = a->end;
    scan.prev = *a;
    first = false;
    Drop(1);
  }
  return scan.end;
}

// At a cursor select's "for": "for read only" or "for update [of a, b]" ends it.
bool BatchSplitter::CursorSelectEnd(size_t& end) {
  size_t k = NextSignificant(0);
  std::string what = Word(k);
  if (what != "read" && what != "update") return false;
  end = At(k)->end;
  k = NextSignificant(k);
  if (what == "read" && Word(k) == "only") {
    end = At(k)->end;
    k = NextSignificant(k);
  } else if (what == "update" && Word(k) == "of") {
    end = At(k)->end;
    for (k = NextSignificant(k); At(k) && At(k)->kind == SqlToken::kWord;) {
      end = At(k)->end;
      k = NextSignificant(k);
      if (!At(k) || !IsPunct(*At(k), ',')) break;
      k = NextSignificant(k);
    }
  }
  Drop(k);
  return true;
}

// At "current" after "where": "current of c" ends the statement.
bool BatchSplitter::CurrentOfEnd(size_t& end) {
  if (Word(NextSignificant(0)) != "of") return false;
  size_t k = NextSignificant(NextSignificant(0));
  if (Word(k).empty()) return false;
  end = At(k)->end;
  Drop(k + 1);
  return true;
}

// Whether the statement ends before the word `w` at the top level: an own statement or a
// control word begins there, or T-SQL's next statement (no separator needed: "select 1
// select 2" is two statements when the text before the keyword is a statement by itself,
// checked only where that can be so).
bool BatchSplitter::EndsBefore(const std::string& w, SqlScan& scan) {
  StatementKind other;
  bool setInside =
      w == "set" && (scan.sawUpdate || scan.prevWord == "delete" || scan.prevWord == "update");
  if (!setInside && !kCursorWords.count(w) && OwnAt(0, other)) return true;
  if (!setInside && !scan.inTrigger && ControlAt(0, other)) {
    // Not the else or end of a CASE, nor the if of "create table if not exists".
    bool caseWord = scan.openCase > 0 && (w == "else" || w == "end");
    bool ddlIf = w == "if" && (scan.prevWord == "table" || scan.prevWord == "index" ||
                               scan.prevWord == "view" || scan.prevWord == "trigger");
    if (!caseWord && !ddlIf) return true;
  }
  bool closesCase = w == "end" && scan.openCase > 0;
  if ((kSqlStarts.count(w) || kCursorWords.count(w)) && !closesCase && !scan.inTrigger &&
      scan.prev && MayEndAfter(batch_, *scan.prev)) {
    size_t len = scan.end - scan.begin;
    if (scan.probed + len <= kProbeFactor * len + kProbeSlack) {
      scan.probed += len;
      if (ParsesAlone(batch_.substr(scan.begin, len))) return true;
    }
  }
  return false;
}

bool NeedsControlFlow(std::string_view batch) {
  SqlLexer lexer(batch);
  SqlToken t;
  size_t wordEnd = std::string_view::npos;  // where the last token, a word, ended
  while (lexer.Next(t)) {
    if (t.kind == SqlToken::kPunct && t.begin == wordEnd && batch[t.begin] == ':' && t.depth == 0)
      return true;  // a label
    wordEnd = std::string_view::npos;
    if (t.kind != SqlToken::kWord) continue;
    std::string_view w = batch.substr(t.begin, t.end - t.begin);
    if (w[0] == '@' || (w.size() <= 8 && kControlWords.count(Lower(w)))) return true;
    wordEnd = t.end;
  }
  return false;
}

std::optional<std::string> LeadingProcedureName(std::string_view batch) {
  SqlLexer lexer(batch);
  SqlToken t;
  std::string name;
  bool wantPart = true;  // a name part comes next (at the start, or after a '.')
  while (lexer.Next(t)) {
    if (t.kind == SqlToken::kComment) continue;
    std::string_view text = batch.substr(t.begin, t.end - t.begin);
    if (t.kind == SqlToken::kSpace) {
      if (!name.empty()) break;
      continue;
    }
    if (t.kind == SqlToken::kWord && wantPart) {
      if (name.empty() && (text[0] == '@' || text[0] == '#')) return std::nullopt;
      name += text;
      wantPart = false;
    } else if (t.kind == SqlToken::kPunct && text == "." && !name.empty()) {
      name += '.';
      wantPart = true;
    } else if (t.kind == SqlToken::kPunct && text == ";" && !name.empty() && !wantPart) {
      break;
    } else {
      return std::nullopt;  // "name(", "name:", "name = ", a string, ...
    }
  }
  if (name.empty() || name.back() == '.') return std::nullopt;
  std::string first = Lower(name.substr(0, name.find('.')));
  if (name.find('.') == std::string::npos &&
      (kStatementStarts.count(first) || kSqlStarts.count(first) || kControlWords.count(first) ||
       first == "go"))
    return std::nullopt;
  return name;
}

std::vector<Statement> SplitBatch(std::string_view batch, bool controlFlow) {
  std::vector<Statement> out;
  BatchSplitter splitter(batch, controlFlow);
  Statement s;
  while (splitter.Next(s)) out.push_back(s);
  return out;
}

bool SqlComplete(std::string_view text) {
  CompletionState completion;
  SqlLexer lexer(text);
  SqlToken t;
  bool closed = true;  // the last token is closed (a quote or comment that ends)
  while (lexer.Next(t)) {
    completion.Feed(text, t);
    std::string_view tok = text.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case SqlToken::kString:
      case SqlToken::kDoubleQuoted:
      case SqlToken::kQuotedName: {
        // Closed when the quotes pair up: an odd number of closing quotes at the end.
        char q = tok[0] == '[' ? ']' : tok[0];
        size_t n = 0;
        while (n + 1 < tok.size() && tok[tok.size() - 1 - n] == q) ++n;
        closed = q == ']' ? tok.size() >= 2 && tok.back() == ']' : n % 2 == 1;
        break;
      }
      case SqlToken::kComment:
        closed = tok[0] == '-' || (tok.size() >= 4 && tok.substr(tok.size() - 2) == "*/");
        break;
      default:
        closed = true;
    }
  }
  return closed && completion.AtEnd();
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
// The word of an identity column that RewriteIdentityColumns moves into the type's name.
constexpr const char* kIdentityWord = "identity";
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
  if ((first == "char" || first == "binary") && k + 1 < e && text(k + 1) == "(") {
    // ASE keeps a char(n) or binary(n) column declared NULL as varchar(n) or varbinary(n):
    // its values come back without the padding.
    for (size_t j = k + 2; j < e; ++j)
      if (lowerWord(j) == "null" && lowerWord(j - 1) != "not") {
        inserts.push_back({toks[sig[k]].begin, "var"});
        break;
      }
    return;
  }
  if (!kExactTypes.count(first)) return;
  size_t lastWord = k;
  // An identity column's word stands in the type's name (RewriteIdentityColumns).
  while (lastWord + 1 < e && toks[sig[lastWord + 1]].kind == SqlToken::kWord &&
         (!kConstraintWords.count(lowerWord(lastWord + 1)) ||
          lowerWord(lastWord + 1) == kIdentityWord))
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

std::vector<size_t> SignificantTokens(const std::vector<SqlToken>& toks) {
  std::vector<size_t> sig;
  for (size_t k = 0; k < toks.size(); ++k)
    if (toks[k].kind != SqlToken::kSpace && toks[k].kind != SqlToken::kComment) sig.push_back(k);
  return sig;
}

// Calls `def(b, e)` for each column definition of a CREATE TABLE's list, or the one of an
// ALTER TABLE ... ADD: tokens [b, e) of the significant-token list `sig`. Returns where in
// `sig` the ')' that closes a CREATE TABLE's list is (sig.size() when there is none).
size_t ForEachColumnDef(std::string_view s, const std::vector<SqlToken>& toks,
                        const std::vector<size_t>& sig,
                        const std::function<void(size_t, size_t)>& def) {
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
    if (lowerWord(k) != "table") return sig.size();
    // Find the definition list: the first '(' at depth 0, unless AS comes first.
    for (++k; k < sig.size(); ++k) {
      if (lowerWord(k) == "as") return sig.size();
      if (isPunct(k, '(') && toks[sig[k]].depth == 0) break;
    }
    if (k >= sig.size()) return sig.size();
    size_t defBegin = k + 1;
    for (size_t j = k + 1; j < sig.size(); ++j) {
      const SqlToken& t = toks[sig[j]];
      bool comma = isPunct(j, ',') && t.depth == 1;
      bool close = isPunct(j, ')') && t.depth == 1;
      if (comma || close) {
        def(defBegin, j);
        defBegin = j + 1;
        if (close) return j;
      }
    }
  } else if (lowerWord(0) == "alter" && lowerWord(1) == "table") {
    for (size_t k = 2; k < sig.size(); ++k) {
      if (lowerWord(k) == "add") {
        size_t b = k + 1;
        if (lowerWord(b) == "column") ++b;
        def(b, sig.size());
        break;
      }
    }
  }
  return sig.size();
}

void RewriteDdl(std::string_view s, const std::vector<SqlToken>& toks,
                std::vector<std::pair<size_t, std::string>>& inserts) {
  std::vector<size_t> sig = SignificantTokens(toks);
  size_t close = ForEachColumnDef(s, toks, sig, [&](size_t b, size_t e) {
    RewriteColumnDef(s, toks, sig, b, e, inserts);
  });
  auto lowerWord = [&](size_t k) {
    return k < sig.size() && toks[sig[k]].kind == SqlToken::kWord
               ? Lower(s.substr(toks[sig[k]].begin, toks[sig[k]].end - toks[sig[k]].begin))
               : std::string();
  };
  // ASE's locking scheme (`lock allpages|datapages|datarows`) means nothing to SQLite: the
  // clause stays in the table's text as a comment.
  std::string scheme = lowerWord(close + 2);
  if (close < sig.size() && lowerWord(close + 1) == "lock" &&
      (scheme == "allpages" || scheme == "datapages" || scheme == "datarows")) {
    inserts.push_back({toks[sig[close]].end, " /*"});
    inserts.push_back({toks[sig[close + 2]].end, " */"});
  }
}

// ASE's identity column, "c numeric(10,0) identity [not null]", as SQLite reads it: the
// word joins the type's name ("c numeric identity(10,0)"), where the declared type keeps
// it for the server to see, and the column's null or not null goes (the value is filled
// in just after the row is inserted; the column's format says it is never NULL).
std::optional<std::string> RewriteIdentityColumns(std::string_view s) {
  std::vector<SqlToken> toks = LexSql(s);
  std::vector<size_t> sig = SignificantTokens(toks);
  auto text = [&](size_t k) {
    return s.substr(toks[sig[k]].begin, toks[sig[k]].end - toks[sig[k]].begin);
  };
  auto lowerWord = [&](size_t k) {
    return toks[sig[k]].kind == SqlToken::kWord ? Lower(text(k)) : std::string();
  };
  struct Cut {
    size_t begin, end;
    std::string with;
  };
  std::vector<Cut> cuts;
  ForEachColumnDef(s, toks, sig, [&](size_t b, size_t e) {
    if (b + 1 >= e || kTableConstraints.count(lowerWord(b))) return;
    const int depth = toks[sig[b]].depth;
    size_t identity = 0;
    for (size_t k = b + 2; k < e && identity == 0; ++k)
      if (toks[sig[k]].depth == depth && lowerWord(k) == kIdentityWord &&
          lowerWord(k - 1) != "default")
        identity = k;
    if (identity == 0) return;
    size_t lastWord = b + 1;  // the last word of the type's name
    if (toks[sig[lastWord]].kind != SqlToken::kWord) return;
    while (lastWord + 1 < e && toks[sig[lastWord + 1]].kind == SqlToken::kWord &&
           !kConstraintWords.count(lowerWord(lastWord + 1)))
      ++lastWord;
    cuts.push_back({toks[sig[lastWord]].end, toks[sig[lastWord]].end, " identity"});
    cuts.push_back({toks[sig[identity]].begin, toks[sig[identity]].end, ""});
    for (size_t k = lastWord + 1; k < e; ++k) {
      if (toks[sig[k]].depth != depth || lowerWord(k) != "null" || lowerWord(k - 1) == "default")
        continue;
      size_t from = lowerWord(k - 1) == "not" ? k - 1 : k;
      cuts.push_back({toks[sig[from]].begin, toks[sig[k]].end, ""});
    }
  });
  if (cuts.empty()) return std::nullopt;
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin < b.begin; });
  std::string out;
  size_t copied = 0;
  for (const Cut& c : cuts) {
    if (c.begin < copied) continue;
    out.append(s.substr(copied, c.begin - copied));
    out += c.with;
    copied = c.end;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::vector<std::string> CreateTableColumnTypes(std::string_view s) {
  std::vector<std::string> out;
  std::vector<SqlToken> toks = LexSql(s);
  std::vector<size_t> sig;
  for (size_t k = 0; k < toks.size(); ++k)
    if (toks[k].kind != SqlToken::kSpace && toks[k].kind != SqlToken::kComment) sig.push_back(k);
  auto text = [&](size_t k) {
    return s.substr(toks[sig[k]].begin, toks[sig[k]].end - toks[sig[k]].begin);
  };
  auto lowerWord = [&](size_t k) {
    return k < sig.size() && toks[sig[k]].kind == SqlToken::kWord ? Lower(text(k)) : std::string();
  };
  auto isPunct = [&](size_t k, char c) {
    return k < sig.size() && toks[sig[k]].kind == SqlToken::kPunct && s[toks[sig[k]].begin] == c;
  };
  if (lowerWord(0) != "create") return out;
  size_t k = 1;
  if (lowerWord(k) == "temp" || lowerWord(k) == "temporary") ++k;
  if (lowerWord(k) != "table") return out;
  for (++k; k < sig.size(); ++k) {
    if (lowerWord(k) == "as") return out;
    if (isPunct(k, '(') && toks[sig[k]].depth == 0) break;
  }
  size_t b = k + 1;
  for (size_t j = k + 1; j < sig.size(); ++j) {
    bool comma = isPunct(j, ',') && toks[sig[j]].depth == 1;
    bool close = isPunct(j, ')') && toks[sig[j]].depth == 1;
    if (!comma && !close) continue;
    if (b < j && !kTableConstraints.count(lowerWord(b))) {
      std::string type;
      size_t t = b + 1;
      while (t < j && toks[sig[t]].kind == SqlToken::kWord && !kConstraintWords.count(lowerWord(t)))
        type += (type.empty() ? "" : " ") + lowerWord(t++);
      if (!type.empty() && t < j && isPunct(t, '(')) {
        int d = toks[sig[t]].depth;
        for (; t < j; ++t) {
          type += std::string(text(t));
          if (isPunct(t, ')') && toks[sig[t]].depth == d + 1) break;
        }
      }
      out.push_back(type);
    }
    b = j + 1;
    if (close) break;
  }
  return out;
}

namespace {

// What follows a number literal that RewriteSql quotes (it has more digits than a double
// holds): '1234567890123456789.5'/*n*/.
constexpr const char* kLongNumberMark = "/*n*/";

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

// Whether a literal given to an exact type holds more digits than SQLite's numeric cast
// keeps (a double's 15): a number, or a string that is a plain decimal number.
bool LongExactLiteral(SqlToken::Kind kind, std::string_view text) {
  if (kind == SqlToken::kNumber) return !FitsInt64(text) && SignificantDigits(text) > 15 &&
                                        text.find_first_of("eE") == std::string_view::npos;
  if (kind != SqlToken::kString || text.size() < 2) return false;
  std::string_view v = text.substr(1, text.size() - 2);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) v.remove_prefix(1);
  size_t digits = 0, points = 0;
  for (char c : v) {
    if (c == '.') ++points;
    else if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
    else return false;
  }
  return digits > 0 && points <= 1 && SignificantDigits(v) > 15 && !FitsInt64(v);
}

}  // namespace

// ASE's `select [all|distinct] top N ...` for a statement that is one top-level select:
// the words `top N` are dropped from the pieces and SQLite's `limit N` follows the last
// significant token (before a final ';', never inside a trailing comment). Anything else
// (a subquery's top, a statement with its own limit, a union) is left as it stands and
// SQLite reports it.
struct TopEdit {
  size_t top = SIZE_MAX, count = SIZE_MAX;  // the tokens `top` and `N`, dropped
  size_t last = SIZE_MAX;                   // the token that " limit N" follows
  std::string limit;
};
static void RewriteTop(std::string_view s, const std::vector<SqlToken>& toks, TopEdit& edit) {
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
  edit.last = sig[last];
  edit.limit = " limit " + std::string(digits);
  edit.top = sig[i];
  edit.count = sig[i + 1];
}

// One pass over the tokens, writing the output as it goes: only the column declarations
// of CREATE/ALTER TABLE and ASE's select top need the statement's tokens side by side, and
// only those statements are lexed into a list first. A long numeric literal looks at the
// two significant tokens before it, for a sign.
namespace {

// SQLite's cast target for an ASE type ("varchar(7)", "numeric(38,2)", "unsigned int"),
// or "" for a type the server does not know.
std::string SqliteCastType(const std::string& type) {
  std::string base = type.substr(0, type.find('('));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const std::set<std::string, std::less<>> kInteger = {
      "int", "integer", "smallint", "tinyint", "bigint", "bit", "unsigned int",
      "unsigned integer", "unsigned smallint", "unsigned bigint", "unsigned tinyint"};
  static const std::set<std::string, std::less<>> kReal = {"real", "float", "double precision"};
  static const std::set<std::string, std::less<>> kExact = {"numeric", "decimal", "dec", "money",
                                                           "smallmoney"};
  static const std::set<std::string, std::less<>> kText = {
      "char",       "varchar",  "nchar", "nvarchar", "unichar", "univarchar",
      "text",       "unitext",  "sysname", "longsysname", "character", "character varying",
      "datetime",   "smalldatetime", "date", "time", "bigdatetime", "bigtime"};
  static const std::set<std::string, std::less<>> kBlob = {"binary", "varbinary", "image"};
  if (kInteger.count(base)) return "integer";
  if (kReal.count(base)) return "real";
  if (kExact.count(base)) return "numeric";
  if (kText.count(base)) return "text";
  if (kBlob.count(base)) return "blob";
  return "";
}

// Words that SQLite reserves and ASE does not: quoted where they stand as names.
const std::set<std::string, std::less<>> kSqliteOnlyWords = {
    "autoincrement", "deferrable", "limit", "nothing", "returning", "escape", "offset",
    "glob",          "regexp",     "pragma", "vacuum", "indexed"};
// What may come before a name.
const std::set<std::string, std::less<>> kBeforeName = {
    "as", ".", ",", "(", "select", "by", "set", "table", "into", "update", "where", "and",
    "on", "=", "<", ">", "<=", ">=", "<>", "!=", "distinct", "from", "join"};

}  // namespace

std::string RewriteSql(std::string_view s, bool quotedIdentifiers,
                       const std::function<std::optional<std::string>(const std::string&)>& resolve,
                       std::string& unknownGlobal, RewriteInfo* info) {
  std::vector<std::string> lead;  // the first three significant words, lower case
  {
    SqlLexer lexer(s);
    SqlToken t;
    while (lead.size() < 3 && lexer.Next(t)) {
      if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
      lead.push_back(t.kind == SqlToken::kWord ? Lower(s.substr(t.begin, t.end - t.begin)) : "");
    }
    lead.resize(3);
  }
  std::vector<std::pair<size_t, std::string>> inserts;  // text inserted at an offset
  TopEdit top;
  std::string identityText;
  if (lead[0] == "create" || lead[0] == "alter") {
    if (std::optional<std::string> moved = RewriteIdentityColumns(s)) {
      identityText = std::move(*moved);
      s = identityText;
    }
  }
  if (lead[0] == "create" || lead[0] == "alter" ||
      (lead[0] == "select" && (lead[1] == "top" || lead[2] == "top"))) {
    std::vector<SqlToken> toks = LexSql(s);
    RewriteDdl(s, toks, inserts);
    // Two insertions at one offset keep their order (" text" before " collate ...").
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    RewriteTop(s, toks, top);
  }

  struct Sig {
    SqlToken::Kind kind = SqlToken::kSpace;
    std::string_view text;
  };
  Sig prev, prevPrev;         // the last two significant tokens
  size_t minusAt = SIZE_MAX;  // where the last significant token, a '-', is in `out`
  std::string out;
  out.reserve(s.size() + 16);
  size_t ins = 0, k = 0;

  // cast(...) and convert(...) being read, innermost last.
  struct Conversion {
    int depth;         // depth of its '('
    bool convert;      // convert(T, e [, style])
    int phase;         // 0 the type of convert, 1 the expression, 2 convert's style, 3 cast's type
    std::string type;  // the target type, lower case, words separated by one blank
    size_t exprAt = 0;  // convert: where its expression begins in `out`
    std::string style;  // convert: the style, as written
    int exprTokens = 0;       // significant tokens of the expression
    bool longLiteral = false;  // the expression is one literal that a double cannot hold
  };
  std::vector<Conversion> conversions;
  int pendingConversion = 0;  // 1 after "cast", 2 after "convert": a '(' opens it
  int depth = 0;
  // The top-level select list: the depth-0 tokens of the column being read.
  bool inList = lead[0] == "select";
  struct ListToken {
    SqlToken::Kind kind;
    std::string text;  // lower case
    size_t outAt;      // where it begins in `out`
    std::string raw;   // as written
  };
  std::vector<ListToken> column;
  std::string columnAlias;  // "name = expr": the name, written as "expr as name"
  size_t columnEnd = 0;     // where the last significant token ends in `out`
  size_t significantSeen = 0;
  std::string columnCast;  // the type of a cast or convert read at depth 0
  bool compound = false;
  bool firstColumn = true;
  // The tokens of the first column that come before it: select, distinct or all, top N.
  auto leadCount = [&](const std::vector<ListToken>& v) {
    size_t i = 0;
    if (!firstColumn) return i;
    if (i < v.size() && v[i].text == "select") ++i;
    if (i < v.size() && (v[i].text == "distinct" || v[i].text == "all")) ++i;
    if (i + 1 < v.size() && v[i].text == "top") i += 2;
    return i;
  };
  // Ends a column of the select list; returns the length of text inserted into `out`.
  auto endColumn = [&]() -> size_t {
    std::vector<ListToken>& v = column;
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(leadCount(v)));
    firstColumn = false;
    size_t inserted = 0;
    bool alias = false;
    if (!columnAlias.empty()) {
      std::string as = " as " + columnAlias;
      out.insert(std::min(columnEnd, out.size()), as);
      inserted = as.size();
      columnAlias.clear();
      alias = true;
    }
    size_t n = v.size();
    if (alias) {
    } else if (n >= 3 && v[n - 2].text == "as") {
      alias = true;
      n -= 2;
    } else if (n >= 2 &&
               (v[n - 1].kind == SqlToken::kWord || v[n - 1].kind == SqlToken::kQuotedName) &&
               v[n - 2].kind != SqlToken::kPunct) {
      alias = true;
      n -= 1;
    } else if (n >= 4 && v[n - 1].kind == SqlToken::kWord && v[n - 2].text == ")") {
      alias = true;
      n -= 1;
    }
    std::string hint;
    auto isInt = [](const std::string& d) {
      if (d.empty() || d.size() > 10 || d.find_first_not_of("0123456789") != std::string::npos)
        return false;
      return std::stoll(d) <= 2147483647LL;
    };
    if (n == 1 && v[0].kind == SqlToken::kNumber && isInt(v[0].text))
      hint = "#int4";
    else if (n == 1 && v[0].text == "null" && !alias)
      hint = "#null";
    else if (n == 1 && v[0].kind == SqlToken::kWord && v[0].raw[0] == '@')
      hint = v[0].raw;  // a local variable: the caller knows its type
    else if (n == 3 && (v[0].text == "cast" || v[0].text == "convert") && v[1].text == "(" &&
             v[2].text == ")")
      hint = columnCast;
    else if (n == 3 && v[0].text == "dateadd" && v[1].text == "(" && v[2].text == ")")
      hint = "datetime";
    if (info) info->columns.push_back(hint);
    column.clear();
    columnCast.clear();
    return inserted;
  };
  static const std::set<std::string, std::less<>> kListEnd = {
      "from", "where", "into", "union", "group", "order", "having", "except", "intersect",
      "limit", "for", "at", "compute"};

  // 1 after dateadd, datediff, datepart or datename; 2 after its '(': the date part that
  // follows is a bare word, passed to the function as text.
  int datePart = 0;
  SqlLexer lexer(s);
  SqlToken t;
  for (; lexer.Next(t); ++k) {
    std::string_view text = s.substr(t.begin, t.end - t.begin);
    size_t at = out.size();
    bool significant = t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment;
    std::string lower = significant && t.kind == SqlToken::kWord ? Lower(text) : std::string();
    bool punct = t.kind == SqlToken::kPunct;
    bool drop = false;         // this token is not copied (a convert's type or style)
    size_t cut = SIZE_MAX;     // `out` is cut back to here instead of copying the token
    std::string replacement;   // copied instead of the token when not empty
    std::string prefix;        // copied before the token
    if (significant) {
      if (punct && text == ")" && depth > 0) --depth;
      if (significantSeen == 1 && (t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName)) {
        if (lead[0] == "insert" && lower != "into" && lower != "or") prefix = "into ";
        if (lead[0] == "delete" && lower != "from") prefix = "from ";
      }
      if (inList && depth == 0) {
        if ((punct && text == ",") || kListEnd.count(lower)) {
          at += endColumn();
          if (!(punct && text == ",")) inList = false;
        } else if (punct && text == "=" && column.size() == leadCount(column) + 1 &&
                   columnAlias.empty() &&
                   (column.back().kind == SqlToken::kWord ||
                    column.back().kind == SqlToken::kQuotedName) &&
                   column.back().raw[0] != '@') {
          // T-SQL's "select name = expr".
          const ListToken& name = column.back();
          columnAlias = name.kind == SqlToken::kWord ? "\"" + name.raw + "\"" : name.raw;
          cut = name.outAt;
          column.pop_back();
        } else {
          column.push_back({t.kind, lower.empty() ? std::string(text) : lower, at, std::string(text)});
        }
      }
      // A compound select's columns take their types from all its parts.
      if (info && depth == 0 && (lower == "union" || lower == "except" || lower == "intersect"))
        compound = true;
      Conversion* c = conversions.empty() ? nullptr : &conversions.back();
      bool inside = c != nullptr && depth == c->depth + 1;
      if (c != nullptr && c->phase == 1 && depth >= c->depth + 1 &&
          !(inside && ((punct && text == ",") || lower == "as"))) {
        ++c->exprTokens;
        c->longLiteral = LongExactLiteral(t.kind, text);
      }
      if (pendingConversion != 0 && punct && text == "(") {
        conversions.push_back(
            {depth, pendingConversion == 2, pendingConversion == 2 ? 0 : 1, "", 0, ""});
      } else if (inside && punct && text == "," && c->phase == 0) {
        c->phase = 1;
        c->exprAt = at;
        drop = true;
      } else if (inside && punct && text == "," && c->convert && c->phase == 1) {
        c->phase = 2;
        drop = true;
      } else if (inside && lower == "as" && !c->convert && c->phase == 1) {
        c->phase = 3;
      } else if (c != nullptr && depth == c->depth && punct && text == ")") {
        std::string target = SqliteCastType(c->type);
        // A literal longer than a double stays exact text; the column's type (or the
        // comparison with an exact column) reads it as the decimal it is.
        const bool exactText = target == "numeric" && c->exprTokens == 1 && c->longLiteral;
        if (target.empty() && info && info->unknownType.empty())
          info->unknownType = c->type.empty() ? std::string("?") : c->type;
        // The ASE type follows as a comment, for the arithmetic's types (CastTypeMark).
        replacement = (c->convert ? " as " : " ") +
                      (target.empty() || exactText ? "text" : target) + "/*" + c->type + "*/)";
        std::string base = c->type.substr(0, c->type.find('('));
        bool chars = target == "text" && base.find("date") == std::string::npos &&
                     base.find("time") == std::string::npos;
        if (c->convert && !c->style.empty() && chars) {
          std::string fn = std::string(kDateTimeStyleFunction) + "(";
          out.insert(std::min(c->exprAt, out.size()), fn);
          at += fn.size();
          replacement = ", " + c->style + ")" + replacement;
        }
        if (depth == 0) columnCast = c->type;
        conversions.pop_back();
      } else if (c != nullptr && (c->phase == 0 || c->phase == 3) && depth >= c->depth + 1) {
        // A word of the target type, or its "(7)".
        std::string part = lower.empty() ? Lower(text) : lower;
        if (!c->type.empty() && t.kind == SqlToken::kWord && std::isalpha(static_cast<unsigned char>(c->type.back())))
          c->type += ' ';
        c->type += part;
        drop = true;
      } else if (c != nullptr && c->phase == 2) {
        if (depth == c->depth + 1) c->style += text;
        drop = true;
      }
      pendingConversion = 0;
      if (lower == "cast") pendingConversion = 1;
      if (lower == "convert") {
        pendingConversion = 2;
        replacement = "cast";
      }
      // Built-ins whose names SQLite reads as keywords (isnull, left, right) are called by
      // another name; a word that is no call stays (a left join).
      if (t.kind == SqlToken::kWord && replacement.empty()) {
        if (std::optional<std::string> callName = BuiltinCallName(lower)) {
          SqlLexer ahead = lexer;
          SqlToken n{SqlToken::kSpace, 0, 0, 0};
          bool more = false;
          while ((more = ahead.Next(n)) && (n.kind == SqlToken::kSpace || n.kind == SqlToken::kComment)) {
          }
          if (more && n.kind == SqlToken::kPunct && s[n.begin] == '(') replacement = *callName;
        }
      }
      if (datePart == 2) {
        if (t.kind == SqlToken::kWord && replacement.empty() && text[0] != '@')
          replacement = "'" + std::string(text) + "'";
        datePart = 0;
      } else if (datePart == 1) {
        datePart = punct && text == "(" ? 2 : 0;
      }
      if (t.kind == SqlToken::kWord &&
          (lower == "dateadd" || lower == "datediff" || lower == "datepart" || lower == "datename"))
        datePart = 1;
      if (punct && text == "(") ++depth;
      if (t.kind == SqlToken::kWord && replacement.empty() && kSqliteOnlyWords.count(lower) &&
          kBeforeName.count(prev.kind == SqlToken::kWord ? Lower(prev.text) : std::string(prev.text)))
        replacement = "\"" + std::string(text) + "\"";
      // A temporary table's name (#t) is a parameter to SQLite: it stands quoted.
      if (t.kind == SqlToken::kWord && replacement.empty() && text[0] == '#')
        replacement = "\"" + std::string(text) + "\"";
    } else if (!conversions.empty() && (conversions.back().phase == 0 || conversions.back().phase == 2 ||
                                        conversions.back().phase == 3)) {
      drop = true;  // blanks inside a type or a style
    }
    switch (t.kind) {
      case SqlToken::kHex: {
        out += "X'";
        if (text.size() % 2) out += '0';
        out += text.substr(2);
        out += '\'';
        break;
      }
      case SqlToken::kNumber: {
        if (FitsInt64(text) || SignificantDigits(text) <= 15) {
          out += text;
          break;
        }
        std::string lit(text);
        if (prev.kind == SqlToken::kPunct && prev.text == "-" && minusAt != SIZE_MAX) {
          bool unary = true;
          if (prevPrev.kind == SqlToken::kWord)
            unary = kOperatorWords.count(Lower(prevPrev.text)) > 0;
          else if (prevPrev.kind == SqlToken::kPunct)
            unary = prevPrev.text != ")";
          else if (prevPrev.kind != SqlToken::kSpace)  // kSpace: nothing before the sign
            unary = false;
          if (unary) {
            out.erase(minusAt, 1);
            at = out.size();
            lit.insert(0, "-");
          }
        }
        // Marked as a number for the arithmetic's types (AtomType).
        out += SqlQuote(lit) + kLongNumberMark;
        break;
      }
      case SqlToken::kDoubleQuoted: {
        if (quotedIdentifiers) {
          out += text;
          break;
        }
        std::string_view body = text.substr(1);
        if (!body.empty() && body.back() == '"') body.remove_suffix(1);
        std::string value;
        for (size_t j = 0; j < body.size(); ++j) {
          value += body[j];
          if (body[j] == '"' && j + 1 < body.size() && body[j + 1] == '"') ++j;
        }
        out += SqlQuote(value);
        break;
      }
      case SqlToken::kGlobal: {
        std::string name = Lower(text.substr(2));
        std::optional<std::string> lit = resolve(name);
        if (!lit) {
          unknownGlobal = std::string(text);
          return {};
        }
        out += *lit;
        break;
      }
      default:
        out += text;
        break;
    }
    // Positions are kept within `out` whatever the input (an edit may have cut it back).
    at = std::min(at, out.size());
    if (cut != SIZE_MAX)
      out.resize(std::min(cut, out.size()));
    else if (drop)
      out.resize(at);
    at = std::min(at, out.size());
    if (!replacement.empty()) {
      out.resize(at);
      out += replacement;
    }
    if (!prefix.empty()) out.insert(std::min(at, out.size()), prefix);
    if (significant && cut == SIZE_MAX && !drop) columnEnd = out.size();
    if (significant) ++significantSeen;
    if (k == top.top || k == top.count) out.resize(at);
    if (k == top.last) out += top.limit;
    while (ins < inserts.size() && inserts[ins].first == t.end) out += inserts[ins++].second;
    if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) {
      prevPrev = prev;
      prev = {t.kind, text};
      minusAt = t.kind == SqlToken::kPunct && text == "-" ? at : SIZE_MAX;
    }
  }
  if (inList) endColumn();
  if (info && compound) info->columns.clear();
  return out;
}

namespace {

std::string UnquoteString(std::string_view tok) {
  std::string v;
  std::string_view body = tok.substr(1);
  if (!body.empty() && body.back() == '\'') body.remove_suffix(1);
  for (size_t j = 0; j < body.size(); ++j) {
    v += body[j];
    if (body[j] == '\'' && j + 1 < body.size() && body[j + 1] == '\'') ++j;
  }
  return v;
}

// A string literal's date-time: `plain` also takes digits alone (20230317), which only a
// date-time column makes a date.
bool LiteralDateTime(std::string_view tok, DateOrder order, bool plain, CivilTime& t) {
  if (tok.size() < 4 || tok.size() > 80) return false;
  std::string v = UnquoteString(tok);
  bool digit = false, other = false;
  for (unsigned char c : v) {
    if (std::isdigit(c))
      digit = true;
    else if (!std::isspace(c))
      other = true;
  }
  if (!digit || (!other && !plain)) return false;
  return ParseDateTime(v, order, t) == ConvStatus::kOk;
}

bool IsDateTimeDecl(std::string decl) {
  decl = Lower(decl);
  size_t p = decl.find_first_of(" (");
  std::string base = decl.substr(0, p);
  return base == "datetime" || base == "smalldatetime";
}

std::string NameOf(std::string_view tok) {
  if (tok.size() >= 2 && (tok[0] == '[' || tok[0] == '"' || tok[0] == '`'))
    return std::string(tok.substr(1, tok.size() - 2));
  return std::string(tok);
}

}  // namespace

std::optional<std::string> RewriteDateLiterals(
    std::string_view s, DateOrder order,
    const std::function<ColumnTypes(const std::string& table)>& columns) {
  // Most statements hold no date-time text at all: one look without allocating.
  {
    SqlLexer lexer(s);
    SqlToken t;
    bool any = false, first = true;
    while (lexer.Next(t)) {
      if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
      if (first) {
        std::string w = Lower(s.substr(t.begin, t.end - t.begin));
        if (w == "create" || w == "alter") return std::nullopt;
        first = false;
      }
      CivilTime ct;
      if (t.kind == SqlToken::kString &&
          LiteralDateTime(s.substr(t.begin, t.end - t.begin), order, true, ct)) {
        any = true;
        break;
      }
    }
    if (!any) return std::nullopt;
  }

  enum class Mode { kOther, kInsert, kUpdate } mode = Mode::kOther;
  std::string out;
  out.reserve(s.size() + 64);
  std::string table;               // the statement's target table (insert, update)
  std::vector<std::string> named;  // insert's column list
  bool loaded = false;
  ColumnTypes cols;
  auto isDateColumn = [&](const std::string& name, size_t index) {
    if (!loaded) {
      cols = columns(table);
      loaded = true;
    }
    if (name.empty()) return index < cols.size() && IsDateTimeDecl(cols[index].second);
    for (const auto& c : cols)
      if (Lower(c.first) == Lower(name)) return IsDateTimeDecl(c.second);
    return false;
  };

  int depth = 0;
  size_t k = 0;            // significant tokens so far
  std::string prevWord;    // the last significant token, lower case
  size_t prevEnd = 0;      // offset in `out` after the last significant token
  // Insert: 0 before the column list or VALUES, 1 in the column list, 2 after VALUES.
  int insertPart = 0;
  int item = 0;            // insert: the value's place in its row
  bool itemStart = false;  // the next token begins a value (insert) or follows "col =" (update)
  bool inSet = false;      // update: in the SET list
  std::string setColumn;   // update: the column before '='
  std::string prevPrev;    // update: the word before '='
  // A lone candidate string held back until the token after it shows it stands alone.
  bool holding = false;
  std::string heldTok, heldSpace, heldColumn;
  size_t heldIndex = 0;
  // IN lists: where the left operand ends in `out`, the list's depth, whether collated.
  size_t inLeftEnd = SIZE_MAX;
  int inDepth = -1;
  bool inCollated = false;
  size_t leftEndBeforeNot = 0;

  auto general = [&](std::string_view tok) {
    CivilTime ct;
    if (!LiteralDateTime(tok, order, false, ct)) {
      out += tok;
      return;
    }
    if (inDepth >= 0 && depth == inDepth + 1 && !inCollated && inLeftEnd != SIZE_MAX) {
      out.insert(std::min(inLeftEnd, out.size()), std::string(" collate ") + kDateTimeCollation);
      inCollated = true;
    }
    out += '(';
    out += tok;
    out += " collate ";
    out += kDateTimeCollation;
    out += ')';
  };
  auto release = [&](bool alone) {
    if (!holding) return;
    holding = false;
    CivilTime ct;
    if (alone && isDateColumn(heldColumn, heldIndex) &&
        LiteralDateTime(heldTok, order, true, ct))
      out += SqlQuote(StoredDateTimeText(ct));
    else
      general(heldTok);
    out += heldSpace;
    heldSpace.clear();
  };

  SqlLexer lexer(s);
  SqlToken t;
  while (lexer.Next(t)) {
    std::string_view text = s.substr(t.begin, t.end - t.begin);
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) {
      (holding ? heldSpace : out) += text;
      continue;
    }
    std::string word = t.kind == SqlToken::kWord ? Lower(text) : std::string();
    bool punct = t.kind == SqlToken::kPunct;
    // Does this token end the value held back?
    if (holding) {
      bool ends = punct && (text == "," || text == ")");
      if (mode == Mode::kUpdate)
        ends = (punct && (text == "," || text == ";")) || word == "where" || word == "from";
      release(ends);
    }
    if (k == 0) {
      if (word == "insert") mode = Mode::kInsert;
      if (word == "update") mode = Mode::kUpdate;
    }
    bool startsValue = itemStart;
    itemStart = false;
    if (mode == Mode::kInsert) {
      if (insertPart == 0 && (t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName) &&
          word != "insert" && word != "into" && word != "or" && word != "values" &&
          word != "select" && word != "default" && prevWord != "or" && k > 0)
        table = NameOf(text);
      if (insertPart == 0 && punct && text == "(" && depth == 0) insertPart = 1;
      else if (insertPart == 1 && depth == 1 && (t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName))
        named.push_back(NameOf(text));
      if (word == "values" && depth == 0) insertPart = 2;
      if (word == "select" && insertPart != 2) mode = Mode::kOther;  // insert ... select
    } else if (mode == Mode::kUpdate) {
      if (k == 1) table = NameOf(text);
      if (word == "set" && depth == 0) inSet = true;
      if ((word == "where" || word == "from") && depth == 0) inSet = false;
    }
    if (t.kind == SqlToken::kString) {
      if (startsValue) {
        holding = true;
        heldTok = std::string(text);
        heldColumn = mode == Mode::kUpdate ? setColumn
                     : static_cast<size_t>(item) < named.size() ? named[static_cast<size_t>(item)]
                                                               : "";
        heldIndex = static_cast<size_t>(item);
        if (mode == Mode::kInsert && !named.empty() && heldColumn.empty()) holding = false;
        if (!holding) general(text);
      } else {
        general(text);
      }
    } else {
      out += text;
    }
    if (punct && text == "(") {
      ++depth;
      if (mode == Mode::kInsert && insertPart == 2 && depth == 1) {
        item = 0;
        itemStart = true;
      }
      if (prevWord == "in" && inDepth < 0) {
        inDepth = depth - 1;
        inCollated = false;
      } else if (prevWord == "in") {
        inLeftEnd = SIZE_MAX;  // nested IN lists: the outer one keeps its place only
      }
    } else if (punct && text == ")") {
      if (depth == inDepth + 1) inDepth = -1;
      if (depth > 0) --depth;
    } else if (punct && text == "," && mode == Mode::kInsert && insertPart == 2 && depth == 1) {
      ++item;
      itemStart = true;
    } else if (punct && text == "," && mode == Mode::kUpdate && inSet && depth == 0) {
      setColumn.clear();
    } else if (punct && text == "=" && mode == Mode::kUpdate && inSet && depth == 0) {
      setColumn = prevPrev;
      itemStart = true;
    } else if (word == "select" && inDepth >= 0 && depth == inDepth + 1) {
      inDepth = -1;  // IN (subquery): its literals are its own
    }
    if (word == "not") leftEndBeforeNot = prevEnd;
    if (word == "in") inLeftEnd = prevWord == "not" ? leftEndBeforeNot : prevEnd;
    if (t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName) prevPrev = NameOf(text);
    prevWord = word.empty() ? std::string(text) : word;
    prevEnd = out.size();
    ++k;
  }
  release(true);
  out += heldSpace;
  if (out == s) return std::nullopt;
  return out;
}

}  // namespace ostrel::server

namespace ostrel::server {
namespace {

// Words that are no operand of arithmetic: they end an arithmetic run.
const std::set<std::string, std::less<>> kNotOperands = {
    "select",  "distinct",  "all",     "from",      "where",     "group",     "by",
    "having",  "order",     "limit",   "offset",    "union",     "intersect", "except",
    "as",      "and",       "or",      "not",       "is",        "in",        "like",
    "glob",    "regexp",    "match",   "between",   "escape",    "collate",   "asc",
    "desc",    "on",        "using",   "join",      "inner",     "left",      "right",
    "full",    "outer",     "cross",   "natural",   "into",      "values",    "set",
    "update",  "insert",    "delete",  "replace",   "create",    "table",     "view",
    "index",   "trigger",   "drop",    "alter",     "with",      "recursive", "default",
    "primary", "key",       "references", "check",  "constraint", "unique",   "if",
    "begin",   "commit",    "rollback", "returning", "over",     "partition", "filter",
    "window",  "rows",      "range",   "unbounded", "preceding", "following", "current",
    "row",     "nulls",     "first",   "last",      "isnull",    "notnull",   "exists",
    "then",    "when",      "else",    "end",       "top",       "for",       "case"};

// Keywords that are also functions: before a '(' they name one.
const std::set<std::string, std::less<>> kFunctionKeywords = {"replace", "left",  "right", "like",
                                                              "glob",    "regexp", "match"};

// ASE's types of literals and of the calls whose type the text tells.
ArithType Int(int bytes) {
  ArithType t;
  t.kind = ArithType::kInt;
  t.bytes = bytes;
  return t;
}
ArithType Exact(int precision, int scale) {
  ArithType t;
  t.kind = ArithType::kExact;
  t.precision = precision;
  t.scale = scale;
  return t;
}
ArithType OfKind(ArithType::Kind k, int bytes = 0) {
  ArithType t;
  t.kind = k;
  t.bytes = bytes;
  return t;
}

// An integer literal is an int when it fits one, else numeric(digits, 0); a literal with
// a point is numeric(digits, fraction digits); one with an exponent is a float.
ArithType LiteralType(std::string_view lit) {
  if (lit.find_first_of("eE") != std::string_view::npos) return OfKind(ArithType::kFloat, 8);
  size_t point = lit.find('.');
  std::string_view whole = lit.substr(0, point);
  size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string_view::npos ? std::string_view() : whole.substr(lead);
  int frac = point == std::string_view::npos ? 0 : static_cast<int>(lit.size() - point - 1);
  int digits = static_cast<int>(whole.size()) + frac;
  if (point == std::string_view::npos && (whole.size() < 10 || (whole.size() == 10 && whole <= "2147483647")))
    return Int(4);
  if (digits > 38) return OfKind(ArithType::kFloat, 8);
  return Exact(std::max(digits, 1), frac);
}

// A type in the exact numbers' terms: integers and money as the numeric that holds them.
ArithType AsExact(const ArithType& t) {
  if (t.kind == ArithType::kExact) return t;
  if (t.kind == ArithType::kMoney) return Exact(t.bytes == 4 ? 10 : 19, 4);
  return Exact(t.bytes == 1 ? 3 : t.bytes == 2 ? 5 : t.bytes == 4 ? 10 : 19, 0);
}

bool IsNumber(const ArithType& t) {
  return t.kind == ArithType::kInt || t.kind == ArithType::kExact ||
         t.kind == ArithType::kMoney || t.kind == ArithType::kFloat;
}

std::string UpperName(const ArithType& t) {
  std::string n = ArithTypeName(t);
  size_t paren = n.find('(');
  if (paren != std::string::npos) n.resize(paren);
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

}  // namespace

ArithType ArithTypeOf(std::string_view declared) {
  std::string d = Lower(declared);
  size_t b = d.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  d.erase(0, b);
  size_t wordEnd = d.find_first_of(" (");
  std::string base = d.substr(0, wordEnd);
  std::vector<int> args;
  size_t open = d.find('(');
  if (open != std::string::npos) {
    const char* p = d.c_str() + open + 1;
    while (*p) {
      while (*p == ' ') ++p;
      if (!std::isdigit(static_cast<unsigned char>(*p))) break;
      args.push_back(std::atoi(p));
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      while (*p == ' ') ++p;
      if (*p != ',') break;
      ++p;
    }
  }
  if (base == "int" || base == "integer") return Int(4);
  if (base == "smallint") return Int(2);
  if (base == "tinyint") return Int(1);
  if (base == "bigint") return Int(8);
  if (base == "numeric" || base == "decimal" || base == "dec") {
    int p = args.size() > 0 ? args[0] : 18, sc = args.size() > 1 ? args[1] : 0;
    if (p < 1 || p > 38 || sc < 0 || sc > p) return {};
    return Exact(p, sc);
  }
  if (base == "money") return OfKind(ArithType::kMoney, 8);
  if (base == "smallmoney") return OfKind(ArithType::kMoney, 4);
  if (base == "float" || base == "double") return OfKind(ArithType::kFloat, 8);
  if (base == "real") return OfKind(ArithType::kFloat, 4);
  static const std::set<std::string, std::less<>> kChars = {
      "char", "varchar", "nchar", "nvarchar", "unichar", "univarchar", "text", "unitext",
      "sysname", "longsysname", "character", "national"};
  if (kChars.count(base)) return OfKind(ArithType::kChar);
  if (base == "binary" || base == "varbinary" || base == "image" || base == "timestamp")
    return OfKind(ArithType::kBinary);
  return OfKind(ArithType::kOther);
}

ArithType ArithResultType(char op, const ArithType& a, const ArithType& b) {
  if (a.kind == ArithType::kUnknown || b.kind == ArithType::kUnknown) return {};
  if (!IsNumber(a) || !IsNumber(b)) return OfKind(ArithType::kOther);
  if (a.kind == ArithType::kFloat || b.kind == ArithType::kFloat)
    return OfKind(ArithType::kFloat,
                  std::max(a.kind == ArithType::kFloat ? a.bytes : 0, b.kind == ArithType::kFloat ? b.bytes : 0));
  if (a.kind == ArithType::kExact || b.kind == ArithType::kExact) {
    ArithType x = AsExact(a), y = AsExact(b);
    int p1 = x.precision, s1 = x.scale, p2 = y.precision, s2 = y.scale;
    int p, s;
    switch (op) {
      case '*':
        s = s1 + s2;
        p = p1 + p2 + 1;
        break;
      case '/':
        s = std::max(s1 + p2 - s2 + 1, 6);
        p = std::max(s1 + p2 + 1, 6) + p1 - s1 + p2;
        break;
      default:  // + - %
        s = std::max(s1, s2);
        p = s + std::max(p1 - s1, p2 - s2) + 1;
        break;
    }
    if (p > 38) {
      // At most 38 digits: the whole digits stay as far as the scale can give way, which
      // keeps the operands' (a quotient's: six digits) at least.
      int whole = p - s;
      int keep = op == '/' ? 6 : std::max(s1, s2);
      s = std::max(std::min(s, 38 - whole), std::min(s, keep));
      p = 38;
    }
    return Exact(p, std::min(s, p));
  }
  if (a.kind == ArithType::kMoney || b.kind == ArithType::kMoney)
    return OfKind(ArithType::kMoney, std::max(a.kind == ArithType::kMoney ? a.bytes : 0,
                                              b.kind == ArithType::kMoney ? b.bytes : 0));
  return Int(std::max(a.bytes, b.bytes));
}

std::string ArithTypeCode(const ArithType& t) {
  switch (t.kind) {
    case ArithType::kInt:
      return "i" + std::to_string(t.bytes);
    case ArithType::kExact:
      return "n" + std::to_string(t.precision) + "." + std::to_string(t.scale);
    case ArithType::kMoney:
      return "m" + std::to_string(t.bytes);
    default:
      return "";
  }
}

ArithType ArithTypeFromCode(std::string_view code) {
  if (code.size() < 2) return {};
  int a = std::atoi(std::string(code.substr(1)).c_str());
  switch (code[0]) {
    case 'i':
      return a == 1 || a == 2 || a == 4 || a == 8 ? Int(a) : ArithType{};
    case 'm':
      return a == 4 || a == 8 ? OfKind(ArithType::kMoney, a) : ArithType{};
    case 'n': {
      size_t dot = code.find('.');
      int sc = dot == std::string_view::npos ? 0 : std::atoi(std::string(code.substr(dot + 1)).c_str());
      if (a < 1 || a > 38 || sc < 0 || sc > a) return {};
      return Exact(a, sc);
    }
    default:
      return {};
  }
}

std::string ArithTypeName(const ArithType& t) {
  switch (t.kind) {
    case ArithType::kInt:
      return t.bytes == 1 ? "tinyint" : t.bytes == 2 ? "smallint" : t.bytes == 4 ? "int" : "bigint";
    case ArithType::kExact:
      return "numeric(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case ArithType::kMoney:
      return t.bytes == 4 ? "smallmoney" : "money";
    case ArithType::kFloat:
      return t.bytes == 4 ? "real" : "float";
    default:
      return "";
  }
}

namespace {

class ArithmeticRewriter {
 public:
  ArithmeticRewriter(std::string_view s, const OperandTypes& typeOf)
      : s_(s), typeOf_(typeOf) {
    for (const SqlToken& t : LexSql(s))
      if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) toks_.push_back(t);
    MatchAll();
  }

  // The whole statement, rewritten.
  std::string All() {
    if (toks_.empty()) return std::string(s_);
    return std::string(s_.substr(0, toks_.front().begin)) + Level(0, toks_.size()) +
           std::string(s_.substr(toks_.back().end));
  }
  bool Changed() const { return changed_ && !tooDeep_; }
  // After All(): the types of the select list's columns (see RewriteArithmetic).
  std::vector<std::string> ColumnTypes() const {
    std::vector<std::string> out;
    const std::vector<Item>& items = top_;
    if (items.empty() || items[0].kind != Item::kOther || Lower(items[0].text) != "select")
      return out;
    size_t k = 1;
    auto word = [&](size_t i) { return i < items.size() ? Lower(items[i].text) : std::string(); };
    if (word(k) == "distinct" || word(k) == "all") ++k;
    if (word(k) == "top") k += 2;
    static const std::set<std::string, std::less<>> kEnd = {
        "from", "where", "into", "union", "group", "order", "having", "except", "intersect",
        "limit", "for", "at", "compute"};
    while (k <= items.size()) {
      size_t e = k;
      while (e < items.size() && items[e].text != "," && !(items[e].kind == Item::kOther && kEnd.count(Lower(items[e].text))))
        ++e;
      std::string type;
      // One typed expression, with or without an alias after it.
      auto it = std::find_if(topRuns_.begin(), topRuns_.end(),
                             [&](const TopRun& r) { return r.begin == k; });
      if (it != topRuns_.end()) {
        size_t rest = e - it->end;
        bool alias = rest == 0 || (rest == 1 && items[it->end].kind == Item::kAtom) ||
                     (rest == 2 && Lower(items[it->end].text) == "as");
        if (alias) type = ArithTypeName(it->type);
      }
      out.push_back(type);
      if (e >= items.size() || items[e].text != ",") break;
      k = e + 1;
    }
    return out;
  }

 private:
  static constexpr int kMaxNesting = 200;
  struct Item {
    enum Kind { kAtom, kOp, kOther } kind;
    size_t b, e;  // its tokens
    std::string text;
    std::string op;         // kOp: "+", "-", "*", "/", "%", "||", "~"
    bool textual = false;   // kAtom: a string literal or a textual name
    ArithType type;         // kAtom: its type where known
    bool rewritten = false; // kAtom: a call the rewrite made (ostrel_sum)
  };
  // A rewritten run of the statement's top level: items [begin, end) and its type.
  struct TopRun {
    size_t begin, end;
    ArithType type;
  };

  std::string_view Text(size_t k) const {
    return s_.substr(toks_[k].begin, toks_[k].end - toks_[k].begin);
  }
  std::string Gap(size_t a, size_t b) const {
    return std::string(s_.substr(toks_[a].end, toks_[b].begin - toks_[a].end));
  }
  bool Punct(size_t k, char c) const {
    return k < toks_.size() && toks_[k].kind == SqlToken::kPunct && s_[toks_[k].begin] == c;
  }
  // The ')' that closes the '(' at k, or `e` - 1 when none does before `e`.
  size_t Match(size_t k, size_t e) const { return match_[k] < e ? match_[k] : e - 1; }
  // Where each '(' and CASE is closed (npos: never), found in one pass with a stack.
  void MatchAll() {
    match_.assign(toks_.size(), std::string::npos);
    std::vector<size_t> open;  // '(' and CASE not closed yet
    for (size_t k = 0; k < toks_.size(); ++k) {
      if (Punct(k, '(')) {
        open.push_back(k);
      } else if (Punct(k, ')')) {
        while (!open.empty() && !Punct(open.back(), '(')) open.pop_back();  // CASE without END
        if (!open.empty()) {
          match_[open.back()] = k;
          open.pop_back();
        }
      } else if (toks_[k].kind == SqlToken::kWord) {
        std::string w = Lower(Text(k));
        if (w == "case") open.push_back(k);
        if (w == "end" && !open.empty() && !Punct(open.back(), '(')) {
          match_[open.back()] = k;
          open.pop_back();
        }
      }
    }
  }
  // "(" inner ")" for the tokens k .. close; groupType_ is the inner expression's type.
  std::string Group(size_t k, size_t close) {
    groupType_ = {};
    if (!Punct(close, ')') || close == k) return Level(k, close + 1 > k ? close + 1 : k + 1);
    if (close == k + 1) return "(" + Gap(k, close) + ")";
    std::string inner = Level(k + 1, close);
    groupType_ = levelType_;
    return "(" + Gap(k, k + 1) + inner + Gap(close - 1, close) + ")";
  }

  // The type of a call `word(` .. `)` at tokens w .. close, whose arguments are `group`'s.
  ArithType CallType(const std::string& word, size_t w, size_t close, const ArithType& inner) {
    if (word == "count") return Int(4);
    if (word == "abs" || word == "min" || word == "max") return inner;
    if (word == "cast") {
      // RewriteSql writes the ASE type as a comment before the ')': cast(e as integer/*int*/).
      std::string gap = Gap(close - 1, close);
      size_t open = gap.rfind("/*"), end = gap.rfind("*/");
      if (open != std::string::npos && end != std::string::npos && end > open)
        return ArithTypeOf(gap.substr(open + 2, end - open - 2));
      // cast(e as T): T is what follows the last AS at the call's own level.
      size_t as = 0;
      for (size_t k = w + 2; k < close; ++k) {
        if (Punct(k, '(')) {
          size_t m = Match(k, close + 1);
          k = m;
          continue;
        }
        if (toks_[k].kind == SqlToken::kWord && Lower(Text(k)) == "as") as = k;
      }
      if (as == 0 || as + 1 >= close) return {};
      return ArithTypeOf(s_.substr(toks_[as + 1].begin, toks_[close - 1].end - toks_[as + 1].begin));
    }
    return {};
  }

  // The type of the operand atom of tokens i .. j (a literal, a variable, a name).
  ArithType AtomType(size_t i, size_t j) const {
    const SqlToken& t = toks_[i];
    if (t.kind == SqlToken::kString && s_.substr(t.end, std::strlen(kLongNumberMark)) == kLongNumberMark) {
      // A number longer than a double holds, quoted by RewriteSql.
      std::string_view lit = Text(i).substr(1, Text(i).size() - 2);
      if (!lit.empty() && lit[0] == '-') lit.remove_prefix(1);
      return LiteralType(lit);
    }
    if (t.kind == SqlToken::kString) return OfKind(ArithType::kChar);
    if (t.kind == SqlToken::kNumber && i == j) return LiteralType(Text(i));
    if (t.kind == SqlToken::kHex) return OfKind(ArithType::kBinary);
    if (t.kind == SqlToken::kWord && (Text(i) == "x" || Text(i) == "X") && j == i + 1)
      return OfKind(ArithType::kBinary);
    if ((t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName ||
         t.kind == SqlToken::kDoubleQuoted) && typeOf_) {
      if (t.kind == SqlToken::kWord && Lower(Text(i)) == "null") return {};
      return ArithTypeOf(typeOf_(s_.substr(t.begin, toks_[j].end - t.begin)));
    }
    return {};
  }

  std::vector<Item> Items(size_t b, size_t e) {
    std::vector<Item> items;
    for (size_t i = b; i < e;) {
      const SqlToken& t = toks_[i];
      std::string_view text = Text(i);
      if (t.kind == SqlToken::kPunct) {
        char c = text[0];
        if (c == '(') {
          size_t close = Match(i, e);
          if (!Punct(close, ')')) {  // unbalanced: left as it is
            items.push_back({Item::kOther, i, e, std::string(s_.substr(t.begin, toks_[e - 1].end - t.begin)), "", false, {}, false});
            return items;
          }
          std::string g = Group(i, close);
          items.push_back({Item::kAtom, i, close + 1, g, "", false, groupType_, false});
          i = close + 1;
          continue;
        }
        if (c == '|' && i + 1 < e && Punct(i + 1, '|') && toks_[i + 1].begin == t.end) {
          items.push_back({Item::kOp, i, i + 2, "||", "||", false, {}, false});
          i += 2;
          continue;
        }
        if (std::string_view("+-*/%~").find(c) != std::string_view::npos) {
          items.push_back({Item::kOp, i, i + 1, std::string(1, c), std::string(1, c), false, {}, false});
          ++i;
          continue;
        }
        items.push_back({Item::kOther, i, i + 1, std::string(text), "", false, {}, false});
        ++i;
        continue;
      }
      if (t.kind == SqlToken::kWord) {
        std::string w = Lower(text);
        if (w == "case") {
          size_t end = CaseEnd(i, e);
          if (end < e) {
            std::string inner = end > i + 1 ? Gap(i, i + 1) + Level(i + 1, end) + Gap(end - 1, end)
                                            : Gap(i, end);
            items.push_back({Item::kAtom, i, end + 1,
                             std::string(text) + inner + std::string(Text(end)), "", false, {}, false});
            i = end + 1;
            continue;
          }
        }
        bool call = Punct(i + 1, '(');
        if (kNotOperands.count(w) && !(call && kFunctionKeywords.count(w))) {
          items.push_back({Item::kOther, i, i + 1, std::string(text), "", false, {}, false});
          ++i;
          continue;
        }
      }
      // An operand: a literal, a variable, a name (a.b.c, t.*), a call f(...).
      size_t j = i;
      if (t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName ||
          t.kind == SqlToken::kDoubleQuoted) {
        if ((text == "x" || text == "X") && j + 1 < e && toks_[j + 1].kind == SqlToken::kString &&
            toks_[j + 1].begin == t.end)
          ++j;  // X'0102'
        while (j + 2 < e && Punct(j + 1, '.') &&
               (toks_[j + 2].kind == SqlToken::kWord || toks_[j + 2].kind == SqlToken::kQuotedName ||
                toks_[j + 2].kind == SqlToken::kDoubleQuoted || Punct(j + 2, '*')))
          j += 2;
      }
      std::string atom(s_.substr(t.begin, toks_[j].end - t.begin));
      ArithType type;
      bool rewritten = false;
      bool call = false;
      if (t.kind == SqlToken::kWord && Punct(j + 1, '(') && j + 1 < e) {
        size_t close = Match(j + 1, e);
        if (Punct(close, ')')) {
          std::string word = j == i ? Lower(text) : std::string();
          std::string group = Group(j + 1, close);
          ArithType inner = groupType_;
          bool distinct = j + 2 < close && toks_[j + 2].kind == SqlToken::kWord &&
                          Lower(Text(j + 2)) == "distinct";
          if (word == "sum" && !distinct && close > j + 2 &&
              (inner.kind == ArithType::kInt || inner.kind == ArithType::kExact ||
               inner.kind == ArithType::kMoney)) {
            // ASE sums integers as an int (a bigint as a bigint), exact numbers as
            // numeric(38, scale), money as money.
            type = inner.kind == ArithType::kInt ? Int(inner.bytes == 8 ? 8 : 4)
                   : inner.kind == ArithType::kExact ? Exact(38, inner.scale)
                                                     : OfKind(ArithType::kMoney, 8);
            // The argument as rewritten: the group without its parentheses.
            atom = "ostrel_sum(" + group.substr(1, group.size() - 2) + ", '" +
                   ArithTypeCode(type) + "')";
            rewritten = true;
            changed_ = true;
          } else {
            atom += Gap(j, j + 1) + group;
            type = CallType(word, j, close, inner);
          }
          j = close;
          call = true;
        }
      }
      if (!call) type = AtomType(i, j);
      bool textual = type.kind == ArithType::kChar;
      items.push_back({Item::kAtom, i, j + 1, atom, "", textual, type, rewritten});
      i = j + 1;
    }
    return items;
  }

  // The END of the CASE at k, or `e`.
  size_t CaseEnd(size_t k, size_t e) const { return match_[k] < e ? match_[k] : e; }

  static bool Unary(const Item& it) {
    return it.kind == Item::kOp && (it.op == "-" || it.op == "+" || it.op == "~");
  }
  static bool Binary(const Item& it) { return it.kind == Item::kOp && it.op != "~"; }

  // An operand with its unary signs at items[k]: its text, and the index after it, or
  // nullopt when there is none. The minus of a name of an integer or exact type is
  // ostrel_neg: the smallest int has no opposite that is an int, and an exact value keeps
  // its digits.
  std::optional<std::pair<Item, size_t>> Operand(const std::vector<Item>& items, size_t k) {
    std::string signs;
    size_t j = k;
    while (j < items.size() && Unary(items[j])) {
      signs += items[j].op;
      ++j;
    }
    if (j >= items.size() || items[j].kind != Item::kAtom) return std::nullopt;
    Item it = items[j];
    if (signs.find('~') != std::string::npos) {
      it.type = {};
    } else if (!signs.empty() && !IsNumber(it.type)) {
      it.type = {};
    }
    bool negated = std::count(signs.begin(), signs.end(), '-') % 2 == 1;
    bool literal = toks_[it.b].kind == SqlToken::kNumber;
    if (negated && !literal && signs.find('~') == std::string::npos &&
        (it.type.kind == ArithType::kInt || it.type.kind == ArithType::kExact ||
         it.type.kind == ArithType::kMoney)) {
      it.text = "ostrel_neg(" + it.text + ", '" + ArithTypeCode(it.type) + "')";
      it.rewritten = true;
    } else {
      it.text = signs + it.text;
    }
    if (!signs.empty()) it.textual = false;
    return std::make_pair(it, j + 1);
  }

  // Tokens b .. e at one level, arithmetic runs rewritten. Nesting deeper than
  // kMaxNesting (parentheses, CASE) is left to SQLite as written, and the whole rewrite is
  // given up: the recursion stays bounded whatever the text. levelType_ is the type of
  // the level when it is one operand or one run.
  std::string Level(size_t b, size_t e) {
    struct Nest {
      int& n;
      explicit Nest(int& x) : n(x) { ++n; }
      ~Nest() { --n; }
    } nest(nesting_);
    if (nesting_ > kMaxNesting || tooDeep_) {
      tooDeep_ = true;
      levelType_ = {};
      return b < e ? std::string(s_.substr(toks_[b].begin, toks_[e - 1].end - toks_[b].begin))
                   : std::string();
    }
    const bool top = nesting_ == 1;
    std::vector<Item> items = Items(b, e);
    std::string out;
    ArithType whole;
    bool single = false;
    for (size_t k = 0; k < items.size();) {
      if (k > 0) out += Gap(items[k - 1].e - 1, items[k].b);
      size_t next = k;
      std::string run;
      ArithType type;
      bool startsRun = items[k].kind == Item::kAtom || Unary(items[k]);
      if (startsRun && (k == 0 || items[k - 1].kind != Item::kAtom) &&
          Run(items, k, run, next, type) && next > k) {
        if (top) topRuns_.push_back({k, next, type});
        if (k == 0 && next == items.size()) {
          whole = type;
          single = true;
        }
        out += run;
        k = next;
        changed_ = true;
        continue;
      }
      if (top && items[k].kind == Item::kAtom && items[k].rewritten)
        topRuns_.push_back({k, k + 1, items[k].type});
      out += items[k].text;
      ++k;
    }
    if (!single && items.size() == 1 && items[0].kind == Item::kAtom) {
      whole = items[0].type;
      single = true;
    }
    if (top) top_ = items;
    levelType_ = single ? whole : ArithType{};
    return out;
  }

  // A call of the function for `op` on a and b, of result type `type`.
  static std::string Call(const char* fn, const std::string& a, const std::string& b,
                          const std::string& code) {
    std::string out = std::string(fn) + "(" + a + ", " + b;
    if (!code.empty()) out += ", '" + code + "'";
    return out + ")";
  }

  // The code for a result of `op` on a and b: the result type's, or an error where ASE
  // refuses the operands whatever their values.
  static std::string ResultCode(char op, const ArithType& a, const ArithType& b, ArithType& result) {
    result = ArithResultType(op, a, b);
    bool charA = a.kind == ArithType::kChar, charB = b.kind == ArithType::kChar;
    if ((charA && IsNumber(b)) || (charB && IsNumber(a))) {
      result = {};
      return "e257:" + std::string(charA ? "VARCHAR:" : "VARCHAR:") + UpperName(charA ? b : a);
    }
    if (charA && charB) {
      result = {};
      const char* name = op == '-' ? "MINUS" : op == '*' ? "TIMES" : op == '/' ? "DIVIDE" : "MODULO";
      return std::string("e403:") + name + ":VARCHAR";
    }
    return ArithTypeCode(result);
  }

  // An arithmetic run from items[k]: operand (op operand)+, with at least one operator
  // that is rewritten (or one checked minus). Sets `out`, `next` and the run's `type`.
  bool Run(const std::vector<Item>& items, size_t k, std::string& out, size_t& next,
           ArithType& type) {
    auto first = Operand(items, k);
    if (!first) return false;
    std::vector<Item> operands{first->first};
    std::vector<std::string> ops;
    size_t j = first->second;
    while (j < items.size() && Binary(items[j])) {
      auto o = Operand(items, j + 1);
      if (!o) break;
      ops.push_back(items[j].op);
      operands.push_back(o->first);
      j = o->second;
    }
    bool any = false;
    for (const std::string& op : ops) any = any || op != "||";
    for (const Item& o : operands) any = any || (o.rewritten && o.text.rfind("ostrel_neg(", 0) == 0);
    if (!any) return false;
    // || binds first and is SQLite's own.
    std::vector<Item> f{operands[0]};
    std::vector<std::string> fo;
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i] == "||") {
        f.back().text += " || " + operands[i + 1].text;
        f.back().textual = true;
        f.back().type = OfKind(ArithType::kChar);
      } else {
        fo.push_back(ops[i]);
        f.push_back(operands[i + 1]);
      }
    }
    // Then * / %, then + -.
    std::vector<Item> terms{f[0]};
    std::vector<std::string> to;
    for (size_t i = 0; i < fo.size(); ++i) {
      const std::string& op = fo[i];
      if (op == "*" || op == "/" || op == "%") {
        const char* fn = op == "*" ? "ostrel_mul" : op == "/" ? "ostrel_div" : "ostrel_mod";
        ArithType r;
        std::string code = ResultCode(op[0], terms.back().type, f[i + 1].type, r);
        terms.back().text = Call(fn, terms.back().text, f[i + 1].text, code);
        terms.back().textual = false;
        terms.back().type = r;
      } else {
        to.push_back(op);
        terms.push_back(f[i + 1]);
      }
    }
    Item acc = terms[0];
    for (size_t i = 0; i < to.size(); ++i) {
      const Item& t = terms[i + 1];
      bool number = IsNumber(acc.type) || IsNumber(t.type);
      bool join = to[i] == "+" && (acc.textual || t.textual) && !number;
      ArithType r;
      std::string code;
      const char* fn;
      if (join) {
        fn = "ostrel_concat";
        r = acc.textual && t.textual ? OfKind(ArithType::kChar) : ArithType{};
      } else {
        fn = to[i] == "-" ? "ostrel_sub" : "ostrel_add";
        code = ResultCode(to[i][0], acc.type, t.type, r);
        if (to[i] == "+" && code.rfind("e403", 0) == 0) {  // two strings: joined
          fn = "ostrel_concat";
          code.clear();
          r = OfKind(ArithType::kChar);
        }
      }
      acc.text = Call(fn, acc.text, t.text, code);
      acc.textual = join || r.kind == ArithType::kChar;
      acc.type = r;
    }
    out = acc.text;
    next = j;
    type = acc.type;
    return true;
  }

  std::string_view s_;
  const OperandTypes& typeOf_;
  std::vector<SqlToken> toks_;
  std::vector<size_t> match_;
  bool changed_ = false;
  int nesting_ = 0;
  bool tooDeep_ = false;
  ArithType levelType_;
  ArithType groupType_;
  std::vector<Item> top_;
  std::vector<TopRun> topRuns_;
};

}  // namespace

std::optional<std::string> RewriteArithmetic(std::string_view sql, const OperandTypes& typeOf,
                                             std::vector<std::string>* columnTypes) {
  bool any = false;
  std::string first;
  for (const SqlToken& t : LexSql(sql)) {
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
    std::string_view tok = sql.substr(t.begin, t.end - t.begin);
    if (first.empty()) {
      first = t.kind == SqlToken::kWord ? Lower(tok) : "?";
      if (first == "create" || first == "alter") return std::nullopt;
    }
    if (t.kind == SqlToken::kPunct && std::string_view("+-*/%").find(tok[0]) != std::string_view::npos)
      any = true;
    if (t.kind == SqlToken::kWord && tok.size() == 3 && Lower(tok) == "sum") any = true;
  }
  if (!any) return std::nullopt;
  ArithmeticRewriter r(sql, typeOf);
  std::string out = r.All();
  if (!r.Changed()) return std::nullopt;
  if (columnTypes) *columnTypes = r.ColumnTypes();
  return out;
}

}  // namespace ostrel::server
