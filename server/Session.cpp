// A client session: socket transport and the session state machine.
//
// Session state machine (RunSession):
//
//   AWAIT_LOGIN  The first message must be a TDS 5.0 login (packet type 0x02) and must
//                arrive whole within ServerConfig::loginTimeoutMs; until it has, the
//                listener may also close the connection to make room for a newer one
//                (LoginGate::RecordArrived ends that). Anything else, FreeTDS's
//                TDS 7 pre-login probe included, closes the socket, so that the client
//                falls back to 5.0. A login that fails the users check (or asks for a
//                Kerberos/encrypted login) is answered with EED 4002 + LOGINACK(fail) +
//                DONE, and the socket closes; so is a good one when every session slot
//                is taken (EED 1601, LoginGate::Admit). A good one gets
//                LOGINACK(succeed), the environment changes, CAPABILITY and DONE.
//                                                                            -> IDLE
//   IDLE         Waiting for a request, with no time limit:
//                  attention (0x06)           DONE(ATTN)                     -> IDLE
//                  LANGUAGE (0x21)            run the batch                  -> RUNNING
//                  LANGUAGE "insert bulk t"   the table's bulk layout        -> BULK
//                  OPTIONCMD (0xA6)           option reply                   -> IDLE
//                  LOGOUT (0x71)              DONE                           -> CLOSED
//                  bulk (0x07) after writetext bulk: the value is written  -> IDLE
//                  DBRPC (0xE6)               the procedure's reply          -> RUNNING
//                  DYNAMIC (0xE7, 0xA3)       the prepared statement's reply -> RUNNING
//                  other tokens               error message + DONE(ERROR)    -> IDLE
//                  any other packet type      (protocol error)               -> CLOSED
//   BULK         Rows of the insert bulk are awaited (BulkCopy::Pending):
//                  BULK message (0x07)        store the rows, DONE(count)    -> IDLE
//                  anything else              as in IDLE (the copy is given up)
//   RUNNING      The batch writes its tokens into a Reply. Between tokens the reply
//                looks for an attention; one ends the reply with DONE(ATTN). -> IDLE
//   CLOSED       Reached from every state on end of input, a protocol error (bad or
//                truncated packet or token), a scripted drop, or server shutdown. Only
//                this connection is affected; the caller closes the socket.
#include "Session.h"

#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "Batch.h"
#include "Bulk.h"
#include "Dynamic.h"
#include "Login.h"
#include "Memory.h"
#include "Cursors.h"
#include "Procedures.h"
#include "Request.h"
#include "SqlEngine.h"
#include "SystemProcs.h"
#include "TextData.h"

namespace ostrel::server {

namespace {

constexpr size_t kMaxQueuedRequests = 4;
constexpr size_t kReadChunk = 64 * 1024;
// A login record and its capability token take 603 bytes; nothing sensible is longer.
constexpr size_t kMaxLoginMessage = 4096;
// A request that stops arriving half-way is given up after this long.
constexpr int kStallMs = 60000;
// After a request this large the session returns freed memory to the system.
constexpr size_t kLargeRequest = 1u << 20;
}  // namespace

SocketTransport::SocketTransport(int fd, size_t maxMessage)
    : fd_(fd), maxMessage_(maxMessage), assembler_(maxMessage) {}

void SocketTransport::ReadAvailable() {
  if (eof_ || !failure_.empty()) return;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      eof_ = true;
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) eof_ = true;
      return;
    }
    try {
      assembler_.Feed(std::string_view(buf, static_cast<size_t>(n)));
      explicit_bzero(buf, static_cast<size_t>(n));  // it may have held a login record
      Message m;
      while (assembler_.Next(m)) {
        if (m.type == kPacketAttention) {
          attention_ = true;
        } else {
          if (requests_.size() >= kMaxQueuedRequests)
            throw ProtocolError("client sent requests without reading the replies");
          requests_.push_back(std::move(m));
        }
      }
    } catch (const ProtocolError& e) {
      explicit_bzero(buf, sizeof buf);
      failure_ = e.what();
      return;
    }
    if (static_cast<size_t>(n) < sizeof buf) return;
  }
}

std::string SocketTransport::PeerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char host[NI_MAXHOST] = "";
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return "unknown";
  return host;
}

void SocketTransport::RethrowFailure() {
  if (!failure_.empty()) throw ProtocolError(failure_);
}

std::optional<Message> SocketTransport::ReadRequest(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    ReadAvailable();
    // A request that came before an attention is answered first: the attention cancels it.
    if (!requests_.empty()) {
      Message m = std::move(requests_.front());
      requests_.pop_front();
      return m;
    }
    if (attention_) {
      Message m;
      m.type = kPacketAttention;
      return m;
    }
    RethrowFailure();
    if (eof_) throw ConnectionLost("client closed the connection");
    int left = -1;
    if (timeoutMs >= 0) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (ms <= 0) return std::nullopt;
      left = static_cast<int>(ms);
    }
    bool partial = assembler_.InMessage();
    bool stall = partial && (left < 0 || left > kStallMs);
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, stall ? kStallMs : left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) throw ConnectionLost(std::string("poll: ") + std::strerror(errno));
    if (rc == 0 && stall) throw ProtocolError("a request stopped arriving half-way");
  }
}

bool SocketTransport::Attention(bool poll) {
  if (poll) ReadAvailable();
  // A vanished or misbehaving peer also stops the work; the next Send reports it.
  return attention_ || eof_ || !failure_.empty();
}

bool SocketTransport::Wait(int ms) {
  pollfd p{fd_, POLLIN, 0};
  while (ms > 0 && !Attention(false)) {
    int step = std::min(ms, 100);
    int rc = ::poll(&p, 1, step);
    if (rc > 0) ReadAvailable();
    ms -= step;
  }
  return Attention(false);
}

void SocketTransport::Send(std::string_view data) {
  RethrowFailure();
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client is not reading yet: wait for room, and read what it sends meanwhile
      // (an attention, typically).
      pollfd p{fd_, POLLOUT | POLLIN, 0};
      int rc = ::poll(&p, 1, -1);
      if (rc < 0 && errno != EINTR)
        throw ConnectionLost(std::string("poll: ") + std::strerror(errno));
      if (rc > 0 && (p.revents & POLLIN)) ReadAvailable();
      if (rc > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT))
        throw ConnectionLost("client closed the connection");
      RethrowFailure();
      if (assembler_.Pending() > maxMessage_ + kMaxPacketSize)
        throw ProtocolError("client sends without reading the reply");
      continue;
    }
    throw ConnectionLost(std::string("send: ") + (n < 0 ? std::strerror(errno) : "no progress"));
  }
}

void SocketTransport::Drop() {
  ::shutdown(fd_, SHUT_RDWR);
}

namespace {

// Client-supplied text for the log: control characters become '?', and it is cut short.
std::string Printable(std::string_view s) {
  std::string out(s.substr(0, 64));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// The program version in LOGINACK: 15.7.0.0 (high bit clear: not a Microsoft server;
// at least 12.5.1 so that FreeTDS needs no workaround and quotes "use" names).
const uint8_t kProgramVersion[4] = {15, 7, 0, 0};
const char* kProgramName = "ostrel-server";

class SessionRunner {
 public:
  SessionRunner(int fd, const ServerConfig& config, int spid, const std::atomic<bool>& stopping,
                const LogFn& log, LoginGate* gate)
      : gate_(gate),
        t_(fd, config.maxMessage),
        config_(config),
        log_(log),
        stopping_(stopping),
        engine_(config.databases, &stopping),
        runner_(engine_, st_, &stopping),
        procedures_(engine_, st_),
        cursors_(runner_, st_),
        bulk_(engine_, st_),
        dynamic_(runner_, engine_, st_) {
    procedures_.SetBodyEndedHook([this](int nestLevel) { cursors_.EndScope(nestLevel); });
    runner_.SetCursorHooks(
        [this](std::string_view text, int line, Frame* frame, Reply& reply) {
          return cursors_.Statement(text, line, frame, reply);
        },
        [this](std::string_view text, int line, Reply& reply, bool& failed) {
          return cursors_.RewriteCurrentOf(text, line, reply, failed);
        });
    runner_.SetExecHook([this](const ExecStatement& s, Frame& caller, Interpreter& interp,
                               Reply& reply) { return procedures_.Exec(s, caller, interp, reply); });
    runner_.SetProcedureLookup([this](const std::string& name, Reply& reply) {
      return procedures_.Defines(name, reply);
    });
    runner_.SetProcedureTextHook([this](std::string_view text, Reply& reply, int line) {
      return IsCreateProcedure(text) ? procedures_.Create(text, reply, line)
                                     : procedures_.Drop(text, reply, line);
    });
    st_.spid = spid;
    st_.serverName = config.name;
    st_.dateOrder = config.dateOrder;
    st_.serverLockWaitSeconds = config.lockWaitSeconds;
    st_.maxSteps = config.maxSteps;
    st_.database = config.databases.empty() ? "" : config.databases.front().name;
  }
  ~SessionRunner() { sessions::Leave(st_.spid); }
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;

  void Run() {
    if (!Login()) return;
    for (;;) {
      std::optional<Message> m = t_.ReadRequest(-1);
      if (!m) continue;
      if (m->type == kPacketAttention) {
        st_.pendingText.reset();  // a cancelled writetext bulk gets no value
        bulk_.Forget();           // nor a cancelled insert bulk its rows
        Reply r(t_, packetSize_);
        r.Finish();  // DONE(ATTN)
        continue;
      }
      if (m->type == kPacketBulk) {
        Bulk(*m);
        continue;
      }
      if (m->type != kPacketNormal && m->type != kPacketQuery)
        throw ProtocolError("unexpected packet type " + std::to_string(m->type));
      bool large = m->payload.size() >= kLargeRequest;
      if (!Serve(*m)) return;
      // A large request leaves the heap large: give the memory back to the system.
      if (large || SessionMemory::TakePeak() >= static_cast<int64_t>(kLargeRequest) * 16)
        ::malloc_trim(0);
    }
  }

 private:
  void Log(const std::string& s) { log_("spid " + std::to_string(st_.spid) + ": " + s); }

  bool Login() {
    t_.SetLimit(kMaxLoginMessage);
    std::optional<Message> m = t_.ReadRequest(config_.loginTimeoutMs);
    t_.SetLimit(config_.maxMessage);
    if (!m) {
      Log("no login within " + std::to_string(config_.loginTimeoutMs) + " ms; closing");
      return false;
    }
    if (gate_) gate_->RecordArrived();
    if (m->type != kPacketLogin) {
      Log("first packet (type " + std::to_string(m->type) + ") is not a TDS 5.0 login; closing");
      return false;
    }
    if (m->oversized) throw ProtocolError("login message too large");
    // The record carries the password: every copy of its bytes is wiped once it is read.
    struct WipeLogin {
      Message& m;
      SocketTransport& t;
      ~WipeLogin() {
        WipeString(m.payload);
        t.WipeInput();
      }
    } wipe{*m, t_};
    LoginRecord rec = ParseLogin(m->payload);
    static const uint8_t kTds50[4] = {5, 0, 0, 0};
    if (!rec.littleEndian || std::memcmp(rec.tdsVersion, kTds50, 4) != 0) {
      Log("login is not from a little-endian TDS 5.0 client; closing");
      return false;
    }
    packetSize_ = std::clamp<size_t>(rec.packetSize, kMinPacketSize, kMaxPacketSize);
    st_.userName = rec.userName;
    st_.appName = rec.appName;
    st_.hostName = rec.hostName;

    Reply r(t_, packetSize_);
    bool ok = rec.securityFlags == 0 && CheckPassword(rec);
    if (!ok) {
      ServerMessage msg;
      msg.number = 4002;
      msg.state = 1;
      msg.severity = 14;
      msg.sqlState = "28000";
      msg.text = "Login failed.";
      msg.server = config_.name;
      Bytes b;
      WriteEed(b, msg);
      WriteLoginAck(b, 6, kProgramName, kProgramVersion);
      r.Token(b);
      r.ExactDone(kTokenDone, kDoneError, 0);
      r.Finish();
      Log("login refused for user '" + Printable(rec.userName) + "' (" +
          (rec.securityFlags ? "secure login not supported" : "wrong user name or password") + ")");
      return false;
    }
    if (gate_ && !gate_->Admit()) {
      std::string limit = std::to_string(gate_->MaxSessions());
      ServerMessage msg;
      msg.number = 1601;
      msg.state = 1;
      msg.severity = 17;
      msg.sqlState = "08004";
      msg.text = "There are not enough user connections available to start a new process (" +
                 limit + ", ostrel-server --max-clients). Retry when there are fewer active users.";
      msg.server = config_.name;
      Bytes b;
      WriteEed(b, msg);
      WriteLoginAck(b, 6, kProgramName, kProgramVersion);
      r.Token(b);
      r.ExactDone(kTokenDone, kDoneError, 0);
      r.Finish();
      Log("login refused for user '" + Printable(rec.userName) + "': " + limit +
          " sessions already logged in");
      return false;
    }
    Bytes b;
    WriteLoginAck(b, 5, kProgramName, kProgramVersion);
    WriteEnvChange(b, 1, st_.database, "");
    WriteEnvChange(b, 2, "us_english", "");
    WriteEnvChange(b, 3, "utf8", "");
    WriteEnvChange(b, 4, std::to_string(packetSize_), "512");
    b += ReplyCapability(rec);
    r.Token(b);
    r.ExactDone(kTokenDone, kDoneFinal, 0);
    r.Finish();
    sessions::Enter(st_);
    Log("login user '" + Printable(rec.userName) + "' application '" + Printable(rec.appName) +
        "' host '" + Printable(rec.hostName) + "' packet size " + std::to_string(packetSize_));
    return true;
  }

  // The users check, after the address's back-off (LoginThrottle) has let it through.
  bool CheckPassword(const LoginRecord& rec) {
    LoginThrottle& throttle = *config_.loginThrottle;
    std::string address = t_.PeerAddress();
    auto now = LoginThrottle::Clock::now();
    std::optional<LoginThrottle::Clock::duration> wait = throttle.Admit(address, now);
    if (!wait) {
      Log("login from " + address + " failed unchecked: too many failed logins from there");
      return false;
    }
    if (*wait > LoginThrottle::Clock::duration::zero()) {
      Log("login from " + address + " waits " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count()) +
          " ms after " + std::to_string(throttle.Failures(address, now)) + " failed logins");
      auto until = now + *wait;
      while (LoginThrottle::Clock::now() < until) {
        // The server stopping, or the connection closed meanwhile (the client gave up, or the
        // listener made room for newer connections), ends the wait.
        if (stopping_.load() || t_.Attention(true)) return false;
        std::this_thread::sleep_for(std::min<LoginThrottle::Clock::duration>(
            until - LoginThrottle::Clock::now(), std::chrono::milliseconds(50)));
      }
    }
    bool ok = config_.users.Check(rec.userName, rec.password.View());
    if (ok)
      throttle.Succeeded(address);
    else
      throttle.Failed(address, LoginThrottle::Clock::now());
    return ok;
  }

  // The value of a writetext bulk statement, in the bulk message after it.
  void Bulk(Message& m) {
    Reply r(t_, packetSize_);
    if (m.oversized) {
      st_.pendingText.reset();
      bulk_.Forget();
      SendMessage(r, st_, 7200, 16,
                  "The request exceeds the server's limit of " +
                      std::to_string(config_.maxMessage) + " bytes.",
                  1, "54000");
      r.Done(kDoneError, 0);
    } else if (bulk_.Pending()) {  // the rows of the insert bulk answered last
      bulk_.Load(m.payload, r);
    } else {
      RunTextBulk(m.payload, engine_, st_, r);
    }
    r.Finish();
  }

  // One request of a 0x0F message. Returns false after LOGOUT.
  bool Serve(Message& m) {
    st_.pendingText.reset();  // a writetext bulk is answered by the very next message only
    bulk_.Forget();           // and so is an insert bulk
    Reply r(t_, packetSize_);
    if (m.oversized) {
      SendMessage(r, st_, 7200, 16,
                  "The request exceeds the server's limit of " +
                      std::to_string(config_.maxMessage) + " bytes.",
                  1, "54000");
      r.Done(kDoneError, 0);
      r.Finish();
      return true;
    }
    Request q;
    if (m.type == kPacketQuery) {  // the batch text itself, run as a LANGUAGE request
      q.kind = Request::kLanguage;
      q.text = std::string(m.payload.begin(), m.payload.end());
      // Clients write it as a C string: NUL bytes at its end are no part of the text.
      while (!q.text.empty() && q.text.back() == '\0') q.text.pop_back();
    } else {
      q = ParseRequest(m.payload);
    }
    Bytes().swap(m.payload);  // the request holds what it needs
    switch (q.kind) {
      case Request::kLanguage: {
        if (q.hasParams) {
          if (!q.badParams.empty()) {  // the message is whole: answer it, keep the session
            SendMessage(r, st_, 1622, 16,
                        "Type 'TDS_PARAMFMT' not implemented: the parameters of the language "
                        "command are malformed (" + q.badParams + ").",
                        1, "08S01", 2);
            r.Done(kDoneError, 0);
          } else {
            runner_.Run(q.text, q.params, r);
          }
          break;
        }
        const ScriptRule* rule = config_.script ? config_.script->Match(q.text) : nullptr;
        if (rule)
          config_.script->Play(*rule, r, st_, [&](const std::string& sql) { runner_.Run(sql, r); });
        else if (!bulk_.Start(q.text, r))
          runner_.Run(q.text, r);
        break;
      }
      case Request::kOption:
        Option(q, r);
        break;
      case Request::kLogout:
        r.ExactDone(kTokenDone, kDoneFinal, 0);
        r.Finish();
        Log("logout");
        return false;
      case Request::kRpc:
        if (!q.badParams.empty()) {  // the message is whole: answer it, keep the session
          SendMessage(r, st_, 1622, 16,
                      "Type 'TDS_PARAMFMT' not implemented: the parameters of RPC '" +
                          q.procedure + "' are malformed (" + q.badParams + ").",
                      1, "08S01", 2);
          r.Done(kDoneError, 0);
          break;
        }
        procedures_.Rpc(q, runner_.interpreter(), r);
        break;
      case Request::kCursor: {
        std::vector<CursorToken> tokens;
        try {
          tokens = ParseCursorTokens(q.text);
        } catch (const ProtocolError& e) {  // the message is whole: answer it
          SendMessage(r, st_, 1622, 16,
                      std::string("The cursor request is malformed (") + e.what() + ").", 1,
                      "08S01", 2);
          r.Done(kDoneError, 0);
          break;
        }
        cursors_.Serve(tokens, r);
        break;
      }
      case Request::kDynamic:
        dynamic_.Serve(q, r);
        break;
      case Request::kUnsupported: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", q.token);
        SendMessage(r, st_, 7200, 16,
                    std::string("Request token ") + hex + " is not supported by this server.", 1,
                    "0A000");
        r.Done(kDoneError, 0);
        break;
      }
    }
    r.Finish();
    return true;
  }

  void Option(const Request& q, Reply& r) {
    uint8_t cmd = q.command;
    uint8_t option = q.option;
    std::string_view arg = q.arg;
    enum { kSet = 1, kDefault = 2, kList = 3 };
    enum { kDateFirst = 1, kTextSize = 2, kDateFormat = 7, kFormatOnly = 24, kChained = 25 };
    auto argValue = [&]() -> uint32_t {
      uint32_t v = 0;
      for (size_t i = 0; i < arg.size() && i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(arg[i])) << (8 * i);
      return v;
    };
    auto refuse = [&](const std::string& why) {
      SendMessage(r, st_, 7200, 16, why, 1, "HY024");
      r.Done(kDoneError, 0);
    };
    if (cmd == kSet || cmd == kDefault) {
      bool def = cmd == kDefault;
      uint32_t v = argValue();
      if (option == kDateFormat) {
        if (def)
          st_.dateOrder = config_.dateOrder;
        else if (v >= 1 && v <= 6)
          st_.dateOrder = static_cast<DateOrder>(v);
        else
          return refuse("Date format option " + std::to_string(v) + " is not 1 to 6.");
      } else if (option == kTextSize) {
        st_.textSize = def || v == 0 ? kDefaultTextSize : std::min<uint32_t>(v, kMaxTextSize);
      } else if (option == kDateFirst) {
        if (def)
          st_.dateFirst = 7;
        else if (v >= 1 && v <= 7)
          st_.dateFirst = static_cast<uint8_t>(v);
        else
          return refuse("Date first option " + std::to_string(v) + " is not 1 to 7.");
      } else {
        if (def)
          options_.erase(option);
        else
          options_[option] = std::string(arg);
        if (option == kFormatOnly) st_.fmtOnly = !def && v != 0;
        if (option == kChained) st_.chained = !def && v != 0;
      }
      r.Done(kDoneFinal, 0);
    } else if (cmd == kList) {
      Bytes b;
      if (option == kDateFormat)
        WriteOptionInfo(b, option, std::string(1, static_cast<char>(st_.dateOrder)));
      else if (option == kDateFirst)
        WriteOptionInfo(b, option, std::string(1, static_cast<char>(st_.dateFirst)));
      else if (option == kTextSize) {
        Bytes v;
        PutU32(v, st_.textSize);
        WriteOptionInfo(b, option, v);
      } else {
        auto it = options_.find(option);
        std::string v = it != options_.end() && (it->second.size() == 1 || it->second.size() == 4)
                            ? it->second
                            : std::string(1, '\0');
        WriteOptionInfo(b, option, v);
      }
      r.Token(b);
      r.Done(kDoneFinal, 0);
    } else {
      refuse("Option command " + std::to_string(cmd) + " is not supported.");
    }
  }

  LoginGate* gate_;
  SocketTransport t_;
  const ServerConfig& config_;
  const LogFn& log_;
  const std::atomic<bool>& stopping_;
  SessionState st_;
  SqlEngine engine_;
  BatchRunner runner_;
  Procedures procedures_;
  Cursors cursors_;
  BulkCopy bulk_;
  DynamicStatements dynamic_;  // the session's prepared statements: they go with it
  size_t packetSize_ = kMinPacketSize;
  std::map<uint8_t, std::string> options_;
};

}  // namespace

void RunSession(int fd, const ServerConfig& config, int spid, const std::atomic<bool>& stopping,
                const LogFn& log, LoginGate* gate) {
  try {
    SessionMemory memory(config.sessionMemory);
    SessionRunner s(fd, config, spid, stopping, log, gate);
    s.Run();
  } catch (const ProtocolError& e) {
    log("spid " + std::to_string(spid) + ": protocol error: " + e.what() + "; closing");
  } catch (const ConnectionLost& e) {
    if (!stopping.load()) log("spid " + std::to_string(spid) + ": " + e.what());
  } catch (const std::exception& e) {
    log("spid " + std::to_string(spid) + ": internal error: " + e.what() + "; closing");
  }
}

}  // namespace ostrel::server
