// Lists, the thread list and critical section, string lists and their change events,
// memory streams and collections.
#include "rtl/Classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/ErrorOf.h"

using namespace ostrel;
using ostrel::test::ErrorOf;

namespace {

// Turns a small integer into a pointer value that the lists only store and compare; it is not
// dereferenced. P(0) is the null pointer, so a list that drops null items would drop it too.
void* P(intptr_t V) {
  return reinterpret_cast<void*>(V);
}
intptr_t V(void* P) {
  return reinterpret_cast<intptr_t>(P);
}

std::string Items(const TList& L) {
  std::string S;
  for (void* Item : L.List()) S += std::to_string(V(Item)) + ",";
  return S;
}

}  // namespace

TEST(TList, Editing) {
  TList L;
  EXPECT_EQ(L.Add(P(1)), 0);
  L.Add(P(2));
  L.Add(P(3));
  L.Insert(0, P(0));
  L.Insert(4, P(4));
  EXPECT_EQ(Items(L), "0,1,2,3,4,");
  L.Delete(1);
  EXPECT_EQ(Items(L), "0,2,3,4,");
  // Remove answers the position the item had before it left: 3 stood at index 2 of 0,2,3,4. An
  // absent item gives -1 and changes nothing. Extract, next, answers the item itself, or nullptr
  // when it is absent.
  EXPECT_EQ(L.Remove(P(3)), 2);
  EXPECT_EQ(L.Remove(P(99)), -1);
  EXPECT_EQ(L.Extract(P(4)), P(4));
  EXPECT_EQ(L.Extract(P(4)), nullptr);
  EXPECT_EQ(Items(L), "0,2,");
  L.Add(P(5));
  L.Exchange(0, 2);
  EXPECT_EQ(Items(L), "5,2,0,");
  // The target index counts in the finished list: taking 5 out of 5,2,0 leaves 2,0, and putting it
  // at index 2 gives 2,0,5.
  L.Move(0, 2);
  EXPECT_EQ(Items(L), "2,0,5,");
  EXPECT_EQ(L.First(), P(2));
  EXPECT_EQ(L.Last(), P(5));
  L[1] = P(7);
  // The list is now 2,7,null. Pack drops the null and closes the gap, and SetCount(3) later grows
  // the list again with a null item at index 2.
  L.Put(2, nullptr);
  EXPECT_EQ(L.IndexOf(P(7)), 1);
  L.Pack();
  EXPECT_EQ(Items(L), "2,7,");
  L.SetCount(3);
  EXPECT_EQ(L.Items(2), nullptr);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
}

TEST(TList, BadIndicesRaiseListError) {
  TList L;
  L.Add(P(1));
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Get(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Get(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Put(5, nullptr); }), "List index out of bounds (5)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L[1]; }), "List index out of bounds (1)");
  // Insert accepts an index equal to the count, which appends, so with one item the first bad
  // index is 2, where the other calls already refuse 1.
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Insert(2, nullptr); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Delete(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Exchange(0, 1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Move(0, 1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.SetCount(-1); }), "List count out of bounds (-1)");
  TList Empty;
  EXPECT_THROW(Empty.First(), EListError);
  EXPECT_THROW(Empty.Last(), EListError);
}

TEST(TList, SortIsStableAndSafeWithABadComparator) {
  TList L;
  for (intptr_t I : {31, 12, 22, 11, 32, 21}) L.Add(P(I));
  // Compares by the tens digit alone, so 12 and 11 are equal, as are 22 and 21, and 31 and 32.
  // Each pair must keep the order in which it was added; an unstable sort could give 11,12.
  L.Sort([](void* A, void* B) { return static_cast<int>(V(A) / 10 - V(B) / 10); });
  EXPECT_EQ(Items(L), "12,11,22,21,31,32,");
  // A comparator that throws leaves the order as it was.
  int Calls = 0;
  EXPECT_THROW(L.Sort([&](void*, void*) -> int {
    // The first two calls answer "greater", so a sort working in place could have moved items
    // before the third call throws. The list must still read as the previous sort left it.
    if (++Calls == 3) throw Exception("stop");
    return 1;
  }),
               Exception);
  EXPECT_EQ(Items(L), "12,11,22,21,31,32,");
  // One that is no order at all still leaves every item in the list once.
  L.Sort([](void*, void*) { return 1; });
  std::string S = Items(L);
  for (const char* Item : {"12,", "11,", "22,", "21,", "31,", "32,"})
    EXPECT_NE(S.find(Item), std::string::npos);
}

TEST(TThreadList, ConcurrentAddsUnderTheLock) {
  TThreadList TL;
  constexpr int Threads = 4, PerThread = 500;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      // Counting from 1 keeps every value non-null and gives each thread its own range: 1 to 500,
      // 501 to 1000 and so on. Only the deliberate second Add repeats a value, so 2000 items are
      // expected out of 4000 calls.
      for (int I = 1; I <= PerThread; ++I) {
        TL.Add(P(T * PerThread + I));
        TL.Add(P(T * PerThread + I));  // a duplicate is ignored
      }
    });
  for (auto& W : Workers) W.join();
  // LockList hands out the inner list with the lock held, so the pointer is for use only until
  // UnlockList. The workers have been joined by then, so the count is final.
  TList* L = TL.LockList();
  EXPECT_EQ(L->Count(), Threads * PerThread);
  TL.UnlockList();
  TL.Remove(P(1));
  // The temporary guard lives until the end of the full expression, so the count is read while the
  // guard still exists.
  EXPECT_EQ(TThreadListLock(&TL)->Count(), Threads * PerThread - 1);
  TL.Clear();
  EXPECT_EQ(TThreadListLock(&TL)->Count(), 0);
}

TEST(TCriticalSection, ReentrantForItsOwnerExclusiveForOthers) {
  TCriticalSection CS;
  CS.Enter();
  CS.Acquire();  // the same thread enters again
  bool OtherGotIt = true;
  // The attempt needs a second thread, because the owner could enter its own section again.
  // Joining at once makes the result visible before it is read, so a plain bool is enough.
  std::thread([&] { OtherGotIt = CS.TryEnter(); }).join();
  EXPECT_FALSE(OtherGotIt);
  CS.Release();
  std::thread([&] { OtherGotIt = CS.TryEnter(); }).join();
  EXPECT_FALSE(OtherGotIt);  // still held once
  CS.Leave();
  std::thread([&] {
    OtherGotIt = CS.TryEnter();
    // The section belongs to the thread that entered it, so this thread has to leave it before it
    // ends.
    if (OtherGotIt) CS.Leave();
  }).join();
  EXPECT_TRUE(OtherGotIt);
}

// A std::lock_guard holds the section for its scope and leaves it also when the scope
// throws.
TEST(TCriticalSection, ScopedGuardLeavesOnExitAndOnThrow) {
  TCriticalSection CS;
  // Probes from a fresh thread and undoes a successful entry, so the probe can be repeated without
  // changing the state of the section.
  const auto OtherCanEnter = [&CS] {
    bool Got = false;
    std::thread([&] {
      Got = CS.TryEnter();
      if (Got) CS.Leave();
    }).join();
    return Got;
  };
  {
    std::lock_guard Hold(CS);
    EXPECT_FALSE(OtherCanEnter());
  }
  EXPECT_TRUE(OtherCanEnter());
  EXPECT_THROW(
      {
        std::lock_guard Hold(CS);
        throw EListError("inside");
      },
      EListError);
  EXPECT_TRUE(OtherCanEnter());
}

// ---- string lists -----------------------------------------------------------------------

namespace {

// A string list whose events append to Log.
struct Recorded : ::testing::Test {
  TStringList L;
  std::string Log;
  void SetUp() override {
    L.OnChanging = [this](TObject* Sender) {
      EXPECT_EQ(Sender, &L);
      Log += "changing;";
    };
    // The count is read when the event fires, so the log shows the size after the change: the
    // second Add logs change(2).
    L.OnChange = [this](TObject*) { Log += "change(" + std::to_string(L.Count()) + ");"; };
  }
};

}  // namespace

// Each effective edit gives one pair of events, with the counts 1, 2, 2, 1 and 0. Put replaces a
// line, so the count stays at 2.
TEST_F(Recorded, EachChangeOutsideAnUpdate) {
  L.Add("a");
  L.Insert(0, "b");
  L.Put(1, "c");
  L.Delete(0);
  L.Clear();
  L.Clear();  // nothing to clear: no events
  EXPECT_EQ(Log,
            "changing;change(1);changing;change(2);changing;change(2);"
            "changing;change(1);changing;change(0);");
}

TEST_F(Recorded, OnceAtTheOutermostEndUpdate) {
  L.BeginUpdate();
  L.Add("a");
  L.BeginUpdate();
  L.Add("b");
  L.Delete(0);
  // This closes only the inner update, so the change stays unannounced. The outer EndUpdate
  // reports the final lines b and c as a single change(2).
  L.EndUpdate();
  EXPECT_EQ(Log, "changing;");  // nothing announced before the outermost EndUpdate
  L.Add("c");
  L.EndUpdate();
  EXPECT_EQ(Log, "changing;change(2);");
}

TEST_F(Recorded, AnUpdateWithoutChangesIsSilent) {
  L.BeginUpdate();
  L.BeginUpdate();
  L.Clear();
  L.EndUpdate();
  L.EndUpdate();
  // The counter must stop at zero. If it went to -1, the pairing of later updates would be off by
  // one.
  L.EndUpdate();  // unpaired: ignored
  EXPECT_EQ(Log, "");
  EXPECT_EQ(L.UpdateCount(), 0);
  L.Add("x");  // events flow again after the update
  EXPECT_EQ(Log, "changing;change(1);");
}

TEST_F(Recorded, WholeListOperationsAreOneChange) {
  L.SetText("a\nb\nc");
  EXPECT_EQ(Log, "changing;change(3);");
  Log.clear();
  TStringList Other;
  Other.SetText("x\ny");
  L.Assign(&Other);
  EXPECT_EQ(Log, "changing;change(2);");
  Log.clear();
  L.AddStrings(&Other);
  EXPECT_EQ(Log, "changing;change(4);");
  Log.clear();
  L.AddObject("o", &Other);
  EXPECT_EQ(Log, "changing;change(5);");
  Log.clear();
  // The list goes from x,y,x,y,o to y,x,y,o,x. Taking out and putting back count as one change, so
  // no event shows the list with four lines.
  L.Move(0, 4);
  EXPECT_EQ(Log, "changing;change(5);");
  EXPECT_EQ(L.Strings(4), "x");
  Log.clear();
  L.Assign(&L);  // assigning a list to itself changes nothing
  EXPECT_EQ(Log, "");
}

TEST_F(Recorded, AHandlerSeesTheNewContents) {
  std::string Seen;
  L.OnChange = [&](TObject*) { Seen = L.Text(); };
  L.SetText("select 1\r\nfrom t");
  EXPECT_EQ(Seen, "select 1\nfrom t\n");
}

TEST(TStringList, TextAndLineBreaks) {
  struct Case {
    const char* Text;
    std::vector<std::string> Lines;
  };
  // CR, LF and CRLF each end one line, and a break at the very end adds no empty line. In
  // "a\r\r\nb" the first CR stands alone and the CRLF is one break, which gives one empty line
  // between; LF followed by CR is two breaks.
  const Case Cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
  };
  for (const auto& C : Cases) {
    TStringList L;
    L.SetText(C.Text);
    // An assertion that ends the test is needed here, because the loop below indexes the expected
    // lines by the actual count.
    ASSERT_EQ(L.Count(), static_cast<int>(C.Lines.size())) << C.Text;
    std::string Joined;
    for (int I = 0; I < L.Count(); ++I) {
      EXPECT_EQ(L[I], C.Lines[static_cast<size_t>(I)]);
      Joined += C.Lines[static_cast<size_t>(I)] + "\n";
    }
    EXPECT_EQ(L.Text(), Joined);
  }
}

TEST(TStringList, SearchNamesValuesAndEquality) {
  TStringList L;
  L.SetText("Server=DEMO\nuser=sa\nplain");
  EXPECT_EQ(L.IndexOf("PLAIN"), 2);  // case of a to z ignored by default
  L.SetCaseSensitive(true);
  EXPECT_EQ(L.IndexOf("PLAIN"), -1);
  L.SetCaseSensitive(false);
  EXPECT_EQ(L.Names(0), "Server");
  EXPECT_EQ(L.Names(2), "");
  EXPECT_EQ(L.Values("SERVER"), "DEMO");
  EXPECT_EQ(L.Values("missing"), "");
  L.SetValue("user", "demo");
  EXPECT_EQ(L.Strings(1), "user=demo");
  L.SetValue("Db", "pubs");
  EXPECT_EQ(L.Strings(3), "Db=pubs");
  // Setting an empty value removes the whole line instead of leaving "Server=", so user=demo moves
  // up to index 0, where the copy M is altered below.
  L.SetValue("Server", "");
  EXPECT_EQ(L.IndexOfName("Server"), -1);
  TStringList M;
  M.Assign(&L);
  EXPECT_TRUE(L.Equals(&M));
  M.Put(0, "USER=demo");
  EXPECT_FALSE(L.Equals(&M));  // lines compare case-sensitively
  EXPECT_FALSE(L.Equals(nullptr));
  TStringList C;
  C.SetText("a b\nc,d\ne\"f\n\nplain");
  // A line is quoted when it holds a space, a comma or a quote, or is empty; an inner quote is
  // doubled. The plain word stays bare.
  EXPECT_EQ(C.CommaText(), "\"a b\",\"c,d\",\"e\"\"f\",\"\",plain");
  C.Sort();
  EXPECT_EQ(C.Strings(0), "");
}

TEST(TStringList, BadIndicesAndAssignments) {
  TStringList L;
  L.Add("a");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Get(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Put(-1, "x"); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Insert(2, "x"); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Delete(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Objects(3); }), "List index out of bounds (3)");
  EXPECT_EQ(ErrorOf<EListError>([&] { L.Move(0, 1); }), "List index out of bounds (1)");
  EXPECT_EQ(L.Count(), 1);  // a failed Move loses nothing
  TCollection NotStrings(nullptr);
  try {
    L.Assign(&NotStrings);
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TCollection to a TStringList");
  }
  EXPECT_THROW(L.Assign(nullptr), EConvertError);
}

TEST(TStringList, StreamRoundTrip) {
  TStringList L;
  L.SetText("one\ntwo");
  TMemoryStream S;
  L.SaveToStream(&S);
  // Each line is saved with its line feed, the last one too: 4 + 4 bytes.
  EXPECT_EQ(S.Size(), 8);
  S.SetPosition(0);
  TStringList M;
  M.LoadFromStream(&S);
  EXPECT_TRUE(M.Equals(&L));
}

// ---- streams ----------------------------------------------------------------------------

TEST(TMemoryStream, ReadWriteSeek) {
  TMemoryStream S;
  EXPECT_EQ(S.Write("hello", 5), 5);
  EXPECT_EQ(S.Position(), 5);
  EXPECT_EQ(S.Size(), 5);
  char Buf[16] = {};
  EXPECT_EQ(S.Read(Buf, 4), 0);  // at the end
  EXPECT_EQ(S.Seek(1, soFromBeginning), 1);
  EXPECT_EQ(S.Read(Buf, 10), 4);  // fewer at the end
  EXPECT_EQ(std::string(Buf, 4), "ello");
  // Offsets from the end are added to the size, so 5 - 2 gives 3, and the relative step below
  // leads to 4.
  EXPECT_EQ(S.Seek(-2, soFromEnd), 3);
  EXPECT_EQ(S.Seek(1, soFromCurrent), 4);
  S.SetPosition(7);  // past the end is allowed; a write fills the gap with zeros
  S.Write("!", 1);
  EXPECT_EQ(S.Size(), 8);
  EXPECT_EQ(std::memcmp(S.Memory(), "hello\0\0!", 8), 0);
  S.SetSize(3);
  EXPECT_EQ(S.Position(), 3);  // moved to the new end
  // Growing again fills with zeros; the bytes cut off by the shrink to 3 must not reappear.
  S.SetSize(6);
  EXPECT_EQ(std::memcmp(S.Memory(), "hel\0\0\0", 6), 0);
  EXPECT_EQ(S.Write(Buf, 0), 0);
  EXPECT_EQ(S.Write(Buf, -5), 0);
  S.Clear();
  EXPECT_EQ(S.Size(), 0);
  EXPECT_EQ(S.Position(), 0);
}

TEST(TMemoryStream, Errors) {
  TMemoryStream S;
  S.Write("abc", 3);
  EXPECT_THROW(S.Seek(-4, soFromEnd), EStreamError);
  EXPECT_THROW(S.Seek(-1, soFromBeginning), EStreamError);
  EXPECT_EQ(S.Position(), 3);  // a failed seek keeps the position
  // The size 3 plus the largest offset does not fit in 64 bits; the seek must raise an error and
  // not wrap to a negative position.
  EXPECT_THROW(S.Seek(std::numeric_limits<int64_t>::max(), soFromEnd), EStreamError);
  EXPECT_THROW(S.SetSize(-1), EStreamError);
  char Buf[8];
  S.SetPosition(1);
  // Two bytes are left after position 1. Read would answer 2, while ReadBuffer demands the full
  // count and raises.
  EXPECT_THROW(S.ReadBuffer(Buf, 3), EStreamError);
  EXPECT_THROW(S.Write(nullptr, 2), EStreamError);
  S.SetPosition(0);
  EXPECT_THROW(S.Read(nullptr, 2), EStreamError);
  S.SetPosition(std::numeric_limits<int64_t>::max() - 1);
  EXPECT_THROW(S.Write("xyz", 3), EStreamError);
}

TEST(TMemoryStream, WritingItsOwnBytesWhileGrowing) {
  TMemoryStream S;
  S.Write("abcd", 4);
  // The source lies inside the stream's memory, which the growth reallocates.
  S.Write(S.Memory(), 4);
  EXPECT_EQ(S.Size(), 8);
  EXPECT_EQ(std::memcmp(S.Memory(), "abcdabcd", 8), 0);
  // The stream is source and target at once. Its position is at the end, so its 8 bytes are
  // appended to themselves.
  S.SaveToStream(&S);
  EXPECT_EQ(S.Size(), 16);
}

namespace {

// A descendant that overrides Write, as a blob stream does.
class TCountingStream : public TMemoryStream {
 public:
  int Writes = 0;
  int64_t Write(const void* Buffer, int64_t Count) override {
    ++Writes;
    return TMemoryStream::Write(Buffer, Count);
  }
};

}  // namespace

TEST(TMemoryStream, CopyAndLoadGoThroughTheVirtualWrite) {
  TMemoryStream Src;
  std::string Big(200000, 'x');
  Big[199999] = 'y';
  Src.Write(Big.data(), static_cast<int64_t>(Big.size()));
  TCountingStream Dst;
  // The source stands at its end after the write, so a count of 0 has to rewind it first. The copy
  // arrives in several blocks, each through the overridden Write, whereas SaveToStream below
  // passes everything in one call.
  EXPECT_EQ(Dst.CopyFrom(&Src, 0), 200000);  // 0: the whole source from its start
  EXPECT_GT(Dst.Writes, 1);
  EXPECT_EQ(static_cast<const char*>(Dst.Memory())[199999], 'y');
  Dst.Writes = 0;
  Src.SaveToStream(&Dst);
  EXPECT_EQ(Dst.Writes, 1);
  EXPECT_EQ(Dst.Size(), 400000);
  TMemoryStream Copy;
  Src.SetPosition(123);
  // Loading takes the whole source although it stands at 123, and leaves the copy at 0. CopyFrom
  // with a positive count starts at the source's current position instead.
  Copy.LoadFromStream(&Src);
  EXPECT_EQ(Copy.Size(), 200000);
  EXPECT_EQ(Copy.Position(), 0);
  Src.SetPosition(10);
  EXPECT_EQ(Copy.CopyFrom(&Src, 5), 5);
  EXPECT_THROW(Copy.CopyFrom(&Src, 300000), EStreamError);
}

// ---- collections ------------------------------------------------------------------------

namespace {

class TValueItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  int Value = 0;
  // Copies the value and reports a change of this one item, which reaches the collection's Update.
  // A source of another class is left to the base class.
  void Assign(TPersistent* Source) override {
    if (auto* S = dynamic_cast<TValueItem*>(Source)) {
      Value = S->Value;
      Changed(false);
      return;
    }
    TCollectionItem::Assign(Source);
  }
};

class TValues : public TCollection {
 public:
  // The function given to the base class creates the items, so Add and Insert yield TValueItem
  // objects and the casts in this test hold.
  TValues() : TCollection([](TCollection* C) { return new TValueItem(C); }) {}
  std::string Log;
  TValueItem* Item(int I) const { return static_cast<TValueItem*>(Items(I)); }

 protected:
  // A null item means that the collection changed as a whole; otherwise just the given item did.
  void Update(TCollectionItem* Item) override { Log += Item ? "item;" : "all;"; }
};

}  // namespace

TEST(TCollection, ItemsBelongToTheirCollection) {
  TValues C;
  auto* A = static_cast<TValueItem*>(C.Add());
  auto* B = static_cast<TValueItem*>(C.Add());
  A->Value = 1;
  B->Value = 2;
  EXPECT_EQ(C.Count(), 2);
  EXPECT_EQ(B->Index(), 1);
  B->SetIndex(0);
  EXPECT_EQ(C.Item(0), B);
  delete B;  // an item deleted directly leaves its collection
  EXPECT_EQ(C.Count(), 1);
  EXPECT_EQ(A->Index(), 0);
  // The new item pushes A to index 1. With two items held, index 2 is the first that Items
  // refuses.
  auto* D = static_cast<TValueItem*>(C.Insert(0));
  EXPECT_EQ(C.Item(0), D);
  EXPECT_EQ(C.FindItem(5), nullptr);
  EXPECT_EQ(ErrorOf<EListError>([&] { C.Items(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf<EListError>([&] { C.Delete(-1); }), "List index out of bounds (-1)");
  EXPECT_THROW(C.Insert(5), EListError);
  TValues Other;
  A->SetCollection(&Other);
  EXPECT_EQ(C.Count(), 1);
  EXPECT_EQ(Other.Count(), 1);
  EXPECT_EQ(A->Collection(), &Other);
}

TEST(TCollection, AssignCopiesAndAnnouncesOnce) {
  TValues Src, Dst;
  for (int I = 1; I <= 3; ++I) static_cast<TValueItem*>(Src.Add())->Value = I * 10;
  Dst.Add();
  Dst.Log.clear();
  // The old item goes and three are added and assigned, yet the log must hold a single "all;": the
  // single reports are held back until the copy is complete.
  Dst.Assign(&Src);
  EXPECT_EQ(Dst.Log, "all;");
  ASSERT_EQ(Dst.Count(), 3);
  EXPECT_EQ(Dst.Item(2)->Value, 30);
  EXPECT_NE(Dst.Item(2), Src.Item(2));
  Dst.Log.clear();
  Dst.Item(0)->Assign(Src.Item(1));
  EXPECT_EQ(Dst.Log, "item;");
  Dst.Log.clear();
  Dst.Clear();
  EXPECT_EQ(Dst.Log, "all;");
  // Without a function to create items the collection can exist, but Add has nothing to make and
  // raises.
  TCollection NoClass(nullptr);
  EXPECT_THROW(NoClass.Add(), EInvalidCast);
  TStringList L;
  EXPECT_THROW(Dst.Assign(&L), EConvertError);
}
