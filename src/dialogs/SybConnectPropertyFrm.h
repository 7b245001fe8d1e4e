// The password form of the connection's component editor: one masked edit and the
// standard OK and Cancel buttons.
#pragma once

#include "../forms/Buttons.h"
#include "../forms/ExtCtrls.h"
#include "../forms/Forms.h"
#include "../forms/StdCtrls.h"

namespace ostrel {

namespace dlgconsts {
inline constexpr const char* SPropertyFormCaption = "TBTSybConnect Options";
inline constexpr const char* SPasswordLabel = "Password";
}  // namespace dlgconsts

// Layout (pixels of the client area; MS Sans Serif 11 px), 281 x 72: the window of 289 x 99 less its frame, so
// that the bottom-aligned panel lies where the table puts it:
//
//   control          left top width height  tab
//   Label1             10  15    46  13           "Password" (wider when its text is)
//   ePassword          65  10   121  21     0     ('*' for each character)
//   Panel1              0  47   281  25     1     aligned to the bottom, no bevel
//   BitBtn2 (Panel1)    0   0    96  25     1     standard OK (default)
//   BitBtn1 (Panel1)  100   0    91  25     0     standard Cancel (Esc)
class TSybConnectPropertyForm : public TForm {
 public:
  explicit TSybConnectPropertyForm(TComponent* AOwner);
  const char* ClassName() const override { return "TSybConnectPropertyForm"; }

  // ---- controls (owned by the form)
  TEdit* ePassword;
  TLabel* Label1;
  TPanel* Panel1;
  TBitBtn* BitBtn1;
  TBitBtn* BitBtn2;
};

}  // namespace ostrel
