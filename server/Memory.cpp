// The counting allocator for SQLite; see Memory.h.
//
// Each block carries a 16-byte header in front of what SQLite sees (which keeps SQLite's
// 8-byte alignment): the block's size as SQLite asked for it. A block is charged to the
// thread that allocates it and credited to the thread that frees it; SQLite frees a
// connection's memory on the thread that uses the connection, so a session's count stays
// true, and the rare block freed elsewhere (a file's lock record shared by connections)
// only makes the figures a little low.
#include "Memory.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace ostrel::server {
namespace {

constexpr size_t kHeader = 16;

thread_local int64_t tUsed = 0;
thread_local int64_t tPeak = 0;
thread_local int64_t tLimit = 0;

int64_t& SizeOf(void* block) {
  return *reinterpret_cast<int64_t*>(static_cast<char*>(block) - kHeader);
}

bool Charge(int64_t n) {
  if (tLimit > 0 && n > 0 && tUsed + n > tLimit) return false;
  tUsed += n;
  if (tUsed > tPeak) tPeak = tUsed;
  return true;
}

void* Malloc(int n) {
  if (n <= 0 || !Charge(n)) return nullptr;
  void* p = std::malloc(static_cast<size_t>(n) + kHeader);
  if (p == nullptr) {
    tUsed -= n;
    return nullptr;
  }
  *static_cast<int64_t*>(p) = n;
  return static_cast<char*>(p) + kHeader;
}

void Free(void* block) {
  if (block == nullptr) return;
  tUsed -= SizeOf(block);
  std::free(static_cast<char*>(block) - kHeader);
}

void* Realloc(void* block, int n) {
  if (block == nullptr) return Malloc(n);
  int64_t old = SizeOf(block);
  if (n <= 0 || !Charge(n - old)) return nullptr;
  void* p = std::realloc(static_cast<char*>(block) - kHeader, static_cast<size_t>(n) + kHeader);
  if (p == nullptr) {
    tUsed -= n - old;
    return nullptr;
  }
  *static_cast<int64_t*>(p) = n;
  return static_cast<char*>(p) + kHeader;
}

int Size(void* block) {
  return block ? static_cast<int>(SizeOf(block)) : 0;
}

int Roundup(int n) {
  return (n + 7) & ~7;
}

int Init(void*) {
  return SQLITE_OK;
}

void Shutdown(void*) {}

}  // namespace

bool InstallSqliteAllocator() {
  static const sqlite3_mem_methods kMethods = {Malloc,  Free, Realloc,  Size,
                                               Roundup, Init, Shutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK;
}

SessionMemory::SessionMemory(int64_t limit) {
  tLimit = limit;
  tPeak = tUsed;
}

SessionMemory::~SessionMemory() {
  tLimit = 0;
}

int64_t SessionMemory::Limit() {
  return tLimit;
}

int64_t SessionMemory::Used() {
  return tUsed;
}

int64_t SessionMemory::TakePeak() {
  int64_t p = tPeak;
  tPeak = tUsed;
  return p;
}

}  // namespace ostrel::server
