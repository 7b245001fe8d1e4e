/// @file
/// The connection unit: TSybConnect (login, logout, current database, the message check),
/// the message and exception classes, the registry of connections CTLibConnections, and the
/// query component TSybQuery with its column description TSybClientField.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../client/Cstypes.h"
#include "../dataset/SybDataSet.h"
#include "../db/DB.h"
#include "../db/Params.h"
#include "../rtl/Classes.h"
#include "../rtl/Filer.h"
#include "../rtl/SysUtils.h"
#include "../rtl/TypInfo.h"
#include "../rtl/Variants.h"
#include "SybParams.h"

namespace ostrel {

// ---- Messages ---------------------------------------------------------------------------

/// One message that the server or the client library queued on a connection. It lives for
/// one step of the message check; a handler that wants to keep anything copies it.
class TSybMessage : public TObject {
 public:
  const char* ClassName() const override { return "TSybMessage"; }
  int32_t MsgNumber() const { return FMsgNumber; }
  int32_t Severity() const { return FSeverity; }
  /// Exactly the bytes the library reported (its stated length, no terminator).
  const std::string& Text() const { return FText; }
  /// Where a server message came from: its state, the line of the batch or procedure, the
  /// procedure's name (empty outside one) and the server's name. A client-library message
  /// leaves them 0 and empty.
  int32_t State() const { return FState; }
  int32_t Line() const { return FLine; }
  const std::string& ProcName() const { return FProcName; }
  const std::string& ServerName() const { return FServerName; }
  virtual std::string GetMsgText() const = 0;

 protected:
  int32_t FMsgNumber = 0;
  int32_t FSeverity = 0;
  std::string FText;
  int32_t FState = 0;
  int32_t FLine = 0;
  std::string FProcName;
  std::string FServerName;
};

/// A server message. A nil record leaves number and severity 0 and the text empty; a text
/// length outside the record's text field is clamped to it.
class TSybServerMessage : public TSybMessage {
 public:
  explicit TSybServerMessage(const CS_SERVERMSG* P);
  TSybServerMessage(int32_t Number, int32_t Severity, std::string Text);
  const char* ClassName() const override { return "TSybServerMessage"; }
  /// "Message %d,Level %d: %s " (ending in one blank).
  std::string GetMsgText() const override;
};

/// A client-library message; nil record and text length as for TSybServerMessage.
class TSybClientMessage : public TSybMessage {
 public:
  explicit TSybClientMessage(const CS_CLIENTMSG* P);
  TSybClientMessage(int32_t Number, int32_t Severity, std::string Text);
  const char* ClassName() const override { return "TSybClientMessage"; }
  /// "Client library error %d, severity %d, number %d, origin %d, layer %d %s ".
  std::string GetMsgText() const override;
};

/// Handler of server messages: the message (owned by the check) and Handled, which an error
/// handler sets to true to keep the error out of the exception.
using TSybMessageProc = std::function<void(const TSybMessage& Msg, bool& Handled)>;

/// The errors of the server that made a message check fail: raised by the check (and so by a
/// failed execution) when every line of its text comes from an unhandled server message.
/// Messages() holds those messages in the order the server sent them; Message() is the text
/// the check always raises. A check that also met client-library errors (which end the
/// connection) raises the general Exception.
class ESybServerError : public Exception {
 public:
  explicit ESybServerError(std::string Msg, std::vector<TSybServerMessage> Messages = {})
      : Exception(std::move(Msg)), FMessages(std::move(Messages)) {}
  const char* ClassName() const noexcept override { return "ESybServerError"; }
  const std::vector<TSybServerMessage>& Messages() const noexcept { return FMessages; }
  /// Adds the errors of a later check of the same execution.
  void AddMessages(const std::vector<TSybServerMessage>& More) {
    FMessages.insert(FMessages.end(), More.begin(), More.end());
  }

 private:
  std::vector<TSybServerMessage> FMessages;
};

/// Raised by queries for an unsupported numeric precision and a malformed locate value.
OSTREL_DECLARE_EXCEPTION(ESybQueryError, Exception);

/// What one message check collected: the error text, the unhandled server errors that make
/// it up, and whether client-library errors (which ended the connection) are part of it.
struct TSybCheckResult {
  std::string ErrorText;
  std::vector<TSybServerMessage> ServerErrors;
  bool ClientErrors = false;
  /// The exception the check raises for it (nothing when the text is empty).
  [[noreturn]] void Raise() const;
};

class TSybQuery;
/// The type of the About property of TSybConnect and TSybQuery: it holds nothing and the
/// components never set it; a designer shows the property as a row that opens the about box.
class TOSTRELAbout : public TObject {
 public:
  const char* ClassName() const override { return "TOSTRELAbout"; }
};
struct TSybConnectShared;  ///< the design-time marker of the About property

// ---- Connection -------------------------------------------------------------------------

/// The login parameters of one connection to a server, its CS-Library context and its
/// Client-Library connection.
///
/// States:
/// @verbatim
///   closed  Connected() false, FConnection nil. FContext is nil too, except after the
///           message check dropped the connection handle: that context stays until the
///           next Connect, Disconnect or the destructor releases it.
///   open    Connected() true, FContext and FConnection valid.
/// @endverbatim
/// Connect moves closed -> open (a failure leaves it closed with no handle); Disconnect
/// open -> closed; the message check open -> closed when the client library reports an
/// error (without OnDisconnect).
///
/// Timeouts: LoginTimeout is applied to the context as its login timeout, and it holds
/// against a peer that accepts and never answers: when the login's read times out, its
/// socket is shut down and Connect fails with client message 20003 (the library itself
/// would wait for ever; see AbortStalledLogin). Once logged in, Timeout (the second timeout, no
/// limit by default) ends a wait for the server's reply: the execution fails with message 20003
/// and the connection is closed (a reply whose lengths claim bytes the server never sends is
/// bounded only that way).
///
/// Threads: queries executing on this connection are serialised by FExecLock (a re-entrant
/// lock held for one whole execution). Connect and Disconnect take it too, so that they
/// never run beside an execution on another thread; Disconnect (and with it Reconnect and
/// the login-property writers) from inside an execution on the same thread, for example
/// from a message handler, raises instead of freeing the handles under the running command.
///
/// Re-entry: while an execution reads its results, code it calls out to (a message handler,
/// OnNewDataSet) cannot execute on the same connection: the nested execution, and with it
/// ChangeDatabase and SetDatabase, raises SResultsPending before anything is sent. If the
/// handler lets that exception out, the outer execution fails with it, cancels its results
/// and leaves the connection open and usable.
///
/// Destruction: the destructor waits for an execution of another thread to end. Destroyed
/// from inside its own message handler (or another event of a running Connect, Disconnect
/// or execution), the connection is gone for the application at once, but logging out is
/// deferred: the running code touches nothing of it any more, fails with
/// SConnectionDestroyed, and closes the connection handle and the context as it ends.
class TSybConnect : public TComponent {
 public:
  explicit TSybConnect(TComponent* AOwner);
  ~TSybConnect() override;
  const char* ClassName() const override { return "TSybConnect"; }

  // ---- state
  TOSTRELAbout* About() const { return FAbout; }
  void SetAbout(TOSTRELAbout* Value) { FAbout = Value; }
  /// Held by a query for the whole of one execution on this connection. It lives in the
  /// block shared with the code running on the connection (FShared), so that it outlives a
  /// connection destroyed from inside an execution.
  std::shared_ptr<TCriticalSection> FExecLock;
  std::shared_ptr<TSybConnectShared> FShared;
  CS_CONTEXT* FContext = nullptr;
  CS_CONNECTION* FConnection = nullptr;
  /// The query executing on this connection, whose message events are preferred; nil
  /// outside executions.
  TSybQuery* FActiveQuery = nullptr;
  /// The server's date order after login: 1 mdy, 2 dmy, 3 ymd, 4 ydm, 5 myd, 6 dym. 0 before
  /// the first Connect, 1 after a failed one.
  int32_t FDateFormat = 0;
  /// Executions running inside FExecLock (nested ones counted), on the thread holding it.
  int32_t FExecCount = 0;

  bool Connected() const { return FConnected; }
  void SetConnected(bool Value);
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value);
  /// Kept only in memory, wiped when replaced and at destruction; never part of a message.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value);
  /// The database made current after login.
  const std::string& Database() const { return FDatabase; }
  void SetDatabase(const std::string& Value);
  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& Value);
  const std::string& ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const std::string& Value);
  /// The workstation name sent at login: stored as assigned; Connect fills a blank one.
  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& Value) { FHostName = Value; }
  /// The name under which queries find this connection: unique in the process
  /// ("Connection" and a number by default).
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  /// Seconds; no range check; takes effect at the next Connect.
  int32_t LoginTimeout() const { return FLoginTimeout; }
  void SetLoginTimeout(int32_t Value) { FLoginTimeout = Value; }
  /// The packet size asked for at login, in bytes with the header; 0 leaves the library's
  /// default (512 for TDS 5.0, whatever freetds.conf says). The server answers with the
  /// size both sides use. Anything but 0 or MinPacketSize..MaxPacketSize raises
  /// (FreeTDS keeps the value as a 16-bit signed number); takes effect at the next Connect.
  static constexpr int32_t MinPacketSize = 512;
  static constexpr int32_t MaxPacketSize = 32767;
  int32_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(int32_t Value);
  /// The second timeout: seconds the library waits for the server's reply once logged in
  /// (the context's CS_TIMEOUT). NoTimeLimit (-9999, CS_NO_LIMIT), the default, waits as
  /// long as the server works. Past it the execution fails with client message 20003 and
  /// the connection is closed; this is also what bounds a reply whose lengths claim bytes
  /// the server never sends (the library cannot tell that from a server still at work).
  /// Anything but NoTimeLimit or 1 and more raises; takes effect at the next Connect and
  /// at once on an open connection. Not published.
  static constexpr int32_t NoTimeLimit = -9999;
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  /// The client's character set, by the library's name for it ("utf8", "iso_1", "cp850",
  /// "ISO-8859-1", ...); empty leaves the library's default (FreeTDS: freetds.conf's
  /// "client charset", else the process's locale). Takes effect at the next Connect: the
  /// name goes into a locale given to the connection (cs_locale CS_SYB_CHARSET,
  /// ct_con_props CS_LOC_PROP), which a vendor library sends in the login record. FreeTDS
  /// sends no character set at login and converts on the client between this one and the
  /// one the server announces, so with FreeTDS the name is also its CS_CLIENTCHARSET. A
  /// name the library refuses fails Connect with SCharSetRefused or the library's message.
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::string& Value) { FCharSet = Value; }

  // ---- operations
  /// Logs in (nothing when connected): context, connection, login properties, ct_connect,
  /// the server's date order, then ChangeDatabase and OnConnect. A missing or unbound
  /// Client-Library raises before any call.
  void Connect();
  /// Logs out (OnDisconnect fires while Connected still reads true) and releases the
  /// handles; nothing when closed.
  void Disconnect();
  void Reconnect();
  void Open() { Connect(); }
  void Close() { Disconnect(); }
  /// Makes Database the current database of the open connection: nothing when it is blank;
  /// a name that is not a plain identifier is refused before anything is sent.
  void ChangeDatabase();
  /// The name of this computer.
  static std::string GetDefaultHostName();
  /// Drains the connection's message queue into the events; raises the unhandled errors.
  void CheckMessages();
  /// The message check without the raise: answers the error text it collected (empty when
  /// none). Exceptions of handlers and of reading the queue pass as in CheckMessages.
  std::string DrainMessages();
  /// The same, with the messages behind the text.
  TSybCheckResult DrainMessagesFull();
  /// Asks the server to stop the execution that runs on this connection now (ct_cancel
  /// with CS_CANCEL_ATTN): the running Open or ExecSQL then fails, its pending results
  /// discarded, and the connection stays open. Meant for another thread (a watcher of
  /// Ctrl-C, a timeout); safe from any thread while this object lives. False when no
  /// execution was running.
  bool CancelExecution() noexcept;
  /// CheckMessages when Code is not CS_SUCCEED. A failure for which the library queued no
  /// message passes silently.
  void CSCHECK(CS_RETCODE Code);

  // ---- events
  TSybMessageProc OnServerError;
  TSybMessageProc OnServerMessage;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;

  // ---- streaming (SybConnectProps.cpp)
  /// Published, in this order: Password (never stored), About, Connected (never stored),
  /// ServerName, Database, UserName, ApplicationName, HostName (never stored), DatabaseName,
  /// LoginTimeout (always stored), OnServerError, OnServerMessage, OnConnect, OnDisconnect,
  /// then PacketSize (default 0) and CharSet (default empty). Loading a form therefore never
  /// logs in.
  const TClassInfo* ClassInfo() const override;
  static const TClassInfo* StaticClassInfo();

 private:
  // Logging in, in steps (SybConnect.cpp).
  void DoConnect(const TSybConnectShared& Shared);
  void CheckLoginTexts() const;
  void AllocContext();
  void AllocConnection();
  void SetLoginProperties();
  void LogIn();
  void ReadDateFormat();
  void SetLoginProperty(CS_INT Property, const std::string& Value);
  void SetLoginCharSet();
  void DropConnection();
  void ReleaseHandles() noexcept;
  void RegisterConnection();
  void UnregisterConnection() noexcept;

  TOSTRELAbout* FAbout = nullptr;
  bool FConnected = false;
  std::string FUserName;
  std::string FPassword;
  std::string FDatabase;
  std::string FServerName;
  std::string FApplicationName;
  std::string FDatabaseName;
  std::string FHostName;
  int32_t FLoginTimeout = 60;
  int32_t FPacketSize = 0;
  int32_t FTimeout = NoTimeLimit;
  std::string FCharSet;
};

// ---- Registry ---------------------------------------------------------------------------

/// Every live TSybConnect, in order of construction; it does not own them. Nil before the
/// unit's first initialisation and after its last finalisation.
extern TThreadList* CTLibConnections;

/// True when the two connection names match: equal after removing characters of code 32 and
/// below from both ends and folding a to z to upper case.
bool SameConnectionName(std::string_view A, std::string_view B);

/// The unit's initialisation and finalisation, counted: the first initialisation creates
/// CTLibConnections, the last finalisation frees it. Every file that includes this header
/// holds one counter object, so the registry exists before any static TSybConnect of a
/// program is built and until the last one is destroyed.
void InitializeSybConnectUnit();
void FinalizeSybConnectUnit();
struct TSybConnectUnitInit {
  TSybConnectUnitInit() { InitializeSybConnectUnit(); }
  ~TSybConnectUnitInit() { FinalizeSybConnectUnit(); }
  TSybConnectUnitInit(const TSybConnectUnitInit&) = delete;
  TSybConnectUnitInit& operator=(const TSybConnectUnitInit&) = delete;
};
[[maybe_unused]] static TSybConnectUnitInit SybConnectUnitInit;

// ---- Query ------------------------------------------------------------------------------

/// Number of the row result that a query shows (0..255).
using TResultSetNo = uint8_t;
/// Called for a row result that no query asks for, with the new query that receives it.
using TNewResultSetEvent = std::function<void(TSybQuery* ADataSet)>;
/// Called when a statement of the batch that returned no rows reports how many rows it
/// affected: RowCount, and ResultSets, the number of row results the execution met before it
/// (so that a caller can show counts and row results in the order of the batch).
using TRowsAffectedEvent =
    std::function<void(TSybQuery* Sender, int32_t RowCount, int32_t ResultSets)>;

/// The link of a detail query to the master dataset of its DataSource. While the detail is
/// open it follows the master: the master opening, moving or changing as a whole
/// (ActiveChanged, RecordChanged without a field) re-runs the detail with the master's
/// current values (RefreshParams); one field edited does not; a pending edit of the detail
/// is posted before the master changes (CheckBrowseMode). A closed detail stays closed.
class TSybDataLink : public TDetailDataLink {
 public:
  explicit TSybDataLink(TSybQuery* AQuery) : FQuery(AQuery) {}
  const char* ClassName() const override { return "TSybDataLink"; }
  TSybQuery* FQuery;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;
  TDataSet* GetDetailDataSet() override;
};

/// The description of one result column and the buffer that receives its value at every
/// fetch.
///
/// A column whose declared maximum length is at most MaxBoundLength is bound (ct_bind) to a
/// buffer of that many bytes. A larger one (text and image columns of a server that
/// declares up to 2^31 - 1 bytes) is left unbound: after each fetch ReadUnbound reads its
/// whole value with ct_get_data into the buffer, which then grows to the value's length.
/// Binding a smaller buffer instead is not safe: FreeTDS 1.3.17 copies a whole image or
/// binary value past the end of a bound buffer that is too small.
class TSybClientField : public TBTFetchField {
 public:
  static constexpr int32_t MaxBoundLength = 1 << 20;

  /// With a query, the new object appends itself to its FetchFieldList.
  TSybClientField(TSybQuery* Query, int32_t ColumnNo, const CS_DATAFMT& DataFmt);
  const char* ClassName() const override { return "TSybClientField"; }

  /// The first byte of FBuffer: the value buffer given to ct_bind and read by the conversion.
  char* FValue = nullptr;
  /// FLength bytes and a zero byte (an unbound column: the value read last and a zero byte).
  std::vector<char> FBuffer;
  /// The column's declared maximum length (maxlength of the data format).
  int32_t FLength = 0;
  /// Bytes of the value fetched last.
  CS_INT FCopied = 0;
  /// -1 when the value fetched last is NULL.
  CS_SMALLINT FIndicator = 0;
  int32_t FColumnNo = 0;
  int32_t FDataType = 0;
  CS_DATAFMT FDataFmt{};
  /// Read with ct_get_data after each fetch instead of being bound.
  bool FUnbound = false;
  /// Money, smallmoney, numeric and decimal values become exact ftBCD values instead of
  /// doubles (the query's ExactNumbers when the column was described).
  bool FExact = false;

  TFieldType GetFieldDataType() override;
  int32_t GetFieldLength() override;
  /// The column name; "COLUMN" and the column number for a blank one.
  std::string GetName() override;

  /// The value of the row fetched last of an unbound column, whole, into FBuffer (FCopied,
  /// FIndicator as a bind would set them). Owner names the object in messages.
  void ReadUnbound(CS_COMMAND* Command, const std::string& Owner);
};

/// The query component: a dataset that sends one SQL batch over a TSybConnect, walks all
/// its results, and keeps every row of the row result numbered ResultSet in memory.
class TSybQuery : public TSybDataSet {
 public:
  explicit TSybQuery(TComponent* AOwner);
  ~TSybQuery() override;
  const char* ClassName() const override { return "TSybQuery"; }

  // ---- state
  TOSTRELAbout* About() const { return FAbout; }
  void SetAbout(TOSTRELAbout* Value) { FAbout = Value; }
  /// Connection handed in with SetExternalConnect; used only inside a library module.
  TSybConnect* FExternalConnect = nullptr;
  /// The query that receives the current row result (this query when idle).
  TSybQuery* FResultSetQuery = nullptr;
  /// The queries whose Master is this query, in order of attachment (not owned); nil once
  /// the destructor has let them go.
  std::unique_ptr<std::vector<TSybQuery*>> FDetailQueries;
  /// The parsed form of the SQL text: one mapping per parameter marker, and the text after
  /// the last marker (parameter substitution).
  std::string FSQLTail;
  TParamMappingList FParamMappings;
  /// Row results met so far in the current execution: the number of the next one.
  int32_t FResultSetCount = 0;
  /// Column descriptions and values of the last parameter result (output parameters).
  std::vector<std::unique_ptr<TSybClientField>> FParamFields;
  /// The connection of the current or last execution; cleared when it is destroyed.
  TSybConnect* FConnect = nullptr;
  /// The command of the current execution (a receiver's: its master's, during the delivery);
  /// nil outside an execution, once the command is released.
  CS_COMMAND* FCommand = nullptr;
  /// A receiver's: set by its master's execution just before it opens the receiver on the
  /// row result in FCommand, taken by that open. Any other open of a receiver fails.
  bool FDeliveryPending = false;
  std::unique_ptr<TSybDataLink> FDataLink;
  /// Return status of the last status result of the current or last execution; 0 when
  /// there was none.
  int32_t FReturnStatus = 0;
  /// Set by the application (SetSorted) when the rows are in the order of the last sort;
  /// how it relates to the store's RecordsSorted: beside RecordsSorted in SybDataSet.h.
  bool FSorted = false;

  // ---- properties
  /// The statement lines. Assigning a different text closes an open query.
  TStrings* SQL() const { return FSQL.get(); }
  void SetSQL(TStrings* Value);
  /// The parameters of the statement's markers (parameter substitution).
  TParams* Params() const { return FParams.get(); }
  /// Takes over the values of Value by name; the list of items does not change.
  void SetParamsList(TParams* Value) { FParams->AssignValues(Value); }
  int GetParamsCount() const { return FParams->Count(); }
  TParam* ParamByName(std::string_view Value) const { return FParams->ParamByName(Value); }
  /// Name of the connection in the registry.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  /// Off (the default): money, smallmoney, numeric and decimal columns are ftFloat fields
  /// holding doubles. On: they are ftBCD fields (TBCDField) holding the server's exact
  /// value, AsString its exact digits (trailing zeros of the scale dropped), AsFloat the
  /// nearest double; the field's Size is the column's scale (4 for money) and Precision its
  /// digits. Applies from the next execution; queries created for further row results of an
  /// execution take it from this query. Output parameters of those types then read back as
  /// text variants of their exact value.
  bool ExactNumbers() const { return FExactNumbers; }
  void SetExactNumbers(bool Value) { FExactNumbers = Value; }
  /// The inverse of ReadOnly.
  bool CachedUpdates() const { return !FReadOnly; }
  void SetCachedUpdates(bool Value) { FReadOnly = !Value; }
  /// The query whose execution supplies this query's rows (several result sets). Setting it
  /// leaves the old master's FDetailQueries and joins the new one's at its end; the query
  /// hears of its master's destruction (whatever their owners) and then clears it. A master
  /// that receives its rows from this query, directly or through others, raises.
  TSybQuery* Master() const { return FMaster; }
  void SetMaster(TSybQuery* Value);
  /// The number of the row result this query shows: 0 for the first row result of the
  /// execution (status and parameter results are not counted). A different number closes
  /// an open query; it takes effect at the next open.
  TResultSetNo ResultSet() const { return FResultSet; }
  void SetResultSet(TResultSetNo Value);
  /// The master dataset's data source (master-detail): unbound parameters take the values
  /// of its fields of the same name at every open. A data source whose dataset already
  /// depends on this query raises EDatabaseError and leaves the link unchanged.
  void SetDataSource(TDataSource* Value);
  /// Every unbound parameter takes the type and value of the master dataset's field of its
  /// name (EDatabaseError when there is none) and stays unbound; bound ones keep theirs.
  /// Nothing without a master dataset.
  void SetParamsFromCursor();
  /// Re-runs the query (Close, Open) when the master dataset is open and not in dsSetKey;
  /// controls are disabled meanwhile and enabled again also when the re-run fails.
  void RefreshParams();
  /// The return status and output parameters of the last execution.
  int32_t ReturnStatus() const { return FReturnStatus; }
  int ParamFieldCount() const { return static_cast<int>(FParamFields.size()); }
  /// Name and value of output parameter Index (from 0): Null for NULL, else the value as a
  /// row field of the column's type would hold it (text and bytes as strings).
  std::string ParamFieldName(int Index) const;
  Variant ParamFieldValue(int Index);

  // ---- events
  TSybMessageProc OnServerMessage;
  TSybMessageProc OnServerError;
  /// Called once for each row result that neither this query nor a query in FDetailQueries
  /// asks for, with the new query that will receive it (owned by this query, its Master set
  /// to it, its ResultSet the number modulo 256), before that query reads any row. The
  /// handler may configure it and keep it; it must neither free nor open it. The query stays
  /// attached and is found by its number at the next execution, without a second call.
  TNewResultSetEvent OnNewDataSet;
  /// Counts of the statements without rows (inserts, updates, deletes, ...); a statement
  /// that reports no count (print, declarations) calls nothing. Runs during the execution,
  /// under the connection's lock: it must not execute on the connection.
  TRowsAffectedEvent OnRowsAffected;

  // ---- operations
  /// Close, Open, Close: executes the statement and leaves the query closed.
  void ExecSQL();
  void SetActive(bool Value) override;
  /// Stores the connection a library module was handed by its host program.
  void SetExternalConnect(TSybConnect* Value);
  /// The registered connection whose name matches Name, or nil. The query is made the
  /// connection's active query only inside its execution, after it holds the connection's
  /// lock, so that concurrent executions on one connection each see their own events.
  TSybConnect* GetCTLibConnectionByName(std::string_view Name) const;
  /// Allows the binary search of Locate over rows the application knows to be sorted.
  void SetSorted(bool Value) { FSorted = Value; }

  // ---- Locate and Lookup on the cached rows (the record store's search)
  bool Locate(const std::string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override {
    return _Locate(KeyFields, KeyValues, Options, FSorted);
  }
  /// The search of Locate and Lookup; a found record becomes the store's current record.
  /// Synchronise has no effect.
  bool LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                    bool /*Synchronise*/) {
    return _LocateRecord(KeyFields, KeyValues, Options, FSorted);
  }
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override {
    return _Lookup(KeyFields, KeyValues, ResultFields, FSorted);
  }

  // ---- parameters (see SybParams.h for the grammar and the value texts)
  /// Handler of SQL's change notification: rebuilds Params (values kept by name) and the
  /// parsed form.
  void QueryChanged(TObject* Sender);
  /// Fills Params with one new item per marker of SQL and rebuilds the parsed form.
  void ParseSQL(TParams* AParams, const std::string& SQLText);
  /// Empties AParams and adds one item per distinct marker name (for applications).
  void ParseParams(TParams* AParams, const std::string& SQLText);
  /// The literal text of one parameter, date-times in the date order of the connection of
  /// the last execution (the first order before one, or once that connection is gone).
  std::string ParamStrValue(const TParam& Param) const;
  std::string DateTimeAsString(TDateTime Value) const;
  static std::string PrepareStringValue(std::string_view Value) {
    return ostrel::PrepareStringValue(Value);
  }
  static std::string PrepareBinaryValue(std::string_view Value) {
    return ostrel::PrepareBinaryValue(Value);
  }
  /// The text sent at the next execution: every marker replaced by its parameter's literal;
  /// empty while the component is read, written or destroyed. Built anew at every call.
  std::string GetSQLText();
  std::string SQLText() { return GetSQLText(); }
  /// Writing SQLText does nothing.
  void SetSQLText(const std::string&) {}
  void ClearParams();
  void ClearParamFields();

  // ---- streaming (SybQueryProps.cpp)
  /// Published, in this order: About, ResultSet (always stored), Master, SQLText (empty while
  /// streaming), Active (never stored), Filtered, FilterOptions, DatabaseName, SQL, Params
  /// (not stored itself: see ParamData), DataSource, ReadOnly, CachedUpdates, AutoSort,
  /// SortFields, DoBinaryLocate, OnServerMessage, OnServerError, the dataset events,
  /// OnNewDataSet, then ExactNumbers (default false) and OnRowsAffected. Loading a form
  /// therefore never opens a query.
  const TClassInfo* ClassInfo() const override;
  static const TClassInfo* StaticClassInfo();
  /// Defines "ParamData", the items of Params, written when Params differs from the
  /// ancestor's Params or, without an ancestor, when it has any item. SQL is read before it
  /// (published properties come first), so its change rebuilds Params first and ParamData
  /// then replaces those items.
  void DefineProperties(TFiler* Filer) override;
  void WriteParamData(TWriter* Writer);
  void ReadParamData(TReader* Reader);

  // ---- field access, bookmarks, record numbers
  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  bool BookmarkValid(const TBookmark& ABookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  void SetRecNo(int Value) override;
  void SetFiltered(bool Value) override;
  bool IsSequenced() override;
  bool IsFiltered() override;

  // ---- execution and fetching (the record store's protocol)
  void InternalExec() override;
  /// Reads the current row result of FCommand into the store and sets CursorOpen.
  virtual void FetchResultSet();
  /// Fills the data fields of Buffer from the values of the row fetched last.
  void _InternalFillRecord(char* Buffer);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  bool GetCanModify() override { return !FReadOnly; }
  TDataSource* GetDataSource() override;
  int GetRecNo() override;
  void OpenCursor(bool InfoQuery) override;
  /// Key values of more than one dimension: ESybQueryError.
  void CheckKeyValues(const Variant& KeyValues) override;
  char* AllocRecordBuffer() override;
  void GetBookmarkData(char* Buffer, char* Data) override;
  TBookmarkFlag GetBookmarkFlag(char* Buffer) override;
  void SetBookmarkData(char* Buffer, const char* Data) override;
  void SetBookmarkFlag(char* Buffer, TBookmarkFlag Value) override;
  int GetRecordSize() override { return DataAreaSize; }
  void InternalDelete() override;
  void InternalGotoBookmark(const TBookmark& ABookmark) override;
  void InternalInitFieldDefs() override;
  void InternalSetToRecord(char* Buffer) override;

 private:
  bool InternalBookmarkValid(const TBookmark& ABookmark) const { return _BookmarkValid(ABookmark); }
  static TSybConnect* FindConnection(std::string_view Name,
                                     std::shared_ptr<TSybConnectShared>* Shared);
  void ExecuteStatement();
  void AddPendingMessages() noexcept;
  void RunResults();
  void DeliverRowResult();
  TSybQuery* ReceiverOf(int32_t K, bool& Kept);
  void CloseDetailQueries(bool ReportErrors = false);
  void ReadParamResult();
  void ReadStatusResult();
  void LinkConnection(TSybConnect* Conn);
  void UnlinkConnections() noexcept;
  // Reading an unbound column needs ct_get_data; a column too long to hold is refused.
  void CheckColumn(TSybClientField* F);
  // Runs the message check after a failed call and raises Text, followed by the text the
  // check raised (if any) as a second line.
  [[noreturn]] void CallFailed(const char* Text);
  // The connection whose context converts date-time values: the master's when there is
  // one, else this query's.
  TSybConnect* ConversionConnection() const;
  void ConvertValue(TSybClientField* F, char* Area);
  // The conversion of each fetch field, chosen from its column once per result; filling a
  // record follows it (_InternalFillRecord makes one for the record it fills).
  struct TFillStep;
  std::vector<TFillStep> MakeFillPlan() const;
  void FillRecord(const std::vector<TFillStep>& Plan, char* Buffer);

  TOSTRELAbout* FAbout = nullptr;
  std::unique_ptr<TStringList> FSQL;
  std::unique_ptr<TParams> FParams;
  std::string FDatabaseName;
  bool FReadOnly = false;
  bool FExactNumbers = false;
  TSybQuery* FMaster = nullptr;
  TResultSetNo FResultSet = 0;
  // Connections this query is registered with for removal notification.
  std::vector<TSybConnect*> FLinkedConnects;
};

}  // namespace ostrel
