// Published-property metadata: for each streamable class, its published properties in
// declaration order (name, kind, accessors, default and stored rule), the class registry
// through which a stream names the classes it creates, and the table of named event
// handlers that an application hands to the reader.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Classes.h"
#include "Variants.h"

namespace ostrel {

class TFiler;
class TReader;
class TWriter;

// The kind of a published property, which decides how its value is streamed.
enum TPropKind {
  pkInteger,     // a signed integer within MinValue..MaxValue
  pkBoolean,     // False / True
  pkEnum,        // one of Names, streamed as its identifier
  pkSet,         // a subset of Names (bit k = Names[k]), streamed as a list of identifiers
  pkFloat,       // a double; NaN and infinities cannot be stored
  pkString,      // 8-bit text, any bytes
  pkVariant,     // a Variant value, streamed with its kind
  pkComponent,   // a reference to another component, streamed as its name
  pkObject,      // an object held by the instance, streamed as Name.SubProperty lines
  pkCollection,  // a TCollection held by the instance, streamed as its items
  pkEvent        // an event, streamed as the name of its handler
};

// When a property is written.
//   psDefault  when it differs from the ancestor's value or, without an ancestor, from its
//              default. An integer, Boolean or enumeration property without a default has
//              none to differ from and is always written; a text is written when it is not
//              empty, a reference when it is set, a variant when it is not Empty.
//   psAlways   always (an object and a collection: as psDefault).
//   psNever    never, and a stream that holds it is refused.
enum TPropStored { psDefault, psAlways, psNever };

struct TPropInfo {
  std::string Name;
  TPropKind Kind = pkInteger;
  // The name of the property's type, by which a design-time host finds the editor
  // registered for it: "Integer", "Int64", "Boolean", "Double", "String", "Variant", the
  // referenced class for a reference ("TSybConnect"), and, as declared, the enumeration,
  // set, object, collection or event type ("TParamType", "TStrings", "TNotifyEvent").
  std::string TypeName;
  TPropStored Stored = psDefault;
  // An additional condition for writing (nullptr: none).
  std::function<bool(TObject*)> IsStored;
  // Ordinal default, when the property has one.
  bool HasDefault = false;
  int64_t Default = 0;
  // pkInteger: the range of values accepted.
  int64_t MinValue = INT32_MIN;
  int64_t MaxValue = INT32_MAX;
  // pkEnum, pkSet: the identifiers of the values 0, 1, ...
  std::vector<std::string> Names;
  // pkComponent: the class a referenced component must have (for messages).
  std::string RefClass;
  // pkComponent: whether a component is of RefClass (or a descendant).
  std::function<bool(const TComponent*)> IsRefClass;

  // Accessors; those of the property's kind are set.
  std::function<int64_t(TObject*)> GetOrd;  // integer, Boolean (0/1), enum, set (bit mask)
  std::function<void(TObject*, int64_t)> SetOrd;
  std::function<double(TObject*)> GetFloat;
  std::function<void(TObject*, double)> SetFloat;
  std::function<std::string(TObject*)> GetStr;
  std::function<void(TObject*, const std::string&)> SetStr;
  std::function<Variant(TObject*)> GetVar;
  std::function<void(TObject*, const Variant&)> SetVar;
  // pkComponent: the referenced component; pkObject, pkCollection: the held object.
  std::function<TPersistent*(TObject*)> GetObj;
  // pkComponent: raises EInvalidCast when the component is not of RefClass.
  std::function<void(TObject*, TComponent*)> SetRef;
  // pkObject: the writer that takes a new value for the held object (copying it), when the
  // class declares one; nullptr: the held object is changed in place.
  std::function<void(TObject*, TPersistent*)> SetObj;
  // pkEvent: whether a handler is assigned; assigns one (a std::any holding the event's
  // std::function type; a wrong type raises EInvalidCast) or clears it (nullptr).
  std::function<bool(TObject*)> EventAssigned;
  std::function<void(TObject*, const std::any*)> SetEvent;

  // ---- declaration helpers
  TPropInfo& SetDefault(int64_t Value) {
    HasDefault = true;
    Default = Value;
    return *this;
  }
  TPropInfo& NeverStored() {
    Stored = psNever;
    return *this;
  }
  TPropInfo& AlwaysStored() {
    Stored = psAlways;
    return *this;
  }
  TPropInfo& StoredWhen(std::function<bool(TObject*)> Cond) {
    IsStored = std::move(Cond);
    return *this;
  }
  TPropInfo& OfType(std::string Name) {
    TypeName = std::move(Name);
    return *this;
  }
};

using TComponentFactory = std::function<TComponent*(TComponent* AOwner)>;

// The published properties of one class and, for a component class that a stream may
// create, its factory. Properties of the ancestors come first.
class TClassInfo {
 public:
  TClassInfo(std::string AClassName, const TClassInfo* AParent, TComponentFactory ACreate = nullptr);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& ClassName() const { return FClassName; }
  const TClassInfo* Parent() const { return FParent; }
  const TComponentFactory& Factory() const { return FCreate; }
  bool InheritsFrom(const TClassInfo* Other) const;

  // Appends a property of this class (declaration order).
  TPropInfo& Add(TPropInfo Prop);
  const std::vector<TPropInfo>& OwnProps() const { return FProps; }
  // Every published property, ancestors' first.
  std::vector<const TPropInfo*> PropList() const;
  // By name, ignoring the case of a to z; nullptr when the class has none of that name.
  const TPropInfo* FindProp(std::string_view Name) const;

 private:
  std::string FClassName;
  const TClassInfo* FParent;
  TComponentFactory FCreate;
  std::vector<TPropInfo> FProps;
};

// The metadata of Instance's class (its nearest class that declares any).
inline const TClassInfo* GetClassInfo(const TObject* Instance) {
  auto* P = dynamic_cast<const TPersistent*>(Instance);
  return P ? P->ClassInfo() : nullptr;
}

// ---- Class registry ----------------------------------------------------------------------

// Makes a component class known by name to the readers (its factory must be set).
// Registering a name again with the same metadata does nothing; with other metadata it
// raises EFilerError.
void RegisterClass(const TClassInfo* Info);
void UnRegisterClass(const TClassInfo* Info);
// The registered class of that name (case-insensitive), or nullptr.
const TClassInfo* FindClassInfo(std::string_view ClassName);

// ---- Named event handlers ---------------------------------------------------------------

// The handlers that a stream may name, by name (case-insensitive). A C++ program has no
// method names at run time, so the application lists its handlers here and hands the table
// to the reader; each handler is stored as the event's own std::function type:
//   Table.Add("ConnConnect", TNotifyEvent([&](TObject* Sender) { ... }));
class TMethodTable {
 public:
  // Name must be an identifier (EComponentError otherwise); a second Add of a name
  // replaces the handler.
  template <typename E>
  void Add(const std::string& Name, E Handler) {
    AddAny(Name, std::any(std::move(Handler)));
  }
  // The handler of that name, or nullptr.
  const std::any* Find(std::string_view Name) const;
  bool Empty() const { return FHandlers.empty(); }

 private:
  void AddAny(const std::string& Name, std::any Handler);
  std::map<std::string, std::any> FHandlers;  // key: upper-cased name
};

// Assigns the handler Handler of Table to the event property PropName of Instance and
// records the handler's name, so that a writer stores it. An unknown property or handler,
// or a handler of another type, raises EFilerError.
void SetEventHandler(TComponent* Instance, std::string_view PropName, const TMethodTable& Table,
                     const std::string& Handler);
// Clears the event and its recorded name.
void ClearEventHandler(TComponent* Instance, std::string_view PropName);

// ---- Declaring properties ---------------------------------------------------------------

// EInvalidCast: Value is not of the class a reference property needs / a handler does not
// have the event's type.
[[noreturn]] void ThrowBadRef(TComponent* Value, const char* RefClassName);
[[noreturn]] void ThrowBadHandler(const char* PropName);
[[noreturn]] void ThrowBadObject(TPersistent* Value, const char* TypeName);

// Appends properties of class C to its TClassInfo. Getters and setters are anything
// std::invoke can call with a C* (member functions of C or of a base, lambdas):
//   TPropBuilder<TSybQuery> P(Info);
//   P.Boolean("ReadOnly", &TSybQuery::ReadOnly, &TSybQuery::SetReadOnly).SetDefault(0);
template <typename C>
class TPropBuilder {
 public:
  explicit TPropBuilder(TClassInfo& Info) : FInfo(Info) {}

  template <typename G, typename S>
  TPropInfo& Integer(const char* Name, G Get, S Set, int64_t Min = INT32_MIN, int64_t Max = INT32_MAX) {
    TPropInfo P = Ordinal(Name, pkInteger, Get, Set);
    P.MinValue = Min;
    P.MaxValue = Max;
    P.TypeName = Min < INT32_MIN || Max > INT32_MAX ? "Int64" : "Integer";
    return FInfo.Add(std::move(P));
  }
  template <typename G, typename S>
  TPropInfo& Boolean(const char* Name, G Get, S Set) {
    TPropInfo P = Ordinal(Name, pkBoolean, Get, Set);
    P.TypeName = "Boolean";
    return FInfo.Add(std::move(P));
  }
  template <typename G, typename S>
  TPropInfo& Enum(const char* Name, G Get, S Set, std::vector<std::string> Names) {
    TPropInfo P = Ordinal(Name, pkEnum, Get, Set);
    P.Names = std::move(Names);
    return FInfo.Add(std::move(P));
  }
  // The getter answers a TSet<E>.
  template <typename G, typename S>
  TPropInfo& Set(const char* Name, G Get, S Set_, std::vector<std::string> Names) {
    TPropInfo P = Base(Name, pkSet);
    P.GetOrd = [Get](TObject* O) { return static_cast<int64_t>(std::invoke(Get, Self(O)).Bits()); };
    P.SetOrd = [Set_](TObject* O, int64_t V) {
      using SetT = std::decay_t<decltype(std::invoke(std::declval<G>(), std::declval<C*>()))>;
      std::invoke(Set_, Self(O), SetT::FromBits(static_cast<uint64_t>(V)));
    };
    P.Names = std::move(Names);
    return FInfo.Add(std::move(P));
  }
  template <typename G, typename S>
  TPropInfo& Float(const char* Name, G Get, S Set) {
    TPropInfo P = Base(Name, pkFloat);
    P.TypeName = "Double";
    P.GetFloat = [Get](TObject* O) { return static_cast<double>(std::invoke(Get, Self(O))); };
    P.SetFloat = [Set](TObject* O, double V) { std::invoke(Set, Self(O), V); };
    return FInfo.Add(std::move(P));
  }
  template <typename G, typename S>
  TPropInfo& String(const char* Name, G Get, S Set) {
    TPropInfo P = Base(Name, pkString);
    P.TypeName = "String";
    P.GetStr = [Get](TObject* O) { return std::string(std::invoke(Get, Self(O))); };
    P.SetStr = [Set](TObject* O, const std::string& V) { std::invoke(Set, Self(O), V); };
    return FInfo.Add(std::move(P));
  }
  template <typename G, typename S>
  TPropInfo& VariantProp(const char* Name, G Get, S Set) {
    TPropInfo P = Base(Name, pkVariant);
    P.TypeName = "Variant";
    P.GetVar = [Get](TObject* O) { return Variant(std::invoke(Get, Self(O))); };
    P.SetVar = [Set](TObject* O, const Variant& V) { std::invoke(Set, Self(O), V); };
    return FInfo.Add(std::move(P));
  }
  // A reference to a component of class R.
  template <typename R, typename G, typename S>
  TPropInfo& Component(const char* Name, const char* RefClassName, G Get, S Set) {
    TPropInfo P = Base(Name, pkComponent);
    P.RefClass = RefClassName;
    P.TypeName = RefClassName;
    P.IsRefClass = [](const TComponent* V) { return dynamic_cast<const R*>(V) != nullptr; };
    P.GetObj = [Get](TObject* O) -> TPersistent* { return std::invoke(Get, Self(O)); };
    P.SetRef = [Set, RefClassName](TObject* O, TComponent* V) {
      R* Typed = nullptr;
      if (V) {
        Typed = dynamic_cast<R*>(V);
        if (!Typed) ThrowBadRef(V, RefClassName);
      }
      std::invoke(Set, Self(O), Typed);
    };
    return FInfo.Add(std::move(P));
  }
  // An object held by the instance (never nullptr while the instance lives, or nullptr when
  // it holds none: then nothing is written and a stream that names it is refused).
  template <typename G>
  TPropInfo& Object(const char* Name, G Get) {
    TPropInfo P = Base(Name, pkObject);
    P.GetObj = [Get](TObject* O) -> TPersistent* { return std::invoke(Get, Self(O)); };
    return FInfo.Add(std::move(P));
  }
  // The same with the writer of the held object: Set takes a T* (the held object's class);
  // a value of another class raises EInvalidCast.
  template <typename T, typename G, typename S>
  TPropInfo& Object(const char* Name, const char* TypeName, G Get, S Set) {
    TPropInfo P = Base(Name, pkObject);
    P.TypeName = TypeName;
    P.GetObj = [Get](TObject* O) -> TPersistent* { return std::invoke(Get, Self(O)); };
    P.SetObj = [Set, TypeName](TObject* O, TPersistent* V) {
      T* Typed = dynamic_cast<T*>(V);
      if (V && !Typed) ThrowBadObject(V, TypeName);
      std::invoke(Set, Self(O), Typed);
    };
    return FInfo.Add(std::move(P));
  }
  template <typename G>
  TPropInfo& Collection(const char* Name, G Get) {
    TPropInfo P = Base(Name, pkCollection);
    P.GetObj = [Get](TObject* O) -> TPersistent* { return std::invoke(Get, Self(O)); };
    return FInfo.Add(std::move(P));
  }
  // An event held in the public member Member (a std::function type).
  template <typename B, typename E>
  TPropInfo& Event(const char* Name, E B::*Member) {
    TPropInfo P = Base(Name, pkEvent);
    P.EventAssigned = [Member](TObject* O) { return static_cast<bool>(Self(O)->*Member); };
    P.SetEvent = [Member, Name](TObject* O, const std::any* H) {
      if (!H) {
        Self(O)->*Member = nullptr;
        return;
      }
      const E* Handler = std::any_cast<E>(H);
      if (!Handler) ThrowBadHandler(Name);
      Self(O)->*Member = *Handler;
    };
    return FInfo.Add(std::move(P));
  }

 private:
  static C* Self(TObject* O) { return static_cast<C*>(O); }
  static TPropInfo Base(const char* Name, TPropKind Kind) {
    TPropInfo P;
    P.Name = Name;
    P.Kind = Kind;
    return P;
  }
  template <typename G, typename S>
  static TPropInfo Ordinal(const char* Name, TPropKind Kind, G Get, S Set) {
    TPropInfo P = Base(Name, Kind);
    P.GetOrd = [Get](TObject* O) { return static_cast<int64_t>(std::invoke(Get, Self(O))); };
    P.SetOrd = [Set](TObject* O, int64_t V) {
      using T = std::decay_t<decltype(std::invoke(std::declval<G>(), std::declval<C*>()))>;
      std::invoke(Set, Self(O), static_cast<T>(V));
    };
    return P;
  }
  TClassInfo& FInfo;
};

}  // namespace ostrel
