// One reply to a request: tokens gathered into packets of the negotiated size, DONE
// tokens given their MORE bit once it is known that something follows, and attention
// (cancel) noticed at token boundaries so that the reply ends with DONE(ATTN).
//
// When the client sees what, as ASE sends it: a packet goes out when it is full (full
// packets are gathered into one send of up to 64 KB; while a statement runs, Cancelled
// sends those that have waited kHoldFull), and a partly filled packet only when the reply
// ends (Finish: the batch is done, or an attention is answered) or a script flushes it. A statement that runs for a
// while, a waitfor included, leaves the results before it in that partly filled packet, so
// that a client's query timeout runs out while the server works.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "Tokens.h"
#include "Wire.h"

namespace ostrel::server {

// The peer went away (or a scripted fault dropped it): the session ends.
class ConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a reply needs from the connection.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends whole packets; throws ConnectionLost when the peer is gone.
  virtual void Send(std::string_view packets) = 0;
  // True when an attention packet has arrived and not been answered yet. With `poll`
  // the socket is checked now; otherwise only what was already read counts.
  virtual bool Attention(bool poll) = 0;
  // Marks the attention as answered.
  virtual void ClearAttention() = 0;
  // Waits up to `ms` milliseconds; returns early (true) when an attention arrives.
  virtual bool Wait(int ms) = 0;
  // Closes the connection at once (scripted faults).
  virtual void Drop() = 0;
};

class Reply {
 public:
  Reply(Transport& transport, size_t packetSize);
  // Packets still queued go out (a reply left by an exception sends what it had, as
  // before the queue).
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Appends one whole token. A deferred DONE is written first, with MORE set.
  void Token(std::string_view token);
  // A DONE for a statement, written when the next token (MORE) or the end (no MORE)
  // shows whether it is the last. `extra` bits are kept as given.
  void Done(uint16_t status, uint32_t count, uint8_t token = kTokenDone);
  // While a stored procedure runs (between EnterProcedure and LeaveProcedure, which nest),
  // a statement's DONE is a DONEINPROC: only the procedure's end sends DONEPROC.
  void EnterProcedure() { ++procedureDepth_; }
  void LeaveProcedure() { --procedureDepth_; }
  // A DONE written exactly as given, now (scripts). Without MORE it ends the results, so
  // Finish adds no DONE of its own if nothing else follows.
  void ExactDone(uint8_t token, uint16_t status, uint32_t count);
  // Forgets the DONE deferred by the last Done(), when a statement the server runs for
  // another is no result of its own.
  void DropLastDone() { pending_.reset(); }
  // Sends everything gathered so far (a packet without EOM): scripted replies only. Until
  // then, and until Finish or Delay, full packets are queued and sent a few at a time.
  void Flush();
  // True once an attention has arrived; polls the socket every few calls, and then also
  // sends the full packets that have waited kHoldFull or longer.
  bool Cancelled();
  // Ends the reply: after an attention a DONE(ATTN) replaces what was deferred;
  // otherwise the deferred DONE goes out without MORE. The last packet carries EOM.
  void Finish();
  // Waits `ms` milliseconds unless an attention comes first. Full packets go out first; a
  // partly filled one stays.
  void Delay(int ms);

  // Scripted faults: close the connection once this many bytes / packets of the reply
  // (headers included) have been sent.
  void DropAfterBytes(uint64_t n) { dropBytes_ = n; }
  void DropAfterPackets(uint64_t n) { dropPackets_ = n; }

  uint64_t TokensWritten() const { return tokens_; }

 private:
  void SendPackets(bool all);
  void SendPacket(std::string_view payload, bool eom);
  void SendQueued();
  void WritePendingDone(bool more);

  using Clock = std::chrono::steady_clock;
  // The longest a full packet waits in the queue for others to go out with it.
  static constexpr std::chrono::milliseconds kHoldFull{20};

  Transport& transport_;
  size_t payloadMax_;
  Bytes buf_;
  Bytes queued_;  // whole packets not yet given to the transport
  struct PendingDone {
    uint8_t token;
    uint16_t status;
    uint32_t count;
  };
  std::optional<PendingDone> pending_;
  bool cancelled_ = false;
  bool ended_ = false;  // the last token was a DONE without MORE
  unsigned pollCountdown_ = 0;
  int procedureDepth_ = 0;
  uint64_t tokens_ = 0;
  uint64_t bytesSent_ = 0, packetsSent_ = 0;
  Clock::time_point lastSend_ = Clock::now();  // the last send to the transport
  std::optional<uint64_t> dropBytes_, dropPackets_;
};

}  // namespace ostrel::server
