// The SQLite side of a session: one connection per configured database, opened when first
// used, and the execution of one SQL statement into ASE-shaped results (row format from
// the declared column types, rows, messages for errors, one DONE).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Catalog.h"
#include "Convert.h"
#include "Identity.h"
#include "Reply.h"
#include "SessionState.h"

namespace ostrel::server {

// Opens an SQLite database as the server does: created when missing, in write-ahead
// logging mode, a busy timeout for locks of other processes (the server's own sessions
// queue in a WriteGate), the collation that exact-numeric columns
// use, and SQLite's defensive settings (no writable schema or journal tricks, no FTS3
// tokenizer pointers, no extension loading). Returns nullptr and sets `error` on failure.
// The caller closes it.
sqlite3* OpenDatabase(const std::string& path, std::string& error);

// Registers the exact-numeric collation on a connection opened elsewhere, and keeps the
// connection's joins from screening rows by the bytes of values that compare by it.
bool RegisterDecimalCollation(sqlite3* db);

// The format of a column declared with `decl` (SQLite's declared type text), or nullopt
// when the declaration names no type the server maps (the value then decides).
std::optional<ColumnFormat> FormatFromDeclaredType(std::string_view decl, uint32_t textSize);

// One writer at a time for each database file, in the order they come. SQLite allows a
// single write transaction per file; sessions queue here for it (a write waits for
// another session's commit or rollback, never polls SQLite's lock), each for at most its
// lock wait. A session holds the gate from its first write until its transaction ends.
class WriteGate {
 public:
  // The gate of the database file at `path`: one per file in the process.
  static std::shared_ptr<WriteGate> For(const std::string& path);

  enum class Entry { kEntered, kTimedOut, kGaveUp };
  // Waits up to `wait` for the gate. `giveUp` is asked every 100 ms meanwhile (an
  // attention, the server stopping).
  Entry Enter(std::chrono::milliseconds wait, const std::function<bool()>& giveUp);
  void Leave();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  std::mutex lock_;
  bool held_ = false;
  std::list<Waiter*> queue_;
};

// The server's own table in every database: the stored procedures (name, the text that
// created them). Users' SQL can neither read nor change it (see SqlEngine::Authorize).
inline constexpr const char* kProcedureTable = "ostrel_procedures";
inline constexpr const char* kMasterDatabase = "master";

// What a statement with local variables needs: their values, bound to its @name
// parameters (`lookup` answers null for a name that is not declared), and, for an
// assignment or an expression, its rows taken instead of sent (`capture` gets each row's
// values; no row format, no rows and no DONE of success go to the client, nor is
// @@rowcount changed).
struct StatementParams {
  std::function<const OwnedValue*(std::string_view name)> lookup;
  std::function<void(std::vector<OwnedValue>&& row)> capture;
  // A cursor being opened: the row format and every row are kept here instead of sent.
  struct CollectedRows* collect = nullptr;
};

// The rows of a select kept whole (a cursor's, at its open). When `rowidFirst` is set,
// the select's first column is its table's row id: it goes to `rowids` (one per row) and
// the table's name to `table`, not into the columns.
struct CollectedRows {
  bool rowidFirst = false;
  std::vector<ColumnFormat> cols;
  std::vector<std::vector<OwnedValue>> rows;
  std::vector<int64_t> rowids;
  std::string table;
  int64_t bytes = 0;  // about what the rows hold in memory
};

// The text and image columns of a statement that come straight from a table: which of the
// hidden columns the server appended holds the rowid of each one's row (-1: no pointer).
struct TextSource {
  int rowidColumn = -1;
  std::string table, column;
};
struct TextColumns {
  int hidden = 0;                    // columns appended at the end, not sent
  std::vector<TextSource> sources;   // per sent column
  bool browse = false;               // select ... for browse
  int browseHidden = 0;              // sent columns at the end that browse mode added
};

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

  // A configured database, or master, which ASE always has.
  bool HasDatabase(const std::string& name) const;
  // master when no file is configured for it: `use master` goes to an empty database of
  // the session's own, where the catalog answers as master's (sysdatabases, syslogins,
  // sysobjects) and nothing can be created or changed (262 / 10330).
  bool VirtualMaster(const std::string& name) const;
  // Runs one statement (already rewritten for SQLite) on the session's database. A
  // statement that writes first takes the database's WriteGate, waiting at most the
  // session's lock wait; past it the statement fails with 12205 and an open transaction
  // is rolled back, as ASE aborts it.
  // `columns` (may be null) are RewriteInfo::columns of the statement: the types of its
  // cast columns and literals, applied when they match its columns.
  // `params` (may be null) binds local variables and may capture the rows.
  // `browse` (select ... for browse): the row format is followed by TABNAME and COLINFO,
  // which name each column's table and the column's own name there.
  RunResult Run(const std::string& sql, SessionState& st, Reply& reply, int line,
                const std::vector<std::string>* columns = nullptr,
                const StatementParams* params = nullptr, bool browse = false);
  // The column names and declared types of a table of the session's database, in order;
  // empty when there is no such table.
  std::vector<std::pair<std::string, std::string>> TableColumns(const SessionState& st,
                                                               const std::string& table);
  // @@identity: the last value the session inserted into an identity column ("0" after an
  // insert into a table without one).
  const std::string& LastIdentity() const { return identity_.last; }
  // set identity_insert TABLE on|off: whether the identity column of `table` (as a client
  // writes it) takes explicit values. Returns ASE's error (number, text) when there is no
  // such table (208) or another table has it on (7747).
  std::optional<std::pair<int32_t, std::string>> SetIdentityInsert(const SessionState& st,
                                                                   std::string_view table,
                                                                   bool on);
  // Whether a transaction is open on the current database.
  bool InTransaction(const SessionState& st);
  // Opens a transaction without a reply (chained mode's implicit begin).
  void BeginImplicit(const SessionState& st);
  // Runs one of the server's own statements on its own tables (the only statements the
  // authorizer lets reach them) on the session's database, with `binds` bound to ?1, ?2 ...
  // as text. Each result row's columns go to `rows` as text (NULL as empty). A write takes
  // the WriteGate as a user's does. Failures are sent as for Run.
  RunResult RunOwn(const std::string& sql, const std::vector<std::string>& binds,
                   SessionState& st, Reply& reply, int line,
                   std::vector<std::vector<std::string>>* rows = nullptr);

  // Runs one statement of the server's making on the session's database (a user's
  // statement as far as the authorizer is concerned), `binds` bound to ?1, ?2 ...; each
  // row's values go to `row`. A write takes the WriteGate. Failures are sent as for Run.
  RunResult RunBound(const std::string& sql, const std::vector<Scalar>& binds, SessionState& st,
                     Reply& reply, int line,
                     const std::function<void(const std::vector<Scalar>&)>& row = {});

  // The other databases the statement about to be prepared reads by name (`other..t`,
  // RewriteObjectNames' `databases`). Every connection has the other configured databases
  // attached as AttachedSchema(name); the authorizer lets a statement read only those it
  // names (a name it does not qualify never finds a table of another database) and write
  // none. Batch sets them for one statement (StatementDatabases).
  void SetStatementDatabases(std::set<std::string> names) { statementDatabases_ = std::move(names); }
  class StatementDatabases {
   public:
    StatementDatabases(SqlEngine& e, std::set<std::string> names) : e_(e) {
      e_.SetStatementDatabases(std::move(names));
    }
    ~StatementDatabases() { e_.SetStatementDatabases({}); }
    StatementDatabases(const StatementDatabases&) = delete;
    StatementDatabases& operator=(const StatementDatabases&) = delete;

   private:
    SqlEngine& e_;
  };

  // The catalog's view of the session (login, current database, the databases).
  const CatalogSession& Catalog(const SessionState& st);
  // Fills the system tables a statement reads (RewriteObjectNames' `catalog`) on the
  // session's connection. On failure sends the error and DONE(ERROR) and returns kError.
  RunResult RefreshCatalog(SessionState& st, const std::set<std::string>& tables, Reply& reply,
                           int line);
  // `select ... into target ...`: creates `target` with the columns of `select` (their
  // declared types; `columns` as in Run) and fills it, one DONE with the row count.
  RunResult SelectInto(const std::string& target, const std::string& select, SessionState& st,
                       Reply& reply, int line, const std::vector<std::string>* columns,
                       const StatementParams* params = nullptr);
  // Bulk copy (Bulk.h): the row format `select * from schema."table"` has (what a client
  // that describes the table with set fmtonly on is sent); nullopt with `error` when the
  // table cannot be read.
  std::optional<std::vector<ColumnFormat>> TableFormats(const SessionState& st,
                                                        const std::string& schema,
                                                        const std::string& table,
                                                        std::string& error);
  // Takes the database's WriteGate for the statements the caller runs itself on
  // Connection(), waiting as a user's write does (a failure is sent as for Run); EndWrite
  // gives it back once the transaction has ended.
  RunResult BeginWrite(SessionState& st, Reply& reply, int line);
  void EndWrite(const SessionState& st);
  // Sends the message of a failed SQLite call on `db` (rc its result) as Run sends it.
  RunResult ReportFailure(sqlite3* db, int rc, SessionState& st, Reply& reply, int line) {
    return Fail(db, rc, st, reply, line, false);
  }
  // The connection of the session's current database, for reading the schema; statements
  // prepared while an InternalScope lives pass the authorizer (the server's own reads).
  sqlite3* Connection(const SessionState& st, std::string& error);
  class InternalScope {
   public:
    explicit InternalScope(SqlEngine& e) : e_(e), was_(e.internal_) { e_.internal_ = true; }
    ~InternalScope() { e_.internal_ = was_; }
    InternalScope(const InternalScope&) = delete;
    InternalScope& operator=(const InternalScope&) = delete;

   private:
    SqlEngine& e_;
    bool was_;
  };

 private:
  struct Open {
    sqlite3* db = nullptr;
    std::shared_ptr<WriteGate> gate;
    bool holding = false;  // this session holds the gate (it has written in a transaction)
  };
  Open* Conn(const std::string& name, std::string& error);
  sqlite3* Db(const std::string& name, std::string& error);
  RunResult EnterGate(Open& c, SessionState& st, Reply& reply, int line);
  static void LeaveGateAfterTransaction(Open& c);
  RunResult RunPrepared(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql, SessionState& st,
                        Reply& reply, int line, const std::vector<std::string>* columns,
                        const TextColumns& texts);
  // A select with text or image columns of tables, prepared again with the rowid of each
  // such table appended (so that their values get text pointers); null when it has none,
  // or when its form does not allow it (the values then get pointers that address nothing).
  sqlite3_stmt* WithRowids(sqlite3* db, sqlite3_stmt* stmt, std::string_view text,
                           TextColumns& out);
  // Browse mode: the select prepared again with the timestamp column of each table it
  // reads that it does not select itself, appended as hidden columns (`sql` gets the new
  // text); null when there is none to add.
  sqlite3_stmt* WithBrowseTimestamps(sqlite3* db, sqlite3_stmt* stmt, std::string_view text,
                                     std::string& sql, TextColumns& out);
  // RunPrepared's steps: a statement without columns; the rows of one with columns, after
  // its row format (the rows read ahead first, then the rest from SQLite).
  RunResult RunWithoutRows(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql,
                           SessionState& st, Reply& reply, int line);
  RunResult StreamRows(sqlite3* db, sqlite3_stmt* stmt, const std::vector<ColumnFormat>& cols,
                       const std::vector<std::vector<OwnedValue>>& ahead, bool complete,
                       SessionState& st, Reply& reply, int line, const TextColumns& texts);
  RunResult Bind(sqlite3_stmt* stmt, const StatementParams* params, SessionState& st,
                 Reply& reply, int line);
  RunResult Capture(sqlite3* db, sqlite3_stmt* stmt, const StatementParams& params,
                    SessionState& st, Reply& reply, int line);
  RunResult Collect(sqlite3* db, sqlite3_stmt* stmt, CollectedRows& out, SessionState& st,
                    Reply& reply, int line, const std::vector<std::string>* columns);
  RunResult Fail(sqlite3* db, int rc, SessionState& st, Reply& reply, int line, bool compile);
  static int Progress(void* self);
  static int DateTimeCompare(void* self, int la, const void* a, int lb, const void* b);
  static void DateTimeStyle(sqlite3_context* ctx, int argc, sqlite3_value** argv);
  static int Authorize(void* self, int action, const char* a, const char* b, const char* dbName,
                       const char* trigger);
  void Refuse(int32_t number, std::string what);

  std::vector<DatabaseSpec> databases_;
  std::map<std::string, Open> open_;
  const std::atomic<bool>* stopping_;
  DateOrder dateOrder_ = DateOrder::kMdy;  // the date order of the statement being run
  Reply* running_ = nullptr;  // the reply of the statement being run, for cancellation
  // While a statement is prepared: its first keyword, and why the authorizer refused it
  // (the ASE message number and text; number 0 while nothing was refused).
  std::string verb_;
  std::string preparingDb_;
  int32_t refusedNumber_ = 0;
  std::string refusedText_;
  bool own_ = false;  // RunOwn is preparing: the server's own tables may be used
  CatalogSession catalog_;  // read by the catalog functions while a statement runs
  IdentityState identity_;  // read and written by the identity columns' triggers
  bool internal_ = false;   // the server's own statements: not checked by the authorizer
  std::set<std::string> statementDatabases_;  // see SetStatementDatabases
  // The table a CREATE TABLE being prepared makes (empty for any other statement).
  std::string createdTable_, createdSchema_;
};

}  // namespace ostrel::server
