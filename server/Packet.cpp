// Packet header parsing, message assembly and reply framing; see Packet.h.
#include "Packet.h"

#include <utility>

#include "Secret.h"

namespace ostrel::server {

PacketHeader ParseHeader(std::string_view data) {
  if (data.size() < kHeaderSize) throw ProtocolError("packet header: fewer than 8 bytes");
  PacketHeader h;
  h.type = static_cast<uint8_t>(data[0]);
  h.status = static_cast<uint8_t>(data[1]);
  h.length =
      static_cast<uint16_t>((static_cast<uint8_t>(data[2]) << 8) | static_cast<uint8_t>(data[3]));
  if (h.length < kHeaderSize)
    throw ProtocolError("packet header: length " + std::to_string(h.length) + " is below 8");
  return h;
}

void MessageAssembler::Feed(std::string_view bytes) {
  buf_.append(bytes.data(), bytes.size());
  size_t pos = 0;
  while (buf_.size() - pos >= kHeaderSize) {
    PacketHeader h = ParseHeader(std::string_view(buf_).substr(pos));
    if (buf_.size() - pos < h.length) break;
    std::string_view payload(buf_.data() + pos + kHeaderSize, h.length - kHeaderSize);
    pos += h.length;

    if (h.type == kPacketAttention) {
      if (started_) throw ProtocolError("attention packet inside another message");
      Message m;
      m.type = h.type;
      ready_.push_back(std::move(m));
      continue;
    }
    if (!started_) {
      current_ = Message{};
      current_.type = h.type;
      started_ = true;
      // A login record (it carries a password) is gathered without reallocation, which
      // would leave copies of its first packets behind.
      if (h.type == kPacketLogin && max_ <= kMaxPacketSize) current_.payload.reserve(max_);
    } else if (current_.type != h.type) {
      throw ProtocolError("packet of type " + std::to_string(h.type) +
                          " inside a message of type " + std::to_string(current_.type));
    }
    if (!current_.oversized) {
      if (current_.payload.size() + payload.size() > max_) {
        current_.oversized = true;
        Bytes().swap(current_.payload);
      } else {
        current_.payload.append(payload.data(), payload.size());
      }
    }
    if (h.status & kStatusEom) {
      ready_.push_back(std::move(current_));
      current_ = Message{};
      started_ = false;
    }
  }
  buf_.erase(0, pos);
}

void MessageAssembler::Wipe() {
  Bytes keep = buf_;
  WipeString(buf_);
  buf_ = std::move(keep);
}

bool MessageAssembler::Next(Message& out) {
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void AppendPacket(Bytes& out, uint8_t type, bool eom, std::string_view payload) {
  size_t len = payload.size() + kHeaderSize;
  if (len > kMaxPacketSize) throw std::length_error("AppendPacket: payload too large for a packet");
  PutU8(out, type);
  PutU8(out, eom ? kStatusEom : 0);
  PutU16BE(out, static_cast<uint16_t>(len));
  PutU16BE(out, 0);  // channel
  PutU8(out, 0);     // packet number
  PutU8(out, 0);     // window
  PutBytes(out, payload);
}

}  // namespace ostrel::server
