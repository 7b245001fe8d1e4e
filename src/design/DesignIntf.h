/// @file
/// The design-time interfaces that a host (the designer) reads: the registration data
/// (palette pages and their component classes, component editors, property editors), the
/// designer a component editor works for, and the base classes of component and property
/// editors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "../rtl/Sets.h"
#include "../rtl/SysUtils.h"

namespace ostrel {

class TComponentEditor;
class TPropertyEditor;

/// Raised by property editors for a value they cannot take.
OSTREL_DECLARE_EXCEPTION(EPropertyError, Exception);

// ---- Classes as values ------------------------------------------------------------------

/// A component class named in the registration data: its name, a factory that creates one
/// (with an owner) and the test whether an object is of it or of a descendant.
struct TComponentClassRef {
  std::string ClassName;
  std::function<TComponent*(TComponent* AOwner)> Create;
  std::function<bool(const TPersistent* Instance)> IsInstance;

  explicit operator bool() const { return static_cast<bool>(IsInstance); }
};

template <typename C>
TComponentClassRef ComponentClass(const char* Name) {
  return {Name, [](TComponent* AOwner) -> TComponent* { return new C(AOwner); },
          [](const TPersistent* P) { return dynamic_cast<const C*>(P) != nullptr; }};
}

/// "Any component class" in RegisterPropertyEditor.
inline TComponentClassRef AnyComponentClass() { return {}; }

/// The type of a property, by the name of the type ("TOSTRELAbout", "Integer", ...).
struct TPropertyTypeRef {
  std::string TypeName;
};

// An editor class: its name and a factory.
class TDesigner;
using TComponentEditorFactory =
    std::function<std::unique_ptr<TComponentEditor>(TComponent* AComponent, TDesigner* ADesigner)>;
struct TComponentEditorClassRef {
  std::string ClassName;
  TComponentEditorFactory Create;
};
template <typename E>
TComponentEditorClassRef ComponentEditorClass(const char* Name) {
  return {Name, [](TComponent* AComponent, TDesigner* ADesigner) -> std::unique_ptr<TComponentEditor> {
            return std::make_unique<E>(AComponent, ADesigner);
          }};
}

/// The components a property editor edits (one or more, all of the same property).
using TPersistentList = std::vector<TPersistent*>;
using TPropertyEditorFactory = std::function<std::unique_ptr<TPropertyEditor>(
    TDesigner* ADesigner, TPersistentList AComponents, const std::string& APropName)>;
struct TPropertyEditorClassRef {
  std::string ClassName;
  TPropertyEditorFactory Create;
};
template <typename E>
TPropertyEditorClassRef PropertyEditorClass(const char* Name) {
  return {Name, [](TDesigner* D, TPersistentList L, const std::string& P) -> std::unique_ptr<TPropertyEditor> {
            return std::make_unique<E>(D, std::move(L), P);
          }};
}

// ---- Registration data ------------------------------------------------------------------

struct TRegisteredComponent {
  std::string Page;
  TComponentClassRef ComponentClass;
};
struct TRegisteredComponentEditor {
  TComponentClassRef ComponentClass;
  TComponentEditorClassRef EditorClass;
};
/// An empty ComponentClass stands for any class, an empty PropertyName for any name.
struct TRegisteredPropertyEditor {
  TPropertyTypeRef PropertyType;
  TComponentClassRef ComponentClass;
  std::string PropertyName;
  TPropertyEditorClassRef EditorClass;
};

/// Appends Classes, in their order, to the palette page Page. A blank page name raises
/// EComponentError.
void RegisterComponents(const std::string& Page, const std::vector<TComponentClassRef>& Classes);
void RegisterComponentEditor(TComponentClassRef ComponentClass, TComponentEditorClassRef EditorClass);
void RegisterPropertyEditor(TPropertyTypeRef PropertyType, TComponentClassRef ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClassRef EditorClass);

/// What has been registered, in the order of registration.
const std::vector<TRegisteredComponent>& RegisteredComponents();
const std::vector<TRegisteredComponentEditor>& RegisteredComponentEditors();
const std::vector<TRegisteredPropertyEditor>& RegisteredPropertyEditors();
/// Forgets every registration (a host that unloads its packages; tests).
void ClearRegistrations();

/// The editor registered last for Component's class or an ancestor of it; empty (no
/// factory) when none.
TComponentEditorClassRef FindComponentEditorClass(const TComponent* Component);
/// The editor registered last for a property of type TypeName, named PropName, of
/// Component (a registration for a named class or property wins over "any"); empty when
/// none.
TPropertyEditorClassRef FindPropertyEditorClass(const std::string& TypeName, const TPersistent* Component,
                                                const std::string& PropName);

// ---- Designer ---------------------------------------------------------------------------

/// The designer a component editor or property editor works for: the module being designed.
class TDesigner {
 public:
  virtual ~TDesigner() = default;
  /// The component being designed (the data module), whose owned components are its
  /// components.
  virtual TComponent* Root() const = 0;
  /// Tells the designer that a component of its module changed.
  virtual void Modified() = 0;
};

// ---- Component editors ------------------------------------------------------------------

/// The verbs a designer offers for a component (context menu; a double-click runs Edit).
class TComponentEditor : public TObject {
 public:
  TComponentEditor(TComponent* AComponent, TDesigner* ADesigner)
      : FComponent(AComponent), FDesigner(ADesigner) {}
  const char* ClassName() const override { return "TComponentEditor"; }

  TComponent* Component() const { return FComponent; }
  TDesigner* Designer() const { return FDesigner; }

  virtual void ExecuteVerb(int Index);
  virtual std::string GetVerb(int Index);
  virtual int GetVerbCount();
  /// The double-click: runs verb 0 when there is one.
  virtual void Edit();

 private:
  TComponent* FComponent;
  TDesigner* FDesigner;
};

// ---- Property editors -------------------------------------------------------------------

enum TPropertyAttribute {
  paValueList,      ///< GetValues lists the values to choose from
  paSubProperties,  ///< the value has properties of its own
  paDialog,         ///< Edit opens a dialog ("..." button)
  paMultiSelect,    ///< the property is shown when several components are selected
  paAutoUpdate,     ///< SetValue on every change of the text
  paSortList,       ///< the value list is sorted
  paReadOnly,       ///< the value cannot be typed in
  paRevertable      // the value can be reverted to the inherited one
};
using TPropertyAttributes = TSet<TPropertyAttribute>;

/// How one property of the selected components is shown and edited in an object inspector.
class TPropertyEditor : public TObject {
 public:
  TPropertyEditor(TDesigner* ADesigner, TPersistentList AComponents, std::string APropName);
  const char* ClassName() const override { return "TPropertyEditor"; }

  TDesigner* Designer() const { return FDesigner; }
  int PropCount() const { return static_cast<int>(FComponents.size()); }
  /// The edited component at Index; EListError for a bad index.
  TPersistent* GetComponent(int Index) const;
  const std::string& GetName() const { return FPropName; }

  virtual void Edit();
  virtual TPropertyAttributes GetAttributes();
  virtual std::string GetValue();
  /// The choices when the attributes hold paValueList.
  virtual std::vector<std::string> GetValues();
  virtual void SetValue(const std::string& Value);

 protected:
  /// Tells the designer, when there is one, that the components changed.
  void Modified();

 private:
  TDesigner* FDesigner;
  TPersistentList FComponents;
  std::string FPropName;
};

}  // namespace ostrel
