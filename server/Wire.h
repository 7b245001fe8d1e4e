// Byte helpers for the TDS stream: little-endian appenders for a byte string and a reader
// that checks every length before it copies, so that no input can make it read past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::server {

// Raw bytes travel in std::string: contiguous, sized, and cheap to append to.
using Bytes = std::string;

// A peer broke the protocol (bad packet, truncated token, impossible length). The session
// that sees it closes its connection; nothing else is affected.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void PutU8(Bytes& b, uint8_t v) {
  b.push_back(static_cast<char>(v));
}
inline void PutU16(Bytes& b, uint16_t v) {
  PutU8(b, static_cast<uint8_t>(v));
  PutU8(b, static_cast<uint8_t>(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
  PutU16(b, static_cast<uint16_t>(v));
  PutU16(b, static_cast<uint16_t>(v >> 16));
}
inline void PutU64(Bytes& b, uint64_t v) {
  PutU32(b, static_cast<uint32_t>(v));
  PutU32(b, static_cast<uint32_t>(v >> 32));
}
inline void PutI32(Bytes& b, int32_t v) {
  PutU32(b, static_cast<uint32_t>(v));
}
inline void PutU16BE(Bytes& b, uint16_t v) {
  PutU8(b, static_cast<uint8_t>(v >> 8));
  PutU8(b, static_cast<uint8_t>(v));
}
inline void PutBytes(Bytes& b, std::string_view s) {
  b.append(s.data(), s.size());
}

// Overwrites a 16- or 32-bit little-endian length that was reserved earlier at `at`.
inline void PatchU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void PatchU32(Bytes& b, size_t at, uint32_t v) {
  PatchU16(b, at, static_cast<uint16_t>(v));
  PatchU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Sequential little-endian reader over a borrowed buffer. Every accessor checks the
// remaining length first and throws ProtocolError (naming `what`) when it is short.
class WireReader {
 public:
  WireReader(std::string_view data, const char* what) : data_(data), what_(what) {}

  size_t Remaining() const { return data_.size() - pos_; }
  size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }

  uint8_t U8() {
    Need(1);
    return static_cast<uint8_t>(data_[pos_++]);
  }
  uint16_t U16() {
    Need(2);
    uint16_t v = static_cast<uint16_t>(Byte(0) | (Byte(1) << 8));
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    Need(4);
    uint32_t v =
        Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (static_cast<uint32_t>(Byte(3)) << 24);
    pos_ += 4;
    return v;
  }
  std::string_view Take(size_t n) {
    Need(n);
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void Skip(size_t n) { Take(n); }

 private:
  uint32_t Byte(size_t i) const { return static_cast<uint8_t>(data_[pos_ + i]); }
  void Need(size_t n) const {
    if (n > Remaining())
      throw ProtocolError(std::string(what_) + ": truncated (needs " + std::to_string(n) +
                          " more bytes, has " + std::to_string(Remaining()) + ")");
  }

  std::string_view data_;
  const char* what_;
  size_t pos_ = 0;
};

}  // namespace ostrel::server
