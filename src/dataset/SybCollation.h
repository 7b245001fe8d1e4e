/// @file
/// Text collation of the in-memory dataset: the case-insensitive comparison under the fixed
/// locale "ru" and the case-sensitive one under the process's collation locale, both on
/// UTF-8 text, with sort keys that order exactly as the comparisons do.
#pragma once

#include <cstddef>
#include <string>

struct UCollator;

namespace ostrel {

/// The two collators of one dataset. The process opens each collator once, on first use;
/// every TBTCollators holds its own clones, because a collator must not be used by two
/// threads at once (a dataset is used by one thread at a time).
/// @verbatim
///   case-insensitive: locale "ru", secondary strength: letter case is ignored, accents
///                     and other marks still count;
///   case-sensitive:   the collation locale of the process (LC_ALL, else LC_COLLATE, else
///                     LANG; ICU's root locale when none is set or it is "C" or "POSIX"),
///                     identical strength: only canonically equivalent texts compare equal.
/// @endverbatim
/// Ill-formed UTF-8 compares as if each ill-formed sequence were U+FFFD.
class TBTCollators {
 public:
  /// Opening a collator fails only when ICU has no data; that raises EDatabaseError.
  TBTCollators();
  ~TBTCollators();
  TBTCollators(const TBTCollators&) = delete;
  TBTCollators& operator=(const TBTCollators&) = delete;

  /// -1, 0 or 1.
  int Compare(const char* A, size_t ALength, const char* B, size_t BLength,
              bool CaseInsensitive) const;
  /// Appends the sort key of the text to Key: byte strings compared as unsigned bytes order
  /// as Compare does. A key holds no zero byte and ends with one.
  void AppendSortKey(std::string& Key, const char* Text, size_t Length, bool CaseInsensitive);

  /// The ICU locale name the case-sensitive collator was opened for ("root" for the root).
  static std::string SensitiveLocaleName();

 private:
  UCollator* FInsensitive = nullptr;
  UCollator* FSensitive = nullptr;
  std::u16string FWide;
};

/// The number of bytes of the first Chars characters of the UTF-8 text (all of it when it
/// has fewer); never ends inside a multi-byte sequence.
size_t Utf8PrefixBytes(const char* Text, size_t Length, size_t Chars);
/// The number of characters of the UTF-8 text (bytes that do not continue a sequence).
size_t Utf8Length(const char* Text, size_t Length);

}  // namespace ostrel
