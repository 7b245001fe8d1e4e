// The fixed message texts of the run-time layer, in one place. Texts with placeholders are
// Format strings.
#pragma once

namespace ostrel::rtlconsts {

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

// Published properties and component streaming. A reader's message is
// SReadErrorAt filled with the position, the object or property, and what is wrong.
inline constexpr const char* SDuplicateClass = "A different class named %s is already registered";
inline constexpr const char* SBadHandlerName = "'%s' is not a valid handler name";
inline constexpr const char* SNoEventProp = "%s has no event property %s";
inline constexpr const char* SHandlerNotFound = "No handler named %s for %s in the method table";
inline constexpr const char* SBadReference = "%s is a %s, not a %s";
inline constexpr const char* SBadObject = "A %s cannot be assigned to a %s";
inline constexpr const char* SBadHandlerType = "The handler has not the type of the event %s";
inline constexpr const char* SNoChildren = "A %s cannot hold a %s as a child component";
inline constexpr const char* SReadErrorAt = "%s: %s: %s";
inline constexpr const char* SWriteErrorIn = "Writing %s: %s";
inline constexpr const char* SPosOffset = "offset %d";
inline constexpr const char* SPosLine = "line %d, column %d";
inline constexpr const char* SBadSignature = "not a component stream (no TPF0 signature and no text form)";
inline constexpr const char* SUnexpectedEnd = "unexpected end of the stream";
inline constexpr const char* SLengthPastEnd = "a length of %d bytes runs past the end of the stream (%d bytes remain)";
inline constexpr const char* SBadValueType = "unknown value type %d";
inline constexpr const char* SWrongValue = "a %s value where %s is expected";
inline constexpr const char* STooDeep = "nested more than %d levels deep";
inline constexpr const char* SClassNotFound = "class %s not found (not registered)";
inline constexpr const char* SClassMismatch = "the inherited component %s is a %s, not a %s";
inline constexpr const char* SNoInherited = "no inherited component named %s";
inline constexpr const char* SUnknownProperty = "property %s does not exist";
inline constexpr const char* SNeverStored = "property %s is never stored in a form file";
inline constexpr const char* SNotAnObject = "%s is not an object property";
inline constexpr const char* SObjectValue = "%s is an object; its properties are written as %s.Name";
inline constexpr const char* SNoObject = "%s holds no object";
inline constexpr const char* SOutOfRange = "%d is outside the range %d..%d";
inline constexpr const char* SNumberRange = "the number %s is outside the range of 64-bit integers";
inline constexpr const char* SBadEnum = "'%s' is not a value of %s";
inline constexpr const char* SBadFloat = "NaN and infinite values cannot be stored";
inline constexpr const char* SBadComponentRef = "no component named %s in %s";
inline constexpr const char* SNoHandler = "no handler named %s in the method table";
inline constexpr const char* STrailing = "unexpected data after the root component";
inline constexpr const char* SBadIdent = "'%s' is not an identifier";
inline constexpr const char* SBadText = "%s (found %s)";
inline constexpr const char* SNotRegistered =
    "class %s is not registered, so a stream holding it could not be read back";
inline constexpr const char* SRefOutside = "%s refers to %s, which is not in %s";
inline constexpr const char* SRefUnnamed = "%s refers to a component without a name";
inline constexpr const char* SArrayValue = "a variant array cannot be stored";
inline constexpr const char* SLongName = "the name %s is longer than 255 bytes";
inline constexpr const char* SFileOpen = "Cannot open file \"%s\": %s";
inline constexpr const char* SFileWrite = "Cannot write file \"%s\": %s";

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
