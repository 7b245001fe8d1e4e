// Bytes that must not outlive their use (passwords): overwritten with explicit_bzero when
// they go away, never copied, and moved without leaving a copy behind.
#pragma once

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

// Overwrites a string's whole buffer, its spare capacity included, and empties it.
inline void WipeString(std::string& s) {
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) { Assign(text); }
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_.swap(other.bytes_);
    }
    return *this;
  }

  // Replaces the contents. The buffer holds a NUL after the bytes, for C interfaces.
  void Assign(std::string_view text) {
    Wipe();
    bytes_.reserve(text.size() + 1);
    bytes_.assign(text.begin(), text.end());
    bytes_.push_back('\0');
  }
  std::string_view View() const {
    return bytes_.empty() ? std::string_view() : std::string_view(bytes_.data(), bytes_.size() - 1);
  }
  const char* CStr() const { return bytes_.empty() ? "" : bytes_.data(); }
  size_t size() const { return View().size(); }
  bool empty() const { return size() == 0; }

 private:
  void Wipe() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  std::vector<char> bytes_;  // contents and a NUL; never reallocated while filled
};

}  // namespace ostrel::server
