// Identity columns as ASE has them, over SQLite: a column declared `c numeric(p,0)
// identity` (or an integer type) is filled with the next number when a row is inserted
// without a value for it, refuses an explicit value unless the session has set
// `set identity_insert t on`, cannot be updated, and sets @@identity.
//
// The create-table rewrite keeps the word `identity` in the column's declared type
// (RewriteSql), so that the schema itself says which column it is; once the table exists,
// InstallIdentity gives it three triggers and an index, all named ostrel_identity_... (the
// catalog hides them):
//   before insert  when the new value is not NULL and the session does not allow
//                  explicit values for the table: error 584
//   after insert   when the new value is NULL: the column's largest value + 1 (1 for the
//                  first row), found through the index; then the value is noted for
//                  @@identity
//   before update  of the column, on a row that has its value: error 7744
// The triggers call the session's functions (RegisterIdentityFunctions), so a database
// file with identity columns needs them, as it needs the decimal collation.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace ostrel::server {

// Whether a declared type (SQLite's text of it) is an identity column's: the word
// `identity` among the words of its name.
bool DeclaresIdentity(std::string_view decl);

// What a session's identity functions read and write.
struct IdentityState {
  std::string last = "0";  // @@identity: the last value inserted into an identity column
  // The table whose identity column takes explicit values (set identity_insert T on): its
  // schema and name in lower case ("main.t", "temp.#t"); empty when none.
  std::string explicitTable;
  // Set while `select ... into` fills its new table: the values it copies are explicit.
  bool copying = false;
};

// Registers ostrel_identity_next, ostrel_identity_note and ostrel_identity_explicit on a
// connection; `state` must outlive it.
void RegisterIdentityFunctions(sqlite3* db, IdentityState* state);

// Gives table `name` of `schema` ("main" or "temp") its identity triggers and index when
// one of its columns is an identity column (DeclaresIdentity); nothing otherwise. The
// caller lets these statements pass the authorizer. Returns false with SQLite's message
// in `error` when one fails.
bool InstallIdentity(sqlite3* db, const std::string& schema, const std::string& name,
                     std::string& error);

}  // namespace ostrel::server
