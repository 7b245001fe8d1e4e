// SQL batch text: a lexer that knows quotes, brackets and comments, the split of a batch
// into statements, and the rewrites that let SQLite run T-SQL client text with exact
// values (binary literals, long numeric literals, double-quoted strings, @@variables,
// exact-numeric column declarations).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Values.h"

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

// Splits text into tokens one at a time, without holding them. Never fails: an
// unterminated string, name or comment runs to the end of the text. Its regions ('...',
// "...", [...], `...`, -- to the line feed, /* */) are the ones SQLite reads, and the client
// library's parameter scanner reads the same: a value it writes in as a literal can never
// land inside one of them.
class SqlLexer {
 public:
  explicit SqlLexer(std::string_view text) : s_(text) {}
  // The next token; false at the end of the text.
  bool Next(SqlToken& out);

 private:
  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// All the tokens of a text at once (SqlLexer's sequence).
std::vector<SqlToken> LexSql(std::string_view text);

enum class StatementKind {
  kSql,          // goes to SQLite
  kUse,          // use NAME
  kSet,          // set OPTION VALUE...
  kPrint,        // print ...
  kRaiserror,    // raiserror ...
  kTransaction,  // begin/commit/rollback/save tran[saction] [name]
  // Split only by a BatchSplitter made for control flow:
  kDeclare,      // declare @v type [, @w type ...]
  kSetVariable,  // set @v = expr
  kIf,           // if CONDITION (the statement it governs follows on its own)
  kElse,         // else
  kWhile,        // while CONDITION
  kBlockBegin,   // begin (of a block, not of a transaction)
  kBlockEnd,     // end
  kBreak,        // break
  kContinue,     // continue
  kReturn,       // return [expr]
  kWaitfor,      // waitfor delay 'hh:mm:ss' | waitfor time '...'
  kExec,         // exec[ute] ... (a procedure call or a string to run)
  kGoto,         // goto LABEL
  kLabel,        // LABEL:
  // Split by every splitter, as use, set, print ... are:
  kText,         // writetext ... | readtext ...
  kCursor,       // declare NAME ... cursor for select ..., open, fetch, close, deallocate
};

struct Statement {
  StatementKind kind;
  std::string_view text;  // the statement's own text (a view into the batch), without ';'
  int line;               // 1-based line of the batch where it starts
};

// Splits a batch: at ';' outside quotes, brackets and comments (a trigger body's ';' do not
// end it), and before the statements the server answers itself (use, set, print,
// raiserror, T-SQL transaction forms), which also end at the end of their line or where
// the next statement keyword begins, so that "set textsize 64512 select @@spid" is two
// statements. Without a ';', an SQL statement also ends before a statement keyword (select,
// insert, ...) where the text before it is a whole statement for SQLite ("select 1 select
// 2"). Empty statements are dropped.
//
// The splitter hands out one statement at a time, so that a batch runs while it is split
// and can be cancelled between statements. Its work is linear in the batch: every token is
// read once, and the whole-statement check (an SQLite prepare of the text so far) is made
// only where a statement can end, within a budget of a few times the statement's length
// (a statement with more places to check than that is checked at growing intervals).
//
// A splitter made `controlFlow` also splits T-SQL's control statements: declare, set @v,
// if and while (their condition runs to the statement it governs), else, begin and end
// of a block, break, continue, return, waitfor, exec, goto and a label ("name:") each stand
// alone, and an SQL statement ends before them (an `if` of "create table if not exists",
// the `else` and `end` of a CASE and the body of a trigger excepted).
class BatchSplitter {
 public:
  explicit BatchSplitter(std::string_view batch, bool controlFlow = false)
      : batch_(batch), lexer_(batch), controlFlow_(controlFlow) {}
  // The next statement; false at the end of the batch. Its text is a view into the batch.
  bool Next(Statement& out);

 private:
  const SqlToken* At(size_t k);  // the k-th token from the current one, or null at the end
  void Drop(size_t n);           // consumes n tokens
  size_t NextSignificant(size_t k);
  std::string Word(size_t k);
  bool OwnAt(size_t k, StatementKind& kind);
  bool ControlAt(size_t k, StatementKind& kind);
  bool CursorDeclareAt(size_t k);
  bool LabelAt(size_t k);
  size_t ReadControl(StatementKind kind, size_t end);
  // The steps of Next: a cursor declaration's head (to its "for"), an own statement's
  // arguments, an SQL statement. Each consumes its tokens and returns where the text ends.
  size_t ReadCursorHead(size_t end);
  size_t ReadOwn(StatementKind kind, size_t end);
  size_t ReadSql(size_t begin, bool cursorDeclare);
  // What ReadSql knows of the statement so far.
  struct SqlScan {
    size_t begin = 0, end = 0;
    bool sawUpdate = false;
    bool inTrigger = false;  // inside a CREATE TRIGGER's body
    std::string prevWord;
    std::optional<SqlToken> prev;  // the last significant token
    int openCase = 0;              // CASE expressions open at the top level
    size_t probed = 0;             // bytes given to the whole-statement check
  };
  bool EndsBefore(const std::string& w, SqlScan& scan);
  bool CursorSelectEnd(size_t& end);
  bool CurrentOfEnd(size_t& end);
  bool IsPunct(const SqlToken& t, char c) const;
  bool Emit(StatementKind kind, size_t begin, size_t end, Statement& out);
  int LineOf(size_t pos);

  std::string_view batch_;
  SqlLexer lexer_;
  bool controlFlow_;
  std::deque<SqlToken> ahead_;  // tokens read and not consumed yet
  int line_ = 1;                // the line at offset counted_
  size_t counted_ = 0;
};

// The whole batch split at once (BatchSplitter's sequence); the texts are views into
// `batch`.
std::vector<Statement> SplitBatch(std::string_view batch, bool controlFlow = false);

// Whether a batch needs the control-flow interpreter: it holds a local variable (@name),
// a control keyword (declare, if, while, begin, end, else, break, continue, return,
// waitfor, exec, goto) or a label ("name:") outside quotes and comments.
bool NeedsControlFlow(std::string_view batch);

// The procedure a batch begins with when its first statement is a call without exec
// ("myproc 1, 2", "dbo.myproc"): the name as written, when the first word is no keyword
// that begins a statement; nullopt otherwise.
std::optional<std::string> LeadingProcedureName(std::string_view batch);

// What sqlite3_complete answers for `text`, worked out on this lexer's tokens: whether it
// ends with a ';' that ends a statement (for CREATE TRIGGER, the one after END), outside
// quotes and comments.
bool SqlComplete(std::string_view text);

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
//  - cast(e as T) and convert(T, e [, style]) become SQLite's cast(e as S), S the storage
//    class SQLite needs for T (text for date-times and strings, numeric for exact numbers,
//    ...); a style goes to ostrel_datetime_style(e, style) when T is a string type, and is
//    dropped otherwise;
//  - "select name = expr" becomes "select expr as name"; "insert t ..." gets its "into",
//    "delete t ..." its "from";
//  - identifiers that ASE accepts and SQLite reserves (limit, nothing, ...) are quoted
//    where they stand as names (after "as", ".", ",", "(", select, by, ...).
// `info` (may be null) receives what the rewrite learnt of the statement.
struct RewriteInfo {
  // For a statement that begins with SELECT, one entry per column of its select list:
  // the ASE type of a column that is a whole cast or convert ("varchar(7)"), "#int4" for
  // an integer literal, "#null" for an unnamed NULL, the name of a local variable
  // ("@v") that is the whole column, "" for anything else.
  std::vector<std::string> columns;
  // The first cast or convert target that is no type the server knows, as written.
  std::string unknownType;
};
// The declared type of each column of a `create table name (...)` statement, as written
// (words single-spaced, with its arguments: "numeric(10,2)", "unsigned int"; "" for a
// column without one); empty for any other statement.
std::vector<std::string> CreateTableColumnTypes(std::string_view stmt);

std::string RewriteSql(std::string_view stmt, bool quotedIdentifiers,
                       const std::function<std::optional<std::string>(const std::string&)>& resolve,
                       std::string& unknownGlobal, RewriteInfo* info = nullptr);

// Date-time literals of one statement already rewritten for SQLite (RewriteSql's output),
// so that they mean the date-time the session's date order reads in them wherever SQLite
// would otherwise compare their text:
//  - in INSERT ... VALUES and UPDATE ... SET column = '...', a string given to a column
//    declared datetime or smalldatetime (`columns` gives a table's column names and
//    declared types, in order) is stored as StoredDateTimeText;
//  - any other string that reads as a date-time (and is not a plain number) compares
//    under the date-time collation: '...' becomes ('...' collate ostrel_datetime), and the
//    left operand of an IN list holding one gets the collation too, as IN compares under
//    its left operand's.
// The value of such a string is unchanged ("select '03.02.2001'" still shows that text).
// CREATE and ALTER statements are left as they are (their text is stored in the
// database). Returns nullopt when nothing is to change.
using ColumnTypes = std::vector<std::pair<std::string, std::string>>;  // name, declared type
std::optional<std::string> RewriteDateLiterals(
    std::string_view sql, DateOrder order,
    const std::function<ColumnTypes(const std::string& table)>& columns);

// The type of an operand of arithmetic as far as the statement tells it (a literal, a
// local variable, a column, a cast): what ASE's rules for the type of a result need.
struct ArithType {
  enum Kind : uint8_t { kUnknown, kInt, kExact, kMoney, kFloat, kChar, kBinary, kOther };
  Kind kind = kUnknown;
  int bytes = 0;      // kInt: 1 (tinyint), 2, 4, 8; kMoney: 4 (smallmoney) or 8; kFloat: 4, 8
  int precision = 0;  // kExact
  int scale = 0;      // kExact
};
// The type of a declared type as written ("int", "numeric(10,2)", "varchar(5)",
// "numeric text(10,2)" as the server declares exact columns); kUnknown for "".
ArithType ArithTypeOf(std::string_view declared);
// The type of a result: ASE's datatype hierarchy (the operand higher in it wins; integers
// widen to numeric(3,0), (5,0), (10,0), (19,0) against exact numbers, money to
// numeric(19,4)), and for two exact numbers the precision and scale ASE gives each
// operator (at most 38 digits). `op` is one of "+-*/%". kUnknown when an operand is.
ArithType ArithResultType(char op, const ArithType& a, const ArithType& b);
// The short code the server's functions take for a result type ("i4", "n12.2", "m8");
// "" for a type they compute from the values. ArithTypeFromCode reads it back.
std::string ArithTypeCode(const ArithType& t);
ArithType ArithTypeFromCode(std::string_view code);
// The type as a column is declared ("int", "numeric(12,2)", "money"); "" for none.
std::string ArithTypeName(const ArithType& t);

// The arithmetic of one statement already rewritten for SQLite (RewriteSql's output), as
// ASE computes it: each a + b, a - b, a * b, a / b and a % b becomes a call of the server's
// function for it (ostrel_add, _sub, _mul, _div, _mod), which fails with 3607 on a
// division by zero and with 3606 when a result does not fit its type. Where the types of
// both operands are known (literals, casts, and the names for which `typeOf` gives a
// declared type: local variables, columns), the call carries the result's type
// (ArithTypeCode) as a third argument: int + int overflows past an int, numeric values
// are computed exactly at ASE's precision and scale, a string and a number are error 257.
// + of two strings joins them (ostrel_concat): where an operand is a string literal or a
// name of a character type. A unary minus of an integer name is ostrel_neg, and sum() of
// an integer, exact or money operand is ostrel_sum (an int sum overflows past an int).
// Precedence is SQLite's (|| first, then * / %, then + -; unary signs stay with their
// operand). CREATE and ALTER statements are left as they are (their text is stored in the
// database). Returns nullopt when nothing is to change. For a SELECT, `columnTypes` (when
// given) gets one entry per column of the select list: the type name of a column that is
// one rewritten expression whose type is known, else "".
using OperandTypes = std::function<std::string(std::string_view name)>;
std::optional<std::string> RewriteArithmetic(std::string_view sql, const OperandTypes& typeOf,
                                             std::vector<std::string>* columnTypes = nullptr);

// The SQL function that formats a date-time in one of convert's styles.
inline constexpr const char* kDateTimeStyleFunction = "ostrel_datetime_style";

// The collation of date-time text in the session's date order (CompareDateTimeText).
inline constexpr const char* kDateTimeCollation = "ostrel_datetime";

// The name of the collation that exact-numeric columns use.
inline constexpr const char* kDecimalCollation = "ostrel_decimal";

// What SQLite's parser is given of a statement rewritten for SQLite, to tell whether it is a
// whole statement: the forms the server reads itself before SQLite does (select ... into t,
// db..object, db.dbo.object) in forms SQLite parses alike.
std::string SqliteSyntaxText(std::string sql);

// A string as an SQL literal: quoted, inner quotes doubled.
std::string SqlQuote(std::string_view s);

// Lower-case ASCII copy.
std::string Lower(std::string_view s);

}  // namespace ostrel::server
