// Value conversion to wire bytes; see Convert.h.
#include "Convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ostrel::server {
namespace {

enum class Family {
  kInteger,
  kBit,
  kFloat,
  kMoney,
  kNumeric,
  kDateTime,
  kChar,
  kUniChar,
  kBinary,
  kOther
};

// The family of a column and, for fixed-size and N types, its value size in bytes.
Family FamilyOf(const ColumnFormat& c, uint32_t& size, bool& isUnsigned) {
  isUnsigned = false;
  size = c.maxLength;
  switch (c.type) {
    case kTypeInt1:
      size = 1;
      isUnsigned = true;
      return Family::kInteger;
    case kTypeUInt1:
      size = 1;
      isUnsigned = true;
      return Family::kInteger;
    case kTypeSInt1:
      size = 1;
      return Family::kInteger;
    case kTypeInt2:
      size = 2;
      return Family::kInteger;
    case kTypeInt4:
      size = 4;
      return Family::kInteger;
    case kTypeInt8:
      size = 8;
      return Family::kInteger;
    case kTypeUInt2:
      size = 2;
      isUnsigned = true;
      return Family::kInteger;
    case kTypeUInt4:
      size = 4;
      isUnsigned = true;
      return Family::kInteger;
    case kTypeUInt8:
      size = 8;
      isUnsigned = true;
      return Family::kInteger;
    case kTypeIntN:
      isUnsigned = size == 1;
      return Family::kInteger;
    case kTypeUIntN:
      isUnsigned = true;
      return Family::kInteger;
    case kTypeBit:
      size = 1;
      return Family::kBit;
    case kTypeBitN:
      size = 1;
      return Family::kBit;
    case kTypeFlt4:
      size = 4;
      return Family::kFloat;
    case kTypeFlt8:
      size = 8;
      return Family::kFloat;
    case kTypeFltN:
      return Family::kFloat;
    case kTypeMoney:
      size = 8;
      return Family::kMoney;
    case kTypeMoney4:
      size = 4;
      return Family::kMoney;
    case kTypeMoneyN:
      return Family::kMoney;
    case kTypeNumN:
    case kTypeDecN:
      return Family::kNumeric;
    case kTypeDateTime:
      size = 8;
      return Family::kDateTime;
    case kTypeDateTime4:
      size = 4;
      return Family::kDateTime;
    case kTypeDateTimeN:
    case kTypeDate:
    case kTypeDateN:
    case kTypeTime:
    case kTypeTimeN:
    case kTypeBigDateTimeN:
    case kTypeBigTimeN:
      return Family::kDateTime;
    case kTypeChar:
    case kTypeVarChar:
    case kTypeLongChar:
    case kTypeText:
      return Family::kChar;
    case kTypeUniText:
      return Family::kUniChar;
    case kTypeLongBinary:
      return c.userType == 34 || c.userType == 35 ? Family::kUniChar : Family::kBinary;
    case kTypeBinary:
    case kTypeVarBinary:
    case kTypeImage:
      return Family::kBinary;
    default:
      return Family::kOther;
  }
}

std::string SourceName(const Scalar& v) {
  switch (v.kind) {
    case Scalar::kInt:
      return "INT";
    case Scalar::kReal:
      return "FLOAT";
    case Scalar::kText:
      return "VARCHAR";
    case Scalar::kBlob:
      return "VARBINARY";
    default:
      return "NULL";
  }
}

// The value as text for a message, cut short.
std::string ShowValue(const Scalar& v) {
  std::string s;
  switch (v.kind) {
    case Scalar::kInt:
      s = std::to_string(v.i);
      break;
    case Scalar::kReal:
      s = ShortestDouble(v.r);
      break;
    case Scalar::kText:
      s = std::string(v.s.substr(0, 60));
      break;
    case Scalar::kBlob: {
      static const char kHex[] = "0123456789abcdef";
      s = "0x";
      for (unsigned char c : v.s.substr(0, 30)) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
      }
      break;
    }
    default:
      s = "NULL";
  }
  return s;
}

bool Fail(ConvertError& err, int32_t number, const std::string& text) {
  err.number = number;
  err.text = text;
  return false;
}

bool Overflow(const ColumnFormat& c, const Scalar& v, ConvertError& err) {
  return Fail(err, 247,
              "Arithmetic overflow during implicit conversion of " + SourceName(v) + " value '" +
                  ShowValue(v) + "' to a " + TypeDisplayName(c) + " field.");
}

bool Syntax(const ColumnFormat& c, const Scalar& v, ConvertError& err) {
  return Fail(err, 249,
              "Syntax error during implicit conversion of " + SourceName(v) + " value '" +
                  ShowValue(v) + "' to a " + TypeDisplayName(c) + " field.");
}

bool NotAllowed(const ColumnFormat& c, const Scalar& v, ConvertError& err) {
  return Fail(err, 257, ImplicitConversionText(SourceName(v), TypeDisplayName(c)));
}

Bytes LittleEndian(uint64_t v, unsigned size) {
  Bytes b;
  for (unsigned i = 0; i < size; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return b;
}

// Decimal text of a numeric source value, for exact scaling.
bool DecimalText(const Scalar& v, std::string& text) {
  switch (v.kind) {
    case Scalar::kInt:
      text = std::to_string(v.i);
      return true;
    case Scalar::kReal:
      if (!std::isfinite(v.r)) return false;
      text = ShortestDouble(v.r);
      return true;
    case Scalar::kText:
      text = std::string(v.s);
      return true;
    default:
      return false;
  }
}

bool ParseInteger(std::string_view s, int64_t& out, bool& overflow) {
  overflow = false;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty() || s.size() > 40) {
    overflow = s.size() > 40;
    return overflow;
  }
  std::string t(s);
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (end != t.c_str() + t.size() || end == t.c_str()) return false;
  if (errno == ERANGE) overflow = true;
  out = v;
  return true;
}

bool IntegerToWire(const ColumnFormat& c, const Scalar& v, uint32_t size, bool isUnsigned, bool bit,
                   std::optional<Bytes>& out, ConvertError& err) {
  int64_t x = 0;
  switch (v.kind) {
    case Scalar::kInt:
      x = v.i;
      break;
    case Scalar::kReal:
      if (!std::isfinite(v.r) || v.r >= 9.2233720368547758e18 || v.r < -9.2233720368547758e18)
        return Overflow(c, v, err);
      x = static_cast<int64_t>(v.r);  // truncates toward zero, as ASE converts
      break;
    case Scalar::kText: {
      bool overflow;
      if (!ParseInteger(v.s, x, overflow)) return Syntax(c, v, err);
      if (overflow) return Overflow(c, v, err);
      break;
    }
    default:
      return NotAllowed(c, v, err);
  }
  if (bit) {
    out = Bytes(1, x != 0 ? '\1' : '\0');
    return true;
  }
  if (size != 1 && size != 2 && size != 4 && size != 8)
    return Fail(
        err, 7204,
        "Column '" + c.name + "' declares an integer of " + std::to_string(size) + " bytes.");
  if (isUnsigned) {
    if (x < 0 || (size < 8 && static_cast<uint64_t>(x) >> (8 * size) != 0))
      return Overflow(c, v, err);
  } else if (size < 8) {
    int64_t lim = int64_t{1} << (8 * size - 1);
    if (x < -lim || x >= lim) return Overflow(c, v, err);
  }
  out = LittleEndian(static_cast<uint64_t>(x), size);
  return true;
}

bool FloatToWire(const ColumnFormat& c, const Scalar& v, uint32_t size, std::optional<Bytes>& out,
                 ConvertError& err) {
  double d = 0;
  switch (v.kind) {
    case Scalar::kInt:
      d = static_cast<double>(v.i);
      break;
    case Scalar::kReal:
      d = v.r;
      break;
    case Scalar::kText: {
      std::string t(v.s);
      char* end = nullptr;
      d = std::strtod(t.c_str(), &end);
      while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (end == t.c_str() || (end && *end)) return Syntax(c, v, err);
      break;
    }
    default:
      return NotAllowed(c, v, err);
  }
  if (size == 4) {
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
      return Overflow(c, v, err);
    float f = static_cast<float>(d);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    out = LittleEndian(bits, 4);
    return true;
  }
  if (size != 8)
    return Fail(err, 7204,
                "Column '" + c.name + "' declares a float of " + std::to_string(size) + " bytes.");
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  out = LittleEndian(bits, 8);
  return true;
}

bool MoneyToWire(const ColumnFormat& c, const Scalar& v, uint32_t size, std::optional<Bytes>& out,
                 ConvertError& err) {
  std::string text;
  if (!DecimalText(v, text))
    return v.kind == Scalar::kBlob ? NotAllowed(c, v, err) : Overflow(c, v, err);
  bool neg;
  UInt128 mag;
  ConvStatus st = ParseScaled(text, 4, 19, neg, mag);
  if (st == ConvStatus::kSyntax) return Syntax(c, v, err);
  UInt128 limit = size == 4 ? (UInt128{1} << 31) : (UInt128{1} << 63);
  if (st == ConvStatus::kOverflow || mag > limit || (mag == limit && !neg))
    return Overflow(c, v, err);
  int64_t scaled =
      neg ? static_cast<int64_t>(-static_cast<int64_t>(mag - 1) - 1) : static_cast<int64_t>(mag);
  if (size == 4) {
    out = LittleEndian(static_cast<uint32_t>(static_cast<int32_t>(scaled)), 4);
    return true;
  }
  if (size != 8)
    return Fail(err, 7204,
                "Column '" + c.name + "' declares money of " + std::to_string(size) + " bytes.");
  // MONEY: the high 32 bits (signed) first, then the low 32 bits.
  uint64_t u = static_cast<uint64_t>(scaled);
  Bytes b = LittleEndian(u >> 32, 4);
  b += LittleEndian(u & 0xFFFFFFFFu, 4);
  out = std::move(b);
  return true;
}

// NUMN/DECN value: sign byte (0 positive, 1 negative) | magnitude, big-endian, in
// NumericBytes(precision) - 1 bytes.
bool NumericToWire(const ColumnFormat& c, const Scalar& v, std::optional<Bytes>& out,
                   ConvertError& err) {
  int bytes = NumericBytes(c.precision);
  if (bytes == 0 || c.scale > c.precision)
    return Fail(err, 2756,
                "Column '" + c.name + "' declares precision " + std::to_string(c.precision) +
                    " and scale " + std::to_string(c.scale) + ".");
  std::string text;
  if (!DecimalText(v, text))
    return v.kind == Scalar::kBlob ? NotAllowed(c, v, err) : Overflow(c, v, err);
  bool neg;
  UInt128 mag;
  ConvStatus st = ParseScaled(text, c.scale, c.precision, neg, mag);
  if (st == ConvStatus::kSyntax) return Syntax(c, v, err);
  if (st == ConvStatus::kOverflow) return Overflow(c, v, err);
  Bytes b(static_cast<size_t>(bytes), '\0');
  b[0] = neg ? 1 : 0;
  for (int i = bytes - 1; i >= 1; --i) {
    b[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(mag & 0xFF));
    mag >>= 8;
  }
  out = std::move(b);
  return true;
}

bool DateTimeToWire(const ColumnFormat& c, const Scalar& v, uint32_t size, DateOrder order,
                    std::optional<Bytes>& out, ConvertError& err) {
  if (v.kind != Scalar::kText) return NotAllowed(c, v, err);
  CivilTime t;
  if (ParseDateTime(v.s, order, t) != ConvStatus::kOk) return Syntax(c, v, err);
  constexpr int64_t kTicksPerDay = 25920000;  // 1/300 s
  constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;
  auto ticks = [&](int64_t& days) {
    int64_t tk = (t.nanos * 3 + 5000000) / 10000000;  // nanos * 300 / 1e9, rounded
    days = t.days + tk / kTicksPerDay;
    return tk % kTicksPerDay;
  };
  uint8_t type = c.type;
  if (type == kTypeDateTimeN) type = size == 4 ? kTypeDateTime4 : kTypeDateTime;
  if (type == kTypeDateN) type = kTypeDate;
  if (type == kTypeTimeN) type = kTypeTime;
  switch (type) {
    case kTypeDateTime: {  // days since 1900-01-01 (4, signed) | ticks since midnight (4)
      if (size != 8) break;
      int64_t days;
      int64_t tk = ticks(days);
      if (days < -53690 || days > 2958463) return Overflow(c, v, err);
      Bytes b = LittleEndian(static_cast<uint32_t>(static_cast<int32_t>(days)), 4);
      b += LittleEndian(static_cast<uint64_t>(tk), 4);
      out = std::move(b);
      return true;
    }
    case kTypeDateTime4: {  // days since 1900-01-01 (2, unsigned) | minutes (2)
      if (size != 4) break;
      int64_t minutes = (t.nanos + 30LL * 1000000000LL) / (60LL * 1000000000LL);
      int64_t days = t.days + minutes / 1440;
      minutes %= 1440;
      if (days < 0 || days > 65535) return Overflow(c, v, err);
      Bytes b = LittleEndian(static_cast<uint64_t>(days), 2);
      b += LittleEndian(static_cast<uint64_t>(minutes), 2);
      out = std::move(b);
      return true;
    }
    case kTypeDate: {  // days since 1900-01-01 (4, signed)
      out = LittleEndian(static_cast<uint32_t>(static_cast<int32_t>(t.days)), 4);
      return true;
    }
    case kTypeTime: {  // ticks since midnight (4); the last tick of the day at most
      int64_t tk = (t.nanos * 3 + 5000000) / 10000000;
      if (tk >= kTicksPerDay) tk = kTicksPerDay - 1;
      out = LittleEndian(static_cast<uint64_t>(tk), 4);
      return true;
    }
    case kTypeBigDateTimeN: {  // microseconds since 0000-12-31 (8): (days + 693961) * 86400e6 + us
      int64_t us = (t.nanos + 500) / 1000;
      int64_t total = (t.days + 693961) * 86400LL * 1000000LL + us;
      out = LittleEndian(static_cast<uint64_t>(total), 8);
      return true;
    }
    case kTypeBigTimeN: {  // microseconds since midnight (8)
      int64_t us = (t.nanos + 500) / 1000;
      if (us >= kNanosPerDay / 1000) us = kNanosPerDay / 1000 - 1;
      out = LittleEndian(static_cast<uint64_t>(us), 8);
      return true;
    }
    default:
      break;
  }
  return Fail(
      err, 7204,
      "Column '" + c.name + "' declares a date-time of " + std::to_string(size) + " bytes.");
}

// Text or bytes of a source value, rendered as text for numbers.
bool RawBytes(const Scalar& v, std::string& owned, std::string_view& bytes) {
  switch (v.kind) {
    case Scalar::kText:
    case Scalar::kBlob:
      bytes = v.s;
      return true;
    case Scalar::kInt:
      owned = std::to_string(v.i);
      bytes = owned;
      return true;
    case Scalar::kReal:
      owned = ShortestDouble(v.r);
      bytes = owned;
      return true;
    default:
      return false;
  }
}

// Largest prefix of `s` of at most `max` bytes that does not end inside a UTF-8 sequence.
size_t Utf8Cut(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// UTF-8 to UTF-16LE; an invalid sequence becomes U+FFFD.
Bytes Utf16(std::string_view s) {
  Bytes out;
  auto put = [&](uint32_t u) {
    PutU8(out, static_cast<uint8_t>(u));
    PutU8(out, static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80)
      cp = c;
    else if ((c >> 5) == 6)
      len = 2, cp = c & 0x1F;
    else if ((c >> 4) == 14)
      len = 3, cp = c & 0x0F;
    else if ((c >> 3) == 30)
      len = 4, cp = c & 0x07;
    else
      len = 0;
    if (len == 0 || i + len > s.size()) {
      cp = 0xFFFD;
      len = 1;
    } else {
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          cp = 0xFFFD;
          len = k;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    i += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

}  // namespace

std::string TypeDisplayName(const ColumnFormat& c) {
  switch (c.type) {
    case kTypeInt1:
    case kTypeUInt1:
      return "TINYINT";
    case kTypeSInt1:
      return "SIGNED TINYINT";
    case kTypeInt2:
      return "SMALLINT";
    case kTypeInt4:
      return "INT";
    case kTypeInt8:
      return "BIGINT";
    case kTypeUInt2:
      return "UNSIGNED SMALLINT";
    case kTypeUInt4:
      return "UNSIGNED INT";
    case kTypeUInt8:
      return "UNSIGNED BIGINT";
    case kTypeIntN:
      return c.maxLength == 1   ? "TINYINT"
             : c.maxLength == 2 ? "SMALLINT"
             : c.maxLength == 8 ? "BIGINT"
                                : "INT";
    case kTypeUIntN:
      return c.maxLength == 2   ? "UNSIGNED SMALLINT"
             : c.maxLength == 8 ? "UNSIGNED BIGINT"
                                : "UNSIGNED INT";
    case kTypeBit:
    case kTypeBitN:
      return "BIT";
    case kTypeFlt4:
      return "REAL";
    case kTypeFlt8:
      return "FLOAT";
    case kTypeFltN:
      return c.maxLength == 4 ? "REAL" : "FLOAT";
    case kTypeMoney:
      return "MONEY";
    case kTypeMoney4:
      return "SMALLMONEY";
    case kTypeMoneyN:
      return c.maxLength == 4 ? "SMALLMONEY" : "MONEY";
    case kTypeNumN:
      return "NUMERIC";
    case kTypeDecN:
      return "DECIMAL";
    case kTypeDateTime:
      return "DATETIME";
    case kTypeDateTime4:
      return "SMALLDATETIME";
    case kTypeDateTimeN:
      return c.maxLength == 4 ? "SMALLDATETIME" : "DATETIME";
    case kTypeDate:
    case kTypeDateN:
      return "DATE";
    case kTypeTime:
    case kTypeTimeN:
      return "TIME";
    case kTypeBigDateTimeN:
      return "BIGDATETIME";
    case kTypeBigTimeN:
      return "BIGTIME";
    case kTypeChar:
      return "CHAR";
    case kTypeVarChar:
      return "VARCHAR";
    case kTypeLongChar:
      return "LONGCHAR";
    case kTypeText:
      return "TEXT";
    case kTypeUniText:
      return "UNITEXT";
    case kTypeBinary:
      return "BINARY";
    case kTypeVarBinary:
      return "VARBINARY";
    case kTypeLongBinary:
      return c.userType == 34 ? "UNICHAR" : c.userType == 35 ? "UNIVARCHAR" : "LONGBINARY";
    case kTypeImage:
      return "IMAGE";
    default:
      return "type " + std::to_string(c.type);
  }
}

std::string ImplicitConversionText(std::string_view from, std::string_view to) {
  return "Implicit conversion from datatype '" + std::string(from) + "' to '" + std::string(to) +
         "' is not allowed.  Use the CONVERT function to run this query.";
}

std::string ParameterTypeOf(const ColumnFormat& c) {
  const std::string n = std::to_string(std::clamp<uint32_t>(c.maxLength, 1, 32767));
  switch (c.type) {
    case kTypeUInt2:
    case kTypeSInt1:
      return "int";
    case kTypeUInt4:
    case kTypeUInt8:
    case kTypeUIntN:
      return "bigint";
    case kTypeNumN:
    case kTypeDecN: {
      int p = std::clamp<int>(c.precision, 1, 38);
      int s = std::min<int>(c.scale, p);
      return std::string(c.type == kTypeNumN ? "numeric(" : "decimal(") + std::to_string(p) + "," +
             std::to_string(s) + ")";
    }
    case kTypeDate:
    case kTypeDateN:
    case kTypeTime:
    case kTypeTimeN:
    case kTypeBigDateTimeN:
    case kTypeBigTimeN:
      return "datetime";
    case kTypeChar:  // a client's string of up to n bytes, not one padded to n
    case kTypeVarChar:
    case kTypeLongChar:
      return "varchar(" + n + ")";
    case kTypeBinary:
      return "binary(" + n + ")";
    case kTypeVarBinary:
      return "varbinary(" + n + ")";
    case kTypeLongBinary:
      return c.userType == 34   ? "unichar(" + n + ")"
             : c.userType == 35 ? "univarchar(" + n + ")"
                                : "varbinary(" + n + ")";
    case kTypeUniText:
      return "unitext";
    default: {
      std::string name = TypeDisplayName(c);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return name;
    }
  }
}

bool ToWire(const ColumnFormat& c, const Scalar& v, DateOrder order, std::optional<Bytes>& out,
            ConvertError& err) {
  uint32_t size;
  bool isUnsigned;
  Family fam = FamilyOf(c, size, isUnsigned);
  const TypeInfo* info = LookupType(c.type);
  if (fam == Family::kOther || info == nullptr)
    return Fail(err, 7204,
                "Column '" + c.name + "' has type " + std::to_string(c.type) +
                    ", which this server cannot encode from a value.");
  if (v.kind == Scalar::kNull) {
    if (info->layout == TypeLayout::kFixed)
      return Fail(
          err, 515,
          "Column '" + c.name + "' of type " + TypeDisplayName(c) + " cannot carry a NULL value.");
    out.reset();
    return true;
  }
  switch (fam) {
    case Family::kInteger:
      return IntegerToWire(c, v, size, isUnsigned, false, out, err);
    case Family::kBit:
      return IntegerToWire(c, v, 1, false, true, out, err);
    case Family::kFloat:
      return FloatToWire(c, v, size, out, err);
    case Family::kMoney:
      return MoneyToWire(c, v, size, out, err);
    case Family::kNumeric:
      return NumericToWire(c, v, out, err);
    case Family::kDateTime:
      return DateTimeToWire(c, v, size, order, out, err);
    default:
      break;
  }

  std::string owned;
  std::string_view bytes;
  if (!RawBytes(v, owned, bytes)) return NotAllowed(c, v, err);
  bool blob = info->layout == TypeLayout::kBlob || info->layout == TypeLayout::kBlobNoTable;
  uint32_t max = c.maxLength;
  if (info->layout == TypeLayout::kByteLen) max = std::min<uint32_t>(max, 255);
  if (max == 0) max = 1;
  bool padded = c.type == kTypeChar || c.type == kTypeBinary ||
                (c.type == kTypeLongBinary && c.userType == 34);

  if (fam == Family::kChar) {
    Bytes b(bytes.substr(0, Utf8Cut(bytes, max)));
    if (b.empty()) b = " ";  // zero length would mean NULL; ASE sends empty text as one blank
    if (padded && b.size() < max) b.append(max - b.size(), ' ');
    out = std::move(b);
    return true;
  }
  if (fam == Family::kUniChar) {
    Bytes b = Utf16(bytes);
    if (b.size() > (max & ~1u)) b.resize(max & ~1u);
    if (b.empty()) b = Bytes("\x20\0", 2);
    while (padded && b.size() + 2 <= max) b.append("\x20\0", 2);
    out = std::move(b);
    return true;
  }
  // Binary family.
  Bytes b(bytes.substr(0, std::min<size_t>(bytes.size(), max)));
  if (b.empty() && !blob) b.assign(1, '\0');
  if (padded && b.size() < max) b.append(max - b.size(), '\0');
  out = std::move(b);
  return true;
}

std::string OwnedValue::Display() const {
  switch (kind) {
    case Scalar::kInt:
      return std::to_string(i);
    case Scalar::kReal: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.15g", r);
      return buf;
    }
    case Scalar::kText:
    case Scalar::kBlob:
      return s;
    default:
      return {};
  }
}

OwnedValue Own(const Scalar& v) {
  OwnedValue o;
  o.kind = v.kind;
  o.i = v.i;
  o.r = v.r;
  o.s = std::string(v.s);
  return o;
}

namespace {

uint64_t LoadLittleEndian(std::string_view b) {
  uint64_t v = 0;
  for (size_t k = b.size(); k-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[k]);
  return v;
}

// The exact decimal text of magnitude / 10^scale with its sign.
std::string ScaledText(bool negative, UInt128 magnitude, int scale) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (scale > 0) {
    if (digits.size() <= static_cast<size_t>(scale))
      digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  }
  bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return (negative && !zero ? "-" : "") + digits;
}

// UTF-16LE to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::string_view b) {
  std::string out;
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = static_cast<uint32_t>(LoadLittleEndian(b.substr(i, 2)));
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = static_cast<uint32_t>(LoadLittleEndian(b.substr(i + 2, 2)));
      if (lo >= 0xDC00 && lo < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

// Date-time bytes (see DateTimeToWire for each layout) to a CivilTime.
bool DateTimeFromWire(uint8_t type, std::string_view b, CivilTime& t) {
  // Ticks of 1/300 s to nanoseconds, at the milliseconds ASE shows them in (.000, .003, .007).
  auto tickNanos = [](uint64_t ticks) {
    return static_cast<int64_t>((ticks * 10 + 1) / 3) * 1000000;
  };
  if (type == kTypeDateTimeN) type = b.size() == 4 ? kTypeDateTime4 : kTypeDateTime;
  if (type == kTypeDateN) type = kTypeDate;
  if (type == kTypeTimeN) type = kTypeTime;
  switch (type) {
    case kTypeDateTime:
      if (b.size() != 8) return false;
      t.days = static_cast<int32_t>(LoadLittleEndian(b.substr(0, 4)));
      t.nanos = tickNanos(LoadLittleEndian(b.substr(4, 4)));
      return t.nanos < 86400LL * 1000000000LL;
    case kTypeDateTime4:
      if (b.size() != 4) return false;
      t.days = static_cast<int64_t>(LoadLittleEndian(b.substr(0, 2)));
      t.nanos = static_cast<int64_t>(LoadLittleEndian(b.substr(2, 2))) * 60 * 1000000000LL;
      return t.nanos < 86400LL * 1000000000LL;
    case kTypeDate:
      if (b.size() != 4) return false;
      t.days = static_cast<int32_t>(LoadLittleEndian(b));
      return true;
    case kTypeTime:
      if (b.size() != 4) return false;
      t.nanos = tickNanos(LoadLittleEndian(b));
      return t.nanos < 86400LL * 1000000000LL;
    case kTypeBigDateTimeN: {
      if (b.size() != 8) return false;
      uint64_t us = LoadLittleEndian(b);
      constexpr uint64_t kUsPerDay = 86400ULL * 1000000ULL;
      t.days = static_cast<int64_t>(us / kUsPerDay) - 693961;
      t.nanos = static_cast<int64_t>(us % kUsPerDay) * 1000;
      return true;
    }
    case kTypeBigTimeN:
      if (b.size() != 8) return false;
      t.nanos = static_cast<int64_t>(LoadLittleEndian(b) % (86400ULL * 1000000ULL)) * 1000;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool FromWire(const ColumnFormat& c, const std::optional<Bytes>& data, OwnedValue& out,
              ConvertError& err) {
  out = OwnedValue{};
  if (!data) return true;
  std::string_view b = *data;
  uint32_t size;
  bool isUnsigned;
  Family fam = FamilyOf(c, size, isUnsigned);
  auto bad = [&] {
    return Fail(err, 7205,
                "Parameter '" + c.name + "' of type " + TypeDisplayName(c) + " carries a value of " +
                    std::to_string(b.size()) + " bytes.");
  };
  switch (fam) {
    case Family::kInteger:
    case Family::kBit: {
      if (b.size() != 1 && b.size() != 2 && b.size() != 4 && b.size() != 8) return bad();
      uint64_t u = LoadLittleEndian(b);
      out.kind = Scalar::kInt;
      if (fam == Family::kBit) {
        out.i = u != 0;
      } else if (b.size() == 1) {
        out.i = c.type == kTypeSInt1 ? static_cast<int8_t>(u) : static_cast<int64_t>(u);
      } else if (isUnsigned) {
        if (u > static_cast<uint64_t>(INT64_MAX)) {  // beyond what the server holds as an integer
          out.kind = Scalar::kText;
          out.s = std::to_string(u);
        } else {
          out.i = static_cast<int64_t>(u);
        }
      } else {
        unsigned shift = 64 - 8 * static_cast<unsigned>(b.size());
        out.i = static_cast<int64_t>(u << shift) >> shift;
      }
      return true;
    }
    case Family::kFloat: {
      out.kind = Scalar::kReal;
      if (b.size() == 4) {
        uint32_t bits = static_cast<uint32_t>(LoadLittleEndian(b));
        float f;
        std::memcpy(&f, &bits, 4);
        out.r = f;
      } else if (b.size() == 8) {
        uint64_t bits = LoadLittleEndian(b);
        std::memcpy(&out.r, &bits, 8);
      } else {
        return bad();
      }
      return true;
    }
    case Family::kMoney: {
      int64_t scaled;
      if (b.size() == 4)
        scaled = static_cast<int32_t>(LoadLittleEndian(b));
      else if (b.size() == 8)  // high 32 bits first
        scaled = static_cast<int64_t>((LoadLittleEndian(b.substr(0, 4)) << 32) |
                                      LoadLittleEndian(b.substr(4, 4)));
      else
        return bad();
      bool neg = scaled < 0;
      UInt128 mag = neg ? UInt128(~static_cast<uint64_t>(scaled)) + 1 : UInt128(scaled);
      out.kind = Scalar::kText;
      out.s = ScaledText(neg, mag, 4);
      return true;
    }
    case Family::kNumeric: {
      if (b.size() < 2 || b.size() > 17) return bad();
      UInt128 mag = 0;
      for (size_t k = 1; k < b.size(); ++k) mag = (mag << 8) | static_cast<uint8_t>(b[k]);
      out.kind = Scalar::kText;
      out.s = ScaledText(b[0] != 0, mag, c.scale);
      return true;
    }
    case Family::kDateTime: {
      CivilTime t;
      if (!DateTimeFromWire(c.type, b, t)) return bad();
      out.kind = Scalar::kText;
      out.s = StoredDateTimeText(t);
      return true;
    }
    case Family::kChar:
      out.kind = Scalar::kText;
      out.s = std::string(b);
      return true;
    case Family::kUniChar:
      out.kind = Scalar::kText;
      out.s = Utf8(b);
      return true;
    case Family::kBinary:
      out.kind = Scalar::kBlob;
      out.s = std::string(b);
      return true;
    default:
      return Fail(err, 7204,
                  "Parameter '" + c.name + "' has type " + std::to_string(c.type) +
                      ", which this server cannot read.");
  }
}

}  // namespace ostrel::server
