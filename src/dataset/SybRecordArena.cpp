// The arena of stored records.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>

#include <sys/mman.h>
#include <unistd.h>

#include "dataset/SybDataSet.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ARENA_POISON 1
#endif
#endif

#ifdef OSTREL_ARENA_POISON
#include <sanitizer/asan_interface.h>
#define OSTREL_POISON(P, N) ASAN_POISON_MEMORY_REGION((P), (N))
#define OSTREL_UNPOISON(P, N) ASAN_UNPOISON_MEMORY_REGION((P), (N))
#else
#define OSTREL_POISON(P, N) ((void)(P), (void)(N))
#define OSTREL_UNPOISON(P, N) ((void)(P), (void)(N))
#endif

namespace ostrel {

namespace {

// The first block holds this many records; each next one as many as the arena handed out
// so far, so that the unused tail of the last block stays below half of what is held,
// until a block reaches kMaxBlockBytes.
constexpr size_t kFirstBlockRecords = 16;
constexpr size_t kMaxBlockBytes = size_t{1} << 20;
// Blocks from this size to kMaxBlockBytes are mapped by the arena, their length rounded up
// to a power of two, and pooled when their arena is cleared.
constexpr size_t kMinMappedBytes = size_t{64} << 10;
constexpr size_t kMappedClasses = std::countr_zero(kMaxBlockBytes / kMinMappedBytes) + 1;
constexpr size_t kDefaultPoolLimit = size_t{256} << 20;
constexpr std::chrono::milliseconds kDefaultPoolDelay{10'000};

// Asks the kernel to map the whole pages of a fresh large block at once: one call instead
// of a fault on the first write to each page. Only a hint: a kernel without it (or a
// block that spans no whole page) leaves the faults to the writes. Pooled blocks are not
// prefaulted: the pages the kernel left them are written without a fault, and asking for
// them again costs more than the few it took back.
void Prefault(char* P, size_t N) {
#ifdef MADV_POPULATE_WRITE
  static const long PageSize = ::sysconf(_SC_PAGESIZE);
  if (N < kMinMappedBytes || PageSize <= 0) return;
  const auto Page = static_cast<uintptr_t>(PageSize);
  const uintptr_t Begin = (reinterpret_cast<uintptr_t>(P) + Page - 1) & ~(Page - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(P) + N) & ~(Page - 1);
  if (End > Begin)
    (void)::madvise(reinterpret_cast<void*>(Begin), End - Begin, MADV_POPULATE_WRITE);
#else
  (void)P;
  (void)N;
#endif
}

bool IsMappedClass(size_t Bytes) {
  return Bytes >= kMinMappedBytes && Bytes <= kMaxBlockBytes && std::has_single_bit(Bytes);
}

size_t MappedClass(size_t Bytes) {
  return static_cast<size_t>(std::countr_zero(Bytes / kMinMappedBytes));
}

void Unmap(char* P, size_t N) noexcept {
  // The address range may be mapped again, by anyone: it must not stay poisoned.
  OSTREL_UNPOISON(P, N);
  (void)::munmap(P, N);
}

// The mapped blocks that no arena holds, by size class. A block comes in warm: its pages
// as its arena left them, poisoned for the sanitizer (so that a record used after its
// store closed is reported until another arena takes the block). A block that stayed
// warm for the pool's delay is handed back to the kernel with MADV_FREE (MADV_DONTNEED on
// a kernel without it) by the pool's own thread; with a delay of 0 that is done at once,
// when the block comes in. An arena takes the most recent warm block of its size first,
// then one handed back, and maps a new one only when the pool has none.
//
// The delay spares a store that is closed and opened again soon (a refresh) from taking
// its pages back from the kernel: on a virtual machine, writing a page handed back costs
// about a third of a microsecond, a fresh page about two. General-purpose allocators hold
// freed pages for a few seconds in the same way before they hand them back.
class TBlockPool {
 public:
  TBlockPool() { new (FWakeStorage) std::condition_variable; }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // A block of Bytes (a size class): a pooled one if there is one, else a fresh mapping.
  char* Take(size_t Bytes) {
    char* P = nullptr;
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      const size_t C = MappedClass(Bytes);
      if (!FWarm[C].empty()) {
        P = FWarm[C].back().Block;
        FWarm[C].pop_back();
      } else if (!FCold[C].empty()) {
        P = FCold[C].back();
        FCold[C].pop_back();
        FColdBytes -= Bytes;
      }
      if (P != nullptr) FPooled -= Bytes;
    }
    if (P != nullptr) {
      OSTREL_UNPOISON(P, Bytes);
    } else {
      void* M = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (M == MAP_FAILED) throw std::bad_alloc();
      P = static_cast<char*>(M);
      Prefault(P, Bytes);
    }
    FInUse.fetch_add(Bytes, std::memory_order_relaxed);
    return P;
  }

  // Block P of Bytes is no longer an arena's: pooled while the pool has room, else unmapped.
  void Give(char* P, size_t Bytes) noexcept {
    FInUse.fetch_sub(Bytes, std::memory_order_relaxed);
    OSTREL_POISON(P, Bytes);
    std::unique_lock<std::mutex> Lock(FMutex);
    if (FPooled + Bytes > FLimit) {
      Lock.unlock();
      Unmap(P, Bytes);
      return;
    }
    const size_t C = MappedClass(Bytes);
    if (FDelay.count() > 0 && StartPurger()) {
      try {
        FWarm[C].push_back({P, Clock::now()});
        FPooled += Bytes;
        if (FWarm[C].size() == 1) Wake().notify_one();
        return;
      } catch (...) {
        // No room to note it: it is handed back at once instead.
      }
    }
    FPooled += Bytes;  // room kept while the pages are handed back unlocked
    Lock.unlock();
    HandBack(P, Bytes);
    Lock.lock();
    Cool(P, Bytes);
  }

  void SetLimit(size_t Bytes) {
    std::vector<std::pair<char*, size_t>> Drop;
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      FLimit = Bytes;
      // Blocks handed back go first, the largest first; then the warm ones, the oldest
      // first.
      for (size_t C = kMappedClasses; C-- > 0 && FPooled > FLimit;) {
        const size_t Size = kMinMappedBytes << C;
        while (!FCold[C].empty() && FPooled > FLimit) {
          Drop.emplace_back(FCold[C].back(), Size);
          FCold[C].pop_back();
          FPooled -= Size;
          FColdBytes -= Size;
        }
      }
      for (size_t C = kMappedClasses; C-- > 0 && FPooled > FLimit;) {
        const size_t Size = kMinMappedBytes << C;
        size_t N = 0;
        for (; N < FWarm[C].size() && FPooled > FLimit; ++N) {
          Drop.emplace_back(FWarm[C][N].Block, Size);
          FPooled -= Size;
        }
        FWarm[C].erase(FWarm[C].begin(), FWarm[C].begin() + static_cast<std::ptrdiff_t>(N));
      }
    }
    for (const auto& [P, Size] : Drop) Unmap(P, Size);
  }

  void SetDelay(std::chrono::milliseconds Delay) {
    const std::lock_guard<std::mutex> Lock(FMutex);
    FDelay = std::max(Delay, std::chrono::milliseconds::zero());
    // A shorter delay may have made some warm blocks due.
    Wake().notify_one();
  }

  // An arena unmapped Bytes of a block it holds (the tail of its last block, or a whole
  // block that is no size class).
  void Unmapped(size_t Bytes) noexcept { FInUse.fetch_sub(Bytes, std::memory_order_relaxed); }

  size_t Limit() {
    const std::lock_guard<std::mutex> Lock(FMutex);
    return FLimit;
  }
  std::chrono::milliseconds Delay() {
    const std::lock_guard<std::mutex> Lock(FMutex);
    return FDelay;
  }
  size_t Pooled() {
    const std::lock_guard<std::mutex> Lock(FMutex);
    return FPooled;
  }
  size_t HandedBack() {
    const std::lock_guard<std::mutex> Lock(FMutex);
    return FColdBytes;
  }
  size_t InUse() const { return FInUse.load(std::memory_order_relaxed); }

  void BeforeFork() { FMutex.lock(); }
  void AfterForkInParent() { FMutex.unlock(); }
  void AfterForkInChild() {
    // The thread is the parent's, and a child of a process with threads starts none of its
    // own here: it hands pages back at once, those of the blocks it inherited warm first.
    // Its condition variable may still count the parent's thread as a waiter: a new one.
    FPurger = kFailed;
    new (FWakeStorage) std::condition_variable;
    for (size_t C = 0; C < kMappedClasses; ++C) {
      const size_t Bytes = kMinMappedBytes << C;
      for (const TWarm& W : FWarm[C]) {
        HandBack(W.Block, Bytes);
        Cool(W.Block, Bytes);
      }
      FWarm[C].clear();
    }
    FMutex.unlock();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct TWarm {
    char* Block;
    Clock::time_point Since;
  };

  static void HandBack(char* P, size_t Bytes) noexcept {
#ifdef MADV_FREE
    if (::madvise(P, Bytes, MADV_FREE) != 0 && errno == EINVAL)
      (void)::madvise(P, Bytes, MADV_DONTNEED);
#else
    (void)::madvise(P, Bytes, MADV_DONTNEED);
#endif
  }

  // With FMutex held: P, handed back and counted in FPooled, joins the blocks handed back;
  // if a lower limit came meanwhile and the pool is past it, it is unmapped instead.
  void Cool(char* P, size_t Bytes) noexcept {
    if (FPooled > FLimit) {
      FPooled -= Bytes;
      Unmap(P, Bytes);
      return;
    }
    try {
      FCold[MappedClass(Bytes)].push_back(P);
      FColdBytes += Bytes;
    } catch (...) {
      FPooled -= Bytes;
      Unmap(P, Bytes);
    }
  }

  // With FMutex held: starts the thread that hands warm blocks back when they are due;
  // false if it cannot be started (blocks are then handed back when they come in).
  bool StartPurger() noexcept {
    if (FPurger == kRunning) return true;
    if (FPurger == kFailed) return false;
    try {
      std::thread(&TBlockPool::Purge, this).detach();
      FPurger = kRunning;
    } catch (...) {
      FPurger = kFailed;
    }
    return FPurger == kRunning;
  }

  // The thread's loop: waits for the oldest warm block to be due, hands it back, and so
  // on; it sleeps while no block is warm. It runs as long as the process.
  void Purge() noexcept {
    std::unique_lock<std::mutex> Lock(FMutex);
    for (;;) {
      size_t Oldest = kMappedClasses;
      for (size_t C = 0; C < kMappedClasses; ++C)
        if (!FWarm[C].empty() &&
            (Oldest == kMappedClasses || FWarm[C].front().Since < FWarm[Oldest].front().Since))
          Oldest = C;
      if (Oldest == kMappedClasses) {
        Wake().wait(Lock);
        continue;
      }
      const Clock::time_point Due = FWarm[Oldest].front().Since + FDelay;
      if (Clock::now() < Due) {
        Wake().wait_until(Lock, Due);
        continue;
      }
      char* const P = FWarm[Oldest].front().Block;
      FWarm[Oldest].erase(FWarm[Oldest].begin());
      const size_t Bytes = kMinMappedBytes << Oldest;
      Lock.unlock();
      HandBack(P, Bytes);
      Lock.lock();
      Cool(P, Bytes);
    }
  }

  std::mutex FMutex;
  // A block became warm, or the delay changed. Made in place and never destroyed: a child
  // of fork makes a new one over it, since the old one may still count the parent's thread
  // as a waiter (and hand it a notification meant for the child's own thread).
  alignas(std::condition_variable) unsigned char FWakeStorage[sizeof(std::condition_variable)];
  std::condition_variable& Wake() {
    return *std::launder(reinterpret_cast<std::condition_variable*>(FWakeStorage));
  }
  // By size class; warm ones in the order they came in, the oldest first.
  std::vector<TWarm> FWarm[kMappedClasses];
  std::vector<char*> FCold[kMappedClasses];
  size_t FPooled = 0;     // bytes of every pooled block, and of blocks on their way in
  size_t FColdBytes = 0;  // bytes in FCold
  size_t FLimit = kDefaultPoolLimit;
  std::chrono::milliseconds FDelay = kDefaultPoolDelay;
  enum { kNotStarted, kRunning, kFailed } FPurger = kNotStarted;
  std::atomic<size_t> FInUse{0};
};

// Never destroyed: an arena may be cleared by a static destructor after this unit's.
TBlockPool& Pool() {
  static TBlockPool* const P = [] {
    auto* New = new TBlockPool;
    // A child of fork has no pool thread, and must not find the pool locked by a thread
    // it does not have.
    (void)::pthread_atfork([] { Pool().BeforeFork(); }, [] { Pool().AfterForkInParent(); },
                           [] { Pool().AfterForkInChild(); });
    return New;
  }();
  return *P;
}

}  // namespace

void TRecordArena::SetBlockPoolLimit(size_t Bytes) {
  Pool().SetLimit(Bytes);
}
size_t TRecordArena::BlockPoolLimit() {
  return Pool().Limit();
}
size_t TRecordArena::PooledBytes() {
  return Pool().Pooled();
}
void TRecordArena::SetBlockPoolDelay(std::chrono::milliseconds Delay) {
  Pool().SetDelay(Delay);
}
std::chrono::milliseconds TRecordArena::BlockPoolDelay() {
  return Pool().Delay();
}
size_t TRecordArena::HandedBackBytes() {
  return Pool().HandedBack();
}
size_t TRecordArena::MappedBytes() {
  return Pool().InUse();
}

void TRecordArena::TrimBlockPool() {
  TBlockPool& P = Pool();
  const size_t Limit = P.Limit();
  P.SetLimit(0);
  P.SetLimit(Limit);
}

void TRecordArena::SetRecordSize(size_t Size) {
  assert(FBlocks.empty());
  // A released record holds the address of the next one.
  FSize = std::max(Size, sizeof(char*));
}

void TRecordArena::Grow() {
  const size_t Cap = std::max<size_t>(kMaxBlockBytes / FSize, 1);
  size_t Records = std::min(std::max(FHandedOut, kFirstBlockRecords), Cap);
  FBlocks.reserve(FBlocks.size() + 1);  // nothing to undo once the block is taken
  TBlock Block{nullptr, 0, 0};
  if (const size_t Wanted = Records * FSize;
      Wanted >= kMinMappedBytes && Wanted <= kMaxBlockBytes) {
    Block.Mapped = std::bit_ceil(Wanted);
    Block.Data = Pool().Take(Block.Mapped);
    Records = Block.Mapped / FSize;
  } else {
    // Not zeroed: the store writes every byte of a record before it reads one.
    Block.Data = new char[Wanted];
    Prefault(Block.Data, Wanted);
  }
  Block.Size = Records * FSize;
  FBlocks.push_back(Block);
  FNext = Block.Data;
  FEnd = FNext + Block.Size;
  // Every record of the block is out of bounds until it is handed out.
  OSTREL_POISON(FNext, Block.Size);
}

char* TRecordArena::Allocate() {
  if (FFree != nullptr) {
    char* Rec = FFree;
    OSTREL_UNPOISON(Rec, FSize);
    std::memcpy(&FFree, Rec, sizeof FFree);
    return Rec;
  }
  return AllocateNew();
}

char* TRecordArena::AllocateNew() {
  if (FNext == FEnd) Grow();
  char* Rec = FNext;
  FNext += FSize;
  ++FHandedOut;
  OSTREL_UNPOISON(Rec, FSize);
  return Rec;
}

void TRecordArena::AppendHandedOut(size_t First, std::vector<char*>& Out) const {
  // Every block but the last was used to its end before the next was made.
  size_t Number = 0;  // of the block's first record
  for (const TBlock& Block : FBlocks) {
    char* const Begin = Block.Data;
    char* const End = &Block == &FBlocks.back() ? FNext : Begin + Block.Size;
    const auto Count = static_cast<size_t>(End - Begin) / FSize;
    if (Number + Count > First)
      for (char* Rec = Begin + (First > Number ? First - Number : 0) * FSize; Rec != End;
           Rec += FSize)
        Out.push_back(Rec);
    Number += Count;
  }
}

void TRecordArena::Release(char* Rec) noexcept {
  if (Rec == nullptr) return;
  std::memcpy(Rec, &FFree, sizeof FFree);
  FFree = Rec;
  OSTREL_POISON(Rec, FSize);
}

void TRecordArena::TrimLastBlock() noexcept {
  static const long PageSize = ::sysconf(_SC_PAGESIZE);
  if (FBlocks.empty() || FBlocks.back().Mapped == 0 || PageSize <= 0) return;
  TBlock& Block = FBlocks.back();
  const auto Page = static_cast<size_t>(PageSize);
  const size_t Used = static_cast<size_t>(FNext - Block.Data);
  const size_t Kept = (Used + Page - 1) / Page * Page;
  // (A block is made when a record is needed: the last one always holds one.)
  if (Kept == 0 || Kept >= Block.Mapped) return;
  Unmap(Block.Data + Kept, Block.Mapped - Kept);
  Pool().Unmapped(Block.Mapped - Kept);
  Block.Mapped = Kept;
  // The records that still fit in the last page stay available.
  Block.Size = Kept / FSize * FSize;
  FEnd = Block.Data + Block.Size;
}

void TRecordArena::Clear() noexcept {
  for (const TBlock& Block : FBlocks) {
    if (Block.Mapped != 0 && IsMappedClass(Block.Mapped)) {
      Pool().Give(Block.Data, Block.Mapped);
    } else if (Block.Mapped != 0) {
      // A trimmed block: no size class the pool keeps.
      Unmap(Block.Data, Block.Mapped);
      Pool().Unmapped(Block.Mapped);
    } else {
      // Back to the allocator readable, as it came.
      OSTREL_UNPOISON(Block.Data, Block.Size);
      delete[] Block.Data;
    }
  }
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FNext = FEnd = FFree = nullptr;
  FHandedOut = 0;
}

}  // namespace ostrel
