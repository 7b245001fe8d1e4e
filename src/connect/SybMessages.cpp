// The message classes and the message check of a connection: draining the queue of
// server and client-library messages into the events and into one exception.
#include <algorithm>
#include <vector>

#include "connect/SybConnect.h"
#include "connect/SybConnectShared.h"

namespace ostrel {

namespace {

// The first Len bytes of a text field of Size bytes; a length outside 0..Size is clamped,
// so a bad length in a record never reads past it.
std::string TextOf(const char* Text, CS_INT Len, size_t Size) {
  if (Len == CS_NULLTERM) {
    const char* End = std::find(Text, Text + Size, '\0');
    return std::string(Text, End);
  }
  if (Len <= 0) return std::string();
  return std::string(Text, std::min(static_cast<size_t>(Len), Size));
}

// Appends a trimmed message text to the error text of one check: lines joined by ";" and a
// line feed. The text only grows at its end, so a check costs time linear in its messages.
void AddErrorText(std::string& ErrorText, const std::string& NewText) {
  if (NewText.empty()) return;
  if (!ErrorText.empty()) ErrorText += ";\n";
  ErrorText += NewText;
}

}  // namespace

TSybServerMessage::TSybServerMessage(const CS_SERVERMSG* P) {
  if (!P) return;
  FMsgNumber = P->msgnumber;
  FSeverity = P->severity;
  FText = TextOf(P->text, P->textlen, sizeof(P->text));
}

std::string TSybServerMessage::GetMsgText() const {
  return Format(sybconsts::SServerMsgFmt, {FMsgNumber, FSeverity, FText});
}

TSybClientMessage::TSybClientMessage(const CS_CLIENTMSG* P) {
  if (!P) return;
  FMsgNumber = P->msgnumber;
  FSeverity = P->severity;
  FText = TextOf(P->msgstring, P->msgstringlen, sizeof(P->msgstring));
}

std::string TSybClientMessage::GetMsgText() const {
  return Format(sybconsts::SClientMsgFmt, {FMsgNumber, FSeverity, CS_NUMBER(FMsgNumber),
                                           CS_ORIGIN(FMsgNumber), CS_LAYER(FMsgNumber), FText});
}

void TSybConnect::CSCHECK(CS_RETCODE Code) {
  if (Code != CS_SUCCEED) CheckMessages();
}

// The message check.
//
// The whole queue is read and cleared first, then its messages are handed on: each message
// reaches the events exactly once, even when a handler executes on this connection, calls
// the check itself or raises. (A handler that raises ends the check; the messages after it
// in this check are dropped with it, not left for the next one.)
//
// Server messages go to the events: severity 10 and below to the message handler, 11 and
// above to the error handler, whose unhandled errors become lines of the error text. The
// handlers are the active query's where it has them, else the connection's.
//
// Client messages never reach an event. Informational ones (severity 0) are skipped; every
// other one becomes a line of the error text and ends the connection, also when a server
// message's handler raised first (its exception then carries the client text as a further
// line). A connection destroyed by a handler is not touched again: the check raises
// SConnectionDestroyed at once.
void TSybConnect::CheckMessages() {
  const std::string ErrorText = DrainMessages();
  if (!ErrorText.empty()) throw Exception(ErrorText);
}

std::string TSybConnect::DrainMessages() {
  // Nothing can be queued on a connection that does not exist (never connected, or dropped
  // by an earlier check).
  if (!FConnection) return std::string();

  CS_INT Count = 0;
  if (ct_diag(FConnection, CS_STATUS, CS_SERVERMSG_TYPE, CS_UNUSED, &Count) != CS_SUCCEED)
    throw Exception(sybconsts::SMessageHandlingFailed);
  std::vector<CS_SERVERMSG> ServerMsgs(static_cast<size_t>(std::max<CS_INT>(Count, 0)));
  for (CS_INT I = 1; I <= Count; ++I)
    if (ct_diag(FConnection, CS_GET, CS_SERVERMSG_TYPE, I, &ServerMsgs[I - 1]) != CS_SUCCEED)
      throw Exception(sybconsts::SMessageHandlingFailed);
  if (ct_diag(FConnection, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &Count) != CS_SUCCEED)
    throw Exception(sybconsts::SMessageHandlingFailed);
  std::string ClientText;
  for (CS_INT I = 1; I <= Count; ++I) {
    CS_CLIENTMSG Rec{};
    if (ct_diag(FConnection, CS_GET, CS_CLIENTMSG_TYPE, I, &Rec) != CS_SUCCEED)
      throw Exception(sybconsts::SMessageHandlingFailed);
    TSybClientMessage Msg(&Rec);
    if (Msg.Severity() != 0) AddErrorText(ClientText, Trim(Msg.GetMsgText()));
  }
  // The result of clearing is not examined.
  ct_diag(FConnection, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);

  // The handlers are copied: a handler may assign the events while it runs.
  TSybMessageProc MsgHandler = OnServerMessage;
  TSybMessageProc ErrHandler = OnServerError;
  if (FActiveQuery) {
    if (FActiveQuery->OnServerMessage) MsgHandler = FActiveQuery->OnServerMessage;
    if (FActiveQuery->OnServerError) ErrHandler = FActiveQuery->OnServerError;
  }
  // Held through the handlers: it tells whether one of them destroyed this connection.
  const std::shared_ptr<TSybConnectShared> Shared = FShared;
  const std::string Name = FDatabaseName;

  std::string ErrorText;
  try {
    for (const CS_SERVERMSG& Rec : ServerMsgs) {
      // The message object is freed when this step ends, also when a handler raises.
      TSybServerMessage Msg(&Rec);
      bool Handled = false;
      if (Msg.Severity() <= 10) {
        if (MsgHandler) MsgHandler(Msg, Handled);
      } else {
        if (ErrHandler) ErrHandler(Msg, Handled);
        if (!Shared->Destroyed && !Handled) AddErrorText(ErrorText, Trim(Msg.GetMsgText()));
      }
      if (Shared->Destroyed) throw Exception(Format(sybconsts::SConnectionDestroyed, {Name}));
    }
  } catch (Exception& E) {
    if (!Shared->Destroyed && !ClientText.empty()) {
      DropConnection();
      E.SetMessage(E.Message() + ";\n" + ClientText);
    }
    throw;
  } catch (...) {
    if (!Shared->Destroyed && !ClientText.empty()) DropConnection();
    throw;
  }

  if (!ClientText.empty()) {
    AddErrorText(ErrorText, ClientText);
    DropConnection();
  }
  return ErrorText;
}

}  // namespace ostrel
