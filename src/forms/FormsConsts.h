// The fixed message texts of the forms layer, in one place. The first placeholder names
// the object.
#pragma once

namespace ostrel::formsconsts {

inline constexpr const char* SCannotFocus =
    "%s.SetFocus: the control cannot take the focus (hidden, disabled or without a form)";
inline constexpr const char* SAlreadyModal = "%s.ShowModal: the form is already shown";
inline constexpr const char* SNoApplication =
    "%s.ShowModal: there is no QApplication to show the form in";
inline constexpr const char* SParentOfItself = "%s.SetParent: a control cannot hold itself";

}  // namespace ostrel::formsconsts
