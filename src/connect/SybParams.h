/// @file
/// Parameter markers of a query's SQL text and their literal substitution: the marker
/// scanner, the parsed form (one mapping per marker and a tail), and the value texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../db/Params.h"
#include "../rtl/SysUtils.h"

namespace ostrel {

// ---- Parsed form ------------------------------------------------------------------------

/// One parameter marker of the SQL text: the text in front of it, from the character after
/// the previous marker's name (or the start) up to the marker's colon, exclusive.
struct TParamMapping {
  std::string Segment;
};

/// One mapping per marker, in text order; mapping i belongs to Params item i.
using TParamMappingList = std::vector<TParamMapping>;

// ---- The marker scanner -----------------------------------------------------------------
//
// One pass over the text, byte by byte, in these states:
//
//   Normal        plain SQL. '"' -> DoubleQuoted, '\'' -> SingleQuoted, '[' -> Bracketed,
//                 '`' -> BackQuoted, "--" (both bytes) -> LineComment, "/*" (both) ->
//                 BlockComment, ':' -> Name (the name starts at the next byte S); anything
//                 else stays.
//   Name          after a colon. A name byte stays; any other byte at P ends the name:
//                 when P > S the bytes S..P-1 are a marker, and in either case that byte
//                 is read again in Normal. A name that runs to the end of the text is not
//                 a marker.
//   SingleQuoted  "''" (both) stays; another '\'' -> Normal.
//   DoubleQuoted  "\"\"" (both) stays; another '"' -> Normal.
//   Bracketed     ']' -> Normal (a delimited name; "]]" is no escape).
//   BackQuoted    "``" (both) stays; another '`' -> Normal.
//   LineComment   LF -> Normal (a carriage return alone does not end it).
//   BlockComment  "*/" (both) -> Normal.
//
// The regions are the server's: a value is only ever written where the server reads plain
// SQL, so no value can end a quote, name or comment there and add SQL of its own.
//
// Name bytes: 65..122 ('A' to 'z', with [ \ ] ^ _ `), the digits, and 192..255; a name may
// begin with a digit. So a colon before '=' or a blank is no marker, and of "::x" the first
// colon stays in the text and the second opens the marker x.

enum TSQLScanState {
  ssNormal,
  ssName,
  ssSingleQuoted,
  ssDoubleQuoted,
  ssLineComment,
  ssBlockComment,
  ssBracketed,
  ssBackQuoted
};

bool IsParamNameChar(unsigned char C);

/// The scanner's state after it has read each byte of SQL (one entry per byte). A byte of a
/// pair that the scanner reads at once ("''", "--", "*/", ...) gets the state after the pair;
/// a byte that ends a name gets the state after it is read again in Normal.
std::vector<TSQLScanState> SQLScanStates(std::string_view SQL);

/// ParseSQL: empties Mappings, then adds one TParam (ftUnknown, ptUnknown) to Params and one
/// mapping per marker, in text order, and sets Tail to the text after the last marker's name
/// (the whole text without markers). Params keeps the items it had before. Afterwards SQL
/// equals, for each marker, its Segment, ':' and its name, followed by Tail.
void ParseSQLText(TParams* Params, std::string_view SQL, TParamMappingList& Mappings,
                  std::string& Tail);

/// QueryChanged: rebuilds Params, Mappings and Tail from SQLText. The new items take over
/// data type, value and bound state of the old items of the same name (the k-th of a name
/// from the k-th, else the first). When it fails, Params, Mappings and Tail are unchanged,
/// except after a failure while Params is refilled: then Mappings is emptied and Tail is
/// SQLText, so that the invariant holds.
void RebuildParams(TParams* Params, std::string_view SQLText, TParamMappingList& Mappings,
                   std::string& Tail);

/// ParseParams: empties Params and adds one item per distinct marker name (case-insensitive),
/// in order of first occurrence. A plain search for colons: quotes and comments are not
/// regarded, and a name at the very end of the text counts.
void ParseParamNames(TParams* Params, std::string_view SQL);

// ---- Value texts ------------------------------------------------------------------------

/// Value with every single quote doubled; nothing else changes (no surrounding quotes).
std::string PrepareStringValue(std::string_view Value);
/// "0x" and two upper-case hexadecimal digits per byte; "0x" for an empty value.
std::string PrepareBinaryValue(std::string_view Value);

/// Date-time text in the server's date order DateFormat: 1 mdy, 2 dmy, 3 ymd, 4 ydm, 5 myd,
/// 6 dym; any other value (0 before the first connection) as 1. Fields separated by '.',
/// the time as hh:nn:ss: and the milliseconds without leading zeros, so 2001-12-31
/// 13:45:10.250 in order 1 is 12.31.2001 13:45:10:250. Out of range: EConvertError.
std::string DateTimeAsString(TDateTime Value, int DateFormat);

/// The literal text of one parameter. NULL for a null value of any type; otherwise by
/// DataType:
/// @verbatim
///   ftString, ftBytes, ftMemo        '...' (PrepareStringValue of AsString)
///   ftSmallint, ftInteger, ftBoolean  decimal AsInteger
///   ftFloat, ftCurrency               AsFloat in general format with '.', whatever the
///                                     DecimalSeparator, in the fewest digits that read back
///                                     as the same double; NaN or infinite: Exception
///                                     SParamNotFinite
///   ftDateTime                        "..." (DateTimeAsString in order DateFormat)
///   ftBlob                            PrepareBinaryValue of the raw bytes, no quotes
///   any other type                    Exception "Param datatype unsupported"
/// @endverbatim
std::string ParamStrValue(const TParam& Param, int DateFormat);

/// GetSQLText: for each mapping its Segment, then ParamStrValue of the Params item of the
/// same index; then Tail. A value that begins with '-' after a segment that ends with '-' is
/// set off by a blank, so that the two never read as a line comment. Fewer items than
/// mappings: EListError. A NUL byte anywhere in the text (Client-Library takes the text up to
/// its first NUL only): Exception SParamNulByte naming the parameter, or SSQLTextNulByte.
std::string BuildSQLText(const TParamMappingList& Mappings, const TParams& Params,
                         std::string_view Tail, int DateFormat);

}  // namespace ostrel
