// Users file parsing and password checks; see Users.h.
#include "Users.h"

#include <crypt.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace ostrel::server {
namespace {

bool IsCryptHash(std::string_view s) {
  // $id$[params$]salt$hash: starts with '$', has at least three '$' in all.
  if (s.size() < 4 || s[0] != '$') return false;
  size_t dollars = 0;
  for (char c : s) dollars += c == '$';
  return dollars >= 3;
}

// Hashes `password` with the setting (algorithm, parameters, salt) held in `hash`.
// Returns an empty string when crypt(3) refuses the setting.
std::string CryptWith(std::string_view password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), hash.c_str(), data.get());
  // libxcrypt reports failure with a string starting with '*'.
  if (out == nullptr || out[0] == '*') return {};
  return out;
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

UserTable UserTable::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("users file " + path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path);
}

UserTable UserTable::Parse(std::string_view text, const std::string& origin) {
  UserTable table;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      throw std::runtime_error("users file " + origin + " line " + std::to_string(lineNo) + ": " +
                               why);
    };
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) fail("expected name:password");
    std::string_view name = line.substr(0, colon);
    std::string_view password = line.substr(colon + 1);
    if (name.empty()) fail("empty user name");
    if (name.size() > 30) fail("user name longer than 30 bytes (the login record holds 30)");
    if (password.empty()) fail("empty password (every account needs one)");
    if (IsCryptHash(password) && CryptWith("probe", std::string(password)).empty())
      fail("the password hash uses a method crypt(3) does not support here");
    if (!table.users_.emplace(std::string(name), std::string(password)).second)
      fail("user " + std::string(name) + " appears twice");
  }
  return table;
}

bool UserTable::Check(std::string_view user, std::string_view password) const {
  auto it = users_.find(user);
  // An unknown name is compared against a dummy entry, so it costs the same work.
  static const std::string kDummy = "$6$ostreldummysalt$";
  const std::string& stored = it == users_.end() ? kDummy : it->second;
  bool match;
  if (IsCryptHash(stored)) {
    std::string computed = CryptWith(password, stored);
    match = !computed.empty() && ConstantTimeEquals(computed, stored);
  } else {
    match = ConstantTimeEquals(password, stored);
  }
  return match && it != users_.end();
}

}  // namespace ostrel::server
