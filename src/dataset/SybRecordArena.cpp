// The arena of stored records.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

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
// Blocks from this size on are mapped whole when they are made. The unused tail of the
// last block is then resident as well: never more than the records already held, nor
// more than one block.
constexpr size_t kPrefaultBytes = size_t{64} << 10;

// Asks the kernel to map the whole pages of a large block at once: one call instead of a
// fault on the first write to each page. Only a hint: a kernel without it (or a block
// that spans no whole page) leaves the faults to the writes, as before.
void Prefault(char* P, size_t N) {
#ifdef MADV_POPULATE_WRITE
  static const long PageSize = ::sysconf(_SC_PAGESIZE);
  if (N < kPrefaultBytes || PageSize <= 0) return;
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

}  // namespace

void TRecordArena::SetRecordSize(size_t Size) {
  assert(FBlocks.empty());
  // A released record holds the address of the next one.
  FSize = std::max(Size, sizeof(char*));
}

void TRecordArena::Grow() {
  const size_t Cap = std::max<size_t>(kMaxBlockBytes / FSize, 1);
  const size_t Records = std::min(std::max(FHandedOut, kFirstBlockRecords), Cap);
  // Not zeroed: the store writes every byte of a record before it reads one.
  FBlocks.push_back({std::unique_ptr<char[]>(new char[Records * FSize]), Records * FSize});
  FNext = FBlocks.back().Data.get();
  Prefault(FNext, Records * FSize);
  FEnd = FNext + Records * FSize;
  // Every record of the block is out of bounds until it is handed out.
  OSTREL_POISON(FNext, Records * FSize);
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
    char* const Begin = Block.Data.get();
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

void TRecordArena::Clear() noexcept {
  // Each block goes back to the allocator readable, as it came.
  for (const TBlock& Block : FBlocks) OSTREL_UNPOISON(Block.Data.get(), Block.Size);
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FNext = FEnd = FFree = nullptr;
  FHandedOut = 0;
}

}  // namespace ostrel
