// Lists, streams, string lists, collections and components (ownership and notifications).
#include "rtl/Classes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "rtl/Forms.h"
#include "rtl/RtlConsts.h"

namespace ostrel {

using namespace rtlconsts;

namespace {

// Implements the run-time base layer: pointer lists, streams, string lists, collections, and
// components with ownership. The string lists and collections batch change reports between
// BeginUpdate and EndUpdate, and TUpdateGuard keeps those calls paired inside compound operations.
// The abstract bases build on a few primitives: TStream on Read, Write and Seek, TStrings on Get,
// Put, Insert and Delete. A collection and its items, or an owner and its components, hold
// pointers to each other, and an object unlinks itself while it is being destroyed. Component
// destruction has a fixed order: mark the tree, tell the free-notification peers, delete the
// children, then leave the owner.
[[noreturn]] void ListIndexError(int64_t Index) {
  throw EListError(Format(SListIndexError, {Index}));
}

// Keeps a BeginUpdate/EndUpdate pair balanced when an exception passes.
template <typename T>
class TUpdateGuard {
 public:
  explicit TUpdateGuard(T* Target) : FTarget(Target) { FTarget->BeginUpdate(); }
  // Destructors are noexcept by default, so without noexcept(false) an exception from a change
  // event fired by EndUpdate would end the program even when nothing else is unwinding.
  ~TUpdateGuard() noexcept(false) {
    // EndUpdate may fire change events; when an exception is already unwinding, one from
    // the event would terminate the program, so it goes to the exception display.
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FTarget->EndUpdate();
      } catch (...) {
        Application->HandleException(nullptr);
      }
    } else {
      FTarget->EndUpdate();
    }
  }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  T* FTarget;
  // The count at construction is the baseline, so a guard created while an earlier exception is
  // already unwinding still recognises its own normal exit: 1 at the start and 1 at the end means
  // no new exception.
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace

// ---- Objects ----------------------------------------------------------------------------

TObject::~TObject() = default;

// Double dispatch: a class that can read the source overrides Assign, and one that can write
// itself into a foreign target overrides AssignTo. When neither side knows the other, the call
// ends in the EConvertError of AssignTo. A null source has no AssignTo to ask, so it fails here.
void TPersistent::Assign(TPersistent* Source) {
  if (Source != nullptr) {
    Source->AssignTo(this);
    return;
  }
  throw EConvertError(Format(SAssignError, {"nil", ClassName()}));
}

void TPersistent::AssignTo(TPersistent* Dest) {
  throw EConvertError(Format(SAssignError, {ClassName(), Dest ? Dest->ClassName() : "nil"}));
}

// ---- TList ------------------------------------------------------------------------------

void TList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit) ListIndexError(Index);
}

// Growing fills the new slots with null. Shrinking drops the tail pointers without freeing what
// they point to, as the list does not own its items.
void TList::SetCount(int NewCount) {
  if (NewCount < 0) throw EListError(Format(SListCountError, {NewCount}));
  FItems.resize(static_cast<size_t>(NewCount), nullptr);
}

void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < Count()) throw EListError(Format(SListCapacityError, {NewCapacity}));
  FItems.reserve(static_cast<size_t>(NewCapacity));
}

void* TList::Get(int Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)];
}

void TList::Put(int Index, void* Item) {
  CheckIndex(Index, Count());
  FItems[static_cast<size_t>(Index)] = Item;
}

// The reference points into the vector's storage, so it must not be kept across a call that adds,
// inserts or removes items.
void*& TList::operator[](int Index) {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)];
}

void* TList::First() const {
  if (FItems.empty()) throw EListError(SListEmpty);
  return FItems.front();
}

void* TList::Last() const {
  if (FItems.empty()) throw EListError(SListEmpty);
  return FItems.back();
}

int TList::Add(void* Item) {
  // Indexes and Count() are int, so the size is capped at the largest int before the push; beyond
  // that the returned index could not be represented.
  if (FItems.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
    throw EListError(Format(SListCountError, {FItems.size()}));
  FItems.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  CheckIndex(Index, Count() + 1);
  if (FItems.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
    throw EListError(Format(SListCountError, {FItems.size()}));
  FItems.insert(FItems.begin() + Index, Item);
}

void TList::Delete(int Index) {
  CheckIndex(Index, Count());
  FItems.erase(FItems.begin() + Index);
}

// Takes out the first match and returns the index it had, or -1 when the item is absent. Later
// duplicates stay.
int TList::Remove(void* Item) {
  int I = IndexOf(Item);
  if (I >= 0) Delete(I);
  return I;
}

// Like Remove, but hands back the pointer itself, or null when it was not in the list.
void* TList::Extract(void* Item) {
  int I = IndexOf(Item);
  if (I < 0) return nullptr;
  Delete(I);
  return Item;
}

int TList::IndexOf(void* Item) const {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

void TList::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
}

void TList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

// NewIndex is the position after the move, counted with the item already taken out. With A, B, C,
// D, Move(0, 2) leaves B, C, D and inserts A at 2, which gives B, C, A, D.
void TList::Move(int CurIndex, int NewIndex) {
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  if (CurIndex == NewIndex) return;
  void* Item = FItems[static_cast<size_t>(CurIndex)];
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, Item);
}

// Drops the null slots and closes the gaps; the remaining items keep their order, but their
// indexes change.
void TList::Pack() {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), nullptr), FItems.end());
}

// Compare returns a negative value when A goes before B. Items that compare equal keep their
// relative order, and an empty Compare leaves the list alone.
void TList::Sort(const TListSortCompare& Compare) {
  if (!Compare || FItems.size() < 2) return;
  // Sorted on a copy: a comparator that throws leaves the list as it was, and a merge sort
  // stays in bounds even with a comparator that is not a strict order.
  std::vector<void*> Copy = FItems;
  std::stable_sort(Copy.begin(), Copy.end(), [&](void* A, void* B) { return Compare(A, B) < 0; });
  FItems.swap(Copy);
}

// ---- TThreadList ------------------------------------------------------------------------

TList* TThreadList::LockList() {
  FLock.Enter();
  return &FList;
}

void TThreadList::UnlockList() {
  FLock.Leave();
}

void TThreadList::Add(void* Item) {
  TThreadListLock L(this);
  // A pointer already present is not added again; the search is linear, so each Add costs time in
  // proportion to the list's length.
  if (FList.IndexOf(Item) < 0) FList.Add(Item);
}

void TThreadList::Remove(void* Item) {
  TThreadListLock L(this);
  FList.Remove(Item);
}

void TThreadList::Clear() {
  TThreadListLock L(this);
  FList.Clear();
}

// ---- TStream ----------------------------------------------------------------------------

int64_t TStream::Size() {
  int64_t Pos = Seek(0, soCurrent);
  int64_t End = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return End;
}

void TStream::SetSize(int64_t) {
  throw EStreamError(Format(SSetSizeUnsupported, {ClassName()}));
}

// All or nothing: a single Read that returns fewer bytes than asked for is an error, though the
// bytes it did deliver have been consumed. A Count of zero or less does nothing.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EStreamError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EStreamError(SWriteError);
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (Source == nullptr || Count < 0) throw EStreamError(SReadError);
  // Zero means the whole source, from its beginning. A positive Count copies from the source's
  // current position instead.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  constexpr int64_t Chunk = 64 * 1024;
  std::vector<uint8_t> Buf(static_cast<size_t>(std::min(Count, Chunk)));
  int64_t Left = Count;
  // Copies in pieces of at most 64 KB: 150000 bytes go as 65536, 65536 and 18928. A failure part
  // way throws and leaves the pieces already written in this stream.
  while (Left > 0) {
    int64_t N = std::min(Left, Chunk);
    Source->ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Left -= N;
  }
  return Count;
}

// ---- TMemoryStream ----------------------------------------------------------------------

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t Size = static_cast<int64_t>(FData.size());
  // The position may lie beyond the end after a Seek; that reads as end of data, and the test also
  // keeps Size - FPosition below from becoming negative.
  if (Count <= 0 || FPosition >= Size) return 0;
  if (Buffer == nullptr) throw EStreamError(SReadError);
  int64_t N = std::min(Count, Size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (Buffer == nullptr) throw EStreamError(SWriteError);
  // Tested by subtraction, because FPosition + Count itself could overflow.
  if (FPosition > std::numeric_limits<int64_t>::max() - Count) throw EStreamError(SStreamTooLarge);
  int64_t End = FPosition + Count;
  if (End > static_cast<int64_t>(FData.size())) {
    if (static_cast<uint64_t>(End) > FData.max_size()) throw EStreamError(SStreamTooLarge);
    // Buffer may point into our own memory, which the resize can move.
    const uint8_t* Src = static_cast<const uint8_t*>(Buffer);
    if (!FData.empty() && Src >= FData.data() && Src < FData.data() + FData.size()) {
      std::vector<uint8_t> Copy(Src, Src + Count);
      FData.resize(static_cast<size_t>(End));
      std::memcpy(FData.data() + FPosition, Copy.data(), static_cast<size_t>(Count));
      FPosition = End;
      return Count;
    }
    // The resize fills new bytes with zero, so writing past the end leaves a zeroed gap. With 4
    // bytes stored and the position at 6, writing 2 bytes gives a size of 8 with bytes 4 and 5
    // zero.
    FData.resize(static_cast<size_t>(End));
  }
  // memmove, because Buffer may overlap the target when it points into this stream and no resize
  // was needed.
  std::memmove(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  switch (Origin) {
    case soBeginning:
      Base = 0;
      break;
    case soCurrent:
      Base = FPosition;
      break;
    case soEnd:
      Base = static_cast<int64_t>(FData.size());
      break;
    default:
      throw EStreamError(Format(SSeekError, {Offset}));
  }
  // Base is not negative, so only a positive Offset can overflow. A negative one can at worst give
  // a negative position, which is refused below.
  if ((Offset > 0 && Base > std::numeric_limits<int64_t>::max() - Offset))
    throw EStreamError(SStreamTooLarge);
  int64_t NewPos = Base + Offset;
  if (NewPos < 0) throw EStreamError(Format(SSeekError, {NewPos}));
  // A position past the end is accepted without growing the data; the next Write does that. A
  // refused Seek leaves the old position in place.
  FPosition = NewPos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError(Format(SStreamSizeError, {NewSize}));
  if (static_cast<uint64_t>(NewSize) > FData.max_size()) throw EStreamError(SStreamTooLarge);
  FData.resize(static_cast<size_t>(NewSize));
  // After shrinking, the position is pulled back to the new end so that a following Write does not
  // create a gap.
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  if (Stream == nullptr) throw EStreamError(SReadError);
  if (Stream == this) {
    FPosition = 0;
    return;
  }
  Stream->SetPosition(0);
  int64_t N = Stream->Size();
  // Read into a separate buffer and swapped in at the end, so a source that fails during the read
  // leaves the old contents intact.
  std::vector<uint8_t> Data(static_cast<size_t>(N));
  Stream->ReadBuffer(Data.data(), N);
  FData.swap(Data);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream* Stream) {
  if (Stream == nullptr) throw EStreamError(SWriteError);
  if (Stream == this) {
    // Saving into itself writes at the current position and may resize FData, so the source bytes
    // are taken from a copy.
    std::vector<uint8_t> Copy = FData;
    WriteBuffer(Copy.data(), static_cast<int64_t>(Copy.size()));
    return;
  }
  Stream->WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

// ---- TStrings ---------------------------------------------------------------------------

int TStrings::Add(const std::string& S) {
  int I = Count();
  Insert(I, S);
  return I;
}

int TStrings::AddObject(const std::string& S, TObject* AObject) {
  TUpdateGuard<TStrings> G(this);
  int I = Add(S);
  // Uses the index that Add returned rather than assuming the end, so the object stays with its
  // string if a descendant's Add places it elsewhere. The guard joins both steps into one change
  // report.
  PutObject(I, AObject);
  return I;
}

void TStrings::AddStrings(TStrings* Strings) {
  if (Strings == nullptr) return;
  TUpdateGuard<TStrings> G(this);
  // Counted first, so adding a list to itself doubles it once.
  int N = Strings->Count();
  for (int I = 0; I < N; ++I) AddObject(Strings->Get(I), Strings->GetObject(I));
}

void TStrings::InsertObject(int Index, const std::string& S, TObject* AObject) {
  TUpdateGuard<TStrings> G(this);
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::Exchange(int Index1, int Index2) {
  TUpdateGuard<TStrings> G(this);
  // Both strings and objects are read before the first write, since Put(Index1) overwrites what
  // Index2 must receive. A bad index therefore throws before anything has changed.
  std::string S1 = Get(Index1), S2 = Get(Index2);
  TObject* O1 = GetObject(Index1);
  TObject* O2 = GetObject(Index2);
  Put(Index1, S2);
  PutObject(Index1, O2);
  Put(Index2, S1);
  PutObject(Index2, O1);
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TUpdateGuard<TStrings> G(this);
  std::string S = Get(CurIndex);
  TObject* O = GetObject(CurIndex);
  // Checked before the Delete, because failing afterwards in InsertObject would lose the string
  // and its object.
  if (NewIndex < 0 || NewIndex >= Count()) ListIndexError(NewIndex);
  Delete(CurIndex);
  InsertObject(NewIndex, S, O);
}

// Every line gets a '\n', the last one included. This lets SetText tell an empty list (empty text)
// from a list of one empty string (a single '\n').
std::string TStrings::Text() const {
  std::string R;
  int N = Count();
  for (int I = 0; I < N; ++I) {
    R += Get(I);
    R += '\n';
  }
  return R;
}

void TStrings::SetText(std::string_view Value) {
  TUpdateGuard<TStrings> G(this);
  Clear();
  size_t I = 0;
  while (I < Value.size()) {
    // CR, LF and CR LF each end a line. "a\r\n\nb" gives a, an empty line and b. A break at the
    // very end adds no further empty line, which matches what Text writes.
    size_t J = Value.find_first_of("\r\n", I);
    if (J == std::string_view::npos) {
      Add(std::string(Value.substr(I)));
      break;
    }
    Add(std::string(Value.substr(I, J - I)));
    I = J + 1;
    if (Value[J] == '\r' && I < Value.size() && Value[I] == '\n') ++I;
  }
}

// An item is quoted when it is empty or holds a space, control character, comma or quote, and
// inner quotes are doubled. The items a, b c, an empty one and x"y give a,"b c","","x""y".
std::string TStrings::CommaText() const {
  std::string R;
  int N = Count();
  for (int I = 0; I < N; ++I) {
    if (I > 0) R += ',';
    std::string S = Get(I);
    bool Quote = S.empty();
    // The cast to unsigned char matters where char is signed: bytes from 0x80 up, as in UTF-8
    // text, would otherwise be negative and count as control characters.
    for (char C : S)
      if (static_cast<unsigned char>(C) <= ' ' || C == ',' || C == '"') Quote = true;
    if (!Quote) {
      R += S;
      continue;
    }
    R += '"';
    for (char C : S) {
      if (C == '"') R += '"';
      R += C;
    }
    R += '"';
  }
  return R;
}

int TStrings::CompareStrings(std::string_view S1, std::string_view S2) const {
  return FCaseSensitive ? CompareStr(S1, S2) : CompareText(S1, S2);
}

int TStrings::IndexOf(std::string_view S) const {
  int N = Count();
  for (int I = 0; I < N; ++I)
    if (CompareStrings(Get(I), S) == 0) return I;
  return -1;
}

int TStrings::IndexOfObject(TObject* AObject) const {
  int N = Count();
  for (int I = 0; I < N; ++I)
    if (GetObject(I) == AObject) return I;
  return -1;
}

std::string TStrings::Names(int Index) const {
  std::string S = Get(Index);
  size_t P = S.find('=');
  return P == std::string::npos ? std::string() : S.substr(0, P);
}

int TStrings::IndexOfName(std::string_view Name) const {
  int N = Count();
  for (int I = 0; I < N; ++I) {
    std::string S = Get(I);
    size_t P = S.find('=');
    // A line without '=' has no name and is skipped, even if the whole line equals Name. The
    // comparison follows FCaseSensitive, and the first match wins.
    if (P != std::string::npos && CompareStrings(std::string_view(S).substr(0, P), Name) == 0)
      return I;
  }
  return -1;
}

std::string TStrings::Values(std::string_view Name) const {
  int I = IndexOfName(Name);
  if (I < 0) return std::string();
  std::string S = Get(I);
  // Cuts at the first '=', so a=b=c has the name a and the value b=c. IndexOfName has already made
  // sure that the '=' is there.
  return S.substr(S.find('=') + 1);
}

// An empty Value deletes the line instead of storing Name=, so after this call a name with an
// empty value looks the same as a missing one.
void TStrings::SetValue(std::string_view Name, std::string_view Value) {
  int I = IndexOfName(Name);
  if (Value.empty()) {
    if (I >= 0) Delete(I);
    return;
  }
  std::string Line = std::string(Name) + "=" + std::string(Value);
  if (I >= 0)
    Put(I, Line);
  else
    Add(Line);
}

// Compares the strings exactly and in order; FCaseSensitive and the attached objects play no part.
bool TStrings::Equals(TStrings* Strings) const {
  if (Strings == nullptr) return false;
  if (Strings == this) return true;
  int N = Count();
  if (N != Strings->Count()) return false;
  for (int I = 0; I < N; ++I)
    if (Get(I) != Strings->Get(I)) return false;
  return true;
}

void TStrings::Assign(TPersistent* Source) {
  if (auto* S = dynamic_cast<TStrings*>(Source)) {
    if (S == this) return;
    TUpdateGuard<TStrings> G(this);
    Clear();
    AddStrings(S);
    return;
  }
  TPersistent::Assign(Source);
}

void TStrings::LoadFromStream(TStream* Stream) {
  if (Stream == nullptr) throw EStreamError(SReadError);
  // Loads from the current position to the end, not from the beginning. The bytes are read in full
  // before SetText, so a failed read leaves the list unchanged.
  int64_t Left = Stream->Size() - Stream->Position();
  std::string Buf(static_cast<size_t>(Left > 0 ? Left : 0), '\0');
  Stream->ReadBuffer(Buf.data(), static_cast<int64_t>(Buf.size()));
  SetText(Buf);
}

void TStrings::SaveToStream(TStream* Stream) const {
  if (Stream == nullptr) throw EStreamError(SWriteError);
  std::string T = Text();
  Stream->WriteBuffer(T.data(), static_cast<int64_t>(T.size()));
}

void TStrings::BeginUpdate() {
  // Called while the count is still 0, and only for the outermost BeginUpdate; nested pairs just
  // count.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount <= 0) return;  // an unpaired EndUpdate changes nothing
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

// ---- TStringList ------------------------------------------------------------------------

void TStringList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit) ListIndexError(Index);
}

// Called before each modification, so a handler that throws prevents it. Inside an update block
// OnChanging fires for the first change only; outside, for each one.
void TStringList::Changing() {
  if (FUpdateCount == 0) {
    if (OnChanging) OnChanging(this);
  } else if (!FChangingSent) {
    FChangingSent = true;
    if (OnChanging) OnChanging(this);
  }
}

// The counterpart after a modification: outside a block OnChange fires at once, inside it is only
// noted, and SetUpdateState fires it once when the outermost block ends.
void TStringList::Changed() {
  if (FUpdateCount == 0) {
    if (OnChange) OnChange(this);
  } else {
    FChangedInUpdate = true;
  }
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating) {
    FChangingSent = false;
    FChangedInUpdate = false;
  } else if (FChangedInUpdate) {
    // Both flags are cleared before the event, so they stay consistent if the handler throws or
    // opens an update block of its own.
    FChangedInUpdate = false;
    FChangingSent = false;
    if (OnChange) OnChange(this);
  }
}

std::string TStringList::Get(int Index) const {
  CheckIndex(Index, Count());
  return FList[static_cast<size_t>(Index)].S;
}

void TStringList::Put(int Index, const std::string& S) {
  CheckIndex(Index, Count());
  Changing();
  FList[static_cast<size_t>(Index)].S = S;
  Changed();
}

TObject* TStringList::GetObject(int Index) const {
  CheckIndex(Index, Count());
  return FList[static_cast<size_t>(Index)].Obj;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index, Count());
  Changing();
  FList[static_cast<size_t>(Index)].Obj = AObject;
  Changed();
}

void TStringList::Insert(int Index, const std::string& S) {
  CheckIndex(Index, Count() + 1);
  if (FList.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
    throw EListError(Format(SListCountError, {FList.size()}));
  Changing();
  FList.insert(FList.begin() + Index, TItem{S, nullptr});
  Changed();
}

void TStringList::Delete(int Index) {
  CheckIndex(Index, Count());
  Changing();
  FList.erase(FList.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (FList.empty()) return;
  Changing();
  FList.clear();
  Changed();
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  Changing();
  std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
  Changed();
}

void TStringList::Sort() {
  if (FList.size() < 2) return;
  // One Changing and Changed pair covers the whole sort. Each object travels with its string, and
  // strings that compare equal keep their order.
  Changing();
  std::stable_sort(FList.begin(), FList.end(),
                   [this](const TItem& A, const TItem& B) { return CompareStrings(A.S, B.S) < 0; });
  Changed();
}

// ---- Collections ------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* ACollection) {
  SetCollection(ACollection);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

// An item is in at most one collection: it leaves the old one before it is appended to the new
// one, and each of them reports a change. Null just detaches it.
void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (Value) Value->InsertItem(this, Value->Count());
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& Items = FCollection->FItems;
  auto It = std::find(Items.begin(), Items.end(), this);
  return It == Items.end() ? -1 : static_cast<int>(It - Items.begin());
}

void TCollectionItem::SetIndex(int Value) {
  int Cur = Index();
  if (Cur < 0 || Cur == Value) return;
  auto& Items = FCollection->FItems;
  if (Value < 0 || Value >= static_cast<int>(Items.size())) ListIndexError(Value);
  Items.erase(Items.begin() + Cur);
  Items.insert(Items.begin() + Value, this);
  // Passes true because moving one item also shifts the indexes of those between the two
  // positions.
  Changed(true);
}

std::string TCollectionItem::DisplayName() const {
  return ClassName();
}

void TCollectionItem::Changed(bool AllItems) {
  if (!FCollection) return;
  if (FCollection->FUpdateCount == 0)
    FCollection->Update(AllItems ? nullptr : this);
  else
    FCollection->FChangedInUpdate = true;
}

TCollection::TCollection(TCollectionItemFactory ItemFactory)
    : FItemFactory(std::move(ItemFactory)) {}

TCollection::~TCollection() {
  // Items leave the list as they are deleted; Update is no longer dispatched to a
  // descendant here, as its part of the object is gone.
  ++FUpdateCount;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

TCollectionItem* TCollection::FindItem(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(Index)];
}

// The factory may attach the item itself through the collection it is given, or return it
// detached; SetCollection covers the second case.
TCollectionItem* TCollection::Add() {
  if (!FItemFactory) throw EInvalidCast(Format(SNoItemClass, {ClassName()}));
  TCollectionItem* Item = FItemFactory(this);
  if (Item->Collection() != this) Item->SetCollection(this);
  return Item;
}

TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > Count()) ListIndexError(Index);
  // Add appends and SetIndex then moves the item into place; the guard turns the two changes into
  // one Update.
  TUpdateGuard<TCollection> G(this);
  TCollectionItem* Item = Add();
  Item->SetIndex(Index);
  return Item;
}

void TCollection::Delete(int Index) {
  // Deleting the object is enough: its destructor calls RemoveItem, which takes it out of FItems.
  // The loops in Clear and the destructor rely on this to end.
  delete Items(Index);
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  TUpdateGuard<TCollection> G(this);
  while (!FItems.empty()) delete FItems.back();
}

void TCollection::Assign(TPersistent* Source) {
  if (auto* S = dynamic_cast<TCollection*>(Source)) {
    if (S == this) return;
    TUpdateGuard<TCollection> G(this);
    Clear();
    // Each item is created by this collection's own factory and then filled by Assign, so the
    // target keeps its item class and no item is shared with the source.
    for (int I = 0; I < S->Count(); ++I) Add()->Assign(S->Items(I));
    return;
  }
  TPersistent::Assign(Source);
}

void TCollection::BeginUpdate() {
  if (FUpdateCount == 0) FChangedInUpdate = false;
  ++FUpdateCount;
}

void TCollection::EndUpdate() {
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0 && FChangedInUpdate) {
    FChangedInUpdate = false;
    Update(nullptr);
  }
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
  if (FUpdateCount == 0)
    Update(nullptr);
  else
    FChangedInUpdate = true;
}

void TCollection::InsertItem(TCollectionItem* Item, int Index) {
  // The index is not checked here, so the caller must pass 0 to Count(). List and back pointer are
  // both set before Changed, so a handler sees a consistent pair.
  FItems.insert(FItems.begin() + Index, Item);
  Item->FCollection = this;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  if (It != FItems.end()) FItems.erase(It);
  Item->FCollection = nullptr;
  // A change event may throw; an item leaving from its destructor must not.
  try {
    Changed();
  } catch (...) {
    Application->HandleException(this);
  }
}

// ---- TComponent -------------------------------------------------------------------------

namespace {

bool IsValidIdent(std::string_view S) {
  if (S.empty()) return false;
  auto Alpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; };
  if (!Alpha(S[0])) return false;
  for (char C : S)
    if (!Alpha(C) && !(C >= '0' && C <= '9')) return false;
  return true;
}

void EraseOne(std::vector<TComponent*>& List, TComponent* Item) {
  auto It = std::find(List.begin(), List.end(), Item);
  if (It != List.end()) List.erase(It);
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner == nullptr) return;
  // Inserted, then announced; when a handler refuses the insertion by throwing, the
  // component leaves the owner again so that the owner holds no pointer to it.
  try {
    AOwner->InsertComponent(this);
  } catch (...) {
    if (FOwner) FOwner->Remove(this);
    throw;
  }
}

TComponent::~TComponent() {
  BeforeDestruction();
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) ListIndexError(Index);
  return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  const auto& L = FOwner->FComponents;
  auto It = std::find(L.begin(), L.end(), this);
  return It == L.end() ? -1 : static_cast<int>(It - L.begin());
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* C : FComponents)
    if (SameText(C->FName, AName)) return C;
  return nullptr;
}

// Names are unique within an owner, ignoring case. An empty name is free to repeat, and changing
// only the case of a component's own name is allowed.
void TComponent::ValidateRename(TComponent* AComponent, std::string_view CurName,
                                std::string_view NewName) const {
  if (NewName.empty() || SameText(CurName, NewName)) return;
  TComponent* Other = FindComponent(NewName);
  if (Other != nullptr && Other != AComponent)
    throw EComponentError(Format(SDuplicateName, {NewName}));
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  EraseOne(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // Validated before the component leaves its old owner, so a name clash leaves the old ownership
  // as it was.
  ValidateRename(AComponent, "", AComponent->FName);
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  try {
    // Sent while the component is still in the list and FOwner still points here, so handlers can
    // look it up. It is then removed even if one of them throws.
    Notification(AComponent, opRemove);
  } catch (...) {
    Remove(AComponent);
    throw;
  }
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  // Last first; each component leaves this owner from its own destructor, which notifies
  // this component and the remaining siblings.
  while (!FComponents.empty()) delete FComponents.back();
}

void TComponent::SetName(const std::string& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError(Format(SInvalidName, {NewName}));
  if (FOwner) FOwner->ValidateRename(this, FName, NewName);
  FName = NewName;
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* C : FComponents) C->SetDesigning(Value, true);
}

void TComponent::Loading() {
  FComponentState.Include(csLoading);
}

void TComponent::Loaded() {
  FComponentState.Exclude(csLoading);
}

// Links both components to each other, so whichever is destroyed first tells the other, which can
// then drop its pointer. Each side is entered once, however often this is called.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  auto& Other = AComponent->FFreeNotifies;
  if (std::find(Other.begin(), Other.end(), this) == Other.end()) Other.push_back(this);
  FComponentState.Include(csFreeNotification);
  AComponent->FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  EraseOne(FFreeNotifies, AComponent);
  EraseOne(AComponent->FFreeNotifies, this);
  if (FFreeNotifies.empty()) FComponentState.Exclude(csFreeNotification);
  if (AComponent->FFreeNotifies.empty()) AComponent->FComponentState.Exclude(csFreeNotification);
}

void TComponent::SafeNotify(TComponent* Target, TComponent* AComponent, TOperation Operation) {
  try {
    Target->Notification(AComponent, Operation);
  } catch (...) {
    Application->HandleException(Target);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // The list may change under the loop (a handler may destroy components): walk it from
  // the end and clamp the index after each call.
  bool Dying = AComponent != nullptr && Operation == opRemove &&
               AComponent->FComponentState.Contains(csDestroying);
  int I = static_cast<int>(FComponents.size()) - 1;
  while (I >= 0) {
    TComponent* C = FComponents[static_cast<size_t>(I)];
    if (Dying)
      SafeNotify(C, AComponent, Operation);
    else
      C->Notification(AComponent, Operation);
    --I;
    if (I >= static_cast<int>(FComponents.size())) I = static_cast<int>(FComponents.size()) - 1;
  }
}

// Marks the whole tree below this component before any removal is announced, so a handler can see
// from csDestroying that an owner and its children are going together.
void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::RemoveFreeNotifications() {
  // The link is cut on both sides before the peer is told, and the list is read afresh each round,
  // because the peer's handler may destroy components or change the links.
  while (!FFreeNotifies.empty()) {
    TComponent* Peer = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    EraseOne(Peer->FFreeNotifies, this);
    if (Peer->FFreeNotifies.empty()) Peer->FComponentState.Exclude(csFreeNotification);
    SafeNotify(Peer, this, opRemove);
  }
}

void TComponent::BeforeDestruction() {
  // The destructor calls this too, so the flag turns a second call into a no-op when it has
  // already run.
  if (FDestructionDone) return;
  FDestructionDone = true;
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner) {
    // RemoveComponent sets FOwner to null, so the owner is kept in a local variable for the
    // exception display.
    TComponent* Owner = FOwner;
    try {
      Owner->RemoveComponent(this);
    } catch (...) {
      // RemoveComponent has taken this component out of the list before passing the
      // exception on.
      Application->HandleException(Owner);
    }
  }
}

}  // namespace ostrel
