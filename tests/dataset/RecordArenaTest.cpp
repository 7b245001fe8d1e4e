// The record arena's large blocks: mapped by the arena, pooled between arenas when one is
// cleared, the pool bounded by its limit, their pages handed back after the pool's delay,
// the unused tail of the last block trimmed at the end of a fetch, and all of it from
// several threads at once and in a child of fork. The sanitizer build also checks that a
// pooled block stays poisoned until an arena takes it again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "dataset/SybDataSet.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARENA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARENA_TEST_ASAN 1
#endif
#endif
#ifdef ARENA_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace ostrel::test {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Each test starts from an empty pool with the default limit, and leaves it so.
class RecordArenaPool : public ::testing::Test {
 protected:
  void SetUp() override {
    FLimit = TRecordArena::BlockPoolLimit();
    FDelay = TRecordArena::BlockPoolDelay();
    TRecordArena::TrimBlockPool();
    ASSERT_EQ(TRecordArena::PooledBytes(), 0u);
    FMapped = TRecordArena::MappedBytes();
  }
  void TearDown() override {
    TRecordArena::SetBlockPoolLimit(FLimit);
    TRecordArena::SetBlockPoolDelay(FDelay);
    TRecordArena::TrimBlockPool();
  }
  size_t FLimit = 0;
  std::chrono::milliseconds FDelay{0};
  size_t FMapped = 0;  // held by arenas before the test (none in a test of its own)
};

// Takes Count records, each filled with a byte made from Seed and its number.
std::vector<char*> Fill(TRecordArena& Arena, size_t Count, unsigned Seed) {
  std::vector<char*> Recs;
  for (size_t I = 0; I < Count; ++I) {
    Recs.push_back(Arena.AllocateNew());
    std::memset(Recs.back(), static_cast<int>((Seed + I) % 251), Arena.RecordSize());
  }
  return Recs;
}

// The first record whose bytes are not what Fill wrote; Recs.size() when all are.
size_t FirstWrong(const TRecordArena& Arena, const std::vector<char*>& Recs, unsigned Seed) {
  for (size_t I = 0; I < Recs.size(); ++I) {
    const auto Want = static_cast<unsigned char>((Seed + I) % 251);
    for (size_t B = 0; B < Arena.RecordSize(); ++B)
      if (static_cast<unsigned char>(Recs[I][B]) != Want) return I;
  }
  return Recs.size();
}

// Waits (up to 20 s) until the pool's thread has handed back Bytes of pooled blocks.
bool WaitUntilHandedBack(size_t Bytes) {
  for (int I = 0; I < 2000; ++I) {
    if (TRecordArena::HandedBackBytes() >= Bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A cleared arena's mapped blocks wait in the pool, and the next arena, of another record
// size, takes them before it maps new ones; its records are whole and distinct.
TEST_F(RecordArenaPool, ClearedBlocksAreTakenByTheNextArena) {
  size_t Held = 0;
  {
    TRecordArena First;
    First.SetRecordSize(81);
    const std::vector<char*> Recs = Fill(First, 60'000, 1);
    Held = TRecordArena::MappedBytes() - FMapped;
    // 60,000 records of 81 bytes: about 4.6 MB, nearly all in mapped blocks.
    EXPECT_GE(Held, 60'000u * 81 - 128 * 1024);
    EXPECT_EQ(FirstWrong(First, Recs, 1), Recs.size());
  }
  EXPECT_EQ(TRecordArena::MappedBytes(), FMapped);
  EXPECT_EQ(TRecordArena::PooledBytes(), Held);

  TRecordArena Second;
  Second.SetRecordSize(120);
  const std::vector<char*> Recs = Fill(Second, 30'000, 7);
  const size_t Taken = TRecordArena::MappedBytes() - FMapped;
  EXPECT_GT(Taken, 0u);
  // Every block it holds came from the pool: nothing new was mapped while the pool had one
  // of the size.
  EXPECT_EQ(TRecordArena::PooledBytes() + Taken, Held);
  EXPECT_EQ(FirstWrong(Second, Recs, 7), Recs.size());
  Second.Clear();
  EXPECT_EQ(TRecordArena::PooledBytes(), Held);
}

// The limit bounds the pool: a block past it is unmapped when its arena is cleared, a
// lower limit unmaps pooled blocks at once, and 0 keeps none.
TEST_F(RecordArenaPool, TheLimitBoundsWhatThePoolKeeps) {
  struct TCase {
    size_t Limit;
    size_t Records;  // of 100 bytes
  };
  for (const TCase& C : {TCase{0, 40'000}, TCase{kMiB, 40'000}, TCase{3 * kMiB + 1, 40'000},
                         TCase{256 * kMiB, 40'000}}) {
    SCOPED_TRACE(C.Limit);
    TRecordArena::SetBlockPoolLimit(C.Limit);
    size_t Held = 0;
    {
      TRecordArena Arena;
      Arena.SetRecordSize(100);
      Fill(Arena, C.Records, 3);
      Held = TRecordArena::MappedBytes() - FMapped;
    }
    EXPECT_EQ(TRecordArena::MappedBytes(), FMapped);
    const size_t Pooled = TRecordArena::PooledBytes();
    EXPECT_LE(Pooled, C.Limit);
    EXPECT_LE(Pooled, Held);
    // Blocks of 1 MB at most: what did not fit is less than one block short of the limit.
    if (Held > C.Limit)
      EXPECT_GT(Pooled + kMiB, C.Limit);
    else
      EXPECT_EQ(Pooled, Held);
    TRecordArena::TrimBlockPool();
    EXPECT_EQ(TRecordArena::PooledBytes(), 0u);
  }

  TRecordArena::SetBlockPoolLimit(256 * kMiB);
  {
    TRecordArena Arena;
    Arena.SetRecordSize(100);
    Fill(Arena, 40'000, 3);
  }
  ASSERT_GT(TRecordArena::PooledBytes(), 2 * kMiB);
  TRecordArena::SetBlockPoolLimit(2 * kMiB);
  EXPECT_LE(TRecordArena::PooledBytes(), 2 * kMiB);
  EXPECT_EQ(TRecordArena::BlockPoolLimit(), 2 * kMiB);
}

// Trimming gives back the last block's untouched pages; the records that still fit before
// the new end are handed out first, then a new block, and the records are listed in order
// across the trimmed block. A trimmed block is no size the pool keeps: it is unmapped.
TEST_F(RecordArenaPool, TrimmingTheLastBlockKeepsTheRecordsAndTheirOrder) {
  const auto Page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  TRecordArena Arena;
  Arena.SetRecordSize(81);
  // Records until one starts a block of 1 MB, then 999 more: 1,000 records (81,000 bytes)
  // of that block are used.
  std::vector<char*> Recs;
  for (size_t Mapped = TRecordArena::MappedBytes();;) {
    Recs.push_back(Arena.AllocateNew());
    const size_t Now = TRecordArena::MappedBytes();
    if (Now - Mapped == kMiB) break;
    Mapped = Now;
    ASSERT_LT(Recs.size(), 100'000u);
  }
  for (int I = 0; I < 999; ++I) Recs.push_back(Arena.AllocateNew());
  for (size_t I = 0; I < Recs.size(); ++I)
    std::memset(Recs[I], static_cast<int>((5 + I) % 251), 81);
  const size_t KeptPages = (1000 * 81 + Page - 1) / Page;
  const size_t Before = TRecordArena::MappedBytes();
  Arena.TrimLastBlock();
  const size_t After = TRecordArena::MappedBytes();
  EXPECT_EQ(Before - After, kMiB - KeptPages * Page);
  Arena.TrimLastBlock();  // nothing more to give back
  EXPECT_EQ(TRecordArena::MappedBytes(), After);
  EXPECT_EQ(FirstWrong(Arena, Recs, 5), Recs.size());

  // The records that still fit in the kept pages come first, then a new block.
  const size_t Fit = KeptPages * Page / 81 - 1000;
  ASSERT_GT(Fit, 0u);
  const std::vector<char*> More = Fill(Arena, 3'000, 5 + static_cast<unsigned>(Recs.size()));
  for (size_t I = 0; I < Fit; ++I) EXPECT_EQ(More[I], Recs.back() + (I + 1) * 81) << I;
  EXPECT_NE(More[Fit], Recs.back() + (Fit + 1) * 81);
  EXPECT_GT(TRecordArena::MappedBytes(), After);
  Recs.insert(Recs.end(), More.begin(), More.end());
  EXPECT_EQ(FirstWrong(Arena, Recs, 5), Recs.size());
  std::vector<char*> Listed;
  Arena.AppendHandedOut(0, Listed);
  EXPECT_EQ(Listed, Recs);

  const size_t Pooled = TRecordArena::PooledBytes();
  const size_t Held = TRecordArena::MappedBytes() - FMapped;
  Arena.Clear();
  EXPECT_EQ(TRecordArena::MappedBytes(), FMapped);
  EXPECT_EQ(TRecordArena::PooledBytes() - Pooled, Held - KeptPages * Page);
}

// Arenas in several threads at once, each filling and clearing its own many times, share
// the pool: no block is handed to two of them (each finds its own bytes), and at the end
// every block is either pooled or unmapped.
TEST_F(RecordArenaPool, ArenasInSeveralThreadsShareThePool) {
  TRecordArena::SetBlockPoolLimit(4 * kMiB);  // some blocks pooled, some unmapped
  constexpr unsigned kThreads = 8;
  std::vector<size_t> Wrong(kThreads, 0);
  std::vector<std::thread> Threads;
  for (unsigned T = 0; T < kThreads; ++T)
    Threads.emplace_back([T, &Wrong] {
      TRecordArena Arena;
      for (unsigned Round = 0; Round < 400; ++Round) {
        // Records of 4 KB and more: every block is mapped, from the first one on, so that
        // the threads meet in the pool a few times a round.
        Arena.SetRecordSize(4096 + 512 * ((T + Round) % 4));
        const unsigned Seed = T * 31 + Round;
        const std::vector<char*> Recs = Fill(Arena, 20 + (Round % 5) * 10, Seed);
        if (Round % 3 == 0) Arena.TrimLastBlock();
        if (FirstWrong(Arena, Recs, Seed) != Recs.size()) ++Wrong[T];
        Arena.Clear();
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Wrong, std::vector<size_t>(kThreads, 0));
  EXPECT_EQ(TRecordArena::MappedBytes(), FMapped);
  EXPECT_LE(TRecordArena::PooledBytes(), 4 * kMiB);
}

// Handing the pages back: with a delay of 0 when a block is pooled; with a delay, not
// before it, and a shorter delay applies to the blocks already pooled. A block handed back
// is taken again like any other.
TEST_F(RecordArenaPool, PooledPagesAreHandedBackAfterTheDelay) {
  const auto Fill40k = [] {
    TRecordArena Arena;
    Arena.SetRecordSize(100);
    Fill(Arena, 40'000, 13);
  };
  TRecordArena::SetBlockPoolDelay(std::chrono::milliseconds(0));
  Fill40k();
  ASSERT_GT(TRecordArena::PooledBytes(), 0u);
  EXPECT_EQ(TRecordArena::HandedBackBytes(), TRecordArena::PooledBytes());
  TRecordArena::TrimBlockPool();

  TRecordArena::SetBlockPoolDelay(std::chrono::hours(1));
  Fill40k();
  const size_t Pooled = TRecordArena::PooledBytes();
  ASSERT_GT(Pooled, 0u);
  EXPECT_EQ(TRecordArena::HandedBackBytes(), 0u);
  TRecordArena::SetBlockPoolDelay(std::chrono::milliseconds(0));
  EXPECT_TRUE(WaitUntilHandedBack(Pooled));
  EXPECT_EQ(TRecordArena::PooledBytes(), Pooled);

  TRecordArena Again;
  Again.SetRecordSize(100);
  const std::vector<char*> Recs = Fill(Again, 40'000, 17);
  EXPECT_EQ(FirstWrong(Again, Recs, 17), Recs.size());
  EXPECT_EQ(TRecordArena::PooledBytes(), 0u);
}

// A child of fork has a pool of its own that works: not locked by a thread of the parent,
// and handing pages back at once (it starts no thread), the inherited warm blocks' too.
TEST_F(RecordArenaPool, AChildOfForkUsesThePool) {
  TRecordArena::SetBlockPoolDelay(std::chrono::hours(1));
  {
    TRecordArena Arena;  // the parent's pool thread is started
    Arena.SetRecordSize(100);
    Fill(Arena, 40'000, 19);
  }
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::alarm(30);  // a pool left locked would hang here
    if (TRecordArena::HandedBackBytes() != TRecordArena::PooledBytes()) ::_exit(4);
    TRecordArena::TrimBlockPool();
    {
      TRecordArena Arena;
      Arena.SetRecordSize(100);
      const std::vector<char*> Recs = Fill(Arena, 40'000, 23);
      if (FirstWrong(Arena, Recs, 23) != Recs.size()) ::_exit(2);
    }
    const size_t Pooled = TRecordArena::PooledBytes();
    TRecordArena::SetBlockPoolDelay(std::chrono::milliseconds(0));
    ::_exit(Pooled > 0 && WaitUntilHandedBack(Pooled) ? 0 : 3);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status)) << "the child was ended by signal " << WTERMSIG(Status);
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

#ifdef ARENA_TEST_ASAN
// A record used after its arena was cleared is reported by the sanitizer while its block
// waits in the pool; the next arena's records are usable as they are handed out, and the
// rest of the block stays poisoned.
TEST_F(RecordArenaPool, PooledBlocksArePoisonedUntilTaken) {
  std::vector<char*> Old;
  {
    TRecordArena Arena;
    Arena.SetRecordSize(64);
    Old = Fill(Arena, 40'000, 9);
  }
  ASSERT_GT(TRecordArena::PooledBytes(), 0u);
  for (const size_t I : {size_t{0}, size_t{20'000}, Old.size() - 1}) {
    SCOPED_TRACE(I);
    EXPECT_TRUE(__asan_address_is_poisoned(Old[I]));
    EXPECT_TRUE(__asan_address_is_poisoned(Old[I] + 63));
  }
  TRecordArena Next;
  Next.SetRecordSize(64);
  const std::vector<char*> Recs = Fill(Next, 40'000, 11);
  EXPECT_FALSE(__asan_address_is_poisoned(Recs.back()));
  EXPECT_TRUE(__asan_address_is_poisoned(Recs.back() + 64));
  EXPECT_EQ(FirstWrong(Next, Recs, 11), Recs.size());
}
#endif

}  // namespace
}  // namespace ostrel::test
