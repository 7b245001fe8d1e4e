// SQL batch text: a lexer that knows quotes, brackets and comments, the split of a batch
// into statements, and the rewrites that let SQLite run T-SQL client text with exact
// values (binary literals, long numeric literals, double-quoted strings, @@variables,
// exact-numeric column declarations).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

struct SqlToken {
  enum Kind {
    kSpace,
    kComment,
    kWord,
    kQuotedName,
    kDoubleQuoted,
    kString,
    kNumber,
    kHex,
    kGlobal,
    kPunct
  };
  Kind kind;
  size_t begin, end;  // offsets into the lexed text
  int depth;          // parenthesis depth where the token starts
};

// Splits text into tokens. Never fails: an unterminated string, name or comment runs to
// the end of the text. Its regions ('...', "...", [...], `...`, -- to the line feed, /* */)
// are the ones SQLite reads, and the client library's parameter scanner reads the same: a
// value it writes in as a literal can never land inside one of them.
std::vector<SqlToken> LexSql(std::string_view text);

enum class StatementKind {
  kSql,          // goes to SQLite
  kUse,          // use NAME
  kSet,          // set OPTION VALUE...
  kPrint,        // print ...
  kRaiserror,    // raiserror ...
  kTransaction,  // begin/commit/rollback/save tran[saction] [name]
};

struct Statement {
  StatementKind kind;
  std::string text;  // the statement's own text, without a closing ';'
  int line;          // 1-based line of the batch where it starts
};

// Splits a batch: at ';' outside quotes, brackets and comments (a trigger body's ';' do not
// end it), and before the statements the server answers itself (use, set, print,
// raiserror, T-SQL transaction forms), which also end at the end of their line or where
// the next statement keyword begins, so that "set textsize 64512 select @@spid" is two
// statements. Empty statements are dropped.
std::vector<Statement> SplitBatch(std::string_view batch);

// The words of an own statement after its keyword: names, numbers and strings as
// written (strings without their quotes and with doubled quotes undone), punctuation as
// single characters. `quoted` tells which were strings.
struct StatementArgs {
  std::vector<std::string> items;
  std::vector<bool> quoted;
};
StatementArgs StatementArguments(std::string_view statementText);

// Rewrites one SQL statement for SQLite:
//  - 0x0102 binary literals become X'0102';
//  - numeric literals with more than 15 significant digits become text ('...', sign
//    included), so that SQLite keeps them exactly instead of rounding them to a double;
//  - "..." becomes a '...' string unless `quotedIdentifiers` (set quoted_identifier on);
//  - @@name is replaced by resolve(name) (a ready SQL literal); an unknown name sets
//    `unknownGlobal` and returns an empty string;
//  - in CREATE TABLE and ALTER TABLE ... ADD, numeric/decimal/money/smallmoney columns
//    are declared "TYPE text(p,s) collate ostrel_decimal", so that SQLite stores their
//    values as exact decimal text and compares them as numbers.
std::string RewriteSql(std::string_view stmt, bool quotedIdentifiers,
                       const std::function<std::optional<std::string>(const std::string&)>& resolve,
                       std::string& unknownGlobal);

// The name of the collation that exact-numeric columns use.
inline constexpr const char* kDecimalCollation = "ostrel_decimal";

// A string as an SQL literal: quoted, inner quotes doubled.
std::string SqlQuote(std::string_view s);

// Lower-case ASCII copy.
std::string Lower(std::string_view s);

}  // namespace ostrel::server
