// The requests a logged-in client sends in a 0x0F message, read from its first token:
// LANGUAGE, OPTIONCMD, LOGOUT, DBRPC, DYNAMIC/DYNAMIC2, or another token the server does
// not serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Packet.h"
#include "Tokens.h"

namespace ostrel::server {

// One parameter of an RPC or of a dynamic statement's execution: its format as the client described it (name with its '@',
// status kParamReturn for an output parameter) and its value bytes (nullopt = NULL).
struct RpcParam {
  ColumnFormat format;
  std::optional<Bytes> data;
  bool Output() const { return (format.status & kParamReturn) != 0; }
};

struct Request {
  enum Kind { kLanguage, kOption, kLogout, kRpc, kCursor, kDynamic, kUnsupported } kind = kUnsupported;
  uint8_t token = 0;
  // kLanguage: the batch text and whether parameters follow it (then in `params`, or
  // `badParams` says what was wrong with them). kCursor: the whole message (its cursor
  // tokens, read by ParseCursorTokens). kDynamic: the statement text of a prepare or an
  // immediate execution (empty for the other operations).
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
  // kDynamic (its parameters and their faults as for kRpc): the operation (a kDyn*
  // value), the status bits and the statement's id.
  uint8_t dynamicOp = 0, dynamicStatus = 0;
  std::string dynamicId;
};

// Operations of a DYNAMIC token (its type byte), and the acknowledgement the server sends.
constexpr uint8_t kDynPrepare = 0x01, kDynExecute = 0x02, kDynDeallocate = 0x04,
                  kDynExecuteImmediate = 0x08, kDynAck = 0x20, kDynDescribeInput = 0x40,
                  kDynDescribeOutput = 0x80;
// Status bits of a DYNAMIC token: parameters follow; the reply to a prepare carries no
// formats; no parameter format.
constexpr uint8_t kDynHasArgs = 0x01, kDynSuppressFormats = 0x02, kDynSuppressParamFormat = 0x08;
// DYNAMIC (2-byte lengths) and DYNAMIC2 (4-byte lengths).
constexpr uint8_t kTokenDynamic = 0xE7, kTokenDynamic2 = 0xA3;

// Reads the first token of a request message (and an RPC's parameter tokens). Throws
// ProtocolError for an empty message or a first token whose lengths do not fit the message.
Request ParseRequest(std::string_view payload);

}  // namespace ostrel::server
