// The cursors of a session. A cursor is declared with a select (the T-SQL `declare name
// cursor for select ...` or the client's CURDECLARE token), opened (the select runs and
// its rows are kept, as they were at that moment), fetched from (one row or the
// cursor's row count at a time; any direction when it is scrollable), closed and
// deallocated. Cursors are private to their session and go with it; one declared in a
// procedure goes when the procedure ends.
//
// The client-cursor tokens and what the server answers to each:
//   CURDECLARE (0x86), CURDECLARE2 (0x23): CURINFO(id, declared) DONE
//   CURINFO (0x83) set rows:               CURINFO(id, status | ROWCNT, rows) DONE
//   CURINFO inquire / list all:            CURINFO for the cursor (or each cursor) DONE
//   CUROPEN (0x84) [PARAMFMT PARAMS]:      CURINFO(id, open) ROWFMT DONE
//   CURFETCH (0x82):                       ROW ... (up to the row count) DONE(count)
//   CURCLOSE (0x80) [dealloc]:             CURINFO(id, closed | dealloc) DONE
//   CURDELETE (0x81), CURUPDATE (0x85):    DONE(count) for the row under the cursor
// A cursor token names its cursor by the id the server gave it, or by name with id 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Convert.h"
#include "Program.h"
#include "Reply.h"
#include "SessionState.h"
#include "Tokens.h"
#include "Wire.h"

namespace ostrel::server {

class BatchRunner;

// Status bits of a cursor in CURINFO (the client reads them as its cursor status).
constexpr uint16_t kCurDeclared = 0x01, kCurOpen = 0x02, kCurClosed = 0x04,
                   kCurReadOnly = 0x08, kCurUpdatable = 0x10, kCurRowCount = 0x20,
                   kCurDeallocated = 0x40;

// The tokens of a cursor request, in the order of the message.
struct CursorToken {
  enum Kind { kDeclare, kInfo, kOpen, kFetch, kClose, kDelete, kUpdate } kind = kDeclare;
  int32_t id = 0;    // 0: the cursor is named
  std::string name;  // the cursor's name (declare, or when id is 0)
  // kDeclare: options (read only 0x01, updatable 0x02; any other bit asks for a
  // scrollable cursor), the statement and the columns of its update list.
  uint32_t options = 0;
  std::string text;
  std::vector<std::string> updateColumns;
  // kInfo: command (1 set rows, 2 inquire, 3 inform, 4 list all) and the row count.
  uint8_t command = 0;
  std::optional<int32_t> rows;
  // kFetch: the fetch type (1 next, 2 prior, 3 first, 4 last, 5 absolute, 6 relative) and
  // the row of an absolute or relative fetch.
  uint8_t fetchType = 1;
  int32_t rowNumber = 0;
  // kClose: deallocate too.
  bool dealloc = false;
  // kDelete, kUpdate: the table; kUpdate: its set clause in `text`.
  std::string table;
  // kOpen, kUpdate: the parameters that followed (name with '@', value).
  std::vector<std::pair<ColumnFormat, std::optional<Bytes>>> params;
};

// Whether `token` begins a cursor request.
bool IsCursorToken(uint8_t token);
// Reads the cursor tokens of a request message (PARAMFMT/PARAMS after an open or update
// with arguments). Throws ProtocolError when a token's lengths do not fit the message.
std::vector<CursorToken> ParseCursorTokens(std::string_view payload);

// A T-SQL cursor statement, as the batch splitter hands it out (StatementKind::kCursor),
// or `set cursor rows N for name` (the rows a fetch without into returns).
struct CursorStatement {
  enum Kind { kDeclare, kOpen, kFetch, kClose, kDeallocate, kRows } kind = kOpen;
  std::string name;
  // kDeclare: the select, and whether the cursor is scrollable / for update / read only.
  std::string select;
  bool scroll = false, forUpdate = false, readOnly = false;
  // kFetch: the direction (CursorToken's fetch types), the row, and the variables of its
  // into list.
  uint8_t fetchType = 1;
  std::string rowExpr;  // absolute / relative: a number or a variable; kRows: the count
  std::vector<std::string> into;
  std::string error;  // a syntax error: the text near it
};
std::optional<CursorStatement> ParseCursorStatement(std::string_view text);

// `update ... where current of c` / `delete ... where current of c`: the cursor's name,
// and where the `current of` clause begins and ends in the text; nullopt for any other
// statement.
struct CurrentOf {
  std::string cursor;
  size_t begin = 0, end = 0;
  std::string table;  // the table the statement changes, as written
};
std::optional<CurrentOf> FindCurrentOf(std::string_view text);

struct Cursor {
  int32_t id = 0;
  std::string name;
  std::string select;
  bool scroll = false;
  bool readOnly = false;
  bool client = false;  // declared by a CURDECLARE token
  int scope = 0;        // the nesting level of the body that declared it (0: the session)
  int32_t fetchRows = 1;
  bool open = false;
  CollectedRows data;
  int64_t position = 0;  // 0 before the first row, 1..n on a row, n + 1 after the last
  bool onRow = false;    // positioned on a row that is still there (for current of)
  int64_t fetched = 0;   // rows fetched since the open (@@rowcount after a T-SQL fetch)
  uint16_t Status() const;
};

class Cursors {
 public:
  Cursors(BatchRunner& runner, SessionState& st) : runner_(runner), st_(st) {}

  // Answers the cursor tokens of one request.
  void Serve(const std::vector<CursorToken>& tokens, Reply& reply);
  // Runs a T-SQL cursor statement of `frame`'s body.
  RunResult Statement(std::string_view text, int line, Frame* frame, Reply& reply);
  // The text an update or delete `where current of c` runs as (the clause becomes the
  // row's id), or the error; nullopt when the statement has no such clause.
  std::optional<std::string> RewriteCurrentOf(std::string_view text, int line, Reply& reply,
                                              bool& failed);
  // A body at nesting level `scope` ends: its cursors go.
  void EndScope(int scope);

  Cursor* Find(std::string_view name);

 private:
  Cursor* FindId(int32_t id);
  Cursor* Named(const CursorToken& t);
  // One cursor token of a request, and its steps by kind.
  RunResult ServeToken(const CursorToken& t, Reply& reply);
  void ServeDeclare(const CursorToken& t, Reply& reply);
  RunResult ServeOpen(Cursor& c, const CursorToken& t, Reply& reply);
  void ServeFetch(Cursor& c, const CursorToken& t, Reply& reply);
  void ServeClose(Cursor& c, const CursorToken& t, Reply& reply);
  RunResult ServeRowChange(Cursor& c, const CursorToken& t, Reply& reply);
  // Declares the token's parameters as variables of `frame` and assigns their values. With
  // `reply`, the first that does not bind is reported there and ends it (false); without,
  // such a parameter is left out.
  bool BindParams(const CursorToken& t, const Cursor& c, Frame& frame, Reply* reply);
  // The steps of a T-SQL cursor statement.
  RunResult StatementDeclare(const CursorStatement& s, Frame* frame, Reply& reply, int line);
  RunResult StatementNotOpen(const Cursor& c, Reply& reply, int line);
  RunResult StatementFetch(Cursor& c, const CursorStatement& s, Frame* frame, Reply& reply,
                           int line);
  // A fetch into variables: the values of row `row` go to the statement's variables.
  RunResult FetchInto(const Cursor& c, const CursorStatement& s, size_t row, Frame* frame,
                      Reply& reply, int line);
  void Error(Reply& reply, int32_t number, const std::string& text, int line,
             const char* sqlState = "24000");
  void Info(Reply& reply, const Cursor& c, bool withRows);
  RunResult OpenCursor(Cursor& c, Frame* frame, Reply& reply, int line);
  // Moves the cursor as a fetch of `type` asks; the rows to send (0-based indexes).
  std::optional<std::vector<size_t>> Move(Cursor& c, uint8_t type, int64_t n, size_t count,
                                          Reply& reply, int line);
  void SendRows(Cursor& c, const std::vector<size_t>& rows, Reply& reply, int line);
  void Remove(const std::string& name);
  // Closes the cursor: its rows go.
  void Release(Cursor& c);

  BatchRunner& runner_;
  SessionState& st_;
  std::map<std::string, Cursor> cursors_;  // by lower-case name
  int32_t nextId_ = 1;
};

}  // namespace ostrel::server
