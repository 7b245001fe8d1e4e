// Exact decimal and date-time conversions; see Values.h.
#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel::server {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A decimal number as its significant digits (no leading zeros) and the power of ten of
// the position just left of the first digit: value = 0.DIGITS x 10^point.
struct DecimalParts {
  bool negative = false;
  std::string digits;
  int64_t point = 0;
};

bool SplitDecimal(std::string_view s, DecimalParts& out) {
  s = Trim(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  std::string digits;
  int64_t intDigits = 0;
  bool any = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    digits.push_back(s[i++]);
    ++intDigits;
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits.push_back(s[i++]);
      any = true;
    }
  }
  if (!any) return false;
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    bool edig = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Exponents beyond a million only decide between zero and overflow.
      if (exp < 1000000) exp = exp * 10 + (s[i] - '0');
      ++i;
      edig = true;
    }
    if (!edig) return false;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return false;
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  int64_t point = intDigits - static_cast<int64_t>(lead) + exp;
  digits.erase(0, lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) {
    out.negative = false;
    point = 0;
  }
  out.digits = std::move(digits);
  out.point = point;
  return true;
}

}  // namespace

namespace {

// The plain forms that nearly every value takes, read at fixed places without building
// anything; each answers false for anything else, and the general reader then decides.

// "[-]digits[.digits]" of at most 18 digits with no more fraction digits than `scale`
// (so nothing is rounded) and a result of at most `maxDigits` digits.
bool PlainScaled(std::string_view s, int scale, int maxDigits, bool& negative,
                 UInt128& magnitude) {
  if (scale > 18 || s.empty() || s.size() > 20) return false;
  size_t i = 0;
  const bool neg = s[0] == '-';
  if (neg) ++i;
  uint64_t v = 0;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  int fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
      ++fraction;
    }
    digits += static_cast<size_t>(fraction);
  }
  if (i != s.size() || digits > 18 || fraction > scale) return false;
  UInt128 m = v;
  for (int k = fraction; k < scale; ++k) m *= 10;
  if (m != 0 && DigitCount(m) > maxDigits) return false;
  negative = neg && m != 0;
  magnitude = m;
  return true;
}

}  // namespace

ConvStatus ParseScaled(std::string_view text, int scale, int maxDigits, bool& negative,
                       UInt128& magnitude) {
  if (PlainScaled(text, scale, maxDigits, negative, magnitude)) return ConvStatus::kOk;
  return ParseScaledGeneral(text, scale, maxDigits, negative, magnitude);
}

ConvStatus ParseScaledGeneral(std::string_view text, int scale, int maxDigits, bool& negative,
                              UInt128& magnitude) {
  DecimalParts d;
  if (!SplitDecimal(text, d)) return ConvStatus::kSyntax;
  if (maxDigits > 38) maxDigits = 38;
  negative = false;
  magnitude = 0;
  if (d.digits.empty()) return ConvStatus::kOk;
  // Integer digits of the scaled value: the first `keep` digits of d.digits, then zeros.
  int64_t keep = d.point + scale;
  if (keep > maxDigits) return ConvStatus::kOverflow;
  UInt128 v = 0;
  int64_t n = static_cast<int64_t>(d.digits.size());
  for (int64_t i = 0; i < keep; ++i)
    v = v * 10 + static_cast<unsigned>(i < n ? d.digits[i] - '0' : 0);
  if (keep >= 0 && keep < n && d.digits[keep] >= '5') ++v;  // half away from zero
  if (DigitCount(v) > maxDigits && v != 0) return ConvStatus::kOverflow;
  negative = d.negative && v != 0;
  magnitude = v;
  return ConvStatus::kOk;
}

std::string ShortestDouble(double v) {
  char buf[40];
  for (int prec = 15; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

int DigitCount(UInt128 v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

int NumericBytes(int precision) {
  static const int kBytes[39] = {0,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,
                                 7,  7,  8,  8,  9,  9,  9,  10, 10, 11, 11, 11, 12,
                                 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
  if (precision < 1 || precision > 38) return 0;
  return kBytes[precision];
}

int CompareDecimalText(std::string_view a, std::string_view b) {
  DecimalParts x, y;
  bool vx = SplitDecimal(a, x), vy = SplitDecimal(b, y);
  if (!vx || !vy) {
    if (vx != vy) return vx ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }
  auto sign = [](const DecimalParts& d) { return d.digits.empty() ? 0 : d.negative ? -1 : 1; };
  int sx = sign(x), sy = sign(y);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  int mag;
  if (x.point != y.point)
    mag = x.point < y.point ? -1 : 1;
  else {
    int c = x.digits.compare(y.digits);
    mag = c < 0 ? -1 : c > 0;
  }
  return sx < 0 ? -mag : mag;
}

bool ParseDateOrder(std::string_view name, DateOrder& out) {
  static const char* kNames[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
  for (int i = 0; i < 6; ++i) {
    if (name.size() == 3 && std::tolower(static_cast<unsigned char>(name[0])) == kNames[i][0] &&
        std::tolower(static_cast<unsigned char>(name[1])) == kNames[i][1] &&
        std::tolower(static_cast<unsigned char>(name[2])) == kNames[i][2]) {
      out = static_cast<DateOrder>(i + 1);
      return true;
    }
  }
  return false;
}

const char* DateOrderName(DateOrder order) {
  static const char* kNames[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
  int i = static_cast<int>(order) - 1;
  return i >= 0 && i < 6 ? kNames[i] : "mdy";
}

int64_t DaysFrom1900(int64_t y, unsigned m, unsigned d) {
  // Days since 1970-01-01 by the civil-calendar formula, shifted to 1900-01-01.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25567;
}

namespace {

bool LeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool ValidDate(int64_t y, int64_t m, int64_t d) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int max = kDays[m - 1] + (m == 2 && LeapYear(y));
  return d <= max;
}

struct DtToken {
  enum Kind { kNumber, kWord, kSep } kind;
  std::string text;  // digits, lower-case word, or the separator character
};

int MonthFromName(const std::string& w) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  static const char* kFull[] = {"january",   "february", "march",    "april",
                                "may",       "june",     "july",     "august",
                                "september", "october",  "november", "december"};
  for (int i = 0; i < 12; ++i)
    if (w == kMonths[i] || w == kFull[i] || (i == 8 && w == "sept")) return i + 1;
  return 0;
}

int64_t Num(const std::string& digits) {
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > 100000000) return v;  // no valid field is this large; stop growing
  }
  return v;
}

int64_t FullYear(const std::string& digits) {
  int64_t y = Num(digits);
  if (digits.size() <= 2) y += y < 50 ? 2000 : 1900;
  return y;
}

// Parses the time part starting at tokens[i]; on success sets nanos and moves i past it.
bool ParseTime(const std::vector<DtToken>& t, size_t& i, int64_t& nanos) {
  auto isNum = [&](size_t k) { return k < t.size() && t[k].kind == DtToken::kNumber; };
  auto isSep = [&](size_t k, char c) {
    return k < t.size() && t[k].kind == DtToken::kSep && t[k].text[0] == c;
  };
  if (!isNum(i) || t[i].text.size() > 2) return false;
  int64_t h = Num(t[i].text), mi = 0, s = 0, frac = 0;
  size_t k = i + 1;
  if (isSep(k, ':')) {
    if (!isNum(k + 1) || t[k + 1].text.size() > 2) return false;
    mi = Num(t[k + 1].text);
    k += 2;
    if (isSep(k, ':') && isNum(k + 1) && t[k + 1].text.size() <= 2) {
      s = Num(t[k + 1].text);
      k += 2;
      if ((isSep(k, '.') || isSep(k, ':')) && isNum(k + 1)) {
        const std::string& f = t[k + 1].text;
        if (t[k].text[0] == ':') {  // hh:mm:ss:mmm, milliseconds
          if (f.size() > 3) return false;
          frac = Num(f) * 1000000;
        } else {  // decimal fraction of a second, to the nanosecond
          std::string nine = f.substr(0, 9);
          nine.append(9 - nine.size(), '0');
          frac = Num(nine);
          if (f.size() > 9 && f[9] >= '5') ++frac;  // frac may reach 1e9: carries below
        }
        k += 2;
      }
    }
  }
  bool hasAmPm = false;
  size_t w = k;
  if (w < t.size() && t[w].kind == DtToken::kSep && t[w].text[0] == ' ') ++w;
  if (w < t.size() && t[w].kind == DtToken::kWord && (t[w].text == "am" || t[w].text == "pm")) {
    if (h < 1 || h > 12) return false;
    if (t[w].text == "am")
      h = h == 12 ? 0 : h;
    else
      h = h == 12 ? 12 : h + 12;
    hasAmPm = true;
    k = w + 1;
  }
  if (k == i + 1 && !hasAmPm) return false;  // a lone number is not a time
  if (h > 23 || mi > 59 || s > 59) return false;
  nanos = ((h * 60 + mi) * 60 + s) * 1000000000LL + frac;
  i = k;
  return true;
}

}  // namespace

namespace {

// Two or four ASCII digits at p.
bool Digits(std::string_view s, size_t p, size_t n, int64_t& out) {
  int64_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = s[p + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss", the latter with ".f" of 1 to 9 digits allowed:
// the form SQLite's date functions write.
bool PlainDateTime(std::string_view s, CivilTime& out) {
  if (s.size() != 10 && (s.size() < 19 || s.size() > 29 || s.size() == 20)) return false;
  int64_t y, m, d;
  if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || !ValidDate(y, m, d))
    return false;
  int64_t nanos = 0;
  if (s.size() > 10) {
    int64_t h, mi, sec;
    if (s[10] != ' ' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
        s[16] != ':' || !Digits(s, 17, 2, sec) || h > 23 || mi > 59 || sec > 59)
      return false;
    int64_t frac = 0;
    if (s.size() > 19) {
      if (s[19] != '.') return false;
      const size_t n = s.size() - 20;
      if (!Digits(s, 20, n, frac)) return false;
      for (size_t k = n; k < 9; ++k) frac *= 10;
    }
    nanos = ((h * 60 + mi) * 60 + sec) * 1000000000LL + frac;
  }
  out.days = DaysFrom1900(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  out.nanos = nanos;
  return true;
}

// Splits text into numbers (at most nine digits), lower-case words, and separators (a run
// of blanks as one " ", or one of / - . : ,); false for any other character.
bool TokenizeDateTime(std::string_view text, std::vector<DtToken>& t) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isdigit(c)) {
      size_t j = i;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j - i > 9) return false;
      t.push_back({DtToken::kNumber, std::string(text.substr(i, j - i))});
      i = j;
    } else if (std::isalpha(c)) {
      size_t j = i;
      std::string w;
      while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
        w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[j++]))));
      t.push_back({DtToken::kWord, w});
      i = j;
    } else if (std::isspace(c)) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      t.push_back({DtToken::kSep, " "});
    } else if (c == '/' || c == '-' || c == '.' || c == ':' || c == ',') {
      t.push_back({DtToken::kSep, std::string(1, static_cast<char>(c))});
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Where the time starts: the first number followed by ':' or by AM/PM; t.size() for none.
size_t TimeStart(const std::vector<DtToken>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != DtToken::kNumber) continue;
    size_t n = i + 1;
    bool colon = n < t.size() && t[n].kind == DtToken::kSep && t[n].text[0] == ':';
    if (n < t.size() && t[n].kind == DtToken::kSep && t[n].text[0] == ' ') ++n;
    bool ampm =
        n < t.size() && t[n].kind == DtToken::kWord && (t[n].text == "am" || t[n].text == "pm");
    if (colon || ampm) return i;
  }
  return t.size();
}

// The time from tokens[timeAt] to the end: ParseTime, then blanks and a 'Z' at most.
bool TimePart(const std::vector<DtToken>& t, size_t timeAt, int64_t& nanos) {
  size_t k = timeAt;
  if (!ParseTime(t, k, nanos)) return false;
  while (k < t.size() && t[k].kind == DtToken::kSep && t[k].text[0] == ' ') ++k;
  if (k < t.size() && t[k].kind == DtToken::kWord && t[k].text == "z") ++k;
  return k == t.size();
}

// Three numbers: a leading four-digit year is year-month-day (year-day-month in order ydm
// unless dashes separate them); otherwise the session's order places them.
bool ThreeNumberDate(const std::string& a, const std::string& b, const std::string& c,
                     DateOrder order, bool dashes, int64_t& y, int64_t& m, int64_t& day) {
  if (a.size() == 4) {
    bool dayFirst = order == DateOrder::kYdm && !dashes;
    y = Num(a);
    m = Num(dayFirst ? c : b);
    day = Num(dayFirst ? b : c);
    return true;
  }
  const std::string *ys = &a, *ms = &b, *ds = &c;
  switch (order) {
    case DateOrder::kMdy:
      ms = &a;
      ds = &b;
      ys = &c;
      break;
    case DateOrder::kDmy:
      ds = &a;
      ms = &b;
      ys = &c;
      break;
    case DateOrder::kYmd:
      ys = &a;
      ms = &b;
      ds = &c;
      break;
    case DateOrder::kYdm:
      ys = &a;
      ds = &b;
      ms = &c;
      break;
    case DateOrder::kMyd:
      ms = &a;
      ys = &b;
      ds = &c;
      break;
    case DateOrder::kDym:
      ds = &a;
      ys = &b;
      ms = &c;
      break;
  }
  if (ms->size() > 2 || ds->size() > 2 || (ys->size() != 2 && ys->size() != 4)) return false;
  y = FullYear(*ys);
  m = Num(*ms);
  day = Num(*ds);
  return true;
}

// A month name with one number ("Mar 2023", the first of the month) or two (a day and a
// year; when both are short the session's order says which comes first).
bool MonthNameDate(const std::vector<const DtToken*>& nums, int month, DateOrder order, int64_t& y,
                   int64_t& m, int64_t& day) {
  m = month;
  if (nums.size() == 1) {
    if (nums[0]->text.size() != 4) return false;
    y = Num(nums[0]->text);
    return true;
  }
  const std::string *p = &nums[0]->text, *q = &nums[1]->text;
  bool pYear = p->size() > 2, qYear = q->size() > 2;
  if (pYear && qYear) return false;
  if (!pYear && !qYear) {
    std::string_view name = DateOrderName(order);
    pYear = name.find('y') < name.find('d');
  }
  const std::string* ys = pYear ? p : q;
  const std::string* ds = pYear ? q : p;
  if (ds->size() > 2) return false;
  y = FullYear(*ys);
  day = Num(*ds);
  return true;
}

// The date from the tokens before the time (all of t when timeAt == t.size()); no date
// tokens at all is 1900-01-01.
bool DatePart(const std::vector<DtToken>& t, size_t timeAt, DateOrder order, int64_t& y, int64_t& m,
              int64_t& day) {
  // Without separators and a 'T' before the time.
  std::vector<DtToken> d;
  bool dashes = false;  // yyyy-mm-dd is ISO whatever the session's order
  for (size_t i = 0; i < timeAt; ++i) {
    if (t[i].kind != DtToken::kSep)
      d.push_back(t[i]);
    else if (t[i].text[0] == '-')
      dashes = true;
  }
  if (!d.empty() && d.back().kind == DtToken::kWord && d.back().text == "t" && timeAt < t.size())
    d.pop_back();

  y = 1900, m = 1, day = 1;
  std::vector<const DtToken*> nums;
  int month = 0, words = 0;
  for (const DtToken& x : d) {
    if (x.kind == DtToken::kNumber)
      nums.push_back(&x);
    else {
      ++words;
      month = MonthFromName(x.text);
      if (month == 0) return false;
    }
  }
  if (words > 1) return false;
  if (d.empty()) return true;
  if (words == 0 && nums.size() == 1 && (nums[0]->text.size() == 8 || nums[0]->text.size() == 6)) {
    // yyyymmdd or yymmdd
    const std::string& s = nums[0]->text;
    size_t yl = s.size() - 4;
    y = FullYear(s.substr(0, yl));
    m = Num(s.substr(yl, 2));
    day = Num(s.substr(yl + 2, 2));
    return true;
  }
  if (words == 0 && nums.size() == 3)
    return ThreeNumberDate(nums[0]->text, nums[1]->text, nums[2]->text, order, dashes, y, m, day);
  if (words == 1 && (nums.size() == 1 || nums.size() == 2))
    return MonthNameDate(nums, month, order, y, m, day);
  return false;
}

}  // namespace

ConvStatus ParseDateTime(std::string_view text, DateOrder order, CivilTime& out) {
  if (PlainDateTime(text, out)) return ConvStatus::kOk;
  return ParseDateTimeGeneral(text, order, out);
}

ConvStatus ParseDateTimeGeneral(std::string_view text, DateOrder order, CivilTime& out) {
  text = Trim(text);
  if (text.empty()) return ConvStatus::kSyntax;
  std::vector<DtToken> t;
  if (!TokenizeDateTime(text, t)) return ConvStatus::kSyntax;
  const size_t timeAt = TimeStart(t);
  int64_t nanos = 0;
  if (timeAt < t.size() && !TimePart(t, timeAt, nanos)) return ConvStatus::kSyntax;
  int64_t y, m, day;
  if (!DatePart(t, timeAt, order, y, m, day) || !ValidDate(y, m, day)) return ConvStatus::kSyntax;
  out.days = DaysFrom1900(y, static_cast<unsigned>(m), static_cast<unsigned>(day));
  out.nanos = nanos;
  return ConvStatus::kOk;
}

std::string StoredDateTimeText(const CivilTime& t) {
  constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;
  int64_t days = t.days + t.nanos / kNanosPerDay;
  int64_t nanos = t.nanos % kNanosPerDay;
  if (nanos < 0) {
    nanos += kNanosPerDay;
    --days;
  }
  // The inverse of DaysFrom1900 (civil-from-days), from 1970-01-01 again.
  int64_t z = days - 25567 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  int64_t secs = nanos / 1000000000LL, frac = nanos % 1000000000LL;
  char buf[160];
  if (frac % 1000000 == 0)
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60), static_cast<long long>(frac / 1000000));
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%09lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60), static_cast<long long>(frac));
  return buf;
}

namespace {

// "dddd-dd-dd..." with digits and separators at the same places in both texts: such
// texts (what the server stores) compare bytewise in time order without being read.
bool SameIsoShape(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.size() < 10 || a[4] != '-' || a[7] != '-') return false;
  for (size_t i = 0; i < a.size(); ++i) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    bool db = std::isdigit(static_cast<unsigned char>(b[i])) != 0;
    if (da != db || (!da && a[i] != b[i])) return false;
  }
  return true;
}

}  // namespace

int CompareDateTimeText(std::string_view a, std::string_view b, DateOrder order) {
  if (SameIsoShape(a, b)) return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  CivilTime ta, tb;
  bool okA = ParseDateTime(a, order, ta) == ConvStatus::kOk;
  bool okB = ParseDateTime(b, order, tb) == ConvStatus::kOk;
  if (okA && okB) {
    if (ta.days != tb.days) return ta.days < tb.days ? -1 : 1;
    if (ta.nanos != tb.nanos) return ta.nanos < tb.nanos ? -1 : 1;
    return 0;
  }
  if (okA != okB) return okA ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool FormatDateTimeStyle(const CivilTime& t, int style, std::string& out) {
  std::string iso = StoredDateTimeText(t);  // yyyy-mm-dd hh:mm:ss.fff...
  int y = std::atoi(iso.substr(0, 4).c_str()), mo = std::atoi(iso.substr(5, 2).c_str());
  int d = std::atoi(iso.substr(8, 2).c_str()), h = std::atoi(iso.substr(11, 2).c_str());
  int mi = std::atoi(iso.substr(14, 2).c_str()), sec = std::atoi(iso.substr(17, 2).c_str());
  int ms = std::atoi(iso.substr(20, 3).c_str());
  static const char* kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* mon = kMon[(mo - 1) % 12];
  bool century = style >= 100;
  int base = century ? style - 100 : style;
  char yy[8];
  std::snprintf(yy, sizeof yy, century ? "%04d" : "%02d", century ? y : y % 100);
  int h12 = h % 12 == 0 ? 12 : h % 12;
  const char* ampm = h < 12 ? "AM" : "PM";
  char b[96];
  switch (base) {
    case 0:
      std::snprintf(b, sizeof b, "%s %2d %04d %2d:%02d%s", mon, d, y, h12, mi, ampm);
      break;
    case 1: std::snprintf(b, sizeof b, "%02d/%02d/%s", mo, d, yy); break;
    case 2: std::snprintf(b, sizeof b, "%s.%02d.%02d", yy, mo, d); break;
    case 3: std::snprintf(b, sizeof b, "%02d/%02d/%s", d, mo, yy); break;
    case 4: std::snprintf(b, sizeof b, "%02d.%02d.%s", d, mo, yy); break;
    case 5: std::snprintf(b, sizeof b, "%02d-%02d-%s", d, mo, yy); break;
    case 6: std::snprintf(b, sizeof b, "%02d %s %s", d, mon, yy); break;
    case 7: std::snprintf(b, sizeof b, "%s %02d, %s", mon, d, yy); break;
    case 8: std::snprintf(b, sizeof b, "%02d:%02d:%02d", h, mi, sec); break;
    case 9:
      std::snprintf(b, sizeof b, "%s %2d %04d %2d:%02d:%02d:%03d%s", mon, d, y, h12, mi, sec, ms,
                    ampm);
      break;
    case 10: std::snprintf(b, sizeof b, "%02d-%02d-%s", mo, d, yy); break;
    case 11: std::snprintf(b, sizeof b, "%s/%02d/%02d", yy, mo, d); break;
    case 12: std::snprintf(b, sizeof b, "%s%02d%02d", yy, mo, d); break;
    case 20:
      if (century) return false;
      std::snprintf(b, sizeof b, "%02d:%02d:%02d:%03d", h, mi, sec, ms);
      break;
    case 21:
      if (century) return false;
      std::snprintf(b, sizeof b, "%02d/%02d/%02d %02d:%02d:%02d", y % 100, mo, d, h, mi, sec);
      break;
    case 22:
      if (century) return false;
      std::snprintf(b, sizeof b, "%02d/%02d/%02d %2d:%02d %s", y % 100, mo, d, h12, mi, ampm);
      break;
    case 23:
      if (century) return false;
      std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, sec);
      break;
    default:
      return false;
  }
  out = b;
  return true;
}


// ---- Exact decimals ---------------------------------------------------------------------
// Magnitudes are decimal digit strings, most significant first, without leading zeros.

namespace {

void StripLeadingZeros(std::string& m) {
  size_t lead = 0;
  while (lead < m.size() && m[lead] == '0') ++lead;
  m.erase(0, lead);
}

int CompareMagnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string AddMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  for (size_t k = 0; k < a.size() || k < b.size() || carry; ++k) {
    int d = carry;
    if (k < a.size()) d += a[a.size() - 1 - k] - '0';
    if (k < b.size()) d += b[b.size() - 1 - k] - '0';
    out.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  StripLeadingZeros(out);
  return out;
}

// a - b for a >= b.
std::string SubtractMagnitude(const std::string& a, const std::string& b) {
  std::string out(a.size(), '0');
  int borrow = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    int d = (a[a.size() - 1 - k] - '0') - borrow - (k < b.size() ? b[b.size() - 1 - k] - '0' : 0);
    borrow = d < 0;
    if (d < 0) d += 10;
    out[a.size() - 1 - k] = static_cast<char>('0' + d);
  }
  StripLeadingZeros(out);
  return out;
}

std::string MultiplyMagnitude(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return "";
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j)
      acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  for (int d : acc) out.push_back(static_cast<char>('0' + d));
  StripLeadingZeros(out);
  return out;
}

// a / b (b not zero), the quotient cut to a whole number; `rest` gets the remainder.
std::string DivideMagnitude(const std::string& a, const std::string& b, std::string& rest) {
  std::string q;
  rest.clear();
  for (char c : a) {
    rest.push_back(c);
    StripLeadingZeros(rest);
    int d = 0;
    while (CompareMagnitude(rest, b) >= 0) {
      rest = SubtractMagnitude(rest, b);
      ++d;
    }
    q.push_back(static_cast<char>('0' + d));
  }
  StripLeadingZeros(q);
  return q;
}

// The magnitude of `d` at `scale` digits after the point (scale >= d.scale).
std::string AtScale(const Decimal& d, int scale) {
  if (d.IsZero()) return "";
  return d.digits + std::string(static_cast<size_t>(scale - d.scale), '0');
}

Decimal Signed(bool negative, std::string digits, int scale) {
  Decimal d;
  d.digits = std::move(digits);
  d.negative = negative && !d.digits.empty();
  d.scale = scale;
  return d;
}

}  // namespace

bool ParseDecimal(std::string_view text, Decimal& out) {
  DecimalParts p;
  if (!SplitDecimal(text, p)) return false;
  if (p.digits.empty()) {
    out = Decimal{};
    return true;
  }
  if (p.point > kMaxDecimalDigits) return false;
  // value = 0.DIGITS x 10^point = DIGITS x 10^(point - size)
  int64_t scale = static_cast<int64_t>(p.digits.size()) - p.point;
  std::string digits = p.digits;
  if (scale < 0) {
    digits.append(static_cast<size_t>(-scale), '0');
    scale = 0;
  }
  if (scale > kMaxDecimalDigits) {
    // Only the leading digits can remain; the rest round away.
    int64_t keep = static_cast<int64_t>(digits.size()) - (scale - kMaxDecimalDigits);
    Decimal d = Signed(p.negative, keep > 0 ? digits.substr(0, static_cast<size_t>(keep)) : "",
                       kMaxDecimalDigits);
    bool up = keep >= 0 && static_cast<size_t>(keep) < digits.size() &&
              digits[static_cast<size_t>(keep)] >= '5';
    if (up) d = Signed(p.negative, AddMagnitude(d.digits, "1"), kMaxDecimalDigits);
    out = d;
    return true;
  }
  out = Signed(p.negative, digits, static_cast<int>(scale));
  return true;
}

Decimal DecimalFromInt(int64_t v) {
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return Signed(v < 0, m == 0 ? "" : std::to_string(m), 0);
}

std::string DecimalText(const Decimal& d) {
  std::string digits = d.digits;
  size_t scale = static_cast<size_t>(d.scale);
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string out = d.negative ? "-" : "";
  out += digits.substr(0, digits.size() - scale);
  if (scale > 0) out += "." + digits.substr(digits.size() - scale);
  return out;
}

Decimal AddDecimal(const Decimal& a, const Decimal& b) {
  int scale = std::max(a.scale, b.scale);
  std::string x = AtScale(a, scale), y = AtScale(b, scale);
  if (a.negative == b.negative) return Signed(a.negative, AddMagnitude(x, y), scale);
  int c = CompareMagnitude(x, y);
  if (c == 0) return Signed(false, "", scale);
  if (c > 0) return Signed(a.negative, SubtractMagnitude(x, y), scale);
  return Signed(b.negative, SubtractMagnitude(y, x), scale);
}

Decimal SubtractDecimal(const Decimal& a, const Decimal& b) {
  Decimal n = b;
  n.negative = !b.negative && !b.IsZero();
  return AddDecimal(a, n);
}

Decimal MultiplyDecimal(const Decimal& a, const Decimal& b) {
  return Signed(a.negative != b.negative, MultiplyMagnitude(a.digits, b.digits),
                a.scale + b.scale);
}

Decimal DivideDecimal(const Decimal& a, const Decimal& b, int scale) {
  // a/b at `scale` = (A x 10^(scale + sb - sa)) / B, A and B the magnitudes.
  int shift = scale + b.scale - a.scale;
  std::string x = a.digits, y = b.digits, rest;
  if (x.empty()) return Signed(false, "", scale);
  if (shift >= 0)
    x.append(static_cast<size_t>(shift), '0');
  else
    y.append(static_cast<size_t>(-shift), '0');
  return Signed(a.negative != b.negative, DivideMagnitude(x, y, rest), scale);
}

Decimal ModuloDecimal(const Decimal& a, const Decimal& b) {
  int scale = std::max(a.scale, b.scale);
  std::string rest;
  DivideMagnitude(AtScale(a, scale), AtScale(b, scale), rest);
  return Signed(a.negative, rest, scale);
}

int CompareDecimal(const Decimal& a, const Decimal& b) {
  Decimal d = SubtractDecimal(a, b);
  return d.IsZero() ? 0 : d.negative ? -1 : 1;
}

bool FitDecimal(Decimal& d, int precision, int scale) {
  if (d.scale > scale) {
    size_t cut = static_cast<size_t>(d.scale - scale);
    bool up = false;
    std::string m = d.digits;
    if (m.size() >= cut) {
      up = m[m.size() - cut] >= '5';
      m.resize(m.size() - cut);
    } else {
      m.clear();
    }
    StripLeadingZeros(m);
    if (up) m = AddMagnitude(m, "1");
    d = Signed(d.negative, m, scale);
  } else if (d.scale < scale) {
    d = Signed(d.negative, AtScale(d, scale), scale);
  }
  return static_cast<int>(d.digits.size()) <= precision;
}


DecimalStorage StorageOf(const Decimal& d, int64_t& i) {
  size_t zeros = 0;
  while (zeros < d.digits.size() && d.digits[d.digits.size() - 1 - zeros] == '0') ++zeros;
  size_t scale = static_cast<size_t>(d.scale);
  if (zeros >= scale || d.digits.empty()) {
    std::string whole = d.digits.size() > scale ? d.digits.substr(0, d.digits.size() - scale) : "0";
    if (whole.size() < 19 || (whole.size() == 19 && (d.negative ? whole <= "9223372036854775808"
                                                                : whole <= "9223372036854775807"))) {
      uint64_t m = std::strtoull(whole.c_str(), nullptr, 10);
      i = d.negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
      return DecimalStorage::kInt;
    }
  }
  return d.digits.size() - zeros <= 15 ? DecimalStorage::kReal : DecimalStorage::kText;
}
}  // namespace ostrel::server
