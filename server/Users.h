// The users file: `name:password` lines, where the password is plain text or a crypt(3)
// hash, and the check of a login against it in time that does not tell whether the name
// exists.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::server {

// Compares two byte strings in time that depends only on their lengths, not on where
// they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

class UserTable {
 public:
  UserTable() = default;
  ~UserTable();  // overwrites the stored passwords
  UserTable(UserTable&&) noexcept = default;
  UserTable& operator=(UserTable&&) noexcept;
  UserTable(const UserTable&) = delete;
  UserTable& operator=(const UserTable&) = delete;

  // Reads the users file. It must be a regular file that no other user may read or
  // write (as ssh demands of a private key); the text read is wiped after parsing.
  // Lines are `name:password`; blank lines and lines starting with '#' are skipped, and
  // blanks at the end of a line are not part of the password. A password of the form
  // `$id$...` (what `openssl passwd -6` or mkpasswd print) is a crypt(3) hash; anything
  // else is the password itself, at most kMaxLoginPassword bytes (what a login record
  // carries) and without NUL bytes. Throws std::runtime_error naming the file (and the
  // line) for a file that cannot be used, a malformed line, an empty name or password,
  // or a duplicate name.
  static UserTable Load(const std::string& path);
  static UserTable Parse(std::string_view text, const std::string& origin);

  // True when `user` exists and `password` matches. An unknown user is checked against
  // the decoy, with the same code, so that the answer takes as long as for a known one.
  bool Check(std::string_view user, std::string_view password) const;
  size_t Size() const { return users_.size(); }
  // What an unknown user's password is checked against: the file's costliest entry
  // (its slowest hash, measured when the file is read; with plain passwords only, a
  // text as long as the longest of them).
  const std::string& Decoy() const { return decoy_; }

 private:
  void Wipe();
  std::map<std::string, std::string, std::less<>> users_;
  std::string decoy_;
};

// The back-off after failed logins, per client address. The first kFreeFailures failures
// cost nothing; from then on every login attempt from that address waits for its turn
// before its password is checked, and turns are kFirstDelay apart, twice as far with
// each further failure, up to kMaxDelay. Parallel attempts queue up behind each other;
// one whose turn is more than kMaxWait away fails at once, unchecked. A successful login
// forgets the address, and so does kForget without a failure. At most kMaxAddresses are
// remembered (the stalest go first).
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kMaxDelay{8000};
  static constexpr std::chrono::milliseconds kMaxWait{20000};
  static constexpr std::chrono::minutes kForget{10};
  static constexpr size_t kMaxAddresses = 10000;

  // Takes the attempt's turn: how long it must wait before the check, or nullopt when it
  // is to fail without one.
  std::optional<Clock::duration> Admit(const std::string& address, Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  void Succeeded(const std::string& address);
  // Failures remembered for `address` (0 when forgotten).
  unsigned Failures(const std::string& address, Clock::time_point now);

 private:
  struct Entry {
    unsigned failures = 0;
    Clock::time_point last;      // the last failure
    Clock::time_point nextTurn;  // the earliest time the next attempt is checked
  };
  static Clock::duration Delay(unsigned failures);
  Entry* Find(const std::string& address, Clock::time_point now);

  std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace ostrel::server
