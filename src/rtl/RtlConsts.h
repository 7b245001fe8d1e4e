// The fixed message texts of the run-time layer, in one place. Texts with placeholders are
// Format strings.
#pragma once

namespace ostrel::rtlconsts {

inline constexpr const char* SAssertionFailed = "Assertion failure";
inline constexpr const char* SOperationAborted = "Operation aborted";
inline constexpr const char* SUnknownException = "Unknown exception";

// Lists, string lists, collections.
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SListCountError = "List count out of bounds (%d)";
inline constexpr const char* SListCapacityError = "List capacity out of bounds (%d)";
inline constexpr const char* SListEmpty = "List is empty";

// Assign.
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";

// Streams.
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SSeekError = "Stream seek before the start (position %d)";
inline constexpr const char* SStreamSizeError = "Invalid stream size (%d)";
inline constexpr const char* SStreamTooLarge = "Stream position out of range";
inline constexpr const char* SSetSizeUnsupported = "%s does not support SetSize";
inline constexpr const char* SNoItemClass = "%s has no item class to create items with";

// Components.
inline constexpr const char* SInvalidName = "'%s' is not a valid component name";
inline constexpr const char* SDuplicateName = "A component named %s already exists";

// Format and conversions.
inline constexpr const char* SFormatMissingArg = "Format '%s': no argument for directive %d";
inline constexpr const char* SFormatBadArg =
    "Format '%s': argument %d does not suit directive '%%%s'";
inline constexpr const char* SFormatBadDirective = "Format '%s': invalid directive at position %d";
inline constexpr const char* SFormatTooWide = "Format '%s': width or precision too large";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* SDateEncodeError = "EncodeDate: %d-%d-%d is not a valid date";
inline constexpr const char* STimeEncodeError = "EncodeTime: %d:%d:%d.%d is not a valid time";
inline constexpr const char* SDateTimeRange = "%s: %g is not a valid date and time value";
inline constexpr const char* SInvalidTimeStamp = "'%d.%d' is not a valid timestamp";
inline constexpr const char* SInvalidMSecs = "MSecsToTimeStamp: %g is not a valid time stamp value";

// Variants.
inline constexpr const char* SVarCast = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SVarOverflow = "Variant value %s overflows type (%s)";
inline constexpr const char* SVarNotArray = "Variant is not an array";
inline constexpr const char* SVarArrayBounds = "Variant array index out of bounds";
inline constexpr const char* SVarArrayDim = "Variant array has no dimension %d";
inline constexpr const char* SVarArrayCreate = "VarArrayCreate: invalid bounds or element type";
inline constexpr const char* SVarArrayIndexCount =
    "Variant array of %d dimension(s) indexed with %d index(es)";

}  // namespace ostrel::rtlconsts
