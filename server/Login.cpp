// Login record parsing and the capability reply; see Login.h.
#include "Login.h"

#include <algorithm>
#include <cstring>

namespace ostrel::server {
namespace {

// A string field of the login record: `size` bytes at `offset`, the length byte right
// after. The length is trusted only up to the field size.
std::string_view FieldView(std::string_view rec, size_t offset, size_t size) {
  size_t len = std::min<size_t>(static_cast<uint8_t>(rec[offset + size]), size);
  return rec.substr(offset, len);
}
std::string Field(std::string_view rec, size_t offset, size_t size) {
  return std::string(FieldView(rec, offset, size));
}

// Capability token body: a sequence of  type (1) | length (1) | mask (length).
// Type 1 = request capabilities, 2 = response capabilities.
void ParseCapabilities(std::string_view body, LoginRecord& out) {
  WireReader r(body, "capability token");
  while (!r.AtEnd()) {
    uint8_t type = r.U8();
    uint8_t len = r.U8();
    std::string_view mask = r.Take(len);
    if (type == 1)
      out.requestCaps.assign(mask);
    else if (type == 2)
      out.responseCaps.assign(mask);
  }
}

// Clears capability number `bit` in a mask whose last byte holds numbers 0..7.
void ClearCap(Bytes& mask, unsigned bit) {
  size_t byte = bit / 8;
  if (byte >= mask.size()) return;
  size_t at = mask.size() - 1 - byte;
  mask[at] = static_cast<char>(static_cast<uint8_t>(mask[at]) & ~(1u << (bit % 8)));
}

}  // namespace

// Login record layout (offsets into the payload; each string field is followed by its
// 1-byte length):
//     0 host name (30)         31 user name (30)        62 password (30)
//    93 host process (30)     124 int2 order, int4 order, char family, float8, date8,
//                                 "use db", dump/load, interface, connection type (9 x 1)
//   133 buffer size (4)       137 spare (3)            140 application name (30)
//   171 server name (30)      202 remote passwords (255): 0, length L, L password bytes
//   457 remote-password length (1)                     458 TDS version (4)
//   462 library name (10)     473 library version (4)  477 convert shorts, float4, date4
//   480 language (30)         511 notify language     512 old secure (2)
//   514 security flags (1)    515 secure bulk, HA flags (1+1), HA session (6), spare (2)
//   525 charset (30)          556 notify charset       557 packet size text (6)
//   564 padding (4)           568 CAPABILITY token: 0xE2, length (2), body
LoginRecord ParseLogin(std::string_view p) {
  if (p.size() < kLoginRecordSize)
    throw ProtocolError("login record: " + std::to_string(p.size()) + " bytes, needs " +
                        std::to_string(kLoginRecordSize));
  LoginRecord rec;
  rec.hostName = Field(p, 0, 30);
  rec.userName = Field(p, 31, 30);
  std::string_view password = FieldView(p, 62, 30);
  rec.hostProcess = Field(p, 93, 30);
  static const uint8_t kOrder[6] = {3, 1, 6, 10, 9, 1};
  rec.littleEndian = std::memcmp(p.data() + 124, kOrder, sizeof kOrder) == 0;
  rec.appName = Field(p, 140, 30);
  rec.serverName = Field(p, 171, 30);

  // A password longer than the 30-byte field survives only in the remote-password area:
  // byte 202 = 0 (no remote server name), byte 203 = L, then L bytes; area length L + 2.
  uint8_t areaLen = static_cast<uint8_t>(p[457]);
  uint8_t longLen = static_cast<uint8_t>(p[203]);
  if (password.size() == 30 && p[202] == 0 && longLen > 30 && longLen + 2 == areaLen &&
      longLen <= kMaxLoginPassword)
    password = p.substr(204, longLen);
  rec.password.Assign(password);

  std::memcpy(rec.tdsVersion, p.data() + 458, 4);
  rec.libraryName = Field(p, 462, 10);
  rec.language = Field(p, 480, 30);
  rec.securityFlags = static_cast<uint8_t>(p[514]);
  rec.charset = Field(p, 525, 30);

  std::string size = Field(p, 557, 6);
  uint32_t value = 0;
  bool digits = !size.empty();
  for (char c : size) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (digits) rec.packetSize = value;

  // CAPABILITY token: 0xE2 | length (2) | body (length).
  if (p.size() > kLoginRecordSize && static_cast<uint8_t>(p[kLoginRecordSize]) == 0xE2) {
    WireReader r(p.substr(kLoginRecordSize + 1), "login capability token");
    uint16_t len = r.U16();
    ParseCapabilities(r.Take(len), rec);
  }
  return rec;
}

// CAPABILITY token: 0xE2 | length (2) | 1, len, request mask | 2, len, response mask.
Bytes ReplyCapability(const LoginRecord& login) {
  Bytes req = login.requestCaps;
  Bytes resp = login.responseCaps;
  if (req.empty()) req.assign(14, '\0');
  if (resp.empty()) resp.assign(14, '\0');
  // Request capabilities this server does not implement: the data-only-locked bulk row
  // format (DOL_BULK 53; bulk copy itself, BCP 5 and PROTO_BULK 43, is granted), the
  // cursor kinds past its own (CSR_* 74..78: its cursors hold the rows of their open),
  // CUR_IMPLICIT 65, CURINFO3 86, WIDETABLE (59), the unsigned integers (61..64), DATE (71),
  // TIME (72), BIGDATETIME (93), BIGTIME (94). A client then does without them (or emulates
  // them) instead of learning from an error. Dynamic SQL (DYNF 7, PROTO_DYNAMIC 47,
  // PROTO_DYNPROC 48) is granted as asked: see Dynamic.h.
  for (unsigned bit : {53u, 59u, 61u, 62u, 63u, 64u, 65u, 71u, 72u, 74u, 75u, 76u, 77u, 78u,
                       86u, 93u, 94u})
    ClearCap(req, bit);
  Bytes out;
  PutU8(out, 0xE2);
  PutU16(out, static_cast<uint16_t>(4 + req.size() + resp.size()));
  PutU8(out, 1);
  PutU8(out, static_cast<uint8_t>(req.size()));
  PutBytes(out, req);
  PutU8(out, 2);
  PutU8(out, static_cast<uint8_t>(resp.size()));
  PutBytes(out, resp);
  return out;
}

}  // namespace ostrel::server
