// One client connection: the socket transport (packet input, attention detection, output
// with back-pressure) and the session state machine from login to logout.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Packet.h"
#include "Reply.h"
#include "Script.h"
#include "SessionState.h"
#include "Users.h"

namespace ostrel::server {

// What every session shares, fixed at start-up.
struct ServerConfig {
  std::string name = "ostrel";            // @@servername and messages' server field
  std::vector<DatabaseSpec> databases;    // the first is every login's database
  DateOrder dateOrder = DateOrder::kMdy;  // each session starts with it
  UserTable users;
  std::shared_ptr<const Script> script;  // may be null
  size_t maxMessage = 64u << 20;         // largest request accepted, in bytes
  int64_t sessionMemory = 256LL << 20;   // SQLite working memory of a session (0: no limit)
  int loginTimeoutMs = 5000;             // time for the whole login record to arrive
  int lockWaitSeconds = 30;              // how long a write waits for another's transaction
  int64_t maxSteps = 2'000'000;          // statements a batch may run (0: no limit)
  // The back-off after failed logins, shared by every session.
  std::shared_ptr<LoginThrottle> loginThrottle = std::make_shared<LoginThrottle>();
};

using LogFn = std::function<void(const std::string&)>;

// A non-blocking socket read into a MessageAssembler. Attention packets are noticed
// whenever input is read, also while the reply is being written; other requests that
// arrive early wait in a short queue.
class SocketTransport : public Transport {
 public:
  SocketTransport(int fd, size_t maxMessage);

  // The next request other than an attention; attentions seen meanwhile stay flagged.
  // Waits at most `timeoutMs` in all (-1: no limit; input that trickles in does not extend
  // it) and returns nullopt on timeout. Throws
  // ConnectionLost on end of input, ProtocolError on bad packets.
  std::optional<Message> ReadRequest(int timeoutMs);

  void Send(std::string_view packets) override;
  bool Attention(bool poll) override;
  void ClearAttention() override { attention_ = false; }
  bool Wait(int ms) override;
  void Drop() override;
  // The largest request accepted from now on (smaller while the login is awaited).
  void SetLimit(size_t maxMessage) {
    maxMessage_ = maxMessage;
    assembler_.SetLimit(maxMessage);
  }
  // Overwrites what input buffers held (after the login record, which carries a password).
  void WipeInput() { assembler_.Wipe(); }
  // The client's numeric address, or "unknown".
  std::string PeerAddress() const;

 private:
  // Reads what the socket has; never throws (a failure is kept for the next Read/Send).
  void ReadAvailable();
  void RethrowFailure();

  int fd_;
  size_t maxMessage_;
  MessageAssembler assembler_;
  std::deque<Message> requests_;
  bool attention_ = false;
  bool eof_ = false;
  std::string failure_;  // a protocol error seen while reading in the background
};

// What a session tells the listener about its login, so that connections that have not
// logged in are bounded apart from the sessions that have (see Server.h).
class LoginGate {
 public:
  virtual ~LoginGate() = default;
  // The whole login record has arrived: the connection is no longer an idle one.
  virtual void RecordArrived() = 0;
  // The login is good: takes a session slot; false when every slot is taken.
  virtual bool Admit() = 0;
  // The limit of logged-in sessions, for the refusal's message.
  virtual size_t MaxSessions() const = 0;
};

// Runs one session on an accepted socket until the client logs out or goes away.
// Never throws; every failure ends this connection only. The socket is not closed here.
// `gate` may be null (no bound on sessions).
void RunSession(int fd, const ServerConfig& config, int spid, const std::atomic<bool>& stopping,
                const LogFn& log, LoginGate* gate = nullptr);

}  // namespace ostrel::server
