// Published-property metadata, the class registry, named event handlers, and the metadata
// of the run-time layer's own classes (TComponent, TDataModule, TStrings).
#include "rtl/TypInfo.h"

#include <algorithm>
#include <mutex>

#include "rtl/Filer.h"
#include "rtl/RtlConsts.h"

namespace ostrel {

using namespace rtlconsts;

namespace {

// Accepts ASCII letters, digits and the underscore, with no digit first: "Btn1Click" passes,
// "1Click" and the empty string do not. The explicit ranges keep the answer independent of the
// locale.
bool IsIdent(std::string_view S) {
  if (S.empty()) return false;
  auto Alpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; };
  if (!Alpha(S[0])) return false;
  for (char C : S)
    if (!Alpha(C) && !(C >= '0' && C <= '9')) return false;
  return true;
}

// Holds plain pointers and never deletes them, so a registered TClassInfo must outlive its entry.
// Lock guards each access to Classes.
struct TRegistry {
  std::mutex Lock;
  std::vector<const TClassInfo*> Classes;
};

// A function-local static is built on the first call, so classes can also be registered from
// static initialisers in other source files, whatever their order.
TRegistry& Registry() {
  static TRegistry R;
  return R;
}

}  // namespace

// ---- TClassInfo ---------------------------------------------------------------------------

TClassInfo::TClassInfo(std::string AClassName, const TClassInfo* AParent, TComponentFactory ACreate)
    : FClassName(std::move(AClassName)), FParent(AParent), FCreate(std::move(ACreate)) {}

// Compares metadata by address, not by name. A class inherits from itself, and a null Other gives
// false because the loop ends before C becomes null.
bool TClassInfo::InheritsFrom(const TClassInfo* Other) const {
  for (const TClassInfo* C = this; C; C = C->FParent)
    if (C == Other) return true;
  return false;
}

// The reference points into a vector, and the next Add may reallocate it. Finish chained calls
// such as SetDefault first, and declare every property before keeping pointers from PropList or
// FindProp.
TPropInfo& TClassInfo::Add(TPropInfo Prop) {
  FProps.push_back(std::move(Prop));
  return FProps.back();
}

// Recurses to the root first, so ancestors' properties lead. If the parent gives Name, Tag and
// this class declares Tag, Caption, the result is Name, Tag (this class's), Caption.
std::vector<const TPropInfo*> TClassInfo::PropList() const {
  std::vector<const TPropInfo*> List;
  if (FParent) List = FParent->PropList();
  for (const TPropInfo& P : FProps) {
    // A property declared again replaces the ancestor's at its place.
    auto Same = std::find_if(List.begin(), List.end(),
                             [&](const TPropInfo* Q) { return SameText(Q->Name, P.Name); });
    if (Same != List.end())
      *Same = &P;
    else
      List.push_back(&P);
  }
  return List;
}

// Searches from this class upwards, so a redeclared property hides the ancestor's, in agreement
// with PropList.
const TPropInfo* TClassInfo::FindProp(std::string_view Name) const {
  for (const TClassInfo* C = this; C; C = C->FParent)
    for (const TPropInfo& P : C->FProps)
      if (SameText(P.Name, Name)) return &P;
  return nullptr;
}

// ---- Registry ------------------------------------------------------------------------------

void RegisterClass(const TClassInfo* Info) {
  if (!Info) return;
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  for (const TClassInfo* C : R.Classes)
    if (SameText(C->ClassName(), Info->ClassName())) {
      // The same metadata again is harmless; only a different object under an equal name, ignoring
      // case, is an error.
      if (C == Info) return;
      throw EFilerError(Format(SDuplicateClass, {Info->ClassName()}));
    }
  R.Classes.push_back(Info);
}

void UnRegisterClass(const TClassInfo* Info) {
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  // Matches by address; metadata that was not registered leaves the list unchanged.
  R.Classes.erase(std::remove(R.Classes.begin(), R.Classes.end(), Info), R.Classes.end());
}

const TClassInfo* FindClassInfo(std::string_view ClassName) {
  // The run-time layer's own classes are always known.
  static const bool Own = [] {
    // Must run before the guard below is taken: RegisterClass locks the same mutex, which is not
    // recursive. If it throws, the static stays uninitialised and the next call tries again.
    RegisterClass(TComponent::StaticClassInfo());
    RegisterClass(TDataModule::StaticClassInfo());
    return true;
  }();
  (void)Own;
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  for (const TClassInfo* C : R.Classes)
    if (SameText(C->ClassName(), ClassName)) return C;
  return nullptr;
}

// ---- Handlers ------------------------------------------------------------------------------

void TMethodTable::AddAny(const std::string& Name, std::any Handler) {
  if (!IsIdent(Name)) throw EComponentError(Format(SBadHandlerName, {Name}));
  // The upper-cased key makes "connConnect" and "ConnConnect" one entry; Find folds its argument
  // the same way.
  FHandlers[UpperCase(Name)] = std::move(Handler);
}

const std::any* TMethodTable::Find(std::string_view Name) const {
  auto It = FHandlers.find(UpperCase(Name));
  return It == FHandlers.end() ? nullptr : &It->second;
}

namespace {

// A null instance, missing metadata, an unknown name and a property of another kind all raise the
// same error, so callers may use both Instance and the result unchecked.
const TPropInfo* EventProp(TComponent* Instance, std::string_view PropName) {
  const TClassInfo* Info = Instance ? Instance->ClassInfo() : nullptr;
  const TPropInfo* P = Info ? Info->FindProp(PropName) : nullptr;
  if (!P || P->Kind != pkEvent)
    throw EFilerError(Format(SNoEventProp, {Instance ? Instance->ClassName() : "nil", PropName}));
  return P;
}

}  // namespace

void SetEventHandler(TComponent* Instance, std::string_view PropName, const TMethodTable& Table,
                     const std::string& Handler) {
  const TPropInfo* P = EventProp(Instance, PropName);
  const std::any* H = Table.Find(Handler);
  if (!H) throw EFilerError(Format(SHandlerNotFound, {Handler, P->Name}));
  try {
    // SetEvent raises EInvalidCast when the handler holds another function type; it is turned into
    // EFilerError, so callers meet one exception class for each refusal here.
    P->SetEvent(Instance, H);
  } catch (const EInvalidCast& E) {
    throw EFilerError(E.Message());
  }
  // Recorded only after the assignment succeeded, so a refused handler leaves the old name in
  // place. P->Name gives the declared spelling rather than the caller's.
  Instance->SetEventHandlerName(P->Name, Handler);
}

void ClearEventHandler(TComponent* Instance, std::string_view PropName) {
  const TPropInfo* P = EventProp(Instance, PropName);
  // A null handler empties the event; the empty name below then removes the recorded entry.
  P->SetEvent(Instance, nullptr);
  Instance->SetEventHandlerName(P->Name, std::string());
}

// Value is dereferenced for the message, so it must not be null; the reference setter calls this
// only after checking that.
void ThrowBadRef(TComponent* Value, const char* RefClassName) {
  throw EInvalidCast(Format(SBadReference, {Value->Name(), Value->ClassName(), RefClassName}));
}

void ThrowBadHandler(const char* PropName) {
  throw EInvalidCast(Format(SBadHandlerType, {PropName}));
}

void ThrowBadObject(TPersistent* Value, const char* TypeName) {
  throw EInvalidCast(Format(SBadObject, {Value->ClassName(), TypeName}));
}

// ---- The run-time layer's classes -----------------------------------------------------------

namespace {
const TClassInfo* PersistentInfo() {
  static const TClassInfo Info("TPersistent", nullptr);
  return &Info;
}
}  // namespace

const TClassInfo* TPersistent::ClassInfo() const {
  return PersistentInfo();
}

void TPersistent::DefineProperties(TFiler*) {}

const TClassInfo* TStrings::ClassInfo() const {
  static const TClassInfo Info("TStrings", PersistentInfo());
  return &Info;
}

const TClassInfo* TComponent::StaticClassInfo() {
  // The initialiser runs once, so the properties are added once. The inner object is non-const for
  // the builder's sake and is handed out only as const.
  static const TClassInfo* Info = [] {
    static TClassInfo I("TComponent", nullptr, [](TComponent* AOwner) { return new TComponent(AOwner); });
    TPropBuilder<TComponent> P(I);
    // The name is written in the component's header.
    P.String("Name", &TComponent::Name, &TComponent::SetName).NeverStored();
    // The full 64-bit range makes the builder name the type "Int64" instead of "Integer".
    P.Integer("Tag", &TComponent::Tag, &TComponent::SetTag, INT64_MIN, INT64_MAX).SetDefault(0);
    return &I;
  }();
  return Info;
}

const TClassInfo* TComponent::ClassInfo() const {
  return StaticClassInfo();
}

const TClassInfo* TDataModule::StaticClassInfo() {
  // Declares no properties of its own, so its list is TComponent's Name and Tag. Asking for the
  // parent's metadata here also ensures that it is built first.
  static const TClassInfo Info("TDataModule", TComponent::StaticClassInfo(),
                               [](TComponent* AOwner) { return new TDataModule(AOwner); });
  return &Info;
}

const TClassInfo* TDataModule::ClassInfo() const {
  return StaticClassInfo();
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) {
  // Only the root reports the components it owns; any other component asked during the same walk
  // reports none.
  if (Root != this) return;
  // A copy: Proc may not change the list, but a copy keeps the walk safe if it does.
  const std::vector<TComponent*> List = FComponents;
  for (TComponent* C : List) Proc(C);
}

// Refuses every parent, null included, which the message shows as "nil".
void TComponent::SetParentComponent(TComponent* AParent) {
  throw EFilerError(Format(SNoChildren, {AParent ? AParent->ClassName() : "nil", ClassName()}));
}

// An empty result means that no name is recorded, since SetEventHandlerName never stores an empty
// one.
std::string TComponent::EventHandlerName(std::string_view PropName) const {
  for (const auto& [Prop, Handler] : FEventNames)
    if (SameText(Prop, PropName)) return Handler;
  return std::string();
}

// Keeps at most one entry per property, ignoring case. An empty Handler removes the entry, or does
// nothing if there is none; a new name for a known property replaces the old one at its place.
void TComponent::SetEventHandlerName(std::string_view PropName, const std::string& Handler) {
  auto It = std::find_if(FEventNames.begin(), FEventNames.end(),
                         [&](const auto& E) { return SameText(E.first, PropName); });
  if (Handler.empty()) {
    if (It != FEventNames.end()) FEventNames.erase(It);
  } else if (It != FEventNames.end()) {
    It->second = Handler;
  } else {
    FEventNames.emplace_back(std::string(PropName), Handler);
  }
}

}  // namespace ostrel
