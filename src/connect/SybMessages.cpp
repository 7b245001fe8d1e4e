// The message classes and the message check of a connection: draining the queue of
// server and client-library messages into the events and into one exception.
#include <algorithm>
#include <vector>

#include "connect/SybConnect.h"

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
// line feed.
void AddErrorText(std::string& ErrorText, const std::string& NewText) {
  if (Trim(ErrorText).empty())
    ErrorText = NewText;
  else
    ErrorText = Trim(ErrorText) + ";\n" + NewText;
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
// Server messages go to the events: severity 10 and below to the message handler, 11 and
// above to the error handler, whose unhandled errors become lines of the error text. The
// handlers are the active query's where it has them, else the connection's.
//
// Client messages never reach an event. Informational ones (severity 0) are skipped; every
// other one becomes a line of the error text and ends the connection. All client messages
// are read before the connection handle is dropped, so that none is lost and the queue can
// still be cleared; after the drop nothing touches the handle again.
//
// Finally the queue is cleared and, when there is error text, it is raised.
void TSybConnect::CheckMessages() {
  // Nothing can be queued on a connection that does not exist (never connected, or dropped
  // by an earlier check).
  if (!FConnection) return;

  std::string ErrorText;
  CS_INT Count = 0;
  if (ct_diag(FConnection, CS_STATUS, CS_SERVERMSG_TYPE, CS_UNUSED, &Count) != CS_SUCCEED)
    throw Exception(sybconsts::SMessageHandlingFailed);

  // The handlers are copied: a handler may assign the events while it runs.
  TSybMessageProc MsgHandler = OnServerMessage;
  TSybMessageProc ErrHandler = OnServerError;
  if (FActiveQuery) {
    if (FActiveQuery->OnServerMessage) MsgHandler = FActiveQuery->OnServerMessage;
    if (FActiveQuery->OnServerError) ErrHandler = FActiveQuery->OnServerError;
  }

  for (CS_INT I = 1; I <= Count; ++I) {
    CS_SERVERMSG Rec{};
    if (ct_diag(FConnection, CS_GET, CS_SERVERMSG_TYPE, I, &Rec) != CS_SUCCEED)
      throw Exception(sybconsts::SMessageHandlingFailed);
    // The message object is freed when this step ends, also when a handler raises.
    TSybServerMessage Msg(&Rec);
    bool Handled = false;
    if (Msg.Severity() <= 10) {
      if (MsgHandler) MsgHandler(Msg, Handled);
    } else {
      if (ErrHandler) ErrHandler(Msg, Handled);
      if (!Handled) AddErrorText(ErrorText, Trim(Msg.GetMsgText()));
    }
  }

  if (ct_diag(FConnection, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &Count) != CS_SUCCEED)
    throw Exception(sybconsts::SMessageHandlingFailed);
  bool ClientError = false;
  for (CS_INT I = 1; I <= Count; ++I) {
    CS_CLIENTMSG Rec{};
    if (ct_diag(FConnection, CS_GET, CS_CLIENTMSG_TYPE, I, &Rec) != CS_SUCCEED)
      throw Exception(sybconsts::SMessageHandlingFailed);
    TSybClientMessage Msg(&Rec);
    if (Msg.Severity() == 0) continue;
    ClientError = true;
    AddErrorText(ErrorText, Trim(Msg.GetMsgText()));
  }

  // The result of clearing is not examined.
  ct_diag(FConnection, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);
  if (ClientError) DropConnection();

  if (!Trim(ErrorText).empty()) throw Exception(ErrorText);
}

}  // namespace ostrel
