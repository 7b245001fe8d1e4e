// libFuzzer target: the packet layer and request tokens. The input is split into reads of
// sizes taken from its first bytes, fed to the message assembler, and every completed
// message is parsed as the session would (login record or request token, the parameter
// values of an RPC or of a dynamic statement decoded, the tokens of a cursor request).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Convert.h"
#include "Cursors.h"
#include "Login.h"
#include "Packet.h"
#include "Request.h"

using namespace ostrel::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t chunk = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  MessageAssembler a(4096);
  try {
    for (size_t i = 0; i < in.size(); i += chunk) {
      a.Feed(in.substr(i, chunk));
      Message m;
      while (a.Next(m)) {
        try {
          if (m.type == kPacketLogin) {
            LoginRecord r = ParseLogin(m.payload);
            ReplyCapability(r);
          } else if (m.type == kPacketNormal && !m.oversized) {
            Request q = ParseRequest(m.payload);
            if (q.kind == Request::kCursor)  // as the session reads a cursor request
              for (const CursorToken& t : ParseCursorTokens(q.text))
                for (const auto& [format, data] : t.params) {
                  OwnedValue v;
                  ConvertError err;
                  FromWire(format, data, v, err);
                }
            for (const RpcParam& p : q.params) {  // as RPC and DYNAMIC parameters are read
              OwnedValue v;
              ConvertError err;
              FromWire(p.format, p.data, v, err);
            }
          }
        } catch (const ProtocolError&) {
        }
      }
    }
  } catch (const ProtocolError&) {
  }
  return 0;
}
