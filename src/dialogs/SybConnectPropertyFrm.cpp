// The password form's layout.
#include "dialogs/SybConnectPropertyFrm.h"

#include <QLabel>

#include <algorithm>

namespace ostrel {

TSybConnectPropertyForm::TSybConnectPropertyForm(TComponent* AOwner) : TForm(AOwner) {
  SetName("SybConnectPropertyForm");
  SetCaption(dlgconsts::SPropertyFormCaption);
  SetBounds(0, 0, 281, 72);
  SetPosition(poScreenCenter);

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetBounds(10, 15, 46, 13);
  Label1->SetCaption(dlgconsts::SPasswordLabel);

  ePassword = new TEdit(this);
  ePassword->SetName("ePassword");
  ePassword->SetParent(this);
  ePassword->SetBounds(65, 10, 121, 21);
  ePassword->SetPasswordChar('*');

  Panel1 = new TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(0, 47, 281, 25);
  Panel1->SetAlign(alBottom);
  Panel1->SetBevelOuter(bvNone);

  BitBtn2 = new TBitBtn(this);
  BitBtn2->SetName("BitBtn2");
  BitBtn2->SetParent(Panel1);
  BitBtn2->SetBounds(0, 0, 96, 25);
  BitBtn2->SetKind(bkOK);

  BitBtn1 = new TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(Panel1);
  BitBtn1->SetBounds(100, 0, 91, 25);
  BitBtn1->SetKind(bkCancel);

  // The platform's default font of its forms: MS Sans Serif 8 pt (11 px), by its free
  // stand-in.
  for (TControl* C : {static_cast<TControl*>(Label1), static_cast<TControl*>(ePassword),
                      static_cast<TControl*>(BitBtn1), static_cast<TControl*>(BitBtn2)}) {
    C->Font()->SetName("MS Sans Serif");
    C->Font()->SetHeight(-11);
  }

  // The label sizes itself to its text, as the platform's labels do: the free font is a
  // little wider than the one the table was drawn with.
  Label1->SetWidth(std::max<int32_t>(46, Label1->LabelWidget()->sizeHint().width()));

  ePassword->SetTabOrder(0);
  Panel1->SetTabOrder(1);
  BitBtn1->SetTabOrder(0);
  BitBtn2->SetTabOrder(1);
}

}  // namespace ostrel
