// The message classes and the message check of a connection: draining the queue of
// server and client-library messages into the events and into one exception.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "connect/SybConnect.h"
#include "connect/SybConnectShared.h"
#include "connect/SybConsts.h"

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
  FState = P->state;
  FLine = P->line;
  FProcName = TextOf(P->proc, P->proclen, sizeof(P->proc));
  FServerName = TextOf(P->svrname, P->svrnlen, sizeof(P->svrname));
}

TSybServerMessage::TSybServerMessage(int32_t Number, int32_t Severity, std::string Text) {
  FMsgNumber = Number;
  FSeverity = Severity;
  FText = std::move(Text);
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

TSybClientMessage::TSybClientMessage(int32_t Number, int32_t Severity, std::string Text) {
  FMsgNumber = Number;
  FSeverity = Severity;
  FText = std::move(Text);
}

std::string TSybClientMessage::GetMsgText() const {
  return Format(sybconsts::SClientMsgFmt, {FMsgNumber, FSeverity, CS_NUMBER(FMsgNumber),
                                           CS_ORIGIN(FMsgNumber), CS_LAYER(FMsgNumber), FText});
}

// ---- the connection's message callbacks --------------------------------------------------

namespace {

// libtds's number of a read or write that timed out.
constexpr CS_INT TimeoutMsgNumber = 20003;

// The shared block a connection's user data names (set by InstallMessageCallbacks).
TSybConnectShared* SharedOf(CS_CONNECTION* Connection) {
  TSybConnectShared* Shared = nullptr;
  CS_INT Len = 0;
  if (!Connection || ct_con_props(Connection, CS_GET, CS_USERDATA, &Shared, CS_SIZEOF(Shared),
                                  &Len) != CS_SUCCEED)
    return nullptr;
  return Len == CS_SIZEOF(Shared) ? Shared : nullptr;
}

// A login whose read timed out: the library would wait for ever (see ClientMessageCallback),
// so the login's socket is shut down, which makes the wait end in a failed read and the
// login fail. That socket is the one TCP socket that was not open before ct_connect; when
// the process opened several meanwhile (logins on other threads), none is touched and the
// wait goes on to the next timeout.
void AbortStalledLogin(const TSybConnectShared& Shared) {
  DIR* D = ::opendir("/proc/self/fd");
  if (!D) return;
  int Found = -1;
  int Count = 0;
  while (dirent* E = ::readdir(D)) {
    char* End = nullptr;
    const long Fd = std::strtol(E->d_name, &End, 10);
    if (End == E->d_name || *End != '\0' || Fd == ::dirfd(D)) continue;
    struct stat St;
    if (::fstat(static_cast<int>(Fd), &St) != 0 || !S_ISSOCK(St.st_mode)) continue;
    if (std::find(Shared.SocketsBeforeLogin.begin(), Shared.SocketsBeforeLogin.end(),
                  St.st_ino) != Shared.SocketsBeforeLogin.end())
      continue;
    int Type = 0;
    socklen_t Len = sizeof Type;
    sockaddr_storage Addr{};
    socklen_t AddrLen = sizeof Addr;
    if (::getsockopt(static_cast<int>(Fd), SOL_SOCKET, SO_TYPE, &Type, &Len) != 0 ||
        Type != SOCK_STREAM ||
        ::getsockname(static_cast<int>(Fd), reinterpret_cast<sockaddr*>(&Addr), &AddrLen) != 0 ||
        (Addr.ss_family != AF_INET && Addr.ss_family != AF_INET6))
      continue;
    Found = static_cast<int>(Fd);
    ++Count;
  }
  ::closedir(D);
  if (Count == 1) ::shutdown(Found, SHUT_RDWR);
}

// Called by the library, from C: nothing may escape.
CS_RETCODE ServerMessageCallback(CS_CONTEXT*, CS_CONNECTION* Connection, CS_SERVERMSG* Msg) {
  try {
    TSybConnectShared* Shared = SharedOf(Connection);
    if (Shared && Msg)
      Shared->ServerMessages.emplace_back(Msg);
  } catch (...) {
  }
  return CS_SUCCEED;
}

CS_RETCODE ClientMessageCallback(CS_CONTEXT*, CS_CONNECTION* Connection, CS_CLIENTMSG* Msg) {
  TSybConnectShared* Shared = nullptr;
  try {
    Shared = SharedOf(Connection);
    if (Shared && Msg)
      Shared->ClientMessages.push_back(
          {Msg->msgnumber, Msg->severity,
           TextOf(Msg->msgstring, Msg->msgstringlen, sizeof(Msg->msgstring))});
  } catch (...) {
  }
  // A timeout of a logged-in connection ends the read. A timeout of the login shuts its
  // socket down and keeps waiting, which ends in a failed read: CS_FAIL there makes FreeTDS
  // 1.3.17 log out on the same socket from inside its own network loop, which never
  // returns against a peer that does not answer. Anything else means "keep waiting", as
  // the inline store answers.
  if (Shared && Msg && Msg->msgnumber == TimeoutMsgNumber) {
    if (Shared->LoggedIn) return CS_FAIL;
    if (Shared->LoggingIn) AbortStalledLogin(*Shared);
  }
  return CS_SUCCEED;
}

}  // namespace

std::vector<ino_t> OpenSocketInodes() {
  std::vector<ino_t> Result;
  DIR* D = ::opendir("/proc/self/fd");
  if (!D) return Result;
  while (dirent* E = ::readdir(D)) {
    char* End = nullptr;
    const long Fd = std::strtol(E->d_name, &End, 10);
    if (End == E->d_name || *End != '\0' || Fd == ::dirfd(D)) continue;
    struct stat St;
    if (::fstat(static_cast<int>(Fd), &St) == 0 && S_ISSOCK(St.st_mode))
      Result.push_back(St.st_ino);
  }
  ::closedir(D);
  return Result;
}

bool InstallMessageCallbacks(CS_CONNECTION* Connection, TSybConnectShared* Shared) {
  if (!ct_callback) return false;
  if (ct_con_props(Connection, CS_SET, CS_USERDATA, &Shared, CS_SIZEOF(Shared), nullptr) !=
      CS_SUCCEED)
    return false;
  return ct_callback(nullptr, Connection, CS_SET, CS_SERVERMSG_CB,
                     reinterpret_cast<CS_VOID*>(&ServerMessageCallback)) == CS_SUCCEED &&
         ct_callback(nullptr, Connection, CS_SET, CS_CLIENTMSG_CB,
                     reinterpret_cast<CS_VOID*>(&ClientMessageCallback)) == CS_SUCCEED;
}

// A failed call raises only what the message check finds. When the library queued no
// message for the failure, the check finds nothing and the call passes silently, as if it
// had succeeded: the login goes on, and what the failure left undone shows up later (a
// property the server never saw, or a later call that fails with its own text).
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
  const TSybCheckResult Result = DrainMessagesFull();
  if (!Result.ErrorText.empty()) Result.Raise();
}

void TSybCheckResult::Raise() const {
  if (!ClientErrors && !ServerErrors.empty()) throw ESybServerError(ErrorText, ServerErrors);
  SybError(ErrorText);
}

std::string TSybConnect::DrainMessages() { return DrainMessagesFull().ErrorText; }

TSybCheckResult TSybConnect::DrainMessagesFull() {
  TSybCheckResult Result;
  // Nothing can be queued on a connection that does not exist (never connected, or dropped
  // by an earlier check).
  if (!FConnection) return Result;

  CS_INT Count = 0;
  if (ct_diag(FConnection, CS_STATUS, CS_SERVERMSG_TYPE, CS_UNUSED, &Count) != CS_SUCCEED)
    SybError(sybconsts::SMessageHandlingFailed);
  std::vector<TSybServerMessage> ServerMsgs;
  for (CS_INT I = 1; I <= Count; ++I) {
    CS_SERVERMSG Rec{};
    if (ct_diag(FConnection, CS_GET, CS_SERVERMSG_TYPE, I, &Rec) != CS_SUCCEED)
      SybError(sybconsts::SMessageHandlingFailed);
    ServerMsgs.emplace_back(&Rec);
  }
  if (ct_diag(FConnection, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &Count) != CS_SUCCEED)
    SybError(sybconsts::SMessageHandlingFailed);
  std::string ClientText;
  for (CS_INT I = 1; I <= Count; ++I) {
    CS_CLIENTMSG Rec{};
    if (ct_diag(FConnection, CS_GET, CS_CLIENTMSG_TYPE, I, &Rec) != CS_SUCCEED)
      SybError(sybconsts::SMessageHandlingFailed);
    TSybClientMessage Msg(&Rec);
    if (Msg.Severity() != 0) AddErrorText(ClientText, Trim(Msg.GetMsgText()));
  }
  // The result of clearing is not examined.
  ct_diag(FConnection, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);
  // The callbacks' queues, after what the inline store held.
  std::vector<TSybServerMessage> QueuedServer;
  QueuedServer.swap(FShared->ServerMessages);
  for (TSybServerMessage& M : QueuedServer) ServerMsgs.push_back(std::move(M));
  std::vector<TSybConnectShared::TQueued> Queued;
  Queued.swap(FShared->ClientMessages);
  for (const TSybConnectShared::TQueued& M : Queued) {
    TSybClientMessage Msg(M.Number, M.Severity, M.Text);
    if (Msg.Severity() != 0) AddErrorText(ClientText, Trim(Msg.GetMsgText()));
  }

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

  std::string& ErrorText = Result.ErrorText;
  try {
    for (const TSybServerMessage& Msg : ServerMsgs) {
      bool Handled = false;
      if (Msg.Severity() <= 10) {
        if (MsgHandler) MsgHandler(Msg, Handled);
      } else {
        if (ErrHandler) ErrHandler(Msg, Handled);
        if (!Shared->Destroyed && !Handled) {
          AddErrorText(ErrorText, Trim(Msg.GetMsgText()));
          Result.ServerErrors.push_back(Msg);
        }
      }
      if (Shared->Destroyed) SybError(sybconsts::SConnectionDestroyed, {Name});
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
    Result.ClientErrors = true;
    DropConnection();
  }
  return Result;
}

}  // namespace ostrel
