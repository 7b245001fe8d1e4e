// Hand-made TDS for the server's tests; see RawTds.h.
#include "RawTds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace ostrel::test {

using ostrel::server::AppendPacket;
using ostrel::server::Bytes;

namespace {
void PutField(std::string& rec, size_t offset, size_t size, const std::string& value) {
  size_t n = std::min(size, value.size());
  std::memcpy(&rec[offset], value.data(), n);
  rec[offset + size] = static_cast<char>(n);
}
}  // namespace

std::string BuildLoginPayload(const std::string& user, const std::string& password,
                              const std::string& packetSize) {
  std::string rec(568, '\0');
  PutField(rec, 0, 30, "testhost");
  PutField(rec, 31, 30, user);
  PutField(rec, 62, 30, password);
  PutField(rec, 93, 30, "4242");
  const unsigned char order[] = {3, 1, 6, 10, 9, 1, 0, 0, 0};
  std::memcpy(&rec[124], order, sizeof order);
  PutField(rec, 140, 30, "rawtest");
  PutField(rec, 171, 30, "SRV");
  size_t pl = std::min<size_t>(password.size(), 253);
  rec[202] = 0;
  rec[203] = static_cast<char>(pl);
  std::memcpy(&rec[204], password.data(), pl);
  rec[457] = static_cast<char>(pl + 2);
  rec[458] = 5;
  PutField(rec, 462, 10, "CT-Library");
  rec[473] = 5;
  rec[478] = 13;
  rec[479] = 17;
  PutField(rec, 480, 30, "us_english");
  rec[556] = 1;
  PutField(rec, 557, 6, packetSize);
  const unsigned char caps[] = {0xe2, 0x20, 0x00, 0x01, 0x0e, 0x00, 0x00, 0x60, 0x08,
                                0x81, 0x81, 0xe8, 0x0f, 0x6d, 0x7f, 0xff, 0xff, 0xff,
                                0xfe, 0x02, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x02, 0x68, 0x00, 0x00, 0x00};
  rec.append(reinterpret_cast<const char*>(caps), sizeof caps);
  return rec;
}

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("RawClient: cannot connect to port " + std::to_string(port));
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::SendRaw(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may have closed: callers check that
    off += static_cast<size_t>(n);
  }
}

void RawClient::SendMessage(uint8_t type, std::string_view payload) {
  Bytes out;
  do {
    std::string_view part = payload.substr(0, 504);
    payload.remove_prefix(part.size());
    AppendPacket(out, type, payload.empty(), part);
  } while (!payload.empty());
  SendRaw(out);
}

void RawClient::EndOfInput() {
  ::shutdown(fd_, SHUT_WR);
}

std::string RawClient::ReadReply(int timeoutMs) {
  std::string tokens;
  for (;;) {
    while (buf_.size() >= 8) {
      size_t len = (static_cast<uint8_t>(buf_[2]) << 8) | static_cast<uint8_t>(buf_[3]);
      if (len < 8) throw std::runtime_error("RawClient: bad reply packet length");
      if (buf_.size() < len) break;
      bool eom = buf_[1] & 1;
      tokens.append(buf_, 8, len - 8);
      buf_.erase(0, len);
      if (eom) return tokens;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("RawClient: no reply in time");
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

bool RawClient::ClosedByServer(int timeoutMs) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

bool RawClient::Quiet(int ms) {
  if (!buf_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

std::string RawClient::Login(const std::string& user, const std::string& password) {
  SendMessage(ostrel::server::kPacketLogin, BuildLoginPayload(user, password));
  return ReadReply();
}

std::string LanguageToken(std::string_view sql) {
  std::string t;
  ostrel::server::PutU8(t, 0x21);
  ostrel::server::PutU32(t, static_cast<uint32_t>(sql.size() + 1));
  ostrel::server::PutU8(t, 0);
  t.append(sql);
  return t;
}

int LastDoneStatus(const std::string& tokens) {
  if (tokens.size() < 9 || static_cast<uint8_t>(tokens[tokens.size() - 9]) != 0xFD) return -1;
  return static_cast<uint8_t>(tokens[tokens.size() - 8]) |
         (static_cast<uint8_t>(tokens[tokens.size() - 7]) << 8);
}

}  // namespace ostrel::test
