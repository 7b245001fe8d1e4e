// Users file parsing and password checks; see Users.h.
#include "Users.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Login.h"
#include "Secret.h"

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
// Returns an empty string when crypt(3) refuses the setting. The copies of the password
// and the hashing state are wiped.
std::string CryptWith(std::string_view password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  Secret pw(password);
  const char* out = crypt_r(pw.CStr(), hash.c_str(), data.get());
  // libxcrypt reports failure with a string starting with '*'.
  std::string result = out == nullptr || out[0] == '*' ? std::string() : std::string(out);
  explicit_bzero(data.get(), sizeof *data);
  return result;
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

UserTable::~UserTable() {
  Wipe();
}

UserTable& UserTable::operator=(UserTable&& other) noexcept {
  if (this != &other) {
    Wipe();
    users_ = std::move(other.users_);
    decoy_ = std::move(other.decoy_);
  }
  return *this;
}

void UserTable::Wipe() {
  for (auto& [name, password] : users_) WipeString(password);
  users_.clear();
  WipeString(decoy_);
}

UserTable UserTable::Load(const std::string& path) {
  auto fail = [&](const std::string& why) -> UserTable {
    throw std::runtime_error("users file " + path + ": " + why);
  };
  // Non-blocking, so that a FIFO given by mistake is refused rather than waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(sb.st_mode)) return fail("is a directory");
  if (!S_ISREG(sb.st_mode)) return fail("is not a regular file");
  if (sb.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(sb.st_mode & 07777));
    return fail(std::string("permissions ") + mode +
                " are too open: a file of passwords must not be accessible by other users "
                "(chmod 600 " +
                path + ")");
  }
  std::string text;
  text.reserve(static_cast<size_t>(sb.st_size) + 1);
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      explicit_bzero(chunk, sizeof chunk);
      WipeString(text);
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);
  try {
    UserTable t = Parse(text, path);
    WipeString(text);
    return t;
  } catch (...) {
    WipeString(text);
    throw;
  }
}

UserTable UserTable::Parse(std::string_view text, const std::string& origin) {
  UserTable table;
  size_t lineNo = 0;
  size_t longestPlain = 0;
  std::chrono::steady_clock::duration costliest{-1};
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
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
    if (line.find('\0') != std::string_view::npos)
      fail("a NUL byte in the line (a login cannot carry one)");
    if (password.empty()) fail("empty password (every account needs one)");
    bool hashed = IsCryptHash(password);
    if (hashed) {
      // The probe both checks the setting and measures what a check of it costs.
      auto start = std::chrono::steady_clock::now();
      bool usable = !CryptWith("probe", std::string(password)).empty();
      auto cost = std::chrono::steady_clock::now() - start;
      if (!usable) fail("the password hash uses a method crypt(3) does not support here");
      if (cost > costliest) {
        costliest = cost;
        table.decoy_.assign(password);
      }
    } else {
      if (password.size() > kMaxLoginPassword)
        fail("password longer than " + std::to_string(kMaxLoginPassword) +
             " bytes (the most a login record carries)");
      longestPlain = std::max(longestPlain, password.size());
    }
    auto [it, added] = table.users_.try_emplace(std::string(name));
    if (!added) fail("user " + std::string(name) + " appears twice");
    it->second.assign(password);
  }
  if (table.decoy_.empty()) table.decoy_.assign(std::max<size_t>(longestPlain, 1), '\x01');
  return table;
}

bool UserTable::Check(std::string_view user, std::string_view password) const {
  auto it = users_.find(user);
  const std::string& stored = it == users_.end() ? decoy_ : it->second;
  bool match;
  if (IsCryptHash(stored)) {
    std::string computed = CryptWith(password, stored);
    match = !computed.empty() && ConstantTimeEquals(computed, stored);
    WipeString(computed);
  } else {
    match = ConstantTimeEquals(password, stored);
  }
  return match && it != users_.end();
}

LoginThrottle::Clock::duration LoginThrottle::Delay(unsigned failures) {
  if (failures < kFreeFailures) return Clock::duration::zero();
  unsigned doublings = std::min(failures - kFreeFailures, 16u);
  return std::min<Clock::duration>(kFirstDelay * (1u << doublings), kMaxDelay);
}

LoginThrottle::Entry* LoginThrottle::Find(const std::string& address, Clock::time_point now) {
  auto it = entries_.find(address);
  if (it == entries_.end()) return nullptr;
  if (now - it->second.last > kForget && now >= it->second.nextTurn) {
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::optional<LoginThrottle::Clock::duration> LoginThrottle::Admit(const std::string& address,
                                                                   Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  Entry* e = Find(address, now);
  if (e == nullptr || e->failures < kFreeFailures) return Clock::duration::zero();
  Clock::time_point turn = std::max(now, e->nextTurn);
  if (turn - now > kMaxWait) return std::nullopt;
  e->nextTurn = turn + Delay(e->failures);
  return turn - now;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  Entry* e = Find(address, now);
  if (e == nullptr) {
    if (entries_.size() >= kMaxAddresses) {
      auto stalest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.last < stalest->second.last) stalest = it;
      entries_.erase(stalest);
    }
    e = &entries_[address];
    e->nextTurn = now;
  }
  ++e->failures;
  e->last = now;
  e->nextTurn = std::max(e->nextTurn, now + Delay(e->failures));
}

void LoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  entries_.erase(address);
}

unsigned LoginThrottle::Failures(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  Entry* e = Find(address, now);
  return e ? e->failures : 0;
}

}  // namespace ostrel::server
