// TSybConnect: construction and destruction, the login properties, Connect, Disconnect,
// ChangeDatabase and the default host name.
#include "connect/SybConnect.h"
#include "connect/SybConnectShared.h"
#include "connect/SybConsts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "rtl/Forms.h"

namespace ostrel {

namespace {

// Overwrites a secret's bytes before the string lets go of them.
void WipeString(std::string& S) noexcept {
  volatile char* P = S.data();
  for (size_t I = 0; I < S.size(); ++I) P[I] = 0;
  S.clear();
}

// A letter or underscore, then letters, digits, underscores, $ or #.
bool IsPlainIdentifier(std::string_view S) {
  auto IsLetter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
  if (S.empty() || !(IsLetter(S[0]) || S[0] == '_')) return false;
  for (char C : S.substr(1))
    if (!(IsLetter(C) || (C >= '0' && C <= '9') || C == '_' || C == '$' || C == '#')) return false;
  return true;
}

// Ends a context, closing its connections at once, and drops it; nothing when there is none.
void ExitContext(CS_CONTEXT*& Context) noexcept {
  if (!Context) return;
  ct_exit(Context, CS_FORCE_EXIT);
  cs_ctx_drop(Context);
  Context = nullptr;
}

// Logs out of a connection; when the orderly close fails, it is closed at once.
void CloseConnection(CS_CONNECTION* Connection) noexcept {
  if (ct_close(Connection, CS_UNUSED) != CS_SUCCEED) ct_close(Connection, CS_FORCE_CLOSE);
}

// The registry must exist before a connection is built; checked before anything else.
TComponent* CheckRegistry(TComponent* AOwner) {
  OSTREL_ASSERT_IN(CTLibConnections != nullptr, "SybConnect", sybconsts::SRegistryNotDefined);
  return AOwner;
}

}  // namespace

TSybConnect::TSybConnect(TComponent* AOwner)
    : TComponent(CheckRegistry(AOwner)), FShared(std::make_shared<TSybConnectShared>()) {
  FExecLock = std::shared_ptr<TCriticalSection>(FShared, &FShared->ExecLock);
  RegisterConnection();
}

// Waits for an execution of another thread to end, then logs out. Destroyed from inside
// code running on this connection on this thread (a message handler, an event of an
// execution), it leaves its handles to that code, which stops touching the component and
// releases them as it ends (see TSybConnectShared).
TSybConnect::~TSybConnect() {
  const std::shared_ptr<TSybConnectShared> Shared = FShared;
  std::lock_guard Hold(Shared->ExecLock);  // left at the end, before Shared lets the block go
  if (Shared->Frames > 0) {
    Shared->Destroyed = true;
    Shared->Context = FContext;
    Shared->Connection = FConnection;
    FContext = nullptr;
    FConnection = nullptr;
    FConnected = false;
    BeforeDestruction();
  } else {
    BeforeDestruction();
    try {
      SetConnected(false);
    } catch (...) {
      Application->HandleException(this);
    }
    ReleaseHandles();
    // A query that found this connection and waits for its lock fails when it gets it.
    Shared->Destroyed = true;
  }
  UnregisterConnection();
  WipeString(FPassword);
}

void TSybConnectShared::ReleaseLeftHandles() noexcept {
  if (Connection) {
    // Results may still be pending on it: closed at once, without a logout.
    ct_close(Connection, CS_FORCE_CLOSE);
    ct_con_drop(Connection);
    Connection = nullptr;
  }
  ExitContext(Context);
}

// ---- properties -------------------------------------------------------------------------

void TSybConnect::SetConnected(bool Value) {
  if (Value == FConnected) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

void TSybConnect::SetUserName(const std::string& Value) {
  if (Value == FUserName) return;
  FUserName = Value;
  if (FConnected) Reconnect();
}

void TSybConnect::SetPassword(const std::string& Value) {
  if (Value == FPassword) return;
  WipeString(FPassword);
  FPassword = Value;
  if (FConnected) Reconnect();
}

void TSybConnect::SetDatabase(const std::string& Value) {
  if (Value == FDatabase) return;
  FDatabase = Value;
  if (FConnected) ChangeDatabase();
}

void TSybConnect::SetServerName(const std::string& Value) {
  if (Value == FServerName) return;
  FServerName = Value;
  if (FConnected) Reconnect();
}

void TSybConnect::SetPacketSize(int32_t Value) {
  if (Value != 0 && (Value < MinPacketSize || Value > MaxPacketSize))
    SybError(sybconsts::SPacketSizeRange, {FDatabaseName, Value, MinPacketSize, MaxPacketSize});
  FPacketSize = Value;
}

void TSybConnect::SetTimeout(int32_t Value) {
  if (Value != NoTimeLimit && Value < 1) SybError(sybconsts::STimeoutRange, {FDatabaseName, Value});
  FTimeout = Value;
  if (FConnected) {
    TSybConnectFrame Frame(FShared);
    CS_INT Seconds = Value;
    if (FConnection) CSCHECK(ct_con_props(FConnection, CS_SET, CS_TIMEOUT, &Seconds, CS_UNUSED, nullptr));
  }
}

void TSybConnect::SetApplicationName(const std::string& Value) {
  if (Value == FApplicationName) return;
  FApplicationName = Value;
  if (FConnected) Reconnect();
}

// ---- logging in and out -----------------------------------------------------------------

void TSybConnect::Connect() {
  if (FConnected) return;
  {
    TSybConnectFrame Frame(FShared);
    if (FConnected) return;  // another thread logged in while this one waited
    DoConnect(Frame.Shared());
    // Logged in: a failing database switch leaves the connection open and OnConnect
    // uncalled.
    ChangeDatabase();
  }
  if (OnConnect) OnConnect(this);
}

// Steps 1 to 11 of logging in. On a failure every handle allocated here is released again,
// so that a failed Connect leaves the connection closed with no handle.
void TSybConnect::DoConnect(const TSybConnectShared& Shared) {
  FDateFormat = 1;
  // A missing library or entry point is reported before any call goes through it.
  CheckClientLibrary();
  // A context left behind by a message check that dropped the connection.
  ReleaseHandles();
  CheckLoginTexts();
  AllocContext();

  bool LoggedIn = false;
  try {
    AllocConnection();
    SetLoginProperties();
    LogIn();
    LoggedIn = true;
    FShared->LoggedIn = true;
    ReadDateFormat();
    CheckMessages();
  } catch (...) {
    // Destroyed by a message handler: the handles now belong to the frame.
    if (Shared.Destroyed) throw;
    FShared->LoggedIn = false;
    if (FConnection) {
      if (LoggedIn) CloseConnection(FConnection);
      ct_con_drop(FConnection);
      FConnection = nullptr;
    }
    ReleaseHandles();
    throw;
  }
  FConnected = true;
}

// Refuses texts the library would cut at a zero byte (what reached the server would not be
// what the application set).
void TSybConnect::CheckLoginTexts() const {
  struct TLoginText {
    const std::string* Value;
    const char* Name;
  };
  for (const TLoginText& T :
       {TLoginText{&FUserName, "UserName"}, TLoginText{&FPassword, "Password"},
        TLoginText{&FApplicationName, "ApplicationName"}, TLoginText{&FHostName, "HostName"},
        TLoginText{&FServerName, "ServerName"}, TLoginText{&FCharSet, "CharSet"}})
    if (T.Value->find('\0') != std::string::npos)
      SybError(sybconsts::SZeroByteInLogin, {FDatabaseName, T.Name});
}

// The context, initialised for Client-Library; on a failure no context is left.
void TSybConnect::AllocContext() {
  auto Failed = [this](const char* Call) {
    ExitContext(FContext);
    SybRoutineFailed(Call);
  };
  // The texts name CS_VERSION_110 as the system's fixed messages do; the calls ask for
  // CS_VERSION_100 (112), the version the login sequence is defined with. FreeTDS's libct
  // takes either.
  if (cs_ctx_alloc(CS_VERSION_100, &FContext) != CS_SUCCEED)
    Failed("cs_ctx_alloc(CS_VERSION_110, FContext)");
  if (ct_init(FContext, CS_VERSION_100) != CS_SUCCEED) Failed("ct_init(FContext, CS_VERSION_110)");
}

// The connection handle, with inline messages on and the callbacks installed.
void TSybConnect::AllocConnection() {
  if (ct_con_alloc(FContext, &FConnection) != CS_SUCCEED) {
    FConnection = nullptr;
    SybRoutineFailed("ct_con_alloc(FContext, FConnection)");
  }
  if (ct_diag(FConnection, CS_INIT, CS_UNUSED, CS_UNUSED, nullptr) != CS_SUCCEED)
    SybRoutineFailed("ct_diag(FConnection, CS_INIT,CS_UNUSED,CS_UNUSED,nil)");
  // Messages of a connection that an earlier check dropped are gone with it.
  FShared->LoggedIn = false;
  FShared->ServerMessages.clear();
  FShared->ClientMessages.clear();
  // Without the callbacks (a library without ct_callback) the inline store takes every
  // message.
  InstallMessageCallbacks(FConnection, FShared.get());
}

// The login record's properties and the context's timeouts.
void TSybConnect::SetLoginProperties() {
  CS_INT True = CS_TRUE;
  CSCHECK(ct_con_props(FConnection, CS_SET, CS_DIAG_TIMEOUT, &True, CS_UNUSED, nullptr));
  SetLoginProperty(CS_USERNAME, FUserName);
  SetLoginProperty(CS_PASSWORD, FPassword);
  SetLoginProperty(CS_APPNAME, FApplicationName);
  if (Trim(FHostName).empty()) FHostName = GetDefaultHostName();
  SetLoginProperty(CS_HOSTNAME, FHostName);
  if (FPacketSize != 0) {
    CS_INT Size = FPacketSize;
    CSCHECK(ct_con_props(FConnection, CS_SET, CS_PACKETSIZE, &Size, CS_UNUSED, nullptr));
  }
  if (!FCharSet.empty()) SetLoginCharSet();
  CS_INT Timeout = FLoginTimeout;
  CSCHECK(ct_config(FContext, CS_SET, CS_LOGIN_TIMEOUT, &Timeout, CS_UNUSED, nullptr));
  if (FTimeout != NoTimeLimit) {
    CS_INT Seconds = FTimeout;
    CSCHECK(ct_config(FContext, CS_SET, CS_TIMEOUT, &Seconds, CS_UNUSED, nullptr));
  }
}

// ct_connect to ServerName; a refused login raises the messages' text, else SConnectFailed.
void TSybConnect::LogIn() {
  // (A message check that drops the connection handle always raises, so FConnection is
  // valid from here on.)
  FShared->SocketsBeforeLogin = OpenSocketInodes();
  FShared->LoggingIn = true;
  const CS_RETCODE Connected =
      ct_connect(FConnection, const_cast<char*>(FServerName.c_str()), CS_NULLTERM);
  FShared->LoggingIn = false;
  FShared->SocketsBeforeLogin.clear();
  if (Connected != CS_SUCCEED) {
    CheckMessages();
    // FreeTDS fails the login without a message when it has no conversion for the client
    // character set.
    if (!FCharSet.empty())
      SybError(sybconsts::SCharSetRefused, {FDatabaseName, FCharSet, "ct_connect"});
    SybError(sybconsts::SConnectFailed);
  }
}

// The server's date order, 1 (mdy) when it gives none.
void TSybConnect::ReadDateFormat() {
  CS_INT DateFormat = 1;
  CS_INT OutLen = 0;
  // The result is not examined; the value stays 1 when the server gives none.
  ct_options(FConnection, CS_GET, CS_OPT_DATEFORMAT, &DateFormat, CS_UNUSED, &OutLen);
  FDateFormat = DateFormat;
}

void TSybConnect::SetLoginProperty(CS_INT Property, const std::string& Value) {
  CSCHECK(ct_con_props(FConnection, CS_SET, Property, const_cast<char*>(Value.c_str()), CS_NULLTERM,
                       nullptr));
}

// The character set goes to the connection through a locale of the context; the
// connection keeps its own copy, so the locale is dropped at once. FreeTDS takes the
// locale's name but leaves the login record's field empty (it converts on the client), so
// there the name is its client character set as well.
void TSybConnect::SetLoginCharSet() {
  auto Refused = [this](const char* Call) {
    // The failed call's messages are this text's cause; none is left for the next check.
    DrainMessages();
    SybError(sybconsts::SCharSetRefused, {FDatabaseName, FCharSet, Call});
  };
  if (!cs_loc_alloc || !cs_locale || !cs_loc_drop) Refused("cs_locale (not in the library)");
  CS_LOCALE* Locale = nullptr;
  if (cs_loc_alloc(FContext, &Locale) != CS_SUCCEED || !Locale) Refused("cs_loc_alloc");
  const char* Failed = nullptr;
  if (cs_locale(FContext, CS_SET, Locale, CS_SYB_CHARSET, const_cast<char*>(FCharSet.c_str()),
                CS_NULLTERM, nullptr) != CS_SUCCEED)
    Failed = "cs_locale(CS_SYB_CHARSET)";
  else if (ct_con_props(FConnection, CS_SET, CS_LOC_PROP, Locale, CS_UNUSED, nullptr) !=
           CS_SUCCEED)
    Failed = "ct_con_props(CS_LOC_PROP)";
  cs_loc_drop(FContext, Locale);
  if (Failed) Refused(Failed);

  char Version[256] = {};
  CS_INT Length = 0;
  if (ct_config(FContext, CS_GET, CS_VER_STRING, Version, sizeof(Version) - 1, &Length) !=
      CS_SUCCEED) {
    DrainMessages();
    return;
  }
  if (LowerCase(Version).find("freetds") == std::string::npos) return;
  if (ct_con_props(FConnection, CS_SET, CS_CLIENTCHARSET, const_cast<char*>(FCharSet.c_str()),
                   CS_NULLTERM, nullptr) != CS_SUCCEED)
    Refused("ct_con_props(CS_CLIENTCHARSET)");
}

void TSybConnect::Disconnect() {
  TSybConnectFrame Frame(FShared);
  if (!FConnected) {
    // Nothing to log out of; a context left by the message check is released silently
    // (not under a running execution, which may still convert with it).
    if (FExecCount == 0) ReleaseHandles();
    return;
  }
  if (FExecCount > 0) SybError(sybconsts::SBusyConnection, {FDatabaseName, "Disconnect"});
  FShared->LoggedIn = false;
  try {
    CloseConnection(FConnection);
    ct_con_drop(FConnection);
    FConnection = nullptr;
    // Connected still reads true here.
    if (OnDisconnect) OnDisconnect(this);
  } catch (...) {
    if (Frame.Destroyed()) throw;
    ReleaseHandles();
    FConnected = false;
    throw;
  }
  // Destroyed by OnDisconnect: the frame releases the context.
  if (Frame.Destroyed()) return;
  ReleaseHandles();
  FConnected = false;
}

void TSybConnect::Reconnect() {
  Disconnect();
  Connect();
}

// Closes and drops the connection handle after a client-library error; OnDisconnect is not
// called and the context stays.
void TSybConnect::DropConnection() {
  if (!FConnection) return;
  FShared->LoggedIn = false;
  if (FConnected) {
    CloseConnection(FConnection);
    FConnected = false;
  }
  ct_con_drop(FConnection);
  FConnection = nullptr;
}

// Releases whatever handles remain, connection first, then context.
void TSybConnect::ReleaseHandles() noexcept {
  FShared->LoggedIn = false;
  if (FConnection) {
    ct_con_drop(FConnection);
    FConnection = nullptr;
  }
  ExitContext(FContext);
}

// ---- current database -------------------------------------------------------------------

void TSybConnect::ChangeDatabase() {
  const std::string Name = Trim(FDatabase);
  if (Name.empty()) return;
  // The name enters the statement as one identifier; anything else is refused before a
  // query is built or a byte is sent.
  if (!IsPlainIdentifier(Name)) SybError(sybconsts::SBadDatabaseName, {FDatabaseName, FDatabase});
  TSybQuery Query(nullptr);
  Query.SetDatabaseName(FDatabaseName);
  Query.SQL()->SetText("use " + Name);
  Query.ExecSQL();
}

// ---- host name --------------------------------------------------------------------------

std::string TSybConnect::GetDefaultHostName() {
  char Buffer[256];
  std::memset(Buffer, 0, sizeof(Buffer));
  if (gethostname(Buffer, sizeof(Buffer) - 1) == 0) {
    Buffer[sizeof(Buffer) - 1] = '\0';
    if (Buffer[0]) return std::string(Buffer);
  }
  struct utsname Names;
  if (uname(&Names) == 0)
    return std::string(Names.nodename, strnlen(Names.nodename, sizeof(Names.nodename)));
  return std::string();
}

bool TSybConnect::CancelExecution() noexcept {
  // The lock keeps the command from being dropped under the cancel.
  std::lock_guard<std::mutex> Guard(FShared->CancelLock);
  if (!FShared->Running) return false;
  return ct_cancel(nullptr, FShared->Running, CS_CANCEL_ATTN) == CS_SUCCEED;
}

}  // namespace ostrel
