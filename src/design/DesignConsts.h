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
// Filled with the property name, because the constructor that raises it has no component to name.
inline constexpr const char* SNoComponent = "%s: no component to edit";
// The first %s takes the object's name, or its class name when it has none, and the second the
// property: "Query1 has no published property Foo".
inline constexpr const char* SNotPublished = "%s has no published property %s";
inline constexpr const char* SNotAnInteger = "'%s' is not a valid integer value";
// Takes the refused value, the lower bound and the upper bound, in that order. Both integer
// properties and typed parameter values use it.
inline constexpr const char* SOutOfRange = "%d is out of range; the value must be between %d and %d";
// For a set this quotes the one element that failed, not the whole text.
inline constexpr const char* SNotAValue = "'%s' is not one of the property's values";
inline constexpr const char* SNotABoolean = "'%s' is not a valid Boolean value (False or True)";
inline constexpr const char* SNotAFloat = "'%s' is not a valid floating-point value";
inline constexpr const char* SNoSuchComponent = "the module has no component named '%s'";
// Takes the component's name, its own class and the class that the property requires.
inline constexpr const char* SWrongClass = "%s is a %s, not a %s";
inline constexpr const char* SNotAHandlerName = "'%s' is not a valid handler name";
inline constexpr const char* SEventsOfComponents = "only a component has handler names";
inline constexpr const char* SStringsEditorCaption = "String list editor - %s";
// Used for a count of exactly 1; SLineCount serves the others, so an empty list reads "0 lines".
// Both take the count, so the caller can pass either one the same argument.
inline constexpr const char* SOneLine = "%d line";
inline constexpr const char* SParamsEditorCaption = "Parameters - %s";
inline constexpr const char* SNoSuchParam = "the query has no parameter named '%s'";
inline constexpr const char* SNotADateTime = "'%s' is not a valid date and time";
inline constexpr const char* SNotTypedIn = "a value of type %s cannot be typed in";
inline constexpr const char* SLineCount = "%d lines";

}  // namespace ostrel::designconsts
