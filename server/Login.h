// The TDS 5.0 login record: parsing the fixed-layout record and the capability token that
// follows it, and the capability token the server answers with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Secret.h"
#include "Wire.h"

namespace ostrel::server {

// What the server takes from a login record. Strings are the field contents as sent
// (at most the field size); nothing in them is trusted beyond that.
struct LoginRecord {
  std::string hostName;
  std::string userName;
  Secret password;  // the long form from the remote-password area when present; wiped
  std::string hostProcess;
  std::string appName;
  std::string serverName;
  std::string libraryName;
  std::string language;
  std::string charset;
  uint32_t packetSize = 512;  // requested; 512 when absent or unreadable
  uint8_t securityFlags = 0;  // non-zero: Kerberos or encrypted login attempt
  bool littleEndian = false;  // the byte-order bytes are those of an x86 TDS 5.0 client
  uint8_t tdsVersion[4] = {0, 0, 0, 0};
  Bytes requestCaps;  // capability masks, empty when the client sent none
  Bytes responseCaps;
};

// Fixed size of the login record before the capability token.
constexpr size_t kLoginRecordSize = 568;
// The longest password a login record carries: 30 bytes in its password field, up to
// 253 in the remote-password area (where FreeTDS puts the whole password).
constexpr size_t kMaxLoginPassword = 253;

// Parses a reassembled login payload. Throws ProtocolError when the record is shorter
// than its fixed part or the capability token is malformed.
LoginRecord ParseLogin(std::string_view payload);

// The server's CAPABILITY token (0xE2 ...): the client's request mask with the data types
// and features this server never sends cleared, and its response mask echoed.
Bytes ReplyCapability(const LoginRecord& login);

}  // namespace ostrel::server
