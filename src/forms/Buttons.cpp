// TBitBtn and its standard kinds.
#include "forms/Buttons.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>

namespace ostrel {

// Turns a plain button into a standard OK or Cancel button, SetKind applying the caption, modal
// result, key role and icon together.
TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  if (Value == bkCustom) return;
  bool Ok = Value == bkOK;
  SetCaption(Ok ? "OK" : "Cancel");
  SetModalResult(Ok ? mrOk : mrCancel);
  if (Ok)
    SetDefault(true);
  else
    SetCancel(true);
  // Without a widget just the icon is left out.
  if (FWidget)
    ButtonWidget()->setIcon(ButtonWidget()->style()->standardIcon(
        Ok ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton));
}

}  // namespace ostrel
