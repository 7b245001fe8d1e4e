// Text and image values addressed by text pointers, as ASE has them: the 16-byte pointer
// and 8-byte timestamp that go with every text or image value of a table's row, the
// textptr() and textvalid() functions, and the writetext and readtext statements (with
// writetext's bulk form, whose value follows in a bulk message of its own); timestamp
// columns, kept up to date by the server, and tsequal(); and the `for browse` that asks
// for browse mode's column description.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Convert.h"
#include "Reply.h"
#include "SessionState.h"
#include "SqlEngine.h"

namespace ostrel::server {

// Where a text or image value lives. On the wire (16 bytes):
//   [0]      0x6F, the server's mark
//   [1]      flags: bit 0 = the table is a temporary one (the session's temp schema)
//   [2..3]   a 16-bit hash of the database's and the column's names (lower case)
//   [4..7]   the table's object id (ObjectIdOf its name), little-endian
//   [8..15]  the row's SQLite rowid, little-endian
// A pointer names a row and a column, never a page: it stays valid while the row does and
// the value is not NULL. writetext and readtext name the table and column as well (in the
// session's current database); a pointer that does not belong to them is refused.
struct TextPointer {
  bool temp = false;
  uint16_t columnHash = 0;
  int32_t objectId = 0;
  int64_t rowid = 0;
};
constexpr size_t kTextPointerSize = 16;
constexpr size_t kTextTimestampSize = 8;

Bytes EncodeTextPointer(const TextPointer& p);
std::optional<TextPointer> DecodeTextPointer(std::string_view bytes);
// The pointer of `column` of the row `rowid` of `table` of `database` (the table's name as
// SQLite has it; a name that begins with '#' is a temporary table).
TextPointer PointerFor(std::string_view database, std::string_view table,
                       std::string_view column, int64_t rowid);
// The text timestamp of a value: it changes whenever the value does (a hash of its bytes),
// so that a writer holding an older one knows that someone else wrote in between.
Bytes TextTimestamp(const Scalar& v);

// `select ... for browse`: true, and `text` without the two words, when it ends with them.
bool StripForBrowse(std::string_view& text);

// Registers textptr's helper, textvalid('table.column', ptr), tsequal(ts, value) and the
// source of new timestamp values on the connection of the database named `*database`
// (the string outlives the connection).
void RegisterTextFunctions(sqlite3* db, const std::string* database);

// A table's timestamp columns (declared `timestamp`) get a new value, unique and growing
// in the server process, whenever a row is inserted or updated: the triggers that do it
// are made for the table `table` of `schema` just created. Needs the server's functions
// (RegisterTextFunctions) on every connection that writes the table.
void MaintainTimestamps(sqlite3* db, const std::string& schema, const std::string& table);
// The names of `table`'s timestamp columns on `db` (schema "main" or "temp").
std::vector<std::string> TimestampColumns(sqlite3* db, const std::string& schema,
                                          const std::string& table);

// The FROM clause of a plain select: each table it reads, with the name it is referred to
// by in the statement (its alias, or the name as written).
struct TableRef {
  std::string table;   // unquoted, the last part of the name
  std::string schema;  // unquoted, the part before it ("" when there is none)
  std::string ref;     // as the statement refers to it
  // A table of the session's own database (not one of another, attached for reading).
  bool Own() const { return schema.empty() || schema == "main" || schema == "temp"; }
};
// The tables of `sql`'s top-level FROM clause and where that FROM begins; nullopt for a
// statement that is not a single select (union, distinct, group by) or has no FROM.
struct SelectShape {
  size_t fromAt = 0;
  std::vector<TableRef> tables;
};
std::optional<SelectShape> ReadSelectShape(std::string_view sql);

// `sql` with `textptr(col)` calls turned into the server's function, which also gets the
// table, the column and the row (the rowid of the table the column belongs to); nullopt
// when there is none to rewrite.
std::optional<std::string> RewriteTextFunctions(std::string_view sql);

// writetext and readtext, parsed. Values are the statement's literals (0x..., '...',
// null) or local variables, looked up as it is parsed.
struct TextStatement {
  bool write = false;
  bool bulk = false;
  std::string table, column;
  std::optional<Bytes> pointer;
  std::optional<Bytes> timestamp;
  std::optional<Bytes> data;     // writetext: the value (not with bulk)
  int64_t offset = 0, size = 0;  // readtext
  std::string error;             // ASE's text of a syntax error (102) or undeclared variable (137)
};

// Reads a writetext or readtext statement. `variable` answers a local variable's value
// (nullopt: not declared; it may be empty when none are declared).
TextStatement ParseTextStatement(std::string_view text,
                                 const std::function<std::optional<std::optional<Bytes>>(
                                     std::string_view)>& variable);

// Runs writetext (not bulk) or readtext. writetext bulk checks its target and leaves it
// in `st.pendingText` for the bulk message that follows.
RunResult RunTextStatement(const TextStatement& s, SqlEngine& engine, SessionState& st,
                           Reply& reply, int line);
// The bulk message after writetext bulk: a 4-byte length and the value. Without a
// pending writetext it is an error; the session goes on either way.
void RunTextBulk(std::string_view payload, SqlEngine& engine, SessionState& st, Reply& reply);

}  // namespace ostrel::server
