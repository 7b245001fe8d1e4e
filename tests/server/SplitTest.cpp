// Batch splitting at scale: the splitter that reads each token once splits random batches
// exactly as the plain method does (SQLite asked about the whole text so far at every
// ';' and before every statement keyword), its end-of-statement check agrees with
// sqlite3_complete, and batches that made the plain method quadratic split in bounded time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "SqlText.h"

namespace ostrel::server {
namespace {

// The plain method, kept as the reference: at a top-level ';' the statement ends when
// sqlite3_complete says so for all the text since its start; before a statement keyword
// it ends when that text prepares as a whole statement.
bool RefParsesAlone(const std::string& text, bool vtabAfter = false) {
  if (!sqlite3_complete((text + (vtabAfter ? "\v;" : ";")).c_str())) return false;
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    return d;
  }();
  std::string unknown;
  std::string sql = SqliteSyntaxText(RewriteSql(
      text, false, [](const std::string&) { return std::optional<std::string>("0"); }, unknown));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK)
    return tail == nullptr ||
           std::string_view(tail).find_first_not_of(" \t\r\n") == std::string_view::npos;
  std::string msg = sqlite3_errmsg(db);
  return !(msg.rfind("near \"", 0) == 0 || msg == "incomplete input" ||
           msg.rfind("unrecognized token", 0) == 0);
}

std::string RefSplit(std::string_view batch) {
  static const std::set<std::string> kOwnEnds = {
      "select",   "insert", "update", "delete",    "with",      "create",  "drop",
      "alter",    "use",    "set",    "print",     "raiserror", "begin",   "commit",
      "rollback", "save",   "exec",   "execute",   "declare",   "if",      "while",
      "return",   "values", "pragma", "replace",   "explain",   "analyze", "vacuum",
      "reindex",  "attach", "detach", "savepoint", "release"};
  static const std::set<std::string> kSqlStarts = {
      "select", "insert",  "update",    "delete",  "with",    "create", "drop",
      "alter",  "replace", "pragma",    "explain", "analyze", "vacuum", "reindex",
      "attach", "detach",  "savepoint", "release", "begin",   "commit", "rollback",
      "end",    "exec",    "execute",   "declare"};
  std::vector<SqlToken> toks = LexSql(batch);
  std::string out;
  auto word = [&](size_t k) -> std::string {
    if (k >= toks.size() || toks[k].kind != SqlToken::kWord) return {};
    return Lower(batch.substr(toks[k].begin, toks[k].end - toks[k].begin));
  };
  auto nextSig = [&](size_t k) {
    ++k;
    while (k < toks.size() &&
           (toks[k].kind == SqlToken::kSpace || toks[k].kind == SqlToken::kComment))
      ++k;
    return k;
  };
  auto semi = [&](size_t k) {
    return toks[k].kind == SqlToken::kPunct && batch[toks[k].begin] == ';';
  };
  auto push = [&](const char* kind, size_t b, size_t e) {
    std::string_view t = batch.substr(b, e - b);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    if (t.empty()) return;
    int line =
        1 + static_cast<int>(std::count(batch.begin(), batch.begin() + static_cast<long>(b), '\n'));
    out += std::string(kind) + "@" + std::to_string(line) + "[" + std::string(t) + "]";
  };
  auto own = [&](size_t k) -> const char* {
    std::string w = word(k);
    if (w == "use") return "use";
    if (w == "set") return "set";
    if (w == "print") return "print";
    if (w == "raiserror") return "raiserror";
    std::string n = word(nextSig(k));
    if ((w == "begin" || w == "commit" || w == "rollback" || w == "save") &&
        (n == "tran" || n == "transaction"))
      return "tran";
    return nullptr;
  };
  size_t i = 0;
  while (i < toks.size()) {
    const SqlToken& t = toks[i];
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment || semi(i)) {
      ++i;
      continue;
    }
    if (const char* kind = own(i)) {
      size_t begin = t.begin, k = nextSig(i), end = t.end;
      std::string_view kd = kind;
      if (kd == "use") {
        if (k < toks.size() &&
            (toks[k].kind == SqlToken::kWord || toks[k].kind == SqlToken::kQuotedName ||
             toks[k].kind == SqlToken::kDoubleQuoted)) {
          end = toks[k].end;
          ++k;
        }
      } else {
        if (kd == "tran") {
          end = toks[k].end;
          ++k;
        }
        for (; k < toks.size(); ++k) {
          const SqlToken& a = toks[k];
          if (a.kind == SqlToken::kSpace) {
            if (batch.substr(a.begin, a.end - a.begin).find('\n') != std::string_view::npos &&
                a.depth == 0)
              break;
          } else if (semi(k) && a.depth == 0) {
            break;
          } else if (a.kind == SqlToken::kWord && a.depth == 0 && kOwnEnds.count(word(k))) {
            break;
          } else if (a.kind != SqlToken::kComment) {
            end = a.end;
          }
          if (kd == "tran" && a.kind == SqlToken::kWord) {
            ++k;
            break;
          }
        }
      }
      push(kind, begin, end);
      i = k;
      continue;
    }
    size_t begin = t.begin, end = t.end, k = i;
    bool sawUpdate = false;
    std::string prevWord;
    for (; k < toks.size(); ++k) {
      const SqlToken& a = toks[k];
      if (a.kind == SqlToken::kSpace || a.kind == SqlToken::kComment) continue;
      if (semi(k) && a.depth == 0) {
        if (sqlite3_complete(std::string(batch.substr(begin, a.end - begin)).c_str())) break;
        end = a.end;
        continue;
      }
      if (a.kind == SqlToken::kWord && a.depth == 0 && k != i) {
        std::string w = word(k);
        bool setInside = w == "set" && (sawUpdate || prevWord == "delete" || prevWord == "update");
        if (!setInside && own(k)) break;
        // A vertical tab is no blank to sqlite3_complete: after a trigger's END it keeps the
        // body open.
        bool vtab = batch.substr(end, toks[k].begin - end).find('\v') != std::string_view::npos;
        if (kSqlStarts.count(w) &&
            RefParsesAlone(std::string(batch.substr(begin, end - begin)), vtab))
          break;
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
    push("sql", begin, end);
    i = k;
  }
  return out;
}

std::string Describe(std::string_view batch) {
  static const char* kKinds[] = {"sql", "use", "set", "print", "raiserror", "tran"};
  std::string s;
  for (const Statement& st : SplitBatch(batch))
    s += std::string(kKinds[static_cast<int>(st.kind)]) + "@" + std::to_string(st.line) + "[" +
         std::string(st.text) + "]";
  return s;
}

unsigned Seed() {
  const char* fixed = std::getenv("OSTREL_TEST_SEED");
  unsigned seed =
      fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("random seed %u (replay with OSTREL_TEST_SEED=%u)\n", seed, seed);
  return seed;
}

// Random text from pieces that matter to statement ends: statement keywords, the words
// of CREATE TRIGGER and CASE, words after which no statement can end, quotes and
// comments holding ';', brackets, and separators.
std::string RandomBatch(std::mt19937& rng, size_t pieces) {
  static const char* kPieces[] = {"select",
                                  "insert",
                                  "into",
                                  "values",
                                  "update",
                                  "set",
                                  "delete",
                                  "from",
                                  "where",
                                  "create",
                                  "temp",
                                  "trigger",
                                  "tr",
                                  "after",
                                  "on",
                                  "begin",
                                  "end",
                                  "explain",
                                  "case",
                                  "when",
                                  "then",
                                  "else",
                                  "union",
                                  "all",
                                  "and",
                                  "as",
                                  "replace",
                                  "with",
                                  "commit",
                                  "rollback",
                                  "tran",
                                  "print",
                                  "use",
                                  "raiserror",
                                  "save",
                                  "t",
                                  "x",
                                  "1",
                                  "2.5",
                                  "0x1f",
                                  "1end",
                                  "@end",
                                  "#end",
                                  "@@spid",
                                  "'a;b'",
                                  "'it''s'",
                                  "\"q;\"",
                                  "[n;]",
                                  "/* ; */",
                                  "-- ;\n",
                                  ";",
                                  ";",
                                  "(",
                                  ")",
                                  ",",
                                  "=",
                                  "-",
                                  "*",
                                  " ",
                                  " ",
                                  " ",
                                  "\n",
                                  "\t",
                                  "\v",
                                  "table",
                                  "drop",
                                  "pragma",
                                  "vacuum",
                                  "x(1)",
                                  "'x'",
                                  "top",
                                  "limit",
                                  "order",
                                  "by",
                                  "select 1",
                                  "insert into t values (1)",
                                  "update t set a = 1",
                                  "create trigger g after insert on t begin",
                                  "case when 1 then 2 end"};
  constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
  std::string s;
  for (size_t i = 0; i < pieces; ++i) {
    s += kPieces[rng() % kCount];
    if (rng() % 3) s += ' ';
  }
  return s;
}

TEST(BatchSplitter, SplitsRandomBatchesAsTheWholeTextCheckDoes) {
  unsigned seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Words that end a statement only in one place (a pragma's value); an "into t" between
  // two operators, whose removal must not fuse them into a comment.
  for (const char* batch : {"pragma journal_mode = delete\nselect 42", "pragma x = on select 1",
                            "pragma x = default select 1", "pragma x = delete; delete from t",
                            "select 1 -into t- select 2", "select case = 1 end"})
    EXPECT_EQ(Describe(batch), RefSplit(batch)) << "batch: " << batch;
  for (int round = 0; round < 3000; ++round) {
    std::string batch = RandomBatch(rng, 1 + rng() % 40);
    ASSERT_EQ(Describe(batch), RefSplit(batch)) << "batch: " << batch;
  }
}

TEST(SqlComplete, AgreesWithSqlite) {
  unsigned seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const char* fixed[] = {"select 1;",
                         "select 1",
                         "create trigger g after insert on t begin select 1; end;",
                         "create trigger g after insert on t begin select 1;",
                         "explain create temp trigger g begin; end;",
                         "select 'a;",
                         "select /* ; */ 1;",
                         "select 1 -- ;",
                         "select 1; -- x",
                         "select [a;]];",
                         "select 'it''s';",
                         "select 'it'';",
                         "1end;",
                         "x;end;",
                         ";",
                         " ",
                         ""};
  for (const char* f : fixed) EXPECT_EQ(SqlComplete(f), sqlite3_complete(f) != 0) << f;
  for (int round = 0; round < 5000; ++round) {
    std::string text = RandomBatch(rng, 1 + rng() % 30);
    if (rng() % 2) text += ";";
    ASSERT_EQ(SqlComplete(text), sqlite3_complete(text.c_str()) != 0) << "text: " << text;
  }
}

// Batches of about a megabyte whose splitting was quadratic (each statement counted lines
// from the start; each statement keyword asked SQLite about the whole text before it).
// They now split in well under a second each; the bound below is two orders of magnitude
// away from that and far below what the quadratic work took.
TEST(BatchSplitter, MegabyteBatchesSplitInBoundedTime) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string batch;
    size_t statements;
  };
  const Case cases[] = {
      {"a union of 60,000 selects", "select 1" + repeat(" union all select 1", 60000), 1},
      {"110,000 statements after ';'", repeat("select 1;", 110000), 110000},
      {"110,000 statements without a separator", repeat("select 1\n", 110000), 110000},
      {"a trigger of 40,000 statements",
       "create trigger g after insert on t begin " + repeat("insert into u values (1); ", 40000) +
           "end; select 2",
       2},
      {"45,000 case expressions",
       "select " + repeat("case when a then 1 else 2 end, ", 45000) + "3", 1},
      {"50,000 statement keywords where the text before is never a statement",
       "select 1" + repeat(", a like replace(b, 'x', 'y')", 50000), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    size_t n = 0;
    BatchSplitter splitter(c.batch);
    Statement s;
    while (splitter.Next(s)) ++n;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %zu bytes split in %.3f s\n", c.what, c.batch.size(), seconds);
    EXPECT_EQ(n, c.statements);
    EXPECT_LT(seconds, 20.0);
  }
}

}  // namespace
}  // namespace ostrel::server
