// TSybQuery: construction and destruction, its properties, opening and closing, the
// execution of its statement with the walk over every result and the delivery of each row
// result to its receiver, and the master-detail link through DataSource.
#include <algorithm>
#include <climits>

#include "connect/SybConnect.h"
#include "connect/SybConnectShared.h"
#include "connect/SybConsts.h"
#include "db/DBConsts.h"
#include "rtl/Forms.h"

namespace ostrel {

namespace {

// Forgets the component it watches when that is destroyed. The delivery of a row result
// calls out to the application (OnNewDataSet, the receiver's open events); a watch tells
// it afterwards whether the receiver is still there.
class TComponentWatch : public TComponent {
 public:
  explicit TComponentWatch(TComponent* AComponent) : TComponent(nullptr), FWatched(AComponent) {
    FreeNotification(AComponent);
  }
  ~TComponentWatch() override { BeforeDestruction(); }
  const char* ClassName() const override { return "TComponentWatch"; }
  TComponent* Watched() const { return FWatched; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FWatched) FWatched = nullptr;
  }

 private:
  TComponent* FWatched;
};

}  // namespace

// ---- the master-detail link -------------------------------------------------------------

void TSybDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TSybDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

void TSybDataLink::RecordChanged(TField* Field) {
  // A field named: one value of the master record was edited, the record is the same.
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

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
  // Connections are let go under their locks first (see LinkConnection). The receivers are
  // closed as by the close of a master, while they are still attached; then peers hear of
  // the removal (receivers leave FDetailQueries and clear their Master) and owned receivers
  // go while this query is whole.
  UnlinkConnections();
  CloseDetailQueries(true);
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
  // A query that is its own master, directly or through others, would close itself without
  // end (closing a master closes its receivers) and could never be filled.
  for (TSybQuery* M = Value; M; M = M->FMaster)
    if (M == this) SybError(sybconsts::SCircularMaster, {DisplayName(), Value->DisplayName()});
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

void TSybQuery::SetParamsFromCursor() {
  TDataSource* Source = FDataLink->DataSource();
  if (!Source || !Source->DataSet()) return;
  TDataSet* MasterSet = Source->DataSet();
  MasterSet->FieldDefs()->Update();
  for (int I = 0; I < FParams->Count(); ++I) {
    TParam* P = FParams->Items(I);
    if (P->Bound()) continue;
    // AssignField marks the item bound; made unbound again, it follows the master's
    // current record at the next open too.
    P->AssignField(MasterSet->FieldByName(P->Name()));
    P->SetBound(false);
  }
}

void TSybQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSource* Source = FDataLink->DataSource();
    TDataSet* MasterSet = Source ? Source->DataSet() : nullptr;
    if (MasterSet && MasterSet->Active() && MasterSet->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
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
  {
    std::lock_guard Hold(*Conn->FExecLock);
    FreeNotification(Conn);
  }
  FLinkedConnects.push_back(Conn);
}

void TSybQuery::UnlinkConnections() noexcept {
  for (TSybConnect* Conn : FLinkedConnects) {
    std::lock_guard Hold(*Conn->FExecLock);
    RemoveFreeNotification(Conn);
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
  return FindConnection(Name, nullptr);
}

// The registered connection of that name; Shared, when given, receives its shared block
// while the registry is still locked, so that the block is valid even if the connection
// is destroyed right after.
TSybConnect* TSybQuery::FindConnection(std::string_view Name,
                                       std::shared_ptr<TSybConnectShared>* Shared) {
  if (!CTLibConnections) return nullptr;
  TThreadListLock List(CTLibConnections);
  for (void* Item : List->List()) {
    auto* Conn = static_cast<TSybConnect*>(Item);
    if (SameConnectionName(Conn->DatabaseName(), Name)) {
      if (Shared) *Shared = Conn->FShared;
      return Conn;
    }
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
  if (FDataLink->DataSource()) SetParamsFromCursor();
  // A request for the field definitions alone executes the statement in full as well.
  try {
    TSybDataSet::OpenCursor(false);
  } catch (...) {
    // A failed execution leaves none of its receivers with rows of it.
    if (!FMaster) CloseDetailQueries(true);
    throw;
  }
  // No row result reached this query: the open does not complete, the query stays closed.
  // Receivers filled by the execution keep their rows.
  if (!CursorOpen) TSybDataSet::CloseCursor();
}

void TSybQuery::SetActive(bool Value) {
  TSybDataSet::SetActive(Value);
  if (!Value) CloseDetailQueries();
}

// Closes every receiver. ReportErrors: an exception of one receiver's close goes to the
// application's exception display and the others are closed still (in a destructor, and
// while another exception passes).
void TSybQuery::CloseDetailQueries(bool ReportErrors) {
  if (!FDetailQueries) return;
  // A copy: closing a receiver may make it (or others) leave the list; one that has left
  // is not closed.
  const std::vector<TSybQuery*> Details = *FDetailQueries;
  for (TSybQuery* Detail : Details) {
    const auto& Now = *FDetailQueries;
    if (std::find(Now.begin(), Now.end(), Detail) == Now.end()) continue;
    if (!ReportErrors) {
      Detail->Close();
      continue;
    }
    try {
      Detail->Close();
    } catch (...) {
      Application->HandleException(Detail);
    }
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
  } catch (const ESybServerError& E) {
    throw ESybServerError(std::string(Text) + ";\n" + E.Message(), E.Messages());
  } catch (const Exception& E) {
    SybError(std::string(Text) + ";\n" + E.Message());
  }
  SybError(Text);
}

// The command/results cycle of one execution.
//
// Path A, a receiver (Master set): opened by its master's delivery (DeliverRowResult),
// which has set FDeliveryPending and FCommand, its master's command positioned on a row
// result; FetchResultSet reads it. On a failure all pending results of that command are
// cancelled and the master's execution fails too. Nothing else: no lookup, no lock, no
// cursor change. Any other open of a receiver (by the application) raises before any
// command is touched: outside the delivery its FCommand is nil.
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
//             runs, then the result is read by its type: row results are numbered from 0
//             and each delivered to its receiver, which fetches every row (this query,
//             a query in FDetailQueries, or a new one; DeliverRowResult), parameter
//             results kept in FParamFields, status results in FReturnStatus; a failed
//             command raises.
//   failure   an exception from "sent" on cancels all pending results of the command
//             (unless the message check dropped the connection, which leaves nothing to
//             cancel) and passes on.
//   end step  screen cursor default; the command dropped; the active query restored to
//             the one before (nil outside nested executions); the lock left.
void TSybQuery::InternalExec() {
  if (FMaster) {
    if (!FDeliveryPending || !FCommand)
      SybError(sybconsts::SNoCommand,
               {DisplayName(), FMaster->DisplayName(), FMaster->DisplayName()});
    FDeliveryPending = false;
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
  if (Trim(FSQL->Text()).empty()) SybError(sybconsts::SNoSQLStatement);
  const bool External = IsLibrary() && FExternalConnect != nullptr;
  std::shared_ptr<TSybConnectShared> Shared;
  TSybConnect* Conn = External ? FExternalConnect : FindConnection(FDatabaseName, &Shared);
  if (!Conn) SybError(sybconsts::SConnectionNotFound, {FDatabaseName});
  if (External) Shared = Conn->FShared;

  // The lock is taken before the connection is logged in, so that two threads opening
  // their first query on one connection do not both log in. The active query is set
  // only now, under the lock, so that an execution on another thread never sees it.
  TSybConnectFrame Frame(Shared);
  // Destroyed while this thread waited for its lock.
  if (Frame.Destroyed()) SybError(sybconsts::SConnectionNotFound, {FDatabaseName});
  // An execution of this thread is still reading its results on the connection (this one
  // runs from its message handler or OnNewDataSet): the library would refuse the send and
  // end the connection under that execution.
  if (Shared->ResultsPending)
    SybError(sybconsts::SResultsPending, {DisplayName(), Conn->DatabaseName()});
  TSybQuery* PreviousActive = Conn->FActiveQuery;
  ++Conn->FExecCount;
  bool CursorSet = false;
  bool Pending = false;
  // After a destruction of the connection inside the execution only the handles (still
  // alive in the shared block until the frame ends) are touched.
  auto EndStep = [&]() noexcept {
    if (CursorSet) Screen->SetCursor(crDefault);
    if (FCommand) {
      {
        std::lock_guard<std::mutex> Guard(Shared->CancelLock);
        Shared->Running = nullptr;
      }
      ct_cmd_drop(FCommand);
      FCommand = nullptr;
    }
    if (Pending) Shared->ResultsPending = false;
    if (Frame.Destroyed()) return;
    if (!External) Conn->FActiveQuery = PreviousActive;
    --Conn->FExecCount;
  };
  try {
    FConnect = Conn;
    LinkConnection(Conn);
    if (!External) Conn->FActiveQuery = this;
    if (!Conn->Connected()) {
      Conn->Connect();
      if (!Conn->Connected()) SybError(sybconsts::SCouldNotOpen, {FDatabaseName});
    }
    Screen->SetCursor(crSQLWait);
    CursorSet = true;
    Shared->ResultsPending = Pending = true;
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
    {
      std::lock_guard<std::mutex> Guard(FConnect->FShared->CancelLock);
      FConnect->FShared->Running = FCommand;
    }
    const std::string Text = GetSQLText();
    if (Text.size() > static_cast<size_t>(INT32_MAX)) SybError(sybconsts::SCommandFailed);
    if (ct_command(FCommand, CS_LANG_CMD, Text.data(), static_cast<CS_INT>(Text.size()),
                   CS_UNUSED) != CS_SUCCEED)
      CallFailed(sybconsts::SCommandFailed);
    if (ct_send(FCommand) != CS_SUCCEED) CallFailed(sybconsts::SSendFailed);
    RunResults();
  } catch (...) {
    // The answer of the cancel is not examined. A connection that the message check has
    // dropped has no pending results, and its command must not be cancelled.
    if (FCommand && FConnect && FConnect->FConnection) ct_cancel(nullptr, FCommand, CS_CANCEL_ALL);
    AddPendingMessages();
    throw;
  }
}

// Called while an exception of the execution is being handled, after the cancel: the
// messages that arrived since the last check (the errors of the rest of the batch, read by
// the cancel) belong to this execution. They go to the events now and their unhandled
// errors become further lines of the exception in flight (when it is an Exception), so that
// none is left queued for the next execution to raise.
void TSybQuery::AddPendingMessages() noexcept {
  if (!FConnect) return;
  TSybCheckResult More;
  try {
    More = FConnect->DrainMessagesFull();
  } catch (const Exception& E) {
    More.ErrorText = E.Message();
  } catch (...) {
  }
  if (More.ErrorText.empty()) return;
  try {
    throw;
  } catch (ESybServerError& E) {
    E.SetMessage(E.Message() + ";\n" + More.ErrorText);
    E.AddMessages(More.ServerErrors);
  } catch (Exception& E) {
    E.SetMessage(E.Message() + ";\n" + More.ErrorText);
  } catch (...) {
  }
}

void TSybQuery::RunResults() {
  CS_INT ResultType = 0;
  CS_RETCODE Ret;
  // A row result since the last CS_CMD_DONE: that DONE's count is the rows just read.
  bool RowsSinceDone = false;
  while ((Ret = ct_results(FCommand, &ResultType)) == CS_SUCCEED) {
    FConnect->CheckMessages();
    switch (ResultType) {
      case CS_ROW_RESULT:
        RowsSinceDone = true;
        DeliverRowResult();
        break;
      case CS_CMD_DONE: {
        const bool AfterRows = RowsSinceDone;
        RowsSinceDone = false;
        if (AfterRows || !OnRowsAffected) break;
        CS_INT Count = CS_NO_COUNT;
        if (ct_res_info(FCommand, CS_ROW_COUNT, &Count, CS_SIZEOF(Count), nullptr) == CS_SUCCEED &&
            Count != CS_NO_COUNT)
          OnRowsAffected(this, Count, FResultSetCount);
        break;
      }
      case CS_PARAM_RESULT:
        ReadParamResult();
        break;
      case CS_STATUS_RESULT:
        ReadStatusResult();
        break;
      case CS_CMD_FAIL:
        // Reached only when the server's error was handled (or none was sent).
        SybError(sybconsts::SCmdFail);
      default:
        break;
    }
  }
  if (Ret != CS_END_RESULTS) CallFailed(sybconsts::SResultsFailed);
  FConnect->CheckMessages();
}

// The receiver of row result number K (steps 1 to 4 of a delivery). Kept tells whether it
// keeps the rows after the delivery; a receiver not kept is freed by the delivery.
//   1. this query, when its ResultSet is K (and it has no rows yet): it comes first, so a
//      receiver asking for the same number gets nothing;
//   2. else the first query of FDetailQueries, in order of attachment, asking for K;
//   3. else a new query owned by this one, attached to it as its Master, its ResultSet K
//      modulo 256 (numbers from 256 on match no ResultSet, so each gets a new query). It
//      is kept only when OnNewDataSet is assigned, which is then called with it. A throwing
//      handler fails the execution; the query stays attached, unopened, and is found in
//      step 2 at the next execution, without a second call of the handler.
TSybQuery* TSybQuery::ReceiverOf(int32_t K, bool& Kept) {
  Kept = true;
  if (K == FResultSet && !CursorOpen) return this;
  for (TSybQuery* Detail : *FDetailQueries)
    if (Detail->ResultSet() == K) return Detail;
  auto* Receiver = new TSybQuery(this);
  Receiver->SetMaster(this);
  Receiver->SetResultSet(static_cast<TResultSetNo>(K % 256));
  Receiver->SetExactNumbers(FExactNumbers);
  Kept = static_cast<bool>(OnNewDataSet);
  if (Kept) {
    TComponentWatch Watch(Receiver);
    OnNewDataSet(Receiver);
    if (!Watch.Watched()) SybError(sybconsts::SReceiverFreed, {DisplayName(), K});
  }
  return Receiver;
}

// Row result number FResultSetCount goes to its receiver (ReceiverOf), which reads every
// row of it: this query with FetchResultSet, any other by its Open, which reaches path A of
// its InternalExec on this query's command. A receiver still open from an earlier
// execution (one that left this query closed and its receivers filled) is closed first, so
// that its Open reads the rows anew. A receiver that is not kept is freed afterwards,
// whatever happened; its destructor releases the rows and takes it out of FDetailQueries.
// A receiver keeps no command handle beyond the delivery.
void TSybQuery::DeliverRowResult() {
  const int32_t K = FResultSetCount;
  bool Kept = false;
  TSybQuery* Receiver = ReceiverOf(K, Kept);
  FResultSetQuery = Receiver;
  FResultSetCount = K + 1;
  if (Receiver == this) {
    try {
      FetchResultSet();
    } catch (...) {
      FResultSetQuery = this;
      throw;
    }
    FResultSetQuery = this;
    return;
  }
  // The receiver's close and open events call out to the application; the watch tells
  // afterwards whether the receiver is still there.
  TComponentWatch Watch(Receiver);
  auto Finish = [&]() noexcept {
    FResultSetQuery = this;
    auto* R = static_cast<TSybQuery*>(Watch.Watched());
    if (!R) return;
    R->FCommand = nullptr;
    R->FDeliveryPending = false;
    if (!Kept) delete R;
  };
  try {
    if (Receiver->Active()) Receiver->Close();
    if (Watch.Watched()) {
      Receiver->FCommand = FCommand;
      Receiver->FDeliveryPending = true;
      Receiver->Open();
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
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
    F->FExact = FExactNumbers;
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
