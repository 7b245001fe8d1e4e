// TSybQuery: construction and destruction, its properties, opening and closing, and the
// execution of its statement with the walk over every result.
#include <climits>

#include "connect/SybConnect.h"
#include "rtl/Forms.h"

namespace ostrel {

TDataSet* TSybDataLink::GetDetailDataSet() {
  return FQuery;
}

// ---- construction -----------------------------------------------------------------------

TSybQuery::TSybQuery(TComponent* AOwner)
    : TSybDataSet(AOwner),
      FResultSetQuery(this),
      FDetailQueries(std::make_unique<std::vector<TSybQuery*>>()),
      FDataLink(std::make_unique<TSybDataLink>(this)),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TParams>(this)) {
  FSQL->OnChange = [this](TObject* Sender) { QueryChanged(Sender); };
}

TSybQuery::~TSybQuery() {
  // Connections are let go under their locks first (see LinkConnection); then peers hear
  // of the removal and owned receivers go while this query is whole.
  UnlinkConnections();
  BeforeDestruction();
  try {
    Close();
  } catch (...) {
    Application->HandleException(this);
  }
  FSQL->OnChange = nullptr;
  SetMaster(nullptr);
  // Receivers still attached only clear their Master when they are told of this removal.
  if (FDetailQueries)
    for (TSybQuery* Detail : *FDetailQueries) Detail->FMaster = nullptr;
  FDetailQueries.reset();
  ClearParams();
  FParams->Clear();
  ClearParamFields();
}

// ---- properties -------------------------------------------------------------------------

void TSybQuery::SetSQL(TStrings* Value) {
  const std::string NewText = Value ? Value->Text() : std::string();
  if (NewText == FSQL->Text()) return;
  Close();
  FSQL->BeginUpdate();
  try {
    if (Value)
      FSQL->Assign(Value);
    else
      FSQL->Clear();
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TSybQuery::SetDatabaseName(const std::string& Value) {
  if (Value == FDatabaseName) return;
  Close();
  FDatabaseName = Value;
}

void TSybQuery::SetResultSet(TResultSetNo Value) {
  if (Value == FResultSet) return;
  FResultSet = Value;
  Close();
}

void TSybQuery::SetMaster(TSybQuery* Value) {
  if (Value == FMaster) return;
  if (FMaster) {
    if (FMaster->FDetailQueries) {
      auto& List = *FMaster->FDetailQueries;
      for (auto It = List.begin(); It != List.end(); ++It)
        if (*It == this) {
          List.erase(It);
          break;
        }
    }
    RemoveFreeNotification(FMaster);
  }
  FMaster = Value;
  if (Value) {
    if (Value->FDetailQueries) Value->FDetailQueries->push_back(this);
    // A master across owners must still tell this query when it goes.
    FreeNotification(Value);
  }
}

void TSybQuery::SetDataSource(TDataSource* Value) {
  if (Value && IsLinkedTo(Value)) DatabaseError(dbconsts::SCircularDataLink, this);
  FDataLink->SetDataSource(Value);
}

TDataSource* TSybQuery::GetDataSource() {
  return FDataLink->DataSource();
}

void TSybQuery::SetExternalConnect(TSybConnect* Value) {
  FExternalConnect = Value;
  LinkConnection(Value);
}

// References to connections (FConnect, FExternalConnect) are cleared when the connection is
// destroyed: the query registers for its removal notification. Registering changes the
// connection's own list, which queries of several threads share, so it is done under the
// connection's lock.
void TSybQuery::LinkConnection(TSybConnect* Conn) {
  if (!Conn) return;
  for (TSybConnect* Linked : FLinkedConnects)
    if (Linked == Conn) return;
  Conn->FExecLock->Enter();
  try {
    FreeNotification(Conn);
  } catch (...) {
    Conn->FExecLock->Leave();
    throw;
  }
  Conn->FExecLock->Leave();
  FLinkedConnects.push_back(Conn);
}

void TSybQuery::UnlinkConnections() noexcept {
  for (TSybConnect* Conn : FLinkedConnects) {
    Conn->FExecLock->Enter();
    RemoveFreeNotification(Conn);
    Conn->FExecLock->Leave();
  }
  FLinkedConnects.clear();
  FConnect = nullptr;
  FExternalConnect = nullptr;
}

void TSybQuery::Notification(TComponent* AComponent, TOperation Operation) {
  TSybDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FMaster) SetMaster(nullptr);
  if (AComponent == FConnect) FConnect = nullptr;
  if (AComponent == FExternalConnect) FExternalConnect = nullptr;
  for (auto It = FLinkedConnects.begin(); It != FLinkedConnects.end(); ++It)
    if (*It == AComponent) {
      FLinkedConnects.erase(It);
      break;
    }
}

TSybConnect* TSybQuery::GetCTLibConnectionByName(std::string_view Name) const {
  if (!CTLibConnections) return nullptr;
  TThreadListLock List(CTLibConnections);
  for (void* Item : List->List()) {
    auto* Conn = static_cast<TSybConnect*>(Item);
    if (SameConnectionName(Conn->DatabaseName(), Name)) return Conn;
  }
  return nullptr;
}

// ---- parameters ------------------------------------------------------------------------

void TSybQuery::QueryChanged(TObject*) {
  RebuildParams(FParams.get(), FSQL->Text(), FParamMappings, FSQLTail);
}

void TSybQuery::ParseSQL(TParams* AParams, const std::string& SQLText) {
  ParseSQLText(AParams, SQLText, FParamMappings, FSQLTail);
}

void TSybQuery::ParseParams(TParams* AParams, const std::string& SQLText) {
  ParseParamNames(AParams, SQLText);
}

std::string TSybQuery::ParamStrValue(const TParam& Param) const {
  return ostrel::ParamStrValue(Param, FConnect ? FConnect->FDateFormat : 0);
}

std::string TSybQuery::DateTimeAsString(TDateTime Value) const {
  return ostrel::DateTimeAsString(Value, FConnect ? FConnect->FDateFormat : 0);
}

std::string TSybQuery::GetSQLText() {
  const TComponentState State = ComponentState();
  if (State.Contains(csReading) || State.Contains(csWriting) || State.Contains(csDestroying))
    return std::string();
  return BuildSQLText(FParamMappings, *FParams, FSQLTail, FConnect ? FConnect->FDateFormat : 0);
}

void TSybQuery::ClearParams() {
  FParamMappings.clear();
}

void TSybQuery::ClearParamFields() {
  while (!FParamFields.empty()) FParamFields.pop_back();
}

// ---- opening and closing ----------------------------------------------------------------

void TSybQuery::OpenCursor(bool) {
  if (CursorOpen && !FMaster) return;
  // With a DataSource, unbound parameters take the master dataset's field values here.
  // A request for the field definitions alone executes the statement in full as well.
  TSybDataSet::OpenCursor(false);
  // No row result reached this query: the open does not complete, the query stays closed.
  if (!CursorOpen) TSybDataSet::CloseCursor();
}

void TSybQuery::SetActive(bool Value) {
  TSybDataSet::SetActive(Value);
  if (!Value && FDetailQueries) {
    // A copy: closing a receiver may make it leave the list.
    const std::vector<TSybQuery*> Details = *FDetailQueries;
    for (TSybQuery* Detail : Details) Detail->Close();
  }
}

void TSybQuery::ExecSQL() {
  Close();
  Open();
  Close();
}

// ---- execution --------------------------------------------------------------------------

void TSybQuery::CallFailed(const char* Text) {
  TSybConnect* Conn = ConversionConnection();
  try {
    if (Conn) Conn->CheckMessages();
  } catch (const Exception& E) {
    throw Exception(std::string(Text) + ";\n" + E.Message());
  }
  throw Exception(Text);
}

// The command/results cycle of one execution.
//
// Path A, a receiver (Master set): FCommand is its master's command, positioned on a row
// result; FetchResultSet reads it. On a failure all pending results of that command are
// cancelled. Nothing else: no lookup, no lock, no cursor change.
//
// Path B, the query's own statement, through these states:
//   checked   SQL not blank, the connection found (registry, or the external connection
//             inside a library module). Nothing to undo on a failure.
//   locked    the connection's FExecLock entered; the query is its active query (so its
//             message events apply) and the connection is logged in (Connect when it is
//             not). From here the end step runs whatever happens.
//   sent      the screen cursor shows SQL-wait; FCommand allocated; the text sent as one
//             language command.
//   results   ct_results walked to CS_END_RESULTS; after each result the message check
//             runs, then the result is read by its type: row results are delivered to
//             their receivers (every row fetched), parameter results kept in FParamFields,
//             status results in FReturnStatus; a failed command raises.
//   failure   an exception from "sent" on cancels all pending results of the command
//             (unless the message check dropped the connection, which leaves nothing to
//             cancel) and passes on.
//   end step  screen cursor default; the command dropped; the active query restored to
//             the one before (nil outside nested executions); the lock left.
void TSybQuery::InternalExec() {
  if (FMaster) {
    if (!FCommand) throw Exception(Format(sybconsts::SNoCommand, {DisplayName()}));
    try {
      FetchResultSet();
    } catch (...) {
      TSybConnect* Conn = ConversionConnection();
      if (Conn && Conn->FConnection) ct_cancel(nullptr, FCommand, CS_CANCEL_ALL);
      throw;
    }
    return;
  }

  FReturnStatus = 0;
  FResultSetCount = 0;
  if (Trim(FSQL->Text()).empty()) throw Exception(sybconsts::SNoSQLStatement);
  const bool External = IsLibrary() && FExternalConnect != nullptr;
  TSybConnect* Conn = External ? FExternalConnect : GetCTLibConnectionByName(FDatabaseName);
  if (!Conn) throw Exception(Format(sybconsts::SConnectionNotFound, {FDatabaseName}));

  // The lock is taken before the connection is logged in, so that two threads opening
  // their first query on one connection do not both log in. The active query is set
  // only now, under the lock, so that an execution on another thread never sees it.
  Conn->FExecLock->Enter();
  TSybQuery* PreviousActive = Conn->FActiveQuery;
  ++Conn->FExecCount;
  bool CursorSet = false;
  auto EndStep = [&]() noexcept {
    if (CursorSet) Screen->SetCursor(crDefault);
    if (FCommand) {
      ct_cmd_drop(FCommand);
      FCommand = nullptr;
    }
    if (!External) Conn->FActiveQuery = PreviousActive;
    --Conn->FExecCount;
    Conn->FExecLock->Leave();
  };
  try {
    FConnect = Conn;
    LinkConnection(Conn);
    if (!External) Conn->FActiveQuery = this;
    if (!Conn->Connected()) {
      Conn->Connect();
      if (!Conn->Connected()) throw Exception(Format(sybconsts::SCouldNotOpen, {FDatabaseName}));
    }
    Screen->SetCursor(crSQLWait);
    CursorSet = true;
    ExecuteStatement();
  } catch (...) {
    EndStep();
    throw;
  }
  EndStep();
}

void TSybQuery::ExecuteStatement() {
  FCommand = nullptr;
  try {
    if (ct_cmd_alloc(FConnect->FConnection, &FCommand) != CS_SUCCEED) {
      FCommand = nullptr;
      CallFailed(sybconsts::SCmdAllocFailed);
    }
    const std::string Text = GetSQLText();
    if (Text.size() > static_cast<size_t>(INT32_MAX)) throw Exception(sybconsts::SCommandFailed);
    if (ct_command(FCommand, CS_LANG_CMD, Text.data(), static_cast<CS_INT>(Text.size()),
                   CS_UNUSED) != CS_SUCCEED)
      CallFailed(sybconsts::SCommandFailed);
    if (ct_send(FCommand) != CS_SUCCEED) CallFailed(sybconsts::SSendFailed);
    RunResults();
  } catch (...) {
    // The answer of the cancel is not examined. A connection that the message check has
    // dropped has no pending results, and its command must not be cancelled.
    if (FCommand && FConnect && FConnect->FConnection) ct_cancel(nullptr, FCommand, CS_CANCEL_ALL);
    throw;
  }
}

void TSybQuery::RunResults() {
  CS_INT ResultType = 0;
  CS_RETCODE Ret;
  while ((Ret = ct_results(FCommand, &ResultType)) == CS_SUCCEED) {
    FConnect->CheckMessages();
    switch (ResultType) {
      case CS_ROW_RESULT:
        DeliverRowResult();
        break;
      case CS_PARAM_RESULT:
        ReadParamResult();
        break;
      case CS_STATUS_RESULT:
        ReadStatusResult();
        break;
      case CS_CMD_FAIL:
        // Reached only when the server's error was handled (or none was sent).
        throw Exception(sybconsts::SCmdFail);
      default:
        break;
    }
  }
  if (Ret != CS_END_RESULTS) CallFailed(sybconsts::SResultsFailed);
  FConnect->CheckMessages();
}

// Row result number FResultSetCount goes to the query that asks for it. This query when
// its ResultSet is that number; receivers attached through Master and OnNewDataSet are
// chosen here with several result sets. Any other row result is read in full by a
// temporary receiver and discarded with it.
void TSybQuery::DeliverRowResult() {
  const int32_t K = FResultSetCount;
  TSybQuery* Receiver = nullptr;
  std::unique_ptr<TSybQuery> Temporary;
  if (K == FResultSet) {
    Receiver = this;
  } else {
    Temporary = std::make_unique<TSybQuery>(this);
    Receiver = Temporary.get();
    Receiver->SetMaster(this);
    Receiver->SetResultSet(static_cast<TResultSetNo>(K % 256));
  }
  FResultSetQuery = Receiver;
  FResultSetCount = K + 1;
  Receiver->FCommand = FCommand;
  try {
    if (Receiver == this)
      FetchResultSet();
    else
      Receiver->Open();
  } catch (...) {
    if (Receiver != this) Receiver->FCommand = nullptr;
    FResultSetQuery = this;
    throw;
  }
  // A receiver keeps no handle beyond the delivery.
  if (Receiver != this) Receiver->FCommand = nullptr;
  FResultSetQuery = this;
}

void TSybQuery::ReadParamResult() {
  CS_INT Count = 0;
  if (ct_res_info(FCommand, CS_NUMDATA, &Count, CS_SIZEOF(Count), nullptr) != CS_SUCCEED)
    CallFailed(sybconsts::SResInfoFailed);
  ClearParamFields();
  for (CS_INT I = 1; I <= Count; ++I) {
    CS_DATAFMT Fmt{};  // FreeTDS 1.3.17's ct_describe does not set the format field
    if (ct_describe(FCommand, I, &Fmt) != CS_SUCCEED) CallFailed(sybconsts::SDescribeFailed);
    FParamFields.push_back(std::make_unique<TSybClientField>(nullptr, I, Fmt));
    TSybClientField* F = FParamFields.back().get();
    CheckColumn(F);
    if (F->FUnbound) continue;
    if (ct_bind(FCommand, I, &Fmt, F->FValue, &F->FCopied, &F->FIndicator) != CS_SUCCEED)
      CallFailed(sybconsts::SBindFailed);
  }
  // The buffers keep the values of the last row fetched.
  while (ct_fetch(FCommand, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED)
    for (auto& F : FParamFields)
      if (F->FUnbound) F->ReadUnbound(FCommand, DisplayName());
}

void TSybQuery::ReadStatusResult() {
  CS_DATAFMT Fmt{};
  Fmt.datatype = CS_INT_TYPE;
  Fmt.maxlength = CS_SIZEOF(FReturnStatus);
  Fmt.count = 1;
  if (ct_bind(FCommand, 1, &Fmt, &FReturnStatus, nullptr, nullptr) != CS_SUCCEED)
    CallFailed(sybconsts::SBindFailed);
  while (ct_fetch(FCommand, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
  }
}

}  // namespace ostrel
