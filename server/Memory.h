// SQLite's memory counted per session: an allocator for SQLite that charges every block to
// the thread that asked for it (a session runs on a thread of its own, and so do its SQLite
// connections), so that one session's working memory has a limit of its own. Past it an
// allocation fails, SQLite reports SQLITE_NOMEM, and the session answers with an error
// while the server and the other sessions go on.
#pragma once

#include <cstdint>

namespace ostrel::server {

// Makes SQLite allocate through the counting allocator. Call once, before SQLite is used
// (sqlite3_config must come before sqlite3_initialize); returns false when SQLite was
// already initialised, and then nothing is counted.
bool InstallSqliteAllocator();

// While a SessionMemory lives, SQLite memory that its thread allocates is counted, and an
// allocation that would take the count past `limit` bytes (0: no limit) fails.
class SessionMemory {
 public:
  explicit SessionMemory(int64_t limit);
  ~SessionMemory();
  SessionMemory(const SessionMemory&) = delete;
  SessionMemory& operator=(const SessionMemory&) = delete;

  // The current thread's limit (0: none) and the bytes its SQLite blocks hold now.
  static int64_t Limit();
  static int64_t Used();
  // The most held at once since the last call; starts again from what is held now.
  static int64_t TakePeak();
};

}  // namespace ostrel::server
