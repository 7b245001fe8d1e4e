// TBitBtn: a button with a glyph; its Kind gives the standard OK and Cancel buttons.
#pragma once

#include "StdCtrls.h"

namespace ostrel {

enum TBitBtnKind { bkCustom, bkOK, bkCancel };

// Kind bkOK: caption "OK", ModalResult mrOk, Default; bkCancel: caption "Cancel",
// ModalResult mrCancel, Cancel; each with the style's standard icon. bkCustom changes
// nothing.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* AOwner);
  const char* ClassName() const override { return "TBitBtn"; }

  TBitBtnKind Kind() const { return FKind; }
  void SetKind(TBitBtnKind Value);

 private:
  TBitBtnKind FKind = bkCustom;
};

}  // namespace ostrel
