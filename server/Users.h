// The users file: `name:password` lines, where the password is plain text or a crypt(3)
// hash, and the constant-time check of a login against it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ostrel::server {

// Compares two byte strings in time that depends only on their lengths, not on where
// they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

class UserTable {
 public:
  // Reads the users file. Lines are `name:password`; blank lines and lines starting with
  // '#' are skipped. A password of the form `$id$...` (what `openssl passwd -6` or
  // mkpasswd print) is a crypt(3) hash; anything else is the password itself. Throws
  // std::runtime_error naming the file and line for a malformed line, an empty name or
  // password, or a duplicate name.
  static UserTable Load(const std::string& path);
  static UserTable Parse(std::string_view text, const std::string& origin);

  // True when `user` exists and `password` matches. Takes the same path for an unknown
  // user, so the answer's timing does not tell whether the name exists.
  bool Check(std::string_view user, std::string_view password) const;
  size_t Size() const { return users_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> users_;
};

}  // namespace ostrel::server
