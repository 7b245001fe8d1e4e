// The fixed texts of the connection layer (connection, messages, queries, parameter
// markers) and SybError, which raises the layer's Exception with one of them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "../rtl/SysUtils.h"

namespace ostrel {

namespace sybconsts {

// ---- Texts fixed by the system; used exactly as they stand --------------------------------

// A Client-Library call that failed while logging in; %s is the call as written in the text
// (see TSybConnect::DoConnect).
inline constexpr const char* SCTLibRoutineFailed = "CT-Lib routine %s failed";
inline constexpr const char* SConnectFailed = "Connect failed";
// Raised by DrainMessagesFull when ct_diag cannot count or fetch the stored server or client
// messages. No handler has run at that point, and the callbacks' queues are still untouched. A
// failure to clear the store does not raise it.
inline constexpr const char* SMessageHandlingFailed = "Message handling failed";
inline constexpr const char* SRegistryNotDefined = "CTLibConnections not defined";
inline constexpr const char* SConnectionExists = "Connection named \"%s\" already exists";
// Also the outcome for a query that found its connection, waited for ExecLock and then saw
// Destroyed set. The quotes keep an empty name, which a connection may have, visible in the text.
inline constexpr const char* SConnectionNotFound = "Sybase connection named \"%s\" not found";
inline constexpr const char* SCouldNotOpen = "Could not open Sybase connection \"%s\"";
// Filled by TSybServerMessage::GetMsgText with number, severity and text, in that order. The
// trailing space is trimmed before the line joins an error text: 207, 16 and "Bad column" give
// "Message 207,Level 16: Bad column".
inline constexpr const char* SServerMsgFmt = "Message %d,Level %d: %s ";
// The first number is the whole message number; the number, origin and layer after the severity
// are unpacked from that same value, so GetMsgText passes it four times.
inline constexpr const char* SClientMsgFmt =
    "Client library error %d, severity %d, number %d, origin %d, layer %d %s ";
inline constexpr const char* SNoSQLStatement = "No SQL statement available";
// This text and the ones for the calls below name the failed step themselves. CSCHECK could not,
// since it raises nothing when a failure queued no message.
inline constexpr const char* SCmdAllocFailed = "ct_cmd_alloc failed";
inline constexpr const char* SCommandFailed = "ct_command failed";
inline constexpr const char* SSendFailed = "ct_send failed";
inline constexpr const char* SResInfoFailed = "ct_res_info failed";
inline constexpr const char* SDescribeFailed = "ct_describe failed";
inline constexpr const char* SBindFailed = "ct_bind failed";
inline constexpr const char* SCmdFail = "The server encountered an error while executing a command";
inline constexpr const char* SResultsFailed = "Result pending operation failed";
inline constexpr const char* SFetchFailed = "Result fetching failed";
// The wording, "receiver" included, belongs to the fixed text and must stay.
inline constexpr const char* SUnknownDataType = "Unknown data type %d receiver from SQL Server";
inline constexpr const char* SInitFieldDefsFailed = "InternalInitFieldDefs failed. Error: %s";
inline constexpr const char* SFillRecordFailed = "%s._InternalFillRecord failed for field %d: %s";
inline constexpr const char* SConnectionNotDefined = "Connection not defined";
// DateTimeMSecs converts values in the server's range without this call. Cracking is left for
// those it rejects, such as a dttime of 25920000, which is 86400 seconds of 300 ticks and so one
// past the last tick of a day.
inline constexpr const char* SDtCrackFailed = "cs_dt_crack failed.";
inline constexpr const char* SPrecisionNotSupported =
    "Precision %d not supported for numeric types";
inline constexpr const char* SParamDatatypeUnsupported = "Param datatype unsupported";

// ---- Texts of this implementation (the system fixes none for these cases) ------------------

// The connection and the query; the first placeholder names the object.
inline constexpr const char* SBadDatabaseName =
    "%s.ChangeDatabase: \"%s\" is not a plain database name (a letter or underscore, then "
    "letters, digits, underscores, $ or #); nothing was sent";
// Zero lies outside the byte range but is accepted, and it is also the published property's
// default value.
inline constexpr const char* SPacketSizeRange =
    "%s.PacketSize: %d is out of range: 0 (the library's default) or %d to %d bytes";
// Zero and negative values other than -9999 are refused. With no limit set, a logged-in read has
// no timeout for ClientMessageCallback to end.
inline constexpr const char* STimeoutRange =
    "%s.Timeout: %d is out of range: -9999 (no limit) or 1 and more seconds";
inline constexpr const char* SCharSetRefused =
    "%s.CharSet: the client library refuses the character set \"%s\" (%s failed)";
// The promise that nothing was sent holds only if the check comes before ct_connect.
inline constexpr const char* SZeroByteInLogin =
    "%s.Connect: %s contains a zero byte; nothing was sent";
inline constexpr const char* SBusyConnection =
    "%s.%s: not possible while a query executes on this connection";
// ExecLock makes other threads wait but lets its own holder in again, so a handler that executes
// on the same connection is stopped by ResultsPending instead.
inline constexpr const char* SResultsPending =
    "%s: cannot execute on connection \"%s\" while the results of another execution on it "
    "are still being read (for example from a message handler or OnNewDataSet); nothing was "
    "sent";
// DrainMessagesFull copies the name before calling any handler, because the component's own field
// is gone once a handler has destroyed it.
inline constexpr const char* SConnectionDestroyed =
    "Connection \"%s\" was destroyed while code running on it called out (a message handler "
    "or an event); the execution ends here and the connection is closed";
inline constexpr const char* SGetDataFailed = "%s: ct_get_data failed for column %d (%s)";
inline constexpr const char* SGetDataMissing =
    "%s: column %d (%s) declares %d bytes, too many to bind, and the library has no ct_get_data";
inline constexpr const char* SValueTooLarge = "%s: the value of column %d (%s) exceeds %d bytes";
// Concerns the declared maximum, whereas SValueTooLarge concerns the size of an actual value.
inline constexpr const char* SColumnTooLong =
    "%s: column %d (%s) declares a maximum length of %d bytes; at most %d can be held in a record";
inline constexpr const char* SBadMaxLength =
    "%s: column %d (%s) declares the invalid maximum length %d";
inline constexpr const char* SNoCommand =
    "%s.Open: a query with a Master (%s) is filled by its master's execution and cannot be opened "
    "on its own; open %s instead";
// If A has B as its Master, setting B's Master to A gives "B.SetMaster: A receives its rows from
// this query already". The link must be tested before it is assigned, since the text says Master
// is unchanged.
inline constexpr const char* SCircularMaster =
    "%s.SetMaster: %s receives its rows from this query already (a circular Master link); "
    "Master is unchanged";
inline constexpr const char* SReceiverFreed =
    "%s.OnNewDataSet: the handler freed the new query of result set %d (it must neither free "
    "nor open it)";
inline constexpr const char* SParamFieldIndex =
    "%s: output parameter %d does not exist (%d are held)";

// Parameter markers and their values.
inline constexpr const char* SParamNotFinite =
    "Parameter '%s': the float value %s has no SQL literal";
inline constexpr const char* SParamNulByte =
    "Parameter '%s': its value holds a NUL byte, at which Client-Library would cut the SQL "
    "text short";
// A cut can leave a valid but different statement: a NUL before " where id = 1" would turn a
// delete of one row into "delete from t".
inline constexpr const char* SSQLTextNulByte =
    "The SQL text holds a NUL byte at offset %d, at which Client-Library would cut it short";
inline constexpr const char* SParseNoParams = "%s: no parameter list given";

}  // namespace sybconsts

// ---- Raising ------------------------------------------------------------------------------

// Raises Exception with Msg as it stands (no placeholders are filled).
[[noreturn]] void SybError(std::string Msg);
// Raises Exception with Format(Fmt, Args).
[[noreturn]] void SybError(std::string_view Fmt, std::initializer_list<TFormatArg> Args);
// Raises Exception "CT-Lib routine <Call> failed" (sybconsts::SCTLibRoutineFailed).
[[noreturn]] void SybRoutineFailed(std::string_view Call);

}  // namespace ostrel
