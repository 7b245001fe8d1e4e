// The fixed texts of the dataset framework layer (messages of EDatabaseError and of the
// conversions of field values). Format texts name their placeholders in order.
#pragma once

namespace ostrel::dbconsts {

// Dataset state and navigation.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
// Raised by CheckInactive, the counterpart of CheckActive with its closed-dataset text.
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
// Raised by CheckCanModify when GetCanModify answers false.
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
// Raised by Resync in rmExact mode, which GotoBookmark uses, when the record under the cursor
// cannot be read.
inline constexpr const char* SRecordNotFound = "Record not found";
// Takes the class name of the dataset. SetBufListSize raises it when AllocRecordBuffer returns
// null, after freeing the buffers it had just obtained.
inline constexpr const char* SNoRecordBuffer =
    "%s: the dataset gave no record buffer (AllocRecordBuffer)";
inline constexpr const char* SInvalidCast = "Invalid class typecast";
inline constexpr const char* SNoBlobStreams = "Dataset does not give blob streams for field '%s'";
// Does not reach the code that destroys the dataset: the destructor throws and catches it on the
// spot and hands it to the application's exception handler.
inline constexpr const char* SDestroyedOpen =
    "A dataset was destroyed while open; the class that supplies its record buffers must close it";

// Fields and field definitions.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldIndexError = "Field index %d out of range";
inline constexpr const char* SNoFieldClass =
    "Field '%s' of type %s cannot be created: the type has no field class";
// Arguments in order: the value, the parameter name, the type name. The value is an integer, hence
// %d.
inline constexpr const char* SParamRange = "Value %d is out of range for parameter '%s' of type %s";
// Takes the display name of the field, not its field name; raised by TDataSet::InternalPost for
// the first required field found empty.
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SInvalidFieldValue = "'%s' is not a valid value for field '%s'";
inline constexpr const char* SFieldTooLong = "Value of %d bytes does not fit field '%s' of size %d";
inline constexpr const char* SBlobFieldData =
    "Field '%s' holds a blob value: it is read and written through a blob stream";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SFieldTypeNotHeld = "Field '%s' of class %s cannot hold type %s";
inline constexpr const char* SFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldSizeMismatch =
    "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* SFieldZeroByte = "Field '%s': a text value cannot hold a zero byte";

// Data sources and data links.
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SDataSourceChange = "DataSource cannot be changed";

// BCD values.
inline constexpr const char* SBcdOverflow = "BCD overflow: %s does not fit %d digits";
// Has no placeholders: it serves damaged records and doubles that are not finite, where there is
// no text to quote.
inline constexpr const char* SInvalidBcd = "Invalid BCD value";
// Quotes the text before blanks are trimmed, so the message shows exactly what was passed to
// StrToBcd.
inline constexpr const char* SInvalidBcdText = "'%s' is not a valid BCD value";

}  // namespace ostrel::dbconsts
