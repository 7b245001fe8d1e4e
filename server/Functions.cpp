// ASE's built-ins that SQLite lacks; see Functions.h.
#include "Functions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Convert.h"
#include "Values.h"

namespace ostrel::server {
namespace {

// ---- Errors ------------------------------------------------------------------------------

void Error(sqlite3_context* ctx, int number, const std::string& text) {
  std::string msg = "ostrel:" + std::to_string(number) + ":" + text;
  sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

void ConversionError(sqlite3_context* ctx, const char* from, const char* to) {
  Error(ctx, 257, ImplicitConversionText(from, to));
}

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return true;
  return false;
}

// ---- Arguments ---------------------------------------------------------------------------

std::string_view Bytes(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_BLOB) {
    const void* p = sqlite3_value_blob(v);
    return std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)));
  }
  const unsigned char* p = sqlite3_value_text(v);
  return std::string_view(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
                          static_cast<size_t>(sqlite3_value_bytes(v)));
}

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

// A number as text reads: optional sign, digits with at most one point, an exponent.
bool NumberText(std::string_view t, bool allowMoney) {
  t = Trimmed(t);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (allowMoney && i < t.size() && t[i] == '$') {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  }
  size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i])))
      ++digits;
    else if (t[i] == '.' && !point)
      point = true;
    else
      break;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

// An integer argument (a number, or text that reads as one, cut to a whole number); false
// with ASE's conversion error for other text or bytes.
bool IntArg(sqlite3_context* ctx, sqlite3_value* v, int64_t& out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out = sqlite3_value_int64(v);
      return true;
    case SQLITE_FLOAT: {
      double d = std::trunc(sqlite3_value_double(v));
      if (!(d >= -9.2e18 && d <= 9.2e18)) {
        Error(ctx, 3606, "Arithmetic overflow occurred.");
        return false;
      }
      out = static_cast<int64_t>(d);
      return true;
    }
    case SQLITE_BLOB:
      ConversionError(ctx, "VARBINARY", "INT");
      return false;
    default:
      break;
  }
  std::string t(Trimmed(Bytes(v)));
  if (!NumberText(t, false)) {
    ConversionError(ctx, "VARCHAR", "INT");
    return false;
  }
  double d = std::trunc(std::strtod(t.c_str(), nullptr));
  if (!(d >= -9.2e18 && d <= 9.2e18)) {
    Error(ctx, 3606, "Arithmetic overflow occurred.");
    return false;
  }
  out = static_cast<int64_t>(d);
  return true;
}

bool FloatArg(sqlite3_context* ctx, sqlite3_value* v, double& out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      out = sqlite3_value_double(v);
      return true;
    case SQLITE_BLOB:
      ConversionError(ctx, "VARBINARY", "FLOAT");
      return false;
    default:
      break;
  }
  std::string t(Trimmed(Bytes(v)));
  if (!NumberText(t, false)) {
    ConversionError(ctx, "VARCHAR", "FLOAT");
    return false;
  }
  out = std::strtod(t.c_str(), nullptr);
  return true;
}

// ---- Characters ----------------------------------------------------------------------------
// Text is UTF-8; a byte that starts no valid sequence stands for itself (kept as
// 0xDC00 + byte and written back unchanged), so that no text is ever lost.

std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n > 0 && i + static_cast<size_t>(n) <= s.size();
    for (int k = 1; ok && k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (ok && ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(0xDC00 + b);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(n);
  }
  return out;
}

void Append(std::string& out, char32_t c) {
  if (c >= 0xDC80 && c <= 0xDCFF) {
    out += static_cast<char>(c - 0xDC00);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Encode(const std::u32string& s, size_t from = 0, size_t n = std::u32string::npos) {
  std::string out;
  size_t end = n == std::u32string::npos || n > s.size() - from ? s.size() : from + n;
  for (size_t i = from; i < end; ++i) Append(out, s[i]);
  return out;
}

bool IsBlob(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_BLOB; }

// ASE gives NULL for a string function whose result is empty.
void TextResult(sqlite3_context* ctx, const std::string& s) {
  if (s.empty()) return sqlite3_result_null(ctx);
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void BlobResult(sqlite3_context* ctx, std::string_view s) {
  if (s.empty()) return sqlite3_result_null(ctx);
  sqlite3_result_blob64(ctx, s.data(), s.size(), SQLITE_TRANSIENT);
}

// Whether `bytes` more fit in one value (SQLite's length limit); sets the error if not.
bool Fits(sqlite3_context* ctx, uint64_t bytes) {
  int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  if (bytes > static_cast<uint64_t>(limit)) {
    sqlite3_result_error_toobig(ctx);
    return false;
  }
  return true;
}

// ---- The functions -------------------------------------------------------------------------

// isnull(expr, value): expr, or value where expr is NULL.
void IsNullFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) != SQLITE_NULL ? argv[0] : argv[1]);
}

// left(s, n) and right(s, n): the first or last n characters (bytes of a binary value).
void LeftRight(sqlite3_context* ctx, sqlite3_value** argv, bool left) {
  if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
  int64_t n = 0;
  if (!IntArg(ctx, argv[1], n)) return;
  if (n < 0) return sqlite3_result_null(ctx);
  if (IsBlob(argv[0])) {
    std::string_view b = Bytes(argv[0]);
    size_t k = std::min<uint64_t>(static_cast<uint64_t>(n), b.size());
    return BlobResult(ctx, left ? b.substr(0, k) : b.substr(b.size() - k));
  }
  std::u32string s = Decode(Bytes(argv[0]));
  size_t k = std::min<uint64_t>(static_cast<uint64_t>(n), s.size());
  TextResult(ctx, left ? Encode(s, 0, k) : Encode(s, s.size() - k));
}
void LeftFn(sqlite3_context* ctx, int, sqlite3_value** argv) { LeftRight(ctx, argv, true); }
void RightFn(sqlite3_context* ctx, int, sqlite3_value** argv) { LeftRight(ctx, argv, false); }

// char_length(s): its characters, trailing blanks included; len(s): without them.
void Length(sqlite3_context* ctx, sqlite3_value** argv, bool trailing) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  std::string_view b = Bytes(argv[0]);
  if (IsBlob(argv[0])) return sqlite3_result_int64(ctx, static_cast<int64_t>(b.size()));
  if (!trailing)
    while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  sqlite3_result_int64(ctx, static_cast<int64_t>(Decode(b).size()));
}
void CharLengthFn(sqlite3_context* ctx, int, sqlite3_value** argv) { Length(ctx, argv, true); }
void LenFn(sqlite3_context* ctx, int, sqlite3_value** argv) { Length(ctx, argv, false); }

// charindex(needle, haystack [, start]): the 1-based character position of needle's first
// occurrence (from start on), 0 when there is none.
void CharIndexFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  int64_t start = 1;
  if (argc == 3 && !IntArg(ctx, argv[2], start)) return;
  std::u32string needle = Decode(Bytes(argv[0])), hay = Decode(Bytes(argv[1]));
  if (start < 1) start = 1;
  if (needle.empty() || static_cast<uint64_t>(start) > hay.size()) return sqlite3_result_int(ctx, 0);
  size_t at = hay.find(needle, static_cast<size_t>(start - 1));
  sqlite3_result_int64(ctx, at == std::u32string::npos ? 0 : static_cast<int64_t>(at) + 1);
}

// A LIKE pattern (%, _, [abc], [a-z], [^...]) against s from i: true when it matches
// s[i..] whole, or a prefix of it when `prefix`.
bool Like(const std::u32string& p, size_t pi, const std::u32string& s, size_t si, bool prefix) {
  while (pi < p.size()) {
    char32_t c = p[pi];
    if (c == U'%') {
      while (pi < p.size() && p[pi] == U'%') ++pi;
      if (pi == p.size()) return true;
      for (size_t k = si; k <= s.size(); ++k)
        if (Like(p, pi, s, k, prefix)) return true;
      return false;
    }
    if (si >= s.size()) return false;
    if (c == U'[') {
      size_t close = p.find(U']', pi + 1);
      if (close != std::u32string::npos) {
        size_t k = pi + 1;
        bool negate = k < close && p[k] == U'^';
        if (negate) ++k;
        bool in = false;
        for (; k < close; ++k) {
          if (k + 2 < close && p[k + 1] == U'-') {
            in = in || (s[si] >= p[k] && s[si] <= p[k + 2]);
            k += 2;
          } else {
            in = in || s[si] == p[k];
          }
        }
        if (in == negate) return false;
        pi = close + 1;
        ++si;
        continue;
      }
    }
    if (c != U'_' && c != s[si]) return false;
    ++pi;
    ++si;
  }
  return prefix || si == s.size();
}

// patindex(pattern, s): the 1-based position where the pattern first matches, 0 if nowhere.
// A pattern that ends in % matches from its position on; one that does not, to the end.
void PatIndexFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::u32string p = Decode(Bytes(argv[0])), s = Decode(Bytes(argv[1]));
  if (p.empty()) return sqlite3_result_int(ctx, 0);
  size_t pi = 0;
  bool anywhere = p[0] == U'%';
  while (pi < p.size() && p[pi] == U'%') ++pi;
  bool prefix = p.back() == U'%';
  if (pi == p.size()) return sqlite3_result_int(ctx, s.empty() ? 0 : 1);
  size_t last = anywhere ? s.size() : 0;
  for (size_t k = 0; k <= last && k <= s.size(); ++k)
    if (Like(p, pi, s, k, prefix)) return sqlite3_result_int64(ctx, static_cast<int64_t>(k) + 1);
  sqlite3_result_int(ctx, 0);
}

// str(number [, length [, decimals]]): the number right-aligned in `length` characters
// (10) with `decimals` digits after the point (0), fewer when it does not fit that way;
// `length` asterisks when its whole part does not fit.
void StrFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  double x = 0;
  if (!FloatArg(ctx, argv[0], x)) return;
  int64_t length = 10, decimals = 0;
  if (argc >= 2 && !IntArg(ctx, argv[1], length)) return;
  if (argc >= 3 && !IntArg(ctx, argv[2], decimals)) return;
  if (length <= 0 || decimals < 0) return sqlite3_result_null(ctx);
  if (!Fits(ctx, static_cast<uint64_t>(length))) return;
  if (decimals > 16) decimals = 16;
  std::string text;
  for (int64_t d = decimals; d >= 0; --d) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(d), x);
    text = buf;
    if (static_cast<int64_t>(text.size()) <= length) break;
  }
  if (!std::isfinite(x) || static_cast<int64_t>(text.size()) > length)
    text.assign(static_cast<size_t>(length), '*');
  else
    text.insert(0, static_cast<size_t>(length) - text.size(), ' ');
  TextResult(ctx, text);
}

// replicate(s, n): s n times; space(n): n blanks. NULL for n <= 0.
void ReplicateFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
  int64_t n = 0;
  if (!IntArg(ctx, argv[1], n)) return;
  std::string_view s = Bytes(argv[0]);
  if (n <= 0 || s.empty()) return sqlite3_result_null(ctx);
  if (static_cast<uint64_t>(n) > UINT64_MAX / s.size() || !Fits(ctx, static_cast<uint64_t>(n) * s.size()))
    return sqlite3_result_error_toobig(ctx);
  std::string out;
  out.reserve(static_cast<size_t>(n) * s.size());
  for (int64_t k = 0; k < n; ++k) out += s;
  if (IsBlob(argv[0])) return BlobResult(ctx, out);
  TextResult(ctx, out);
}

void SpaceFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  int64_t n = 0;
  if (!IntArg(ctx, argv[0], n)) return;
  if (n <= 0) return sqlite3_result_null(ctx);
  if (!Fits(ctx, static_cast<uint64_t>(n))) return;
  TextResult(ctx, std::string(static_cast<size_t>(n), ' '));
}

// reverse(s): its characters (a binary value's bytes) in reverse order.
void ReverseFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  if (IsBlob(argv[0])) {
    std::string b(Bytes(argv[0]));
    return BlobResult(ctx, std::string(b.rbegin(), b.rend()));
  }
  std::u32string s = Decode(Bytes(argv[0]));
  TextResult(ctx, Encode(std::u32string(s.rbegin(), s.rend())));
}

// stuff(s, start, length, replacement): s with `length` characters from `start` (1-based)
// taken out and the replacement (NULL: nothing) put in their place. NULL when start is not
// within s or length is negative.
void StuffFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(3, argv)) return sqlite3_result_null(ctx);
  int64_t start = 0, length = 0;
  if (!IntArg(ctx, argv[1], start) || !IntArg(ctx, argv[2], length)) return;
  std::u32string s = Decode(Bytes(argv[0]));
  if (start < 1 || static_cast<uint64_t>(start) > s.size() || length < 0) return sqlite3_result_null(ctx);
  size_t from = static_cast<size_t>(start - 1);
  size_t n = std::min<uint64_t>(static_cast<uint64_t>(length), s.size() - from);
  std::string out = Encode(s, 0, from);
  if (sqlite3_value_type(argv[3]) != SQLITE_NULL) out += Bytes(argv[3]);
  out += Encode(s, from + n);
  TextResult(ctx, out);
}

// ascii(s): the code of its first byte; NULL for NULL or an empty string.
void AsciiFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  std::string_view s = Bytes(argv[0]);
  if (s.empty()) return sqlite3_result_null(ctx);
  sqlite3_result_int(ctx, static_cast<unsigned char>(s[0]));
}

// str_replace(s, pattern, replacement): every occurrence of pattern replaced (a NULL
// replacement takes them out).
void StrReplaceFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  std::string_view s = Bytes(argv[0]), pat = Bytes(argv[1]);
  std::string_view rep = sqlite3_value_type(argv[2]) == SQLITE_NULL ? std::string_view() : Bytes(argv[2]);
  if (pat.empty()) return TextResult(ctx, std::string(s));
  std::string out;
  for (size_t from = 0;;) {
    size_t at = s.find(pat, from);
    if (at == std::string_view::npos) {
      out += s.substr(from);
      break;
    }
    out += s.substr(from, at - from);
    out += rep;
    if (!Fits(ctx, out.size())) return;
    from = at + pat.size();
  }
  if (IsBlob(argv[0])) return BlobResult(ctx, out);
  TextResult(ctx, out);
}

// rand([seed]): a float from 0 up to 1; a seed starts a repeatable sequence.
std::mutex randMutex;
std::mt19937_64& RandEngine() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}
void RandFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int64_t seed = 0;
  bool seeded = argc == 1 && sqlite3_value_type(argv[0]) != SQLITE_NULL;
  if (seeded && !IntArg(ctx, argv[0], seed)) return;
  std::lock_guard<std::mutex> lock(randMutex);
  if (seeded) RandEngine().seed(static_cast<uint64_t>(seed));
  sqlite3_result_double(ctx, std::uniform_real_distribution<double>(0.0, 1.0)(RandEngine()));
}

// newid([format]): a random GUID as 32 hex digits, or 36 with dashes when format is 1.
void NewIdFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int64_t format = 0;
  if (argc == 1 && sqlite3_value_type(argv[0]) != SQLITE_NULL && !IntArg(ctx, argv[0], format)) return;
  unsigned char b[16];
  {
    std::lock_guard<std::mutex> lock(randMutex);
    static std::random_device device;
    for (size_t k = 0; k < sizeof b; k += 4) {
      uint32_t r = device();
      for (size_t j = 0; j < 4; ++j) b[k + j] = static_cast<unsigned char>(r >> (8 * j));
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (size_t k = 0; k < sizeof b; ++k) {
    if (format != 0 && (k == 4 || k == 6 || k == 8 || k == 10)) out += '-';
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b[k]);
    out += h;
  }
  TextResult(ctx, out);
}

// year(d), month(d), day(d): the parts of a date-time.
void DatePartOf(sqlite3_context* ctx, sqlite3_value** argv, int part) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  std::string_view text = Trimmed(Bytes(argv[0]));
  CivilTime t;
  if (IsBlob(argv[0]) || ParseDateTime(text, DateOrder::kMdy, t) != ConvStatus::kOk)
    return Error(ctx, 249,
                 "Syntax error during implicit conversion of VARCHAR value '" + std::string(text) +
                     "' to a DATETIME field.");
  std::string stored = StoredDateTimeText(t);  // yyyy-mm-dd hh:mm:ss.fff
  size_t dash = stored.find('-', 1);
  if (dash == std::string::npos || dash + 6 > stored.size()) return sqlite3_result_null(ctx);
  if (part == 0) return sqlite3_result_int64(ctx, std::atoll(stored.substr(0, dash).c_str()));
  sqlite3_result_int(ctx, std::atoi(stored.substr(dash + 1 + (part == 2 ? 3 : 0), 2).c_str()));
}
void YearFn(sqlite3_context* ctx, int, sqlite3_value** argv) { DatePartOf(ctx, argv, 0); }
void MonthFn(sqlite3_context* ctx, int, sqlite3_value** argv) { DatePartOf(ctx, argv, 1); }
void DayFn(sqlite3_context* ctx, int, sqlite3_value** argv) { DatePartOf(ctx, argv, 2); }

// getutcdate(): the current date and time in UTC, as date-times are stored.
void GetUtcDateFn(sqlite3_context* ctx, int, sqlite3_value**) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm u {};
  gmtime_r(&ts.tv_sec, &u);
  CivilTime t;
  t.days = DaysFrom1900(u.tm_year + 1900, static_cast<unsigned>(u.tm_mon + 1), static_cast<unsigned>(u.tm_mday));
  t.nanos = ((u.tm_hour * 60LL + u.tm_min) * 60 + u.tm_sec) * 1000000000LL + ts.tv_nsec / 1000000 * 1000000;
  TextResult(ctx, StoredDateTimeText(t));
}

// isnumeric(s): 1 when s converts to a number (integer, exact, float or money), else 0.
void IsNumericFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_result_int(ctx, 1);
    case SQLITE_TEXT:
      return sqlite3_result_int(ctx, NumberText(Bytes(argv[0]), true) ? 1 : 0);
    default:
      return sqlite3_result_int(ctx, 0);
  }
}

// square(x): x * x, as a float.
void SquareFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  double x = 0;
  if (!FloatArg(ctx, argv[0], x)) return;
  double r = x * x;
  if (!std::isfinite(r)) return Error(ctx, 3606, "Arithmetic overflow occurred.");
  sqlite3_result_double(ctx, r);
}

// hextoint('0x...'): the hex digits (0x optional) as a 4-byte integer, two's complement;
// NULL for text that is no such number.
void HexToIntFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  std::string_view h = Trimmed(Bytes(argv[0]));
  if (IsBlob(argv[0])) {
    std::string_view b = Bytes(argv[0]);
    uint32_t v = 0;
    for (size_t k = b.size() > 4 ? b.size() - 4 : 0; k < b.size(); ++k)
      v = (v << 8) | static_cast<unsigned char>(b[k]);
    return sqlite3_result_int(ctx, static_cast<int32_t>(v));
  }
  if (h.size() >= 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h.remove_prefix(2);
  while (h.size() > 1 && h[0] == '0') h.remove_prefix(1);
  if (h.empty() || h.size() > 8 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return sqlite3_result_null(ctx);  // no hexadecimal string of at most 8 digits
  uint32_t v = static_cast<uint32_t>(std::strtoul(std::string(h).c_str(), nullptr, 16));
  sqlite3_result_int(ctx, static_cast<int32_t>(v));
}

// inttohex(n): the 4-byte integer as 8 hex digits, two's complement.
void IntToHexFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  int64_t n = 0;
  if (!IntArg(ctx, argv[0], n)) return;
  if (n < INT32_MIN || n > UINT32_MAX) return Error(ctx, 3606, "Arithmetic overflow occurred.");
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<uint32_t>(n)));
  TextResult(ctx, buf);
}

// to_unichar(n): the character of Unicode code point n.
void ToUnicharFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(1, argv)) return sqlite3_result_null(ctx);
  int64_t n = 0;
  if (!IntArg(ctx, argv[0], n)) return;
  if (n < 1 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return sqlite3_result_null(ctx);
  std::string out;
  Append(out, static_cast<char32_t>(n));
  TextResult(ctx, out);
}

// The four-character sound code of soundex(): the first letter, then the digits of the
// consonant groups that follow (a repeat of the same digit counts once unless a vowel
// parts them), padded with zeros.
std::string SoundCode(std::string_view s) {
  static const char kCodes[] = "01230120022455012623010202";  // a..z
  std::string out;
  char prev = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c < 'a' || c > 'z') continue;
    char code = kCodes[c - 'a'];
    if (out.empty()) {
      out += static_cast<char>(std::toupper(c));
    } else if (code != '0' && code != prev) {
      out += code;
      if (out.size() == 4) break;
    }
    prev = code;
  }
  if (out.empty()) return "?000";
  out.resize(4, '0');
  return out;
}

// difference(a, b): how many of the four characters of the two sound codes agree (0-4).
void DifferenceFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (AnyNull(2, argv)) return sqlite3_result_null(ctx);
  std::string a = SoundCode(Bytes(argv[0])), b = SoundCode(Bytes(argv[1]));
  int same = 0;
  for (size_t k = 0; k < 4; ++k) same += a[k] == b[k];
  sqlite3_result_int(ctx, same);
}

// ---- Date parts: dateadd, datediff, datepart, datename -----------------------------------

enum class DatePart { kYear, kQuarter, kMonth, kWeek, kDay, kDayOfYear, kWeekday, kHour, kMinute, kSecond, kMillisecond };

// The date part a call names (the rewrite passes the bare word as text); false after
// ASE's error 155.
bool DatePartArg(sqlite3_context* ctx, sqlite3_value* v, DatePart& out) {
  std::string w;
  for (char c : Trimmed(Bytes(v))) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* name;
    DatePart part;
  } kNames[] = {{"year", DatePart::kYear},       {"yy", DatePart::kYear},          {"yyyy", DatePart::kYear},
                {"quarter", DatePart::kQuarter}, {"qq", DatePart::kQuarter},       {"q", DatePart::kQuarter},
                {"month", DatePart::kMonth},     {"mm", DatePart::kMonth},         {"m", DatePart::kMonth},
                {"week", DatePart::kWeek},       {"wk", DatePart::kWeek},          {"ww", DatePart::kWeek},
                {"day", DatePart::kDay},         {"dd", DatePart::kDay},           {"d", DatePart::kDay},
                {"dayofyear", DatePart::kDayOfYear}, {"dy", DatePart::kDayOfYear}, {"y", DatePart::kDayOfYear},
                {"weekday", DatePart::kWeekday}, {"dw", DatePart::kWeekday},       {"hour", DatePart::kHour},
                {"hh", DatePart::kHour},         {"minute", DatePart::kMinute},    {"mi", DatePart::kMinute},
                {"n", DatePart::kMinute},        {"second", DatePart::kSecond},    {"ss", DatePart::kSecond},
                {"s", DatePart::kSecond},        {"millisecond", DatePart::kMillisecond},
                {"ms", DatePart::kMillisecond}};
  for (const auto& n : kNames)
    if (w == n.name) {
      out = n.part;
      return true;
    }
  Error(ctx, 155, "'" + std::string(Trimmed(Bytes(v))) + "' is not a recognized datepart option.");
  return false;
}

// A date-time argument; false after ASE's conversion error 249.
bool DateTimeArg(sqlite3_context* ctx, sqlite3_value* v, CivilTime& t) {
  std::string_view text = Trimmed(Bytes(v));
  if (!IsBlob(v) && ParseDateTime(text, DateOrder::kMdy, t) == ConvStatus::kOk) return true;
  Error(ctx, 249,
        "Syntax error during implicit conversion of VARCHAR value '" + std::string(text) +
            "' to a DATETIME field.");
  return false;
}

constexpr int64_t kNanosPerMs = 1000000LL;
constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A date-time split into its calendar fields.
struct Fields {
  int64_t days = 0;  // from 1900-01-01
  int64_t year = 0;
  int month = 0, day = 0;
  int64_t nanos = 0;  // into the day
};

Fields Split(const CivilTime& t) {
  Fields f;
  f.days = t.days + FloorDiv(t.nanos, kNanosPerDay);
  f.nanos = t.nanos - FloorDiv(t.nanos, kNanosPerDay) * kNanosPerDay;
  int64_t z = f.days - 25567 + 719468;  // civil-from-days, counted from 0000-03-01
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = yoe + era * 400 + (f.month <= 2);
  return f;
}

int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// 1 for Sunday .. 7 for Saturday (1900-01-01 was a Monday).
int WeekdayOf(int64_t days) { return static_cast<int>(days + 1 - FloorDiv(days + 1, 7) * 7) + 1; }

int64_t PartValue(const CivilTime& t, DatePart part) {
  Fields f = Split(t);
  int64_t jan1 = DaysFrom1900(f.year, 1, 1);
  switch (part) {
    case DatePart::kYear: return f.year;
    case DatePart::kQuarter: return (f.month - 1) / 3 + 1;
    case DatePart::kMonth: return f.month;
    case DatePart::kWeek: return FloorDiv(f.days + 1, 7) - FloorDiv(jan1 + 1, 7) + 1;
    case DatePart::kDay: return f.day;
    case DatePart::kDayOfYear: return f.days - jan1 + 1;
    case DatePart::kWeekday: return WeekdayOf(f.days);
    case DatePart::kHour: return f.nanos / (3600LL * 1000000000LL);
    case DatePart::kMinute: return f.nanos / (60LL * 1000000000LL) % 60;
    case DatePart::kSecond: return f.nanos / 1000000000LL % 60;
    case DatePart::kMillisecond: return f.nanos / kNanosPerMs % 1000;
  }
  return 0;
}

// datepart(part, d): the part as an integer.
void DatePartFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DatePart part;
  if (!DatePartArg(ctx, argv[0], part)) return;
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  CivilTime t;
  if (!DateTimeArg(ctx, argv[1], t)) return;
  sqlite3_result_int64(ctx, PartValue(t, part));
}

// datename(part, d): the part as text; months and weekdays by their English names.
void DateNameFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  DatePart part;
  if (!DatePartArg(ctx, argv[0], part)) return;
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  CivilTime t;
  if (!DateTimeArg(ctx, argv[1], t)) return;
  int64_t v = PartValue(t, part);
  if (part == DatePart::kMonth) return TextResult(ctx, kMonths[v - 1]);
  if (part == DatePart::kWeekday) return TextResult(ctx, kDays[v - 1]);
  TextResult(ctx, std::to_string(v));
}

// datediff(part, a, b): how many boundaries of the part lie between a and b (negative
// when b comes first).
void DateDiffFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DatePart part;
  if (!DatePartArg(ctx, argv[0], part)) return;
  if (AnyNull(3, argv)) return sqlite3_result_null(ctx);
  CivilTime a, b;
  if (!DateTimeArg(ctx, argv[1], a) || !DateTimeArg(ctx, argv[2], b)) return;
  Fields fa = Split(a), fb = Split(b);
  auto count = [&](const Fields& f) -> int64_t {
    switch (part) {
      case DatePart::kYear: return f.year;
      case DatePart::kQuarter: return f.year * 4 + (f.month - 1) / 3;
      case DatePart::kMonth: return f.year * 12 + f.month - 1;
      case DatePart::kWeek: return FloorDiv(f.days + 1, 7);  // weeks begin on Sunday
      case DatePart::kDay:
      case DatePart::kDayOfYear:
      case DatePart::kWeekday: return f.days;
      case DatePart::kHour: return f.days * 24 + f.nanos / (3600LL * 1000000000LL);
      case DatePart::kMinute: return f.days * 1440 + f.nanos / (60LL * 1000000000LL);
      case DatePart::kSecond: return f.days * 86400 + f.nanos / 1000000000LL;
      case DatePart::kMillisecond: return f.days * 86400000LL + f.nanos / kNanosPerMs;
    }
    return 0;
  };
  int64_t d = count(fb) - count(fa);
  if (d < INT32_MIN || d > INT32_MAX) return Error(ctx, 535, "Difference of two datetime fields caused overflow at runtime.");
  sqlite3_result_int(ctx, static_cast<int>(d));
}

// dateadd(part, n, d): d moved by n of the part; a month or year step keeps the day, or
// the month's last day when the month is shorter.
void DateAddFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DatePart part;
  if (!DatePartArg(ctx, argv[0], part)) return;
  if (AnyNull(3, argv)) return sqlite3_result_null(ctx);
  int64_t n = 0;
  CivilTime t;
  if (!IntArg(ctx, argv[1], n) || !DateTimeArg(ctx, argv[2], t)) return;
  Fields f = Split(t);
  CivilTime r;
  int64_t months = part == DatePart::kYear ? 12 : part == DatePart::kQuarter ? 3 : part == DatePart::kMonth ? 1 : 0;
  constexpr int64_t kLimit = 1000000000LL;  // far beyond any valid date; keeps the sums exact
  if (n < -kLimit || n > kLimit) return Error(ctx, 517, "Adding a value to a 'datetime' field caused overflow.");
  if (months != 0) {
    int64_t m = f.year * 12 + (f.month - 1) + n * months;
    int64_t y = FloorDiv(m, 12);
    int mo = static_cast<int>(m - y * 12) + 1;
    r.days = DaysFrom1900(y, static_cast<unsigned>(mo), static_cast<unsigned>(std::min(f.day, DaysInMonth(y, mo))));
    r.nanos = f.nanos;
  } else {
    int64_t step = 0;  // nanoseconds
    switch (part) {
      case DatePart::kWeek: step = 7 * kNanosPerDay; break;
      case DatePart::kHour: step = 3600LL * 1000000000LL; break;
      case DatePart::kMinute: step = 60LL * 1000000000LL; break;
      case DatePart::kSecond: step = 1000000000LL; break;
      case DatePart::kMillisecond: step = kNanosPerMs; break;
      default: step = kNanosPerDay; break;
    }
    // Whole days and the rest apart, so that no product leaves 64 bits.
    int64_t perDay = kNanosPerDay / step;
    int64_t days = step >= kNanosPerDay ? n * (step / kNanosPerDay) : FloorDiv(n, perDay);
    int64_t rest = step >= kNanosPerDay ? 0 : (n - FloorDiv(n, perDay) * perDay) * step;
    r.days = f.days + days;
    r.nanos = f.nanos + rest;
  }
  Fields out = Split(r);
  if (out.year < 1753 || out.year > 9999)
    return Error(ctx, 517, "Adding a value to a 'datetime' field caused overflow.");
  TextResult(ctx, StoredDateTimeText(r));
}

using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
struct Builtin {
  const char* name;   // as SQLite knows it
  const char* shown;  // ASE's name
  int minArgs, maxArgs;
  Fn fn;
  bool deterministic;
};

const Builtin kBuiltins[] = {
    {"ostrel_isnull", "isnull", 2, 2, IsNullFn, true},
    {"ostrel_left", "left", 2, 2, LeftFn, true},
    {"ostrel_right", "right", 2, 2, RightFn, true},
    {"char_length", "char_length", 1, 1, CharLengthFn, true},
    {"len", "len", 1, 1, LenFn, true},
    {"charindex", "charindex", 2, 3, CharIndexFn, true},
    {"patindex", "patindex", 2, 2, PatIndexFn, true},
    {"str", "str", 1, 3, StrFn, true},
    {"replicate", "replicate", 2, 2, ReplicateFn, true},
    {"space", "space", 1, 1, SpaceFn, true},
    {"reverse", "reverse", 1, 1, ReverseFn, true},
    {"stuff", "stuff", 4, 4, StuffFn, true},
    {"ascii", "ascii", 1, 1, AsciiFn, true},
    {"str_replace", "str_replace", 3, 3, StrReplaceFn, true},
    {"rand", "rand", 0, 1, RandFn, false},
    {"newid", "newid", 0, 1, NewIdFn, false},
    {"year", "year", 1, 1, YearFn, true},
    {"month", "month", 1, 1, MonthFn, true},
    {"day", "day", 1, 1, DayFn, true},
    {"getutcdate", "getutcdate", 0, 0, GetUtcDateFn, false},
    {"isnumeric", "isnumeric", 1, 1, IsNumericFn, true},
    {"square", "square", 1, 1, SquareFn, true},
    {"hextoint", "hextoint", 1, 1, HexToIntFn, true},
    {"inttohex", "inttohex", 1, 1, IntToHexFn, true},
    {"to_unichar", "to_unichar", 1, 1, ToUnicharFn, true},
    {"difference", "difference", 2, 2, DifferenceFn, true},
    {"datepart", "datepart", 2, 2, DatePartFn, true},
    {"datename", "datename", 2, 2, DateNameFn, true},
    {"datediff", "datediff", 3, 3, DateDiffFn, true},
    {"dateadd", "dateadd", 3, 3, DateAddFn, true},
};

}  // namespace

void RegisterBuiltinFunctions(sqlite3* db) {
  for (const Builtin& b : kBuiltins) {
    int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (b.deterministic ? SQLITE_DETERMINISTIC : 0);
    for (int n = b.minArgs; n <= b.maxArgs; ++n)
      sqlite3_create_function_v2(db, b.name, n, flags, nullptr, b.fn, nullptr, nullptr, nullptr);
  }
}

std::optional<std::string> BuiltinCallName(std::string_view lowerName) {
  if (lowerName == "isnull" || lowerName == "left" || lowerName == "right")
    return "ostrel_" + std::string(lowerName);
  return std::nullopt;
}

std::optional<std::string> BuiltinArgumentCountError(std::string_view sqliteName) {
  std::string lower;
  for (char c : sqliteName) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Builtin& b : kBuiltins) {
    if (lower != b.name) continue;
    std::string count = b.minArgs == b.maxArgs
                            ? std::to_string(b.minArgs)
                            : std::to_string(b.minArgs) + " to " + std::to_string(b.maxArgs);
    return std::string("The ") + b.shown + " function requires " + count +
           (b.maxArgs == 1 && b.minArgs == 1 ? " argument." : " arguments.");
  }
  return std::nullopt;
}

}  // namespace ostrel::server
