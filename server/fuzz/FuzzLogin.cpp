// libFuzzer target: the login record parser, the capability reply built from it, and the
// users check with the user name and password it extracted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Login.h"
#include "Users.h"

using namespace ostrel::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const UserTable users =
      UserTable::Parse("alice:plain\nbob:$6$abcdefgh$unmatchable\n", "fuzz");
  try {
    LoginRecord r = ParseLogin(std::string_view(reinterpret_cast<const char*>(data), size));
    ReplyCapability(r);
    users.Check(r.userName, r.password.View());
  } catch (const ProtocolError&) {
  }
  return 0;
}
