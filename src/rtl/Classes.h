// The base classes of the framework: TObject and TPersistent, lists and thread lists, the
// re-entrant critical section, string lists with change events, streams, collections, and
// components with owners and removal notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Sets.h"
#include "SysUtils.h"

namespace ostrel {

class TClassInfo;  // rtl/TypInfo.h
class TFiler;      // rtl/Filer.h

// ---- Objects ----------------------------------------------------------------------------

class TObject {
 public:
  virtual ~TObject();
  // The class name, for messages ("TStringList", "TSybQuery", ...).
  virtual const char* ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// An object whose contents can be copied from another object by Assign.
class TPersistent : public TObject {
 public:
  const char* ClassName() const override { return "TPersistent"; }
  // Copies Source into this object. The default asks Source to AssignTo this object and,
  // when no class knows the pair, raises EConvertError "Cannot assign a X to a Y".
  virtual void Assign(TPersistent* Source);

  // ---- streaming (rtl/Filer.h)
  // The published properties of this object's class (rtl/TypInfo.h); TPersistent has none.
  virtual const TClassInfo* ClassInfo() const;
  // Declares the properties that are streamed beside the published ones, through
  // Filer->DefineProperty. The default declares none.
  virtual void DefineProperties(TFiler* Filer);

 protected:
  virtual void AssignTo(TPersistent* Dest);
};

// ---- Lists ------------------------------------------------------------------------------

// Comparator of TList::Sort: negative, 0 or positive.
using TListSortCompare = std::function<int(void* Item1, void* Item2)>;

// A list of untyped pointers. A bad index raises EListError "List index out of bounds (%d)".
class TList : public TObject {
 public:
  const char* ClassName() const override { return "TList"; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Shrinks (dropping the last items) or grows with nullptr items; negative: EListError.
  void SetCount(int NewCount);
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int NewCapacity);

  void* Get(int Index) const;
  void* Items(int Index) const { return Get(Index); }
  void Put(int Index, void* Item);
  void*& operator[](int Index);
  void* operator[](int Index) const { return Get(Index); }
  void* First() const;  // EListError when empty
  void* Last() const;   // EListError when empty

  int Add(void* Item);                 // answers the new index
  void Insert(int Index, void* Item);  // 0..Count
  void Delete(int Index);
  // Removes the first occurrence; answers its former index or -1.
  int Remove(void* Item);
  // Removes the first occurrence and answers it, or nullptr when absent.
  void* Extract(void* Item);
  int IndexOf(void* Item) const;
  void Clear();
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  // Removes every nullptr item.
  void Pack();
  // Stable sort; when Compare throws, the list keeps its order from before the call.
  void Sort(const TListSortCompare& Compare);
  // The items, for reading in bulk.
  const std::vector<void*>& List() const { return FItems; }

 private:
  void CheckIndex(int Index, int Limit) const;
  std::vector<void*> FItems;
};

// A re-entrant lock: the thread that holds it may enter it again; each Enter needs a Leave.
// It is Lockable (lock, unlock, try_lock), so a scope holds it with std::lock_guard:
//
//   std::lock_guard Hold(Section);  // entered here, left when the scope ends or throws
class TCriticalSection : public TObject {
 public:
  const char* ClassName() const override { return "TCriticalSection"; }
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

// A TList behind a lock: LockList enters the lock and answers the list, UnlockList leaves
// it. Add ignores an item already in the list.
class TThreadList : public TObject {
 public:
  const char* ClassName() const override { return "TThreadList"; }
  TList* LockList();
  void UnlockList();
  void Add(void* Item);
  void Remove(void* Item);
  void Clear();

 private:
  TCriticalSection FLock;
  TList FList;
};

// Holds a TThreadList locked for a scope: the list while it lives, unlocked when it ends.
class TThreadListLock {
 public:
  explicit TThreadListLock(TThreadList* AList) : FOwner(AList), FList(AList->LockList()) {}
  ~TThreadListLock() { FOwner->UnlockList(); }
  TThreadListLock(const TThreadListLock&) = delete;
  TThreadListLock& operator=(const TThreadListLock&) = delete;
  TList* operator->() const { return FList; }
  TList* List() const { return FList; }

 private:
  TThreadList* FOwner;
  TList* FList;
};

// ---- Streams ----------------------------------------------------------------------------

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

// A sequence of bytes with a position. Read and Write move the position by the bytes they
// transfer and answer that count (Read answers fewer at the end); Count <= 0 transfers
// nothing. Seek answers the new position.
class TStream : public TObject {
 public:
  const char* ClassName() const override { return "TStream"; }

  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // A position before 0 raises EStreamError; past the end is allowed.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t Size();
  // The default raises EStreamError (the stream has no settable size).
  virtual void SetSize(int64_t NewSize);

  // Exactly Count bytes or EStreamError.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes of Source from its position; Count 0 copies the whole of Source
  // from its start. Answers the count copied.
  int64_t CopyFrom(TStream* Source, int64_t Count);
};

// A stream held in memory. Memory() is valid until the next change of size.
class TMemoryStream : public TStream {
 public:
  const char* ClassName() const override { return "TMemoryStream"; }

  int64_t Read(void* Buffer, int64_t Count) override;
  // Writing past the end grows the stream (a gap is filled with zero bytes).
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  // New bytes are zero; a position past the new end moves to the end. Negative:
  // EStreamError.
  void SetSize(int64_t NewSize) override;

  // Size 0, position 0.
  void Clear();
  void* Memory() { return FData.data(); }
  const void* Memory() const { return FData.data(); }
  // Replaces the contents by the whole of Stream (read from its start); position 0.
  void LoadFromStream(TStream* Stream);
  // Writes the whole contents to Stream at its position.
  void SaveToStream(TStream* Stream);

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// ---- String lists -----------------------------------------------------------------------

// A list of text lines, each with an optional associated object (not owned).
// Text() joins the lines, each followed by "\n" (also the last); SetText splits on "\n",
// "\r\n" and "\r" (a final line break ends the last line and adds no empty one).
// Comparisons (IndexOf, IndexOfName, Values) ignore the case of a to z unless
// CaseSensitive is set.
class TStrings : public TPersistent {
 public:
  const char* ClassName() const override { return "TStrings"; }

  // ---- storage (provided by descendants)
  virtual int Count() const = 0;
  virtual std::string Get(int Index) const = 0;
  virtual void Put(int Index, const std::string& S) = 0;
  virtual TObject* GetObject(int Index) const = 0;
  virtual void PutObject(int Index, TObject* AObject) = 0;
  virtual void Insert(int Index, const std::string& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  std::string Strings(int Index) const { return Get(Index); }
  std::string operator[](int Index) const { return Get(Index); }
  TObject* Objects(int Index) const { return GetObject(Index); }

  // ---- editing
  virtual int Add(const std::string& S);  // answers the new index
  int AddObject(const std::string& S, TObject* AObject);
  void Append(const std::string& S) { Add(S); }
  void AddStrings(TStrings* Strings);
  void InsertObject(int Index, const std::string& S, TObject* AObject);
  virtual void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);

  // ---- whole text
  std::string Text() const;
  void SetText(std::string_view Value);
  // Lines separated by commas; a line holding a blank, comma or quote is double-quoted.
  std::string CommaText() const;

  // ---- searching and Name=Value lines
  virtual int IndexOf(std::string_view S) const;
  int IndexOfObject(TObject* AObject) const;
  std::string Names(int Index) const;  // the part before '=', or "" when none
  int IndexOfName(std::string_view Name) const;
  std::string Values(std::string_view Name) const;  // "" when absent
  // Sets or adds "Name=Value"; an empty Value deletes the line.
  void SetValue(std::string_view Name, std::string_view Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }

  // ---- comparing and copying
  // Same count and the same lines (case-sensitive).
  bool Equals(TStrings* Strings) const;
  // Copies the lines and objects of a TStrings Source (one change).
  void Assign(TPersistent* Source) override;

  // ---- streams
  void LoadFromStream(TStream* Stream);      // SetText of the rest of Stream
  void SaveToStream(TStream* Stream) const;  // writes Text()
  // Streamed as the defined property "Strings": the list of its lines (rtl/Filer.h).
  void DefineProperties(TFiler* Filer) override;
  const TClassInfo* ClassInfo() const override;

  // ---- change notification
  // Between the outermost BeginUpdate and its EndUpdate, changes are collected and
  // announced once by EndUpdate (when there was any).
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

 protected:
  // Called when the outermost update begins / ends; TStringList fires its events here.
  virtual void SetUpdateState(bool Updating);
  int CompareStrings(std::string_view S1, std::string_view S2) const;

  int FUpdateCount = 0;
  bool FCaseSensitive = false;
};

// The string list. OnChanging fires before and OnChange after each change; inside
// BeginUpdate/EndUpdate, OnChanging fires before the first change and OnChange once at the
// outermost EndUpdate, and neither fires when nothing changed.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  const char* ClassName() const override { return "TStringList"; }

  int Count() const override { return static_cast<int>(FList.size()); }
  std::string Get(int Index) const override;
  void Put(int Index, const std::string& S) override;
  TObject* GetObject(int Index) const override;
  void PutObject(int Index, TObject* AObject) override;
  void Insert(int Index, const std::string& S) override;
  void Delete(int Index) override;
  void Clear() override;
  void Exchange(int Index1, int Index2) override;
  // Sorts the lines (CompareStrings order, stable).
  void Sort();

  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

 protected:
  void SetUpdateState(bool Updating) override;
  // Announce a change: Changing before it, Changed after it.
  virtual void Changing();
  virtual void Changed();

 private:
  void CheckIndex(int Index, int Limit) const;
  struct TItem {
    std::string S;
    TObject* Obj = nullptr;
  };
  std::vector<TItem> FList;
  bool FChangingSent = false;  // OnChanging already sent in this update
  bool FChangedInUpdate = false;
};

// ---- Collections ------------------------------------------------------------------------

class TCollection;

// An item of a TCollection; it belongs to the collection, which deletes it. Deleting an
// item directly removes it from its collection.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;
  const char* ClassName() const override { return "TCollectionItem"; }

  TCollection* Collection() const { return FCollection; }
  // Moves the item into another collection (or none, nullptr).
  void SetCollection(TCollection* Value);
  int Index() const;
  void SetIndex(int Value);
  virtual std::string DisplayName() const;

 protected:
  // Tells the collection that this item changed (AllItems false) or that the whole list
  // changed (true).
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// Creates one item of a collection's item class.
using TCollectionItemFactory = std::function<TCollectionItem*(TCollection*)>;

// An owned list of TCollectionItem. Update(Item) is called after a change (Item nullptr
// for a change of the whole list), once at the outermost EndUpdate inside an update.
class TCollection : public TPersistent {
 public:
  explicit TCollection(TCollectionItemFactory ItemFactory);
  ~TCollection() override;
  const char* ClassName() const override { return "TCollection"; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Bad index: EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int Index) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  // The item at Index, or nullptr when Index is out of range.
  TCollectionItem* FindItem(int Index) const;
  // Replaces the items by new ones assigned from the items of a TCollection Source.
  void Assign(TPersistent* Source) override;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

 protected:
  virtual void Update(TCollectionItem* Item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item, int Index);
  void RemoveItem(TCollectionItem* Item);
  TCollectionItemFactory FItemFactory;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

// ---- Components -------------------------------------------------------------------------

enum TOperation { opInsert, opRemove };

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSet<TComponentStateItem>;

// A component: it may have an owner, which holds it in its Components list, sends
// Notification(it, opInsert) to its components when it is inserted, and destroys it with
// itself. The insertion of a new component is announced from TComponent's constructor, so
// at that moment its name is empty and only its TComponent part exists: handlers compare
// the pointer and nothing more.
//
// Removal notifications. When a component goes away, Notification(it, opRemove) reaches
//   - the components registered with FreeNotification (in either direction), and
//   - its owner and, through the owner's Notification, every component of the owner
//     (including those that are themselves being destroyed by that owner),
// so that plain references to it can be cleared, whichever of the two goes first.
//
// Destruction protocol. A C++ base destructor runs after the derived part is gone, so a
// notification sent from ~TComponent reaches the dying component's own Notification only as
// TComponent's. Therefore a descendant that overrides Notification, owns components, or
// whose peers touch its members when they hear of its removal, calls BeforeDestruction()
// as the first statement of its destructor. BeforeDestruction (idempotent; ~TComponent
// runs it too for classes that do not) does, while the whole object is intact:
//   1. Destroying(): csDestroying on it and on its owned components, recursively;
//   2. Notification(this, opRemove) to every free-notification peer;
//   3. destroys the owned components, last first; each of them notifies this component
//      and its remaining siblings as it goes;
//   4. leaves its owner, which sends Notification(this, opRemove) to its components.
// A component deleted directly by the user leaves its owner the same way. Exceptions
// thrown by Notification handlers during destruction go to the application object's
// exception display; they never leave a destructor.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  const char* ClassName() const override { return "TComponent"; }

  // ---- ownership
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Bad index: EListError "List index out of bounds (%d)".
  TComponent* Components(int Index) const;
  // Index in the owner's list, -1 without owner.
  int ComponentIndex() const;
  // Owned component of that name (case-insensitive), nullptr when none or Name is empty.
  TComponent* FindComponent(std::string_view AName) const;
  // Takes AComponent from its current owner (if any) into this one.
  void InsertComponent(TComponent* AComponent);
  // Releases AComponent (not destroyed), after Notification(AComponent, opRemove).
  void RemoveComponent(TComponent* AComponent);
  // Destroys every owned component.
  void DestroyComponents();

  // ---- identity
  const std::string& Name() const { return FName; }
  // An identifier (letter or '_' first, then letters, digits, '_') or empty; unique in
  // the owner (case-insensitive). Otherwise EComponentError.
  virtual void SetName(const std::string& NewName);
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }

  // ---- state
  TComponentState ComponentState() const { return FComponentState; }
  // For the streaming layer and tests: set or clear one state flag of this component.
  void IncludeComponentState(TComponentStateItem Item) { FComponentState.Include(Item); }
  void ExcludeComponentState(TComponentStateItem Item) { FComponentState.Exclude(Item); }
  // csDesigning on this component and, recursively, its owned components.
  void SetDesigning(bool Value, bool SetChildren = true);
  // Sets csLoading (reading of the component begins).
  void Loading();
  // Called after the component has been read: clears csLoading. Descendants extend it.
  virtual void Loaded();

  // ---- notifications
  // Registers AComponent to hear of this component's removal, and this one of AComponent's.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);
  // The default forwards the notification to every owned component. Descendants call it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  // ---- destruction (see the protocol above)
  // Sets csDestroying on this component and its owned components.
  void Destroying();
  void BeforeDestruction();

  // ---- streaming (rtl/Filer.h, rtl/TypInfo.h)
  // Published: Name (written in the component's header, not as a property) and Tag.
  const TClassInfo* ClassInfo() const override;
  static const TClassInfo* StaticClassInfo();
  // The components written inside this one: for the root of a stream (Root == this), every
  // component it owns, in order; otherwise none.
  virtual void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root);
  // A reader found this component nested inside AParent (not the root). The default
  // raises EFilerError: a component holds no child components unless its class says so.
  virtual void SetParentComponent(TComponent* AParent);
  // The handler name recorded for an event property ("" when none); see SetEventHandler.
  std::string EventHandlerName(std::string_view PropName) const;
  void SetEventHandlerName(std::string_view PropName, const std::string& Handler);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void ValidateRename(TComponent* AComponent, std::string_view CurName,
                      std::string_view NewName) const;
  void RemoveFreeNotifications();
  void SafeNotify(TComponent* Target, TComponent* AComponent, TOperation Operation);

  TComponent* FOwner = nullptr;
  std::string FName;
  intptr_t FTag = 0;
  TComponentState FComponentState;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestructionDone = false;
  // Event property name -> handler name, for the events assigned by name.
  std::vector<std::pair<std::string, std::string>> FEventNames;
};

// A non-visual container of components that is written to and read from a file as a whole
// (the usual root of a stream).
class TDataModule : public TComponent {
 public:
  explicit TDataModule(TComponent* AOwner) : TComponent(AOwner) {}
  const char* ClassName() const override { return "TDataModule"; }
  const TClassInfo* ClassInfo() const override;
  static const TClassInfo* StaticClassInfo();
};

}  // namespace ostrel
