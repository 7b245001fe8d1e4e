// The requests a logged-in client sends in a 0x0F message, read from its first token:
// LANGUAGE, OPTIONCMD, LOGOUT, DBRPC, or another token the server does not serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Packet.h"
#include "Tokens.h"

namespace ostrel::server {

// One parameter of an RPC: its format as the client described it (name with its '@',
// status kParamReturn for an output parameter) and its value bytes (nullopt = NULL).
struct RpcParam {
  ColumnFormat format;
  std::optional<Bytes> data;
  bool Output() const { return (format.status & kParamReturn) != 0; }
};

struct Request {
  enum Kind { kLanguage, kOption, kLogout, kRpc, kCursor, kUnsupported } kind = kUnsupported;
  uint8_t token = 0;
  // kLanguage: the batch text and whether parameters follow it. kCursor: the whole
  // message (its cursor tokens, read by ParseCursorTokens).
  std::string text;
  bool hasParams = false;
  // kOption: command (1 set, 2 default, 3 list), option number and argument bytes.
  uint8_t command = 0, option = 0;
  std::string arg;
  // kRpc: the procedure name, its parameters, and what was wrong with the parameter
  // tokens that followed it (empty when they were sound). A bad parameter token is
  // answered with an error, not by closing the connection: the message around it is whole.
  std::string procedure;
  std::vector<RpcParam> params;
  std::string badParams;
};

// Reads the first token of a request message (and an RPC's parameter tokens). Throws
// ProtocolError for an empty message or a first token whose lengths do not fit the message.
Request ParseRequest(std::string_view payload);

}  // namespace ostrel::server
