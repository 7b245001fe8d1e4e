// The TDS packet layer: the 8-byte packet header, the assembly of incoming packets into
// messages (with a size limit), and the framing of outgoing bytes into reply packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "Wire.h"

namespace ostrel::server {

// Packet types (byte 0 of the header).
enum PacketType : uint8_t {
  kPacketQuery = 0x01,      // a language batch as plain text (the older language buffer)
  kPacketLogin = 0x02,      // the login record (client to server)
  kPacketReply = 0x04,      // every server response
  kPacketAttention = 0x06,  // cancel: a header with no payload
  kPacketBulk = 0x07,
  kPacketNormal = 0x0F,    // TDS 5.0 token stream: LANGUAGE, OPTIONCMD, LOGOUT, RPC, ...
  kPacketPrelogin = 0x12,  // TDS 7 pre-login; FreeTDS's version probe
};

constexpr uint8_t kStatusEom = 0x01;  // header status bit: last packet of a message
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxPacketSize = 65535;  // the header's length field is 16 bits
constexpr size_t kMinPacketSize = 512;

// Packet header, 8 bytes:
//   0 type (1) | 1 status (1, 0x01 = EOM) | 2 length incl. header (2, big-endian)
//   4 channel (2, big-endian) | 6 packet number (1) | 7 window (1)
struct PacketHeader {
  uint8_t type = 0;
  uint8_t status = 0;
  uint16_t length = 0;
};

// Reads a header from the first 8 bytes of `data` (which must hold at least 8 bytes).
// Throws ProtocolError when the length is shorter than the header itself.
PacketHeader ParseHeader(std::string_view data);

// A complete request: the concatenated payloads of its packets. `oversized` means the
// payload passed the assembler's limit; it was then discarded (payload is empty) so that
// the session can answer with an error instead of holding unbounded input.
struct Message {
  uint8_t type = 0;
  Bytes payload;
  bool oversized = false;
};

// Turns a byte stream into messages. Bytes may be fed in any split; completed messages
// queue up until taken. A packet of another type than the message it continues, or a
// header with an impossible length, throws ProtocolError. An attention packet is always
// a message of its own.
class MessageAssembler {
 public:
  explicit MessageAssembler(size_t maxMessage) : max_(maxMessage) {}
  // Changes the limit for messages that start from now on.
  void SetLimit(size_t maxMessage) { max_ = maxMessage; }

  void Feed(std::string_view bytes);
  bool Next(Message& out);
  size_t Queued() const { return ready_.size(); }
  // Bytes held for messages that are not complete yet.
  size_t Pending() const { return buf_.size() + current_.payload.size(); }
  // True when part of a message (or a packet) has arrived and its end has not.
  bool InMessage() const { return started_ || !buf_.empty(); }
  // Overwrites the buffers' bytes, spare capacity included (after a login record, which
  // carries a password); what is not complete yet stays.
  void Wipe();

 private:
  size_t max_;
  Bytes buf_;        // bytes of a packet not complete yet
  Message current_;  // the message being assembled
  bool started_ = false;
  std::deque<Message> ready_;
};

// Appends `payload` to `out` as one packet of type `type` (payload at most
// kMaxPacketSize - 8 bytes), with the EOM bit when `eom`.
void AppendPacket(Bytes& out, uint8_t type, bool eom, std::string_view payload);

}  // namespace ostrel::server
