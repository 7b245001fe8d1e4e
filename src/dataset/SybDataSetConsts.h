// The fixed texts of the in-memory dataset layer (messages of EDatabaseError).
#pragma once

namespace ostrel::sybdatasetconsts {

// Texts fixed by the system; used exactly as they stand.
inline constexpr const char* SEditModeErr = "kbmEditModeErr";
inline constexpr const char* SReadOnlyErr = "kbmReadOnlyErr";
inline constexpr const char* SUnsupportedFieldType = "E_UNSUPPORTED_FIELD_TYPE";
inline constexpr const char* SArrayDimensions = "Array has more than one dimension";
// PopulateRecord raises this when a plain value is given for two or more fields; a single field
// accepts a plain value or a one-dimensional array.
inline constexpr const char* SNonArrayVariant =
    "Only one field can by filled with non-array variant";
inline constexpr const char* SInvalidFieldCount = "Invalid field count";
inline constexpr const char* SFieldReadOnly = "Field %s is read only";
// Locate and Lookup raise this through CheckKeyValues before PopulateRecord runs, so a
// two-dimensional key ends here and not in SArrayDimensions.
inline constexpr const char* SKeyDimensions = "Variant array of values has invalid dimension count";

// Texts of this implementation. The first placeholder names the dataset.
inline constexpr const char* STooManyColumns =
    "%s: a result of %d columns cannot be held; the record layout has room for %d columns";
inline constexpr const char* SBadColumnLength =
    "%s: column %d (%s) answers a value length of %d bytes";
// TBTBlob::LoadFromStream borrows this text with "TBTBlob", 1 and INT32_MAX, where it reads
// "TBTBlob: a record of 1 columns would exceed 2147483647 bytes"; the placeholders must keep this
// order and these types.
inline constexpr const char* SRecordTooLarge = "%s: a record of %d columns would exceed %d bytes";
inline constexpr const char* SColumnTooShort =
    "%s: field '%s' needs %d bytes but its column holds %d (CreateBuffer)";
inline constexpr const char* SNoLayout =
    "%s: a record buffer was asked for before the record layout exists (CreateBuffer)";
inline constexpr const char* SNoStoredRecord = "%s: AddRecord was given no record buffer";
inline constexpr const char* SPostedRecordMissing =
    "%s: the record being posted (index %d) is not in the store of %d records (InternalPost)";
inline constexpr const char* SNoCollator = "The text collators cannot be opened (ICU: %s)";
inline constexpr const char* SCollationFailed = "Text comparison failed (ICU: %s)";
// The placeholder takes the rejected value as text, not a dataset name.
inline constexpr const char* SLargeintRange =
    "Could not convert variant value %s into a 64-bit integer (Largeint key)";
// The placeholder takes the field's display name; the blob stream raises this when opened for
// writing on a field whose FieldNo is zero or below.
inline constexpr const char* SBlobNotDataField =
    "Field '%s' is not a data field of the store: its blob value cannot be kept";

}  // namespace ostrel::sybdatasetconsts
