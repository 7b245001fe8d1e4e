// What one client session carries between statements (current database, date order,
// options, @@ variables), and the helper that sends a server message on its behalf.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Reply.h"
#include "Tokens.h"
#include "Values.h"

namespace ostrel::server {

struct DatabaseSpec {
  std::string name;
  std::string path;
};

// A writetext bulk statement that was accepted: its value comes in the next message.
struct PendingText {
  std::string database, table, column;
  std::string pointer;
  std::optional<std::string> timestamp;
};

struct SessionState {
  int spid = 0;
  std::string serverName;  // @@servername and the server field of messages
  std::string userName;
  std::string appName;
  std::string hostName;  // the client's host name from its login record
  std::string database;  // current database
  DateOrder dateOrder = DateOrder::kMdy;
  uint8_t dateFirst = 7;  // 1 Monday .. 7 Sunday
  uint32_t textSize = 32768;
  int64_t rowCount = 0;  // @@rowcount
  int32_t error = 0;     // @@error
  uint64_t errorsSent = 0;  // errors sent so far (SendMessage), to tell whether a statement failed
  int64_t rowLimit = 0;  // set rowcount N (0 = no limit)
  bool noCount = false;  // set nocount on
  bool fmtOnly = false;  // set fmtonly on: row formats only, nothing is run
  bool chained = false;  // set chained on: a data statement opens a transaction
  bool quotedIdentifier = false;
  std::set<std::string> savepoints;
  // How long a write waits for another session's write transaction, in seconds: the
  // session's own (set lock wait N, set lock nowait; -1 until set) and the server's
  // (--lock-wait).
  int lockWaitSeconds = -1;
  int serverLockWaitSeconds = 30;
  // The procedure whose body is running ("" in a batch): messages carry its name.
  std::string procedure;
  // The statements a batch may run, loops and the procedures it executes included (0: no
  // limit; ostrel-server --max-steps).
  int64_t maxSteps = 2'000'000;
  // Set by writetext bulk until the message that follows it.
  std::optional<PendingText> pendingText;
  // @@sqlstatus (0 a row was fetched, 1 the fetch failed, 2 no more rows) and
  // @@fetch_status (0, -1 failed or past the end, -2 the row is gone) of the last fetch.
  int sqlStatus = 0;
  int fetchStatus = 0;
  // The bytes the session's open cursors hold in their rows (counted with SQLite's working
  // memory against the session's limit).
  int64_t cursorBytes = 0;
  int LockWait() const { return lockWaitSeconds >= 0 ? lockWaitSeconds : serverLockWaitSeconds; }
};

// Default and limits of textsize, the maximum length of text and image values.
constexpr uint32_t kDefaultTextSize = 32768;
constexpr uint32_t kMaxTextSize = 0x7FFFFFFF;

// Writes an EED for the session: `number`, `severity`, `text`, the server's name and the
// batch line. Errors (severity > 10) also set @@error.
void SendMessage(Reply& reply, SessionState& st, int32_t number, uint8_t severity,
                 const std::string& text, int line, const std::string& sqlState = "",
                 uint8_t state = 1);

}  // namespace ostrel::server
