// Request token parsing; see Request.h.
#include "Request.h"

namespace ostrel::server {
namespace {

// What follows a DBRPC or DYNAMIC token, or a LANGUAGE token with parameters: nothing, or
// PARAMFMT (0xEC, length 2) / PARAMFMT2 (0x20, length 4) with the parameters' formats, then
// PARAMS (0xD7) with one value of each. `what` names the request in errors.
std::vector<RpcParam> ReadRpcParams(WireReader& in, const std::string& what) {
  std::vector<RpcParam> params;
  if (in.AtEnd()) return params;
  uint8_t token = in.U8();
  if (token != 0xEC && token != 0x20)
    throw ProtocolError(what + ": token " + std::to_string(token) + " where PARAMFMT belongs");
  bool wide = token == 0x20;
  size_t len = wide ? in.U32() : in.U16();
  WireReader fmt(in.Take(len), "PARAMFMT token");
  std::vector<ColumnFormat> formats = ReadParamFormat(fmt, wide);
  if (!fmt.AtEnd()) throw ProtocolError("PARAMFMT token: bytes after its last parameter");
  if (in.U8() != 0xD7) throw ProtocolError(what + ": PARAMFMT without PARAMS");
  for (ColumnFormat& f : formats) {
    RpcParam p;
    p.data = ReadValue(in, f);
    p.format = std::move(f);
    params.push_back(std::move(p));
  }
  if (!in.AtEnd()) throw ProtocolError(what + ": bytes after PARAMS");
  return params;
}

}  // namespace

Request ParseRequest(std::string_view payload) {
  WireReader in(payload, "request");
  Request r;
  r.token = in.U8();
  switch (r.token) {
    case 0x21: {  // LANGUAGE: length (4) | status (1: 1 = parameters follow) | text
      uint32_t len = in.U32();
      if (len < 1 || len > in.Remaining())
        throw ProtocolError("LANGUAGE token: bad length " + std::to_string(len));
      r.kind = Request::kLanguage;
      r.hasParams = (in.U8() & 1) != 0;
      r.text.assign(in.Take(len - 1));
      if (r.hasParams) {
        try {
          r.params = ReadRpcParams(in, "LANGUAGE");
        } catch (const ProtocolError& e) {
          r.params.clear();
          r.badParams = e.what();
        }
      }
      break;
    }
    case 0xA6: {  // OPTIONCMD: length (2) | command (1) | option (1) | arg length (1) | arg
      uint16_t len = in.U16();
      WireReader o(in.Take(len), "OPTIONCMD token");
      r.kind = Request::kOption;
      r.command = o.U8();
      r.option = o.U8();
      r.arg.assign(o.Take(o.U8()));
      break;
    }
    case 0x71:  // LOGOUT: option (1)
      r.kind = Request::kLogout;
      break;
    case 0xE6: {  // DBRPC: length (2) | name length (1) | name | options (2)
      uint16_t len = in.U16();
      WireReader rpc(in.Take(len), "DBRPC token");
      r.kind = Request::kRpc;
      r.procedure.assign(rpc.Take(rpc.U8()));
      try {
        r.params = ReadRpcParams(in, "DBRPC");
      } catch (const ProtocolError& e) {
        r.params.clear();
        r.badParams = e.what();
      }
      break;
    }
    case kTokenDynamic:
    case kTokenDynamic2: {
      // DYNAMIC:  length (2) | type (1) | status (1) | id length (1) | id |
      //           statement length (2) | statement
      // DYNAMIC2: the same with a 4-byte length and a 4-byte statement length.
      // The statement length may be missing where there is no statement (execute,
      // deallocate, describe).
      bool wide = r.token == kTokenDynamic2;
      uint32_t len = wide ? in.U32() : in.U16();
      WireReader dyn(in.Take(len), wide ? "DYNAMIC2 token" : "DYNAMIC token");
      r.kind = Request::kDynamic;
      r.dynamicOp = dyn.U8();
      r.dynamicStatus = dyn.U8();
      r.dynamicId.assign(dyn.Take(dyn.U8()));
      if (!dyn.AtEnd()) r.text.assign(dyn.Take(wide ? dyn.U32() : dyn.U16()));
      if (!dyn.AtEnd()) throw ProtocolError("DYNAMIC token: bytes after its statement");
      try {
        r.params = ReadRpcParams(in, "DYNAMIC");
      } catch (const ProtocolError& e) {
        r.params.clear();
        r.badParams = e.what();
      }
      break;
    }
    case 0x80:  // CURCLOSE, CURDELETE, CURFETCH, CURINFO, CUROPEN, CURUPDATE, CURDECLARE
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x23:  // CURDECLARE2
      r.kind = Request::kCursor;
      r.text.assign(payload);
      break;
    default:
      r.kind = Request::kUnsupported;
      break;
  }
  return r;
}

}  // namespace ostrel::server
