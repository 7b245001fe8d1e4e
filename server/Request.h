// The requests a logged-in client sends in a 0x0F message, read from its first token:
// LANGUAGE, OPTIONCMD, LOGOUT, DBRPC, or another token the server does not serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Packet.h"

namespace ostrel::server {

struct Request {
  enum Kind { kLanguage, kOption, kLogout, kRpc, kUnsupported } kind = kUnsupported;
  uint8_t token = 0;
  // kLanguage: the batch text and whether parameters follow it.
  std::string text;
  bool hasParams = false;
  // kOption: command (1 set, 2 default, 3 list), option number and argument bytes.
  uint8_t command = 0, option = 0;
  std::string arg;
  // kRpc: the procedure name.
  std::string procedure;
};

// Reads the first token of a request message. Throws ProtocolError for an empty message
// or a token whose lengths do not fit the message.
Request ParseRequest(std::string_view payload);

}  // namespace ostrel::server
