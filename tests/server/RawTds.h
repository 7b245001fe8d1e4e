// Test helpers that speak TDS 5.0 by hand: a login record laid out as FreeTDS 1.3.17
// sends it, and a raw socket client that sends packets and reads reply tokens, for the
// cases a real client never produces (bad packets, idle attentions, early closes).
#pragma once

#include <string>
#include <string_view>

#include "Packet.h"
#include "Wire.h"

namespace ostrel::test {

// The 603-byte login payload (record + capability token) FreeTDS sends.
std::string BuildLoginPayload(const std::string& user, const std::string& password,
                              const std::string& packetSize = "512");

class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends `payload` as one message of `type`, split into packets of at most 512 bytes.
  void SendMessage(uint8_t type, std::string_view payload);
  void SendRaw(std::string_view bytes);
  // Closes the sending side: the server sees the end of input.
  void EndOfInput();
  // Reads one whole reply (packets up to EOM) and returns its token bytes; empty when the
  // server closed the connection first. Waits at most `timeoutMs`.
  std::string ReadReply(int timeoutMs = 10000);
  // True when the server has closed the connection (reads until end of input).
  bool ClosedByServer(int timeoutMs = 10000);
  // True when nothing arrives from the server for `ms` milliseconds (nothing is read).
  bool Quiet(int ms);
  // Logs in with a login record for `user`/`password`; returns the reply tokens.
  std::string Login(const std::string& user, const std::string& password);

 private:
  int fd_ = -1;
  std::string buf_;
};

// A LANGUAGE token (0x21) carrying `sql`.
std::string LanguageToken(std::string_view sql);

// The status of the last DONE token in a reply (token stream with only simple tokens:
// callers use it on replies they know), or -1.
int LastDoneStatus(const std::string& tokens);

}  // namespace ostrel::test
