// The SQLite side of a session: one connection per configured database, opened when first
// used, and the execution of one SQL statement into ASE-shaped results (row format from
// the declared column types, rows, messages for errors, one DONE).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"
#include "SessionState.h"

namespace ostrel::server {

// Opens an SQLite database as the server does: created when missing, a busy timeout so
// that sessions wait for each other's locks, the collation that exact-numeric columns
// use, and SQLite's defensive settings (no writable schema or journal tricks, no FTS3
// tokenizer pointers, no extension loading). Returns nullptr and sets `error` on failure.
// The caller closes it.
sqlite3* OpenDatabase(const std::string& path, std::string& error);

// Registers the exact-numeric collation on a connection opened elsewhere.
bool RegisterDecimalCollation(sqlite3* db);

// The format of a column declared with `decl` (SQLite's declared type text), or nullopt
// when the declaration names no type the server maps (the value then decides).
std::optional<ColumnFormat> FormatFromDeclaredType(std::string_view decl, uint32_t textSize);

enum class RunResult {
  kOk,          // results and DONE sent
  kError,       // an error message and DONE(ERROR) sent; the batch goes on
  kAbortBatch,  // a compile error (syntax, unknown object): message and DONE(ERROR) sent
  kCancelled,   // an attention arrived: the reply must end now
};

class SqlEngine {
 public:
  // `stopping` (may be null) interrupts running statements when the server shuts down.
  SqlEngine(std::vector<DatabaseSpec> databases, const std::atomic<bool>* stopping);
  ~SqlEngine();
  SqlEngine(const SqlEngine&) = delete;
  SqlEngine& operator=(const SqlEngine&) = delete;

  bool HasDatabase(const std::string& name) const;
  // Runs one statement (already rewritten for SQLite) on the session's database.
  RunResult Run(const std::string& sql, SessionState& st, Reply& reply, int line);
  // Last rowid inserted and whether a transaction is open, on the current database.
  int64_t LastInsertRowid(const SessionState& st);
  bool InTransaction(const SessionState& st);

 private:
  sqlite3* Db(const std::string& name, std::string& error);
  RunResult RunPrepared(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql, SessionState& st,
                        Reply& reply, int line);
  RunResult Fail(sqlite3* db, int rc, SessionState& st, Reply& reply, int line, bool compile);
  static int Progress(void* self);
  static int Authorize(void* self, int action, const char* a, const char* b, const char* dbName,
                       const char* trigger);
  void Refuse(int32_t number, std::string what);

  std::vector<DatabaseSpec> databases_;
  std::map<std::string, sqlite3*> open_;
  const std::atomic<bool>* stopping_;
  Reply* running_ = nullptr;  // the reply of the statement being run, for cancellation
  // While a statement is prepared: its first keyword, and why the authorizer refused it
  // (the ASE message number and text; number 0 while nothing was refused).
  std::string verb_;
  std::string preparingDb_;
  int32_t refusedNumber_ = 0;
  std::string refusedText_;
};

}  // namespace ostrel::server
