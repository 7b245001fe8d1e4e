// The catalog ASE clients read, over SQLite's schema: object names as ASE writes them
// (`#temp`, `tempdb..#temp`, `db..object`, `db.owner.object`, `owner.object`), the system
// tables `sysobjects`, `syscolumns`, `systypes`, `sysusers` (and `master..sysdatabases`,
// `master..sysobjects`, `tempdb..sysobjects`) as read-only tables of the session, and the
// functions `object_id`, `object_name`, `db_name`, `db_id`, `user_name`, `user_id`,
// `suser_name`, `suser_id`.
//
// Temporary tables live in the `temp` schema of the session's SQLite connection: private
// to the session and gone when it ends. The system tables are filled in just before a
// statement that names them runs, so they always show the schema as it is.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

// What the catalog needs of the session asking.
struct CatalogSession {
  std::string login;                   // the login name (suser_name())
  std::string database;                // the current database (db_name())
  std::vector<std::string> databases;  // the configured databases, in order
  // Set while the catalog functions read the schema themselves, so that the connection's
  // authorizer lets the server's own tables be read (may be null).
  bool* internal = nullptr;
};

// The database id ASE would give: master 1, tempdb 2, the configured databases from 4 on
// (a configured tempdb keeps 2); 0 when unknown.
int32_t DatabaseId(const CatalogSession& s, std::string_view name);

// One object of a database as sysobjects shows it.
struct CatalogObject {
  std::string name;
  std::string type;  // "U", "V", "P", "TR", "S"
  int32_t id = 0;
  std::string table;  // a trigger's table
};

// The id of an object: a stable hash of its name (case-insensitive, as SQLite resolves
// names), the same in every session, from 1000 up; the system tables have ASE's ids.
int32_t ObjectIdOf(std::string_view name);

// The objects of one schema of a connection ("main" or "temp"), system tables included
// for "main".
std::vector<CatalogObject> ListObjects(sqlite3* db, const std::string& schema);

// The system tables a session can read.
bool IsCatalogTable(std::string_view lowerName);

// A name as SQLite wants it: double-quoted, inner quotes doubled.
std::string QuoteIdent(std::string_view name);

// The names of one statement (already rewritten for SQLite) made into SQLite's: `#t` and
// `tempdb..#t` become temp."#t"; `db..t`, `db.dbo.t`, `dbo.t` (and the login's name as
// owner) become t when db is the current database; `master..X` and `tempdb..X` for system
// tables become the session's tables of them. `catalog` gets the system tables the
// statement reads (to fill in before it runs). A table of another configured database is
// read where it is (`databases`); its system tables and an unknown database give an error.
struct NamesResult {
  std::string sql;
  std::set<std::string> catalog;
  // The other configured databases whose objects the statement reads: `other..t` and
  // `other.dbo.t` become "db.other".t, the schema of that database attached to the
  // session's connection (AttachedSchema), which the caller attaches before it runs.
  std::set<std::string> databases;
  int32_t errorNumber = 0;
  std::string errorText;
};
NamesResult RewriteObjectNames(std::string_view sql, const CatalogSession& session);

// The schema name under which another configured database is attached for reading:
// "db.NAME" (no database of the server's own is called so).
std::string AttachedSchema(std::string_view database);

// `select <list> into <target> <rest>`: the target (as written) and the statement without
// "into <target>"; nullopt when the statement is no select into.
struct SelectInto {
  std::string target;
  std::string select;
};
std::optional<SelectInto> SplitSelectInto(std::string_view sql);

// Fills the system tables in `tables` (lower-case names as RewriteObjectNames gives them)
// for the connection of the current database. The caller lets these writes pass the
// authorizer. Returns false with `error` on failure.
bool RefreshCatalog(sqlite3* db, const std::set<std::string>& tables, const CatalogSession& session,
                    std::string& error);

// Registers object_id, object_name, db_name, db_id, user_name, user_id, suser_name,
// suser_id, datalength and getdate on a connection; `session` is read while a statement runs and
// must outlive it.
void RegisterCatalogFunctions(sqlite3* db, const CatalogSession* session);

// The ASE type of a column declared with `decl` (SQLite's declared type text), as
// syscolumns and sp_help show it.
struct ColumnType {
  std::string name;  // "int", "varchar", "numeric", ...
  int32_t type = 0;  // systypes.type: the storage type (intn for a nullable int)
  int32_t usertype = 0;
  int32_t length = 0;
  std::optional<int> prec, scale;
};
ColumnType ColumnTypeOf(std::string_view decl, bool nullable);

// The columns of a table or view of a connection: name, declared type, nullable, in order.
struct CatalogColumn {
  std::string name;
  std::string decl;
  bool nullable = true;
  bool identity = false;
};
std::vector<CatalogColumn> TableColumnsOf(sqlite3* db, const std::string& schema,
                                          const std::string& table);

// The indexes of a table: name, unique, primary key, key columns in order.
struct CatalogIndex {
  std::string name;
  bool unique = false;
  bool primary = false;
  std::vector<std::string> keys;
};
std::vector<CatalogIndex> IndexesOf(sqlite3* db, const std::string& schema, const std::string& table);

// Where an object named as a client writes it ("t", "dbo.t", "db..t", "#t", "tempdb..#t")
// lives: the schema of the session's connection and the bare name. nullopt when it names
// a database that is not configured.
struct ObjectName {
  std::string schema;  // "main", "temp", "master" or another database's AttachedSchema
  std::string name;
};
std::optional<ObjectName> ResolveObjectName(std::string_view written, const CatalogSession& s);

}  // namespace ostrel::server
