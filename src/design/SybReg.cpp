// The registration of the components and the two editors.
#include "design/SybReg.h"

#include <memory>

#include "connect/SybConnect.h"
#include "design/DesignConsts.h"
#include "dialogs/ASEAboutFrm.h"
#include "dialogs/SybConnectPropertyFrm.h"
#include "dialogs/uSybConnDlg.h"

namespace ostrel {

namespace {

// Overwrites a copy of a password before it goes.
void Wipe(std::string& S) noexcept {
  // Writing through a volatile pointer makes the compiler keep the zero writes, which it could
  // otherwise drop because the string is cleared right after.
  volatile char* P = S.data();
  for (size_t I = 0; I < S.size(); ++I) P[I] = '\0';
  S.clear();
}

}  // namespace

// ---- TSybConnectEditor ------------------------------------------------------------------

void TSybConnectEditor::ExecuteVerb(int Index) {
  if (Index != 0) return;
  auto Form = std::make_unique<TSybConnectPropertyForm>(nullptr);
  TComponent* Edited = Component();
  // Null is tested apart from the wrong class because the second message needs
  // Edited->ClassName().
  if (!Edited) throw EInvalidCast(Format(designconsts::SNoComponent, {ClassName()}));
  auto* Conn = dynamic_cast<TSybConnect*>(Edited);
  if (!Conn) throw EInvalidCast(Format(designconsts::SNotAConnection, {ClassName(), Edited->ClassName()}));
  Form->ePassword->SetText(Conn->Password());
  if (Form->ShowModal() == mrOk) {
    std::string Password = Form->ePassword->Text();
    // The field is emptied before the write, so the form does not hold the password while
    // SetPassword runs or throws.
    Form->ePassword->SetText("");
    try {
      Conn->SetPassword(Password);
    } catch (...) {
      // The local copy is wiped on failure too, and the bare throw passes on the original
      // exception.
      Wipe(Password);
      throw;
    }
    Wipe(Password);
  } else {
    Form->ePassword->SetText("");
  }
}

std::string TSybConnectEditor::GetVerb(int Index) {
  return Index == 0 ? designconsts::SOptionsVerb : "";
}

int TSybConnectEditor::GetVerbCount() { return 1; }

// ---- TAboutProperty ---------------------------------------------------------------------

void TAboutProperty::Edit() {
  auto Box = std::make_unique<TASEAboutFrm>(nullptr);
  // PropCount is tested first because GetComponent(0) raises EListError on an empty list; an empty
  // list or a null entry gives a blank heading.
  Box->SetHeading(PropCount() > 0 && GetComponent(0) ? GetComponent(0)->ClassName() : "");
  Box->ShowModal();
}

// With paReadOnly the inspector connects no typed text to SetValue; paDialog adds the button that
// runs Edit.
TPropertyAttributes TAboutProperty::GetAttributes() { return {paDialog, paReadOnly}; }

std::string TAboutProperty::GetValue() { return designconsts::SAboutValue; }

// ---- Register ---------------------------------------------------------------------------

void Register() {
  RegisterComponents(designconsts::SPaletteOSTREL,
                     {ComponentClass<TSybConnect>("TSybConnect"), ComponentClass<TSybQuery>("TSybQuery"),
                      ComponentClass<TSybConnDialog>("TSybConnDialog")});
  RegisterComponentEditor(ComponentClass<TSybConnect>("TSybConnect"),
                          ComponentEditorClass<TSybConnectEditor>("TSybConnectEditor"));
  // The empty class and name leave the type name as the sole criterion, so a registration for a
  // named class or property wins over this one.
  RegisterPropertyEditor(TPropertyTypeRef{"TOSTRELAbout"}, AnyComponentClass(), "",
                         PropertyEditorClass<TAboutProperty>("TAboutProperty"));
}

}  // namespace ostrel
