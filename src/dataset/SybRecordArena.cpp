// The arena of stored records.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

// The mapped blocks that no arena holds, by size class, the most recently pooled last.
// Every pooled block's pages were handed back with MADV_FREE (or, on a kernel without it,
// MADV_DONTNEED) and the block is poisoned for the sanitizer, so that a record used after
// its store closed is reported until another arena takes the block.
class TBlockPool {
 public:
  // A block of Bytes (a size class): a pooled one if there is one, else a fresh mapping.
  char* Take(size_t Bytes) {
    char* P = nullptr;
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      std::vector<char*>& Free = FFree[MappedClass(Bytes)];
      if (!Free.empty()) {
        P = Free.back();
        Free.pop_back();
        FPooled -= Bytes;
      }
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
    bool Keep = false;
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      Keep = FPooled + Bytes <= FLimit;
      if (Keep) FPooled += Bytes;  // room kept while the pages are handed back unlocked
    }
    if (!Keep) {
      Unmap(P, Bytes);
      return;
    }
    Forget(P, Bytes);
    const std::lock_guard<std::mutex> Lock(FMutex);
    try {
      FFree[MappedClass(Bytes)].push_back(P);
    } catch (...) {
      FPooled -= Bytes;
      Unmap(P, Bytes);
    }
  }

  void SetLimit(size_t Bytes) {
    std::vector<std::pair<char*, size_t>> Drop;
    {
      const std::lock_guard<std::mutex> Lock(FMutex);
      FLimit = Bytes;
      // The largest blocks go first.
      for (size_t C = kMappedClasses; C-- > 0 && FPooled > FLimit;) {
        const size_t Size = kMinMappedBytes << C;
        while (!FFree[C].empty() && FPooled > FLimit) {
          Drop.emplace_back(FFree[C].back(), Size);
          FFree[C].pop_back();
          FPooled -= Size;
        }
      }
    }
    for (const auto& [P, Size] : Drop) Unmap(P, Size);
  }

  // An arena unmapped Bytes of a block it holds (the tail of its last block, or a whole
  // block that is no size class).
  void Unmapped(size_t Bytes) noexcept { FInUse.fetch_sub(Bytes, std::memory_order_relaxed); }

  size_t Limit() {
    const std::lock_guard<std::mutex> Lock(FMutex);
    return FLimit;
  }
  size_t Pooled() {
    const std::lock_guard<std::mutex> Lock(FMutex);
    return FPooled;
  }
  size_t InUse() const { return FInUse.load(std::memory_order_relaxed); }

 private:
  static void Forget(char* P, size_t Bytes) noexcept {
#ifdef MADV_FREE
    if (::madvise(P, Bytes, MADV_FREE) != 0 && errno == EINVAL)
      (void)::madvise(P, Bytes, MADV_DONTNEED);
#else
    (void)::madvise(P, Bytes, MADV_DONTNEED);
#endif
    OSTREL_POISON(P, Bytes);
  }

  std::mutex FMutex;
  std::vector<char*> FFree[kMappedClasses];
  size_t FPooled = 0;  // bytes in FFree, and of blocks on their way there
  size_t FLimit = kDefaultPoolLimit;
  std::atomic<size_t> FInUse{0};
};

// Never destroyed: an arena may be cleared by a static destructor after this unit's.
TBlockPool& Pool() {
  static TBlockPool* const P = new TBlockPool;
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
