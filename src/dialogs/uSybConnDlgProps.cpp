// The published property of TSybConnDialog, and its registration with the streaming layer's
// class registry, so that a form file holding a dialog reads back with its connection.
#include "dialogs/uSybConnDlg.h"
#include "rtl/TypInfo.h"

namespace ostrel {

const TClassInfo* TSybConnDialog::StaticClassInfo() {
  static const TClassInfo* Info = [] {
    static TClassInfo I("TSybConnDialog", TComponent::StaticClassInfo(),
                        [](TComponent* AOwner) { return new TSybConnDialog(AOwner); });
    TPropBuilder<TSybConnDialog> P(I);
    // The login values pass through to the form and are not published: a form file never
    // holds a password, and the connection keeps the rest.
    P.Component<TSybConnect>("SybConnect", "TSybConnect", &TSybConnDialog::SybConnect,
                             &TSybConnDialog::SetSybConnect);
    return &I;
  }();
  return Info;
}

const TClassInfo* TSybConnDialog::ClassInfo() const {
  return StaticClassInfo();
}

namespace {

[[maybe_unused]] const bool SybConnDialogRegistered = [] {
  RegisterClass(TSybConnDialog::StaticClassInfo());
  return true;
}();

}  // namespace

}  // namespace ostrel
