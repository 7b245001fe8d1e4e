// The fixed texts of the design-time layer.
#pragma once

namespace ostrel::designconsts {

// Texts fixed by the system; used exactly as they stand.
inline constexpr const char* SOptionsVerb = "&Options...";
inline constexpr const char* SAboutValue = "About...";
inline constexpr const char* SPaletteOSTREL = "OSTREL";

// Texts of this implementation.
inline constexpr const char* SBlankPage = "RegisterComponents: the palette page name is blank";
inline constexpr const char* SNoClass = "%s: the component class is not given";
inline constexpr const char* SNoEditorClass = "%s: the editor class is not given";
inline constexpr const char* SNoPropertyType = "RegisterPropertyEditor: the property type is not given";
inline constexpr const char* SReadOnlyProperty = "%s.SetValue: property %s cannot be set from text";
inline constexpr const char* SNotAConnection =
    "Invalid class typecast: %s.ExecuteVerb edits a TSybConnect, not a %s";
inline constexpr const char* SNoComponent = "%s: no component to edit";

}  // namespace ostrel::designconsts
