// The registration data and the default behaviour of component and property editors.
#include "design/DesignIntf.h"

#include <mutex>

#include "design/DesignConsts.h"

namespace ostrel {

namespace {

// One mutex guards all three lists. Entries stay in the order they were registered, and both Find
// functions rely on that order to let a later registration win.
struct TRegistrations {
  std::mutex Lock;
  std::vector<TRegisteredComponent> Components;
  std::vector<TRegisteredComponentEditor> ComponentEditors;
  std::vector<TRegisteredPropertyEditor> PropertyEditors;
};

// The function-local static is built on the first call, so code that registers during static
// initialisation never meets lists that are not yet constructed.
TRegistrations& Regs() {
  static TRegistrations R;
  return R;
}

bool IsBlank(const std::string& S) { return S.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

// Every class is checked before the first one is added, so a refused entry leaves nothing of the
// call registered. An empty Classes adds nothing, and a class registered twice is listed twice.
void RegisterComponents(const std::string& Page, const std::vector<TComponentClassRef>& Classes) {
  if (IsBlank(Page)) throw EComponentError(designconsts::SBlankPage);
  for (const TComponentClassRef& C : Classes)
    if (!C || !C.Create || IsBlank(C.ClassName))
      throw EComponentError(Format(designconsts::SNoClass, {"RegisterComponents"}));
  std::lock_guard<std::mutex> G(Regs().Lock);
  for (const TComponentClassRef& C : Classes) Regs().Components.push_back({Page, C});
}

void RegisterComponentEditor(TComponentClassRef ComponentClass, TComponentEditorClassRef EditorClass) {
  if (!ComponentClass) throw EComponentError(Format(designconsts::SNoClass, {"RegisterComponentEditor"}));
  if (!EditorClass.Create)
    throw EComponentError(Format(designconsts::SNoEditorClass, {"RegisterComponentEditor"}));
  std::lock_guard<std::mutex> G(Regs().Lock);
  Regs().ComponentEditors.push_back({std::move(ComponentClass), std::move(EditorClass)});
}

// An empty ComponentClass or PropertyName is accepted and widens the match to any component or any
// property name; only the type name and the editor's Create are mandatory.
void RegisterPropertyEditor(TPropertyTypeRef PropertyType, TComponentClassRef ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClassRef EditorClass) {
  if (IsBlank(PropertyType.TypeName)) throw EComponentError(designconsts::SNoPropertyType);
  if (!EditorClass.Create)
    throw EComponentError(Format(designconsts::SNoEditorClass, {"RegisterPropertyEditor"}));
  std::lock_guard<std::mutex> G(Regs().Lock);
  Regs().PropertyEditors.push_back(
      {std::move(PropertyType), std::move(ComponentClass), PropertyName, std::move(EditorClass)});
}

// This refers to the live list, not a copy: later registrations show up in it, and adding or
// clearing entries can invalidate iterators a caller still holds.
const std::vector<TRegisteredComponent>& RegisteredComponents() { return Regs().Components; }
const std::vector<TRegisteredComponentEditor>& RegisteredComponentEditors() {
  return Regs().ComponentEditors;
}
const std::vector<TRegisteredPropertyEditor>& RegisteredPropertyEditors() { return Regs().PropertyEditors; }

void ClearRegistrations() {
  std::lock_guard<std::mutex> G(Regs().Lock);
  Regs().Components.clear();
  Regs().ComponentEditors.clear();
  Regs().PropertyEditors.clear();
}

// Searches from the newest entry back and stops at the first whose class fits, so recency decides,
// not how specific the class is. The result is an empty reference when nothing fits or Component
// is null.
TComponentEditorClassRef FindComponentEditorClass(const TComponent* Component) {
  std::lock_guard<std::mutex> G(Regs().Lock);
  const auto& L = Regs().ComponentEditors;
  for (auto It = L.rbegin(); It != L.rend(); ++It)
    if (Component && It->ComponentClass.IsInstance(Component)) return It->EditorClass;
  return {};
}

// For example, an entry with only a class scores 2 and beats one with only a property name (1),
// even if the latter came later; an entry with both scores 3. The editor class is copied out while
// the lock is still held.
TPropertyEditorClassRef FindPropertyEditorClass(const std::string& TypeName, const TPersistent* Component,
                                                const std::string& PropName) {
  std::lock_guard<std::mutex> G(Regs().Lock);
  // Best match: a named class counts 2, a named property 1; among equals the later wins.
  const TRegisteredPropertyEditor* Best = nullptr;
  int BestScore = -1;
  for (const TRegisteredPropertyEditor& R : Regs().PropertyEditors) {
    if (!SameText(R.PropertyType.TypeName, TypeName)) continue;
    // An entry tied to a class never matches a null Component; one without a class matches even
    // then.
    if (R.ComponentClass && !(Component && R.ComponentClass.IsInstance(Component))) continue;
    if (!R.PropertyName.empty() && !SameText(R.PropertyName, PropName)) continue;
    const int Score = (R.ComponentClass ? 2 : 0) + (R.PropertyName.empty() ? 0 : 1);
    // The >= lets a later entry replace an earlier one of equal score.
    if (Score >= BestScore) {
      Best = &R;
      BestScore = Score;
    }
  }
  return Best ? Best->EditorClass : TPropertyEditorClassRef{};
}

// ---- TComponentEditor -------------------------------------------------------------------

void TComponentEditor::ExecuteVerb(int) {}
std::string TComponentEditor::GetVerb(int) { return ""; }
int TComponentEditor::GetVerbCount() { return 0; }
// Verb 0 acts as the default action; with the base GetVerbCount of 0, nothing runs.
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}

// ---- TPropertyEditor --------------------------------------------------------------------

TPropertyEditor::TPropertyEditor(TDesigner* ADesigner, TPersistentList AComponents, std::string APropName)
    : FDesigner(ADesigner), FComponents(std::move(AComponents)), FPropName(std::move(APropName)) {}

// The range check comes before the cast, because a negative Index would turn into a huge size_t.
TPersistent* TPropertyEditor::GetComponent(int Index) const {
  if (Index < 0 || Index >= PropCount())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FComponents[static_cast<size_t>(Index)];
}

void TPropertyEditor::Edit() {}
TPropertyAttributes TPropertyEditor::GetAttributes() { return {paMultiSelect, paRevertable}; }
std::string TPropertyEditor::GetValue() { return ""; }
std::vector<std::string> TPropertyEditor::GetValues() { return {}; }
// The base refuses every write, so an editor that accepts values must override this. ClassName()
// is virtual, so the message names the actual editor class.
void TPropertyEditor::SetValue(const std::string&) {
  throw EPropertyError(Format(designconsts::SReadOnlyProperty, {ClassName(), FPropName}));
}

// The designer may be null, in which case a change is simply not reported.
void TPropertyEditor::Modified() {
  if (FDesigner) FDesigner->Modified();
}

}  // namespace ostrel
