// SQLite execution with ASE-shaped results; see SqlEngine.h.
#include "SqlEngine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "Catalog.h"
#include "Identity.h"
#include "Convert.h"
#include "Functions.h"
#include "Memory.h"
#include "SqlText.h"
#include "TextData.h"

namespace ostrel::server {
namespace {

constexpr size_t kLookaheadRows = 1000;
constexpr size_t kLookaheadBytes = 8u << 20;
constexpr int kBusyTimeoutMs = 10000;

int DecimalCompare(void*, int la, const void* a, int lb, const void* b) {
  return CompareDecimalText(std::string_view(static_cast<const char*>(a), static_cast<size_t>(la)),
                            std::string_view(static_cast<const char*>(b), static_cast<size_t>(lb)));
}

// ASE's user types, informational for clients.
int32_t UserTypeOf(const ColumnFormat& c) {
  switch (c.type) {
    case kTypeChar:
      return 1;
    case kTypeVarChar:
      return 2;
    case kTypeBinary:
      return 3;
    case kTypeVarBinary:
      return 4;
    case kTypeIntN:
      return c.maxLength == 1 ? 5 : c.maxLength == 2 ? 6 : c.maxLength == 8 ? 43 : 7;
    case kTypeFltN:
      return c.maxLength == 4 ? 23 : 8;
    case kTypeNumN:
      return 10;
    case kTypeMoneyN:
      return c.maxLength == 4 ? 21 : 11;
    case kTypeDateTimeN:
      return c.maxLength == 4 ? 22 : 12;
    case kTypeBit:
    case kTypeBitN:
      return 16;
    case kTypeText:
      return 19;
    case kTypeImage:
      return 20;
    case kTypeDecN:
      return 27;
    default:
      return 0;
  }
}

ColumnFormat Make(uint8_t type, uint32_t maxLength) {
  ColumnFormat c;
  c.type = type;
  c.maxLength = maxLength;
  return c;
}

Scalar ColumnScalar(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Scalar::Int(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return Scalar::Real(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const unsigned char* p = sqlite3_column_text(stmt, i);
      int n = sqlite3_column_bytes(stmt, i);
      return Scalar::Text(
          p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
            : std::string_view());
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(stmt, i);
      int n = sqlite3_column_bytes(stmt, i);
      return Scalar::Blob(p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
                            : std::string_view());
    }
    default:
      return Scalar::Null();
  }
}

bool IsPlainIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return false;
  return true;
}

// The type of an expression column from the values read ahead: bytes win over text, text
// over numbers, reals over integers; integers are int when they fit 32 bits. When all the
// rows were read, character and binary widths are the longest value's.
ColumnFormat FormatFromValues(const std::vector<std::vector<OwnedValue>>& rows, size_t col,
                              bool complete, uint32_t textSize) {
  bool blob = false, text = false, real = false, integer = false, wide = false;
  size_t longest = 0;
  for (const auto& row : rows) {
    const OwnedValue& v = row[col];
    switch (v.kind) {
      case Scalar::kBlob:
        blob = true;
        longest = std::max(longest, v.s.size());
        break;
      case Scalar::kText:
        text = true;
        longest = std::max(longest, v.s.size());
        break;
      case Scalar::kReal:
        real = true;
        break;
      case Scalar::kInt:
        integer = true;
        if (v.i < INT32_MIN || v.i > INT32_MAX) wide = true;
        break;
      default:
        break;
    }
  }
  if (blob || text) {
    // Numbers among text are sent as their text; make room for them.
    if (real || integer) longest = std::max<size_t>(longest, 24);
    uint8_t small = blob ? kTypeVarBinary : kTypeVarChar;
    uint8_t large = blob ? kTypeImage : kTypeText;
    if (longest <= 255)
      return Make(small, complete ? static_cast<uint32_t>(std::max<size_t>(longest, 1)) : 255);
    return Make(large, textSize);
  }
  if (real) return Make(kTypeFltN, 8);
  if (integer) return Make(kTypeIntN, wide ? 8 : 4);
  return Make(kTypeIntN, 4);
}

bool StartsWithKeyword(std::string_view sql, std::initializer_list<const char*> words) {
  SqlLexer lexer(sql);
  SqlToken t;
  while (lexer.Next(t)) {
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
    if (t.kind != SqlToken::kWord) return false;
    std::string w = Lower(sql.substr(t.begin, t.end - t.begin));
    for (const char* k : words)
      if (w == k) return true;
    return false;
  }
  return false;
}

// The text after "prefix" in an SQLite message, up to the end.
bool After(const std::string& msg, const char* prefix, std::string& rest) {
  size_t n = std::strlen(prefix);
  if (msg.compare(0, n, prefix) != 0) return false;
  rest = msg.substr(n);
  return true;
}

// The first word of a statement, lower case, after blanks and comments.
std::string FirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? sql.size() : eol + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  size_t j = i;
  while (j < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
  return Lower(sql.substr(i, j - i));
}

// A prepared statement that is finalised on every path out of its scope, also when the
// client goes away in the middle of its rows (ConnectionLost): an unfinalised statement
// would keep its locks, its file handle and its memory for ever.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// ---- ASE's arithmetic (RewriteArithmetic's functions) -------------------------------------

// An operand: NULL, a number (an integer or a double), text that reads as no number, or
// bytes. Text that reads as a number (a numeric or money column's value) is that number.
struct Operand {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  int64_t i = 0;
  double r = 0;
  std::string_view s;
  double Real() const { return kind == kInt ? static_cast<double>(i) : r; }
};

Operand ReadOperand(sqlite3_value* v) {
  Operand o;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      o.kind = Operand::kInt;
      o.i = sqlite3_value_int64(v);
      return o;
    case SQLITE_FLOAT:
      o.kind = Operand::kReal;
      o.r = sqlite3_value_double(v);
      return o;
    case SQLITE_BLOB:
      o.kind = Operand::kBlob;
      o.s = std::string_view(static_cast<const char*>(sqlite3_value_blob(v)),
                             static_cast<size_t>(sqlite3_value_bytes(v)));
      return o;
    case SQLITE_TEXT:
      break;
    default:
      return o;
  }
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  o.kind = Operand::kText;
  o.s = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
  std::string_view t = o.s;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t.empty() || t.find_first_of("xXnNiI") != std::string_view::npos) return o;
  std::string z(t);
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(z.c_str(), &end, 10);
  if (end && *end == '\0' && errno == 0) {
    o.kind = Operand::kInt;
    o.i = n;
    return o;
  }
  double d = std::strtod(z.c_str(), &end);
  if (end && *end == '\0' && std::isfinite(d)) {
    o.kind = Operand::kReal;
    o.r = d;
  }
  return o;
}

// The functions' errors carry ASE's number: "ostrel:NUMBER:text" (see SqlEngine::Fail).
void ArithmeticError(sqlite3_context* ctx, int number, const std::string& text) {
  std::string msg = "ostrel:" + std::to_string(number) + ":" + text;
  sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}
void Overflow(sqlite3_context* ctx) { ArithmeticError(ctx, 3606, "Arithmetic overflow occurred."); }

// Both operands as numbers; false (with ASE's conversion error) when one is text.
bool Numbers(sqlite3_context* ctx, const Operand& a, const Operand& b) {
  for (const Operand* o : {&a, &b})
    if (o->kind == Operand::kText || o->kind == Operand::kBlob) {
      ArithmeticError(
          ctx, 257,
          ImplicitConversionText(o->kind == Operand::kText ? "VARCHAR" : "VARBINARY", "INT"));
      return false;
    }
  return true;
}

void RealResult(sqlite3_context* ctx, double r) {
  if (!std::isfinite(r)) return Overflow(ctx);
  sqlite3_result_double(ctx, r);
}

void Join(sqlite3_context* ctx, sqlite3_value** argv) {
  // A NULL joins as nothing (ASE's string +); both NULL give NULL.
  bool blob = sqlite3_value_type(argv[0]) == SQLITE_BLOB && sqlite3_value_type(argv[1]) == SQLITE_BLOB;
  std::string out;
  bool any = false;
  for (int k = 0; k < 2; ++k) {
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) continue;
    any = true;
    const char* p = blob ? static_cast<const char*>(sqlite3_value_blob(argv[k]))
                         : reinterpret_cast<const char*>(sqlite3_value_text(argv[k]));
    out.append(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[k])));
  }
  if (!any) return sqlite3_result_null(ctx);
  if (blob)
    sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
  else
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Concat(sqlite3_context* ctx, int, sqlite3_value** argv) { Join(ctx, argv); }

// ---- Typed arithmetic: the result type the rewrite found (ArithTypeCode) --------------

enum class ArithOp { kAdd, kSubtract, kMultiply, kDivide, kModulo };

std::string_view CodeOf(int argc, sqlite3_value** argv, int at) {
  if (argc <= at || sqlite3_value_type(argv[at]) != SQLITE_TEXT) return {};
  return std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(argv[at])),
                          static_cast<size_t>(sqlite3_value_bytes(argv[at])));
}

// An error the rewrite found in the operands' types, whatever their values:
// "e257:VARCHAR:INT" (a string and a number), "e403:MINUS:VARCHAR" (two strings).
bool TypeError(sqlite3_context* ctx, std::string_view code) {
  if (code.size() < 5 || code[0] != 'e') return false;
  std::vector<std::string> parts;
  size_t from = 1;
  for (size_t colon; (colon = code.find(':', from)) != std::string_view::npos; from = colon + 1)
    parts.emplace_back(code.substr(from, colon - from));
  parts.emplace_back(code.substr(from));
  if (parts.size() != 3) return false;
  if (parts[0] == "257")
    ArithmeticError(ctx, 257, ImplicitConversionText(parts[1], parts[2]));
  else
    ArithmeticError(ctx, 403, "Invalid operator for datatype op: " + parts[1] + " type: " + parts[2] + ".");
  return true;
}

bool ToDecimal(const Operand& o, Decimal& d) {
  switch (o.kind) {
    case Operand::kInt:
      d = DecimalFromInt(o.i);
      return true;
    case Operand::kReal:
      return std::isfinite(o.r) && ParseDecimal(ShortestDouble(o.r), d);
    case Operand::kText:
      return ParseDecimal(o.s, d);
    default:
      return false;
  }
}

// An exact result as SQLite holds numbers best: an integer when it is one, a double when
// it has at most 15 significant digits (a double holds those exactly, and its shortest
// text gives them back), else its exact text.
void DecimalResult(sqlite3_context* ctx, const Decimal& d) {
  int64_t i = 0;
  std::string text = DecimalText(d);
  switch (StorageOf(d, i)) {
    case DecimalStorage::kInt:
      return sqlite3_result_int64(ctx, i);
    case DecimalStorage::kReal:
      return sqlite3_result_double(ctx, std::strtod(text.c_str(), nullptr));
    default:
      return sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

bool IntFits(int64_t v, int bytes) {
  switch (bytes) {
    case 1:
      return v >= 0 && v <= 255;
    case 2:
      return v >= INT16_MIN && v <= INT16_MAX;
    case 4:
      return v >= INT32_MIN && v <= INT32_MAX;
    default:
      return true;
  }
}

bool MoneyFits(const Decimal& d, int bytes) {
  Decimal high, low;
  ParseDecimal(bytes == 4 ? "214748.3647" : "922337203685477.5807", high);
  ParseDecimal(bytes == 4 ? "-214748.3648" : "-922337203685477.5808", low);
  return CompareDecimal(d, high) <= 0 && CompareDecimal(d, low) >= 0;
}

// Computes a op b in the result type `code` names; false when the values are not of the
// types the code expects (the untyped rules then decide).
bool Typed(sqlite3_context* ctx, int argc, sqlite3_value** argv, ArithOp op) {
  std::string_view code = CodeOf(argc, argv, 2);
  if (code.empty()) return false;
  if (TypeError(ctx, code)) return true;
  ArithType t = ArithTypeFromCode(code);
  if (t.kind == ArithType::kUnknown) return false;
  Operand a = ReadOperand(argv[0]), b = ReadOperand(argv[1]);
  if (a.kind == Operand::kNull || b.kind == Operand::kNull) {
    sqlite3_result_null(ctx);
    return true;
  }
  if (t.kind == ArithType::kInt) {
    if (a.kind != Operand::kInt || b.kind != Operand::kInt) return false;
    int64_t r = 0;
    bool over = false;
    switch (op) {
      case ArithOp::kAdd:
        over = __builtin_add_overflow(a.i, b.i, &r);
        break;
      case ArithOp::kSubtract:
        over = __builtin_sub_overflow(a.i, b.i, &r);
        break;
      case ArithOp::kMultiply:
        over = __builtin_mul_overflow(a.i, b.i, &r);
        break;
      case ArithOp::kDivide:
      case ArithOp::kModulo:
        if (b.i == 0) {
          ArithmeticError(ctx, 3607, "Divide by zero occurred.");
          return true;
        }
        if (a.i == INT64_MIN && b.i == -1)
          over = op == ArithOp::kDivide;
        else
          r = op == ArithOp::kDivide ? a.i / b.i : a.i % b.i;
        break;
    }
    if (over || !IntFits(r, t.bytes)) {
      Overflow(ctx);
      return true;
    }
    sqlite3_result_int64(ctx, r);
    return true;
  }
  // Text is read as written: an exact value of more digits than a double holds.
  Decimal x, y;
  auto exact = [](sqlite3_value* v, const Operand& o, Decimal& d) {
    return sqlite3_value_type(v) == SQLITE_TEXT ? ParseDecimal(o.s, d) : ToDecimal(o, d);
  };
  if (!exact(argv[0], a, x) || !exact(argv[1], b, y)) return false;
  int precision = t.kind == ArithType::kMoney ? (t.bytes == 4 ? 10 : 19) : t.precision;
  int scale = t.kind == ArithType::kMoney ? 4 : t.scale;
  Decimal r;
  switch (op) {
    case ArithOp::kAdd:
      r = AddDecimal(x, y);
      break;
    case ArithOp::kSubtract:
      r = SubtractDecimal(x, y);
      break;
    case ArithOp::kMultiply:
      r = MultiplyDecimal(x, y);
      break;
    case ArithOp::kDivide:
    case ArithOp::kModulo:
      if (y.IsZero()) {
        ArithmeticError(ctx, 3607, "Divide by zero occurred.");
        return true;
      }
      r = op == ArithOp::kDivide ? DivideDecimal(x, y, scale) : ModuloDecimal(x, y);
      break;
  }
  if (!FitDecimal(r, precision, scale) || (t.kind == ArithType::kMoney && !MoneyFits(r, t.bytes))) {
    Overflow(ctx);
    return true;
  }
  DecimalResult(ctx, r);
  return true;
}

void Add(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (Typed(ctx, argc, argv, ArithOp::kAdd)) return;
  Operand a = ReadOperand(argv[0]), b = ReadOperand(argv[1]);
  if (a.kind == Operand::kNull || b.kind == Operand::kNull) return sqlite3_result_null(ctx);
  bool strings = (a.kind == Operand::kText || a.kind == Operand::kBlob) &&
                 (b.kind == Operand::kText || b.kind == Operand::kBlob);
  if (strings) return Join(ctx, argv);
  if (!Numbers(ctx, a, b)) return;
  int64_t r;
  if (a.kind == Operand::kInt && b.kind == Operand::kInt) {
    if (__builtin_add_overflow(a.i, b.i, &r)) return Overflow(ctx);
    return sqlite3_result_int64(ctx, r);
  }
  RealResult(ctx, a.Real() + b.Real());
}

void Subtract(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (Typed(ctx, argc, argv, ArithOp::kSubtract)) return;
  Operand a = ReadOperand(argv[0]), b = ReadOperand(argv[1]);
  if (a.kind == Operand::kNull || b.kind == Operand::kNull) return sqlite3_result_null(ctx);
  if (!Numbers(ctx, a, b)) return;
  int64_t r;
  if (a.kind == Operand::kInt && b.kind == Operand::kInt) {
    if (__builtin_sub_overflow(a.i, b.i, &r)) return Overflow(ctx);
    return sqlite3_result_int64(ctx, r);
  }
  RealResult(ctx, a.Real() - b.Real());
}

void Multiply(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (Typed(ctx, argc, argv, ArithOp::kMultiply)) return;
  Operand a = ReadOperand(argv[0]), b = ReadOperand(argv[1]);
  if (a.kind == Operand::kNull || b.kind == Operand::kNull) return sqlite3_result_null(ctx);
  if (!Numbers(ctx, a, b)) return;
  int64_t r;
  if (a.kind == Operand::kInt && b.kind == Operand::kInt) {
    if (__builtin_mul_overflow(a.i, b.i, &r)) return Overflow(ctx);
    return sqlite3_result_int64(ctx, r);
  }
  RealResult(ctx, a.Real() * b.Real());
}

void DivideOrModulo(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool modulo) {
  if (Typed(ctx, argc, argv, modulo ? ArithOp::kModulo : ArithOp::kDivide)) return;
  Operand a = ReadOperand(argv[0]), b = ReadOperand(argv[1]);
  if (a.kind == Operand::kNull || b.kind == Operand::kNull) return sqlite3_result_null(ctx);
  if (!Numbers(ctx, a, b)) return;
  if (b.Real() == 0) return ArithmeticError(ctx, 3607, "Divide by zero occurred.");
  if (a.kind == Operand::kInt && b.kind == Operand::kInt) {
    if (a.i == INT64_MIN && b.i == -1) {
      if (modulo) return sqlite3_result_int64(ctx, 0);
      return Overflow(ctx);
    }
    return sqlite3_result_int64(ctx, modulo ? a.i % b.i : a.i / b.i);
  }
  RealResult(ctx, modulo ? std::fmod(a.Real(), b.Real()) : a.Real() / b.Real());
}

void Divide(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  DivideOrModulo(ctx, argc, argv, false);
}
void Modulo(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  DivideOrModulo(ctx, argc, argv, true);
}

// ostrel_neg(x, code): the minus of an integer, which must fit its type too, or of an
// exact value, every digit kept.
void Negate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Operand a = ReadOperand(argv[0]);
  ArithType t = ArithTypeFromCode(CodeOf(argc, argv, 1));
  Decimal d;
  if (sqlite3_value_type(argv[0]) == SQLITE_TEXT && t.kind != ArithType::kInt &&
      ParseDecimal(a.s, d)) {
    d.negative = !d.negative && !d.IsZero();
    return DecimalResult(ctx, d);
  }
  switch (a.kind) {
    case Operand::kNull:
      return sqlite3_result_null(ctx);
    case Operand::kInt:
      if (a.i == INT64_MIN || (t.kind == ArithType::kInt && !IntFits(-a.i, t.bytes)))
        return Overflow(ctx);
      return sqlite3_result_int64(ctx, -a.i);
    case Operand::kReal:
      return sqlite3_result_double(ctx, -a.r);
    default:
      Numbers(ctx, a, a);
      return;
  }
}

// ostrel_sum(x, code): sum() as ASE types it. Integers add up in 64 bits and must fit the
// result ('i4': an int), exact numbers and money add up exactly at their scale. A value
// of another kind (a float in a column declared int) makes it a sum of doubles.
struct SumState {
  bool any = false;
  bool overflow = false;
  bool inexact = false;
  int64_t i = 0;
  __int128 scaled = 0;  // exact sums: the total x 10^scale
  double r = 0;
  ArithType type;  // of the result, from the first value's call
};

std::string MagnitudeText(UInt128 m) {
  if (m == 0) return "";
  std::string out;
  while (m > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void SumStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* st = static_cast<SumState*>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
  if (st == nullptr) return sqlite3_result_error_nomem(ctx);
  Operand a = ReadOperand(argv[0]);
  if (a.kind == Operand::kNull) return;
  ArithType t = ArithTypeFromCode(CodeOf(argc, argv, 1));
  if (!st->any) {
    ::new (st) SumState();  // the context's memory starts zeroed, not constructed
    st->type = t;
  }
  st->any = true;
  if (a.kind == Operand::kInt || a.kind == Operand::kReal) st->r += a.Real();
  if (st->inexact || st->overflow) return;
  if (t.kind == ArithType::kInt) {
    if (a.kind != Operand::kInt) {
      st->inexact = true;
      return;
    }
    if (__builtin_add_overflow(st->i, a.i, &st->i)) st->overflow = true;
    return;
  }
  int scale = t.kind == ArithType::kMoney ? 4 : t.scale;
  std::string text = sqlite3_value_type(argv[0]) == SQLITE_TEXT ? std::string(a.s)
                     : a.kind == Operand::kInt                    ? std::to_string(a.i)
                                                                  : ShortestDouble(a.r);
  bool negative = false;
  UInt128 m = 0;
  ConvStatus cs = ParseScaled(text, scale, 38, negative, m);
  if (cs == ConvStatus::kSyntax) {
    st->inexact = true;
    return;
  }
  __int128 v = static_cast<__int128>(m);
  if (cs == ConvStatus::kOverflow ||
      __builtin_add_overflow(st->scaled, negative ? -v : v, &st->scaled))
    st->overflow = true;
}

void SumFinal(sqlite3_context* ctx) {
  auto* st = static_cast<SumState*>(sqlite3_aggregate_context(ctx, 0));
  if (st == nullptr || !st->any) return sqlite3_result_null(ctx);
  if (st->overflow) return Overflow(ctx);
  if (st->inexact) return sqlite3_result_double(ctx, st->r);
  if (st->type.kind == ArithType::kInt) {
    if (!IntFits(st->i, st->type.bytes)) return Overflow(ctx);
    return sqlite3_result_int64(ctx, st->i);
  }
  Decimal d;
  d.negative = st->scaled < 0;
  UInt128 m = d.negative ? static_cast<UInt128>(0) - static_cast<UInt128>(st->scaled)
                         : static_cast<UInt128>(st->scaled);
  d.digits = MagnitudeText(m);
  d.negative = d.negative && !d.digits.empty();
  d.scale = st->type.kind == ArithType::kMoney ? 4 : st->type.scale;
  if (static_cast<int>(d.digits.size()) > 38 ||
      (st->type.kind == ArithType::kMoney && !MoneyFits(d, 8)))
    return Overflow(ctx);
  DecimalResult(ctx, d);
}

void RegisterArithmetic(sqlite3* db) {
  using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
  const std::pair<const char*, Fn> kFunctions[] = {{"ostrel_add", Add},      {"ostrel_sub", Subtract},
                                                   {"ostrel_mul", Multiply}, {"ostrel_div", Divide},
                                                   {"ostrel_mod", Modulo},   {"ostrel_concat", Concat}};
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const auto& [name, fn] : kFunctions)
    for (int args : {2, 3})
      sqlite3_create_function_v2(db, name, args, flags, nullptr, fn, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "ostrel_neg", 2, flags, nullptr, Negate, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "ostrel_sum", 2, flags, nullptr, nullptr, SumStep, SumFinal,
                             nullptr);
}

}  // namespace

bool RegisterDecimalCollation(sqlite3* db) {
  if (sqlite3_create_collation(db, kDecimalCollation, SQLITE_UTF8, nullptr, DecimalCompare) !=
      SQLITE_OK)
    return false;
  // Under this collation equal values need not be equal text ('2.0' = '2', '0.00' = '-0'),
  // but SQLite's Bloom filter, which screens the rows of a join before it looks them up,
  // hashes a string by its bytes, so that a.x = b.y between two exact columns of
  // different scales, or numeric and money, loses the rows it should match. The filter is
  // only a shortcut: turn it off for the connection and keep every other planner choice.
  // The flag is the bit of SQLite's optimizer mask that names the Bloom filter.
  constexpr int kSqliteBloomFilter = 0x00080000;
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kSqliteBloomFilter);
  return true;
}

sqlite3* OpenDatabase(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = "cannot open SQLite database " + path + ": " +
            (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // Defensive mode keeps SQL away from the file format (writable_schema, journal_mode=off,
  // raw page writes); the two-argument fts3_tokenizer() would take a pointer from SQL.
  // These settings are per connection and must all hold.
  const int kOff[][2] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                         {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
                         {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0}};
  for (const auto& [option, value] : kOff) {
    int now = -1;
    if (sqlite3_db_config(db, option, value, &now) != SQLITE_OK || now != value) {
      error = "cannot make the SQLite connection to " + path + " defensive";
      sqlite3_close(db);
      return nullptr;
    }
  }
  // Write-ahead logging: readers never wait for a writer, nor a writer for readers. The
  // mode is kept in the file; a file system without shared memory refuses it.
  std::string mode;
  auto keep = [](void* out, int, char** v, char**) {
    *static_cast<std::string*>(out) = v[0] ? v[0] : "";
    return 0;
  };
  // (A database in memory, master without a file, has no log to keep.)
  if (path != ":memory:" &&
      (sqlite3_exec(db, "pragma journal_mode = wal", keep, &mode, nullptr) != SQLITE_OK ||
       mode != "wal")) {
    error = "cannot use write-ahead logging on SQLite database " + path + ": " +
            (mode.empty() ? std::string(sqlite3_errmsg(db)) : "journal mode stays " + mode);
    sqlite3_close(db);
    return nullptr;
  }
  // A commit is on disk once the log is synced at a checkpoint: it survives a crash of
  // the server, and only a crash of the machine may take back the last commits. Writers
  // then wait for each other's commits, not for the disk.
  sqlite3_exec(db, "pragma synchronous = normal", nullptr, nullptr, nullptr);
  if (!RegisterDecimalCollation(db)) {
    error = "cannot register the decimal collation on " + path;
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

std::optional<ColumnFormat> FormatFromDeclaredType(std::string_view decl, uint32_t textSize) {
  std::string d = Lower(decl);
  std::string head = d.substr(0, d.find('('));
  // Words of the type name, single-spaced; an identity column's word is no part of its type.
  std::vector<std::string> words;
  for (size_t i = 0; i < head.size();) {
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    size_t j = i;
    while (j < head.size() && !std::isspace(static_cast<unsigned char>(head[j]))) ++j;
    if (j > i && head.compare(i, j - i, "identity") != 0) words.push_back(head.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return std::nullopt;
  bool exact = words[0] == "numeric" || words[0] == "decimal" || words[0] == "dec" ||
               words[0] == "money" || words[0] == "smallmoney";
  if (exact && words.size() == 2 && words[1] == "text") words.pop_back();  // see RewriteSql
  std::string name;
  for (const std::string& w : words) name += (name.empty() ? "" : " ") + w;

  // Up to two integer arguments in parentheses.
  std::vector<long> args;
  size_t open = d.find('(');
  if (open != std::string::npos) {
    size_t close = d.find(')', open);
    if (close == std::string::npos) return std::nullopt;
    std::string inner = d.substr(open + 1, close - open - 1);
    size_t pos = 0;
    while (pos <= inner.size()) {
      size_t comma = inner.find(',', pos);
      std::string part =
          inner.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      char* end = nullptr;
      long v = std::strtol(part.c_str(), &end, 10);
      while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (part.empty() || (end && *end)) return std::nullopt;
      args.push_back(v);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  auto arg = [&](size_t k, long def) { return k < args.size() ? args[k] : def; };

  std::optional<ColumnFormat> f;
  if (name == "int" || name == "integer")
    f = Make(kTypeIntN, 4);
  else if (name == "smallint")
    f = Make(kTypeIntN, 2);
  else if (name == "tinyint")
    f = Make(kTypeIntN, 1);
  else if (name == "bigint")
    f = Make(kTypeIntN, 8);
  else if (name == "bit")
    f = Make(kTypeBitN, 1);
  else if (name == "real")
    f = Make(kTypeFltN, 4);
  else if (name == "float")
    f = Make(kTypeFltN, arg(0, 53) < 16 ? 4 : 8);
  else if (name == "double" || name == "double precision")
    f = Make(kTypeFltN, 8);
  else if (name == "money")
    f = Make(kTypeMoneyN, 8);
  else if (name == "smallmoney")
    f = Make(kTypeMoneyN, 4);
  else if (name == "numeric" || name == "decimal" || name == "dec") {
    long p = arg(0, 18), s = arg(1, 0);
    if (p < 1 || p > 38 || s < 0 || s > p) return std::nullopt;
    ColumnFormat c = Make(name == "numeric" ? kTypeNumN : kTypeDecN,
                          static_cast<uint32_t>(NumericBytes(static_cast<int>(p))));
    c.precision = static_cast<uint8_t>(p);
    c.scale = static_cast<uint8_t>(s);
    f = c;
  } else if (name == "datetime")
    f = Make(kTypeDateTimeN, 8);
  else if (name == "smalldatetime")
    f = Make(kTypeDateTimeN, 4);
  else if (name == "char" || name == "character" || name == "nchar" || name == "unichar") {
    long n = arg(0, 1);
    if (n < 1 || n > 32767) return std::nullopt;
    f = n <= 255 ? Make(kTypeChar, static_cast<uint32_t>(n))
                 : Make(kTypeLongChar, static_cast<uint32_t>(n));
  } else if (name == "varchar" || name == "character varying" || name == "nvarchar" ||
             name == "univarchar" || name == "sysname") {
    long n = arg(0, name == "sysname" ? 255 : 255);
    if (n < 1 || n > 32767) return std::nullopt;
    f = n <= 255 ? Make(kTypeVarChar, static_cast<uint32_t>(n))
                 : Make(kTypeLongChar, static_cast<uint32_t>(n));
  } else if (name == "binary") {
    long n = arg(0, 1);
    if (n < 1 || n > 32767) return std::nullopt;
    f = n <= 255 ? Make(kTypeBinary, static_cast<uint32_t>(n))
                 : Make(kTypeLongBinary, static_cast<uint32_t>(n));
  } else if (name == "varbinary") {
    long n = arg(0, 255);
    if (n < 1 || n > 32767) return std::nullopt;
    f = n <= 255 ? Make(kTypeVarBinary, static_cast<uint32_t>(n))
                 : Make(kTypeLongBinary, static_cast<uint32_t>(n));
  } else if (name == "timestamp")
    f = Make(kTypeBinary, 8);  // binary(8) of user type 80, as ASE sends it
  else if (name == "text" || name == "clob" || name == "unitext")
    f = Make(kTypeText, textSize);
  else if (name == "image" || name == "blob")
    f = Make(kTypeImage, textSize);
  if (f) f->userType = name == "timestamp" ? kUserTypeTimestamp : UserTypeOf(*f);
  return f;
}

std::shared_ptr<WriteGate> WriteGate::For(const std::string& path) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<WriteGate>> registry;
  // One file, one gate, however it is named.
  char* real = ::realpath(path.c_str(), nullptr);
  std::string key = real ? real : path;
  std::free(real);
  std::lock_guard<std::mutex> g(registryLock);
  for (auto it = registry.begin(); it != registry.end();)
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  std::shared_ptr<WriteGate> gate = registry[key].lock();
  if (!gate) {
    gate = std::make_shared<WriteGate>();
    registry[key] = gate;
  }
  return gate;
}

WriteGate::Entry WriteGate::Enter(std::chrono::milliseconds wait,
                                  const std::function<bool()>& giveUp) {
  std::unique_lock<std::mutex> l(lock_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return Entry::kEntered;
  }
  if (wait <= std::chrono::milliseconds::zero()) return Entry::kTimedOut;
  Waiter me;
  auto place = queue_.insert(queue_.end(), &me);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!me.granted) {
    auto now = std::chrono::steady_clock::now();
    bool late = now >= deadline;
    bool quit = !late && [&] {
      l.unlock();
      bool q = giveUp && giveUp();
      l.lock();
      return q;
    }();
    if (me.granted) break;
    if (late || quit) {
      queue_.erase(place);
      return late ? Entry::kTimedOut : Entry::kGaveUp;
    }
    me.cv.wait_until(l, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
  return Entry::kEntered;
}

void WriteGate::Leave() {
  std::lock_guard<std::mutex> g(lock_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Handed to the first in the queue; the gate stays held.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->cv.notify_one();
}

SqlEngine::SqlEngine(std::vector<DatabaseSpec> databases, const std::atomic<bool>* stopping)
    : databases_(std::move(databases)), stopping_(stopping) {
  for (const DatabaseSpec& d : databases_) catalog_.databases.push_back(d.name);
  catalog_.internal = &internal_;
}

SqlEngine::~SqlEngine() {
  // Every statement is finalised by its owner before this runs; one left over would turn
  // the connection into a zombie that keeps its locks, so it is finalised here. Closing
  // rolls back an open transaction.
  for (auto& [name, c] : open_) {
    while (sqlite3_stmt* s = sqlite3_next_stmt(c.db, nullptr)) sqlite3_finalize(s);
    sqlite3_close(c.db);
    if (c.holding) c.gate->Leave();  // after the rollback that closing does
  }
}

bool SqlEngine::HasDatabase(const std::string& name) const {
  for (const DatabaseSpec& d : databases_)
    if (d.name == name) return true;
  return name == kMasterDatabase;  // ASE always has one: see VirtualMaster
}

bool SqlEngine::VirtualMaster(const std::string& name) const {
  if (name != kMasterDatabase) return false;
  for (const DatabaseSpec& d : databases_)
    if (d.name == name) return false;
  return true;
}

SqlEngine::Open* SqlEngine::Conn(const std::string& name, std::string& error) {
  auto it = open_.find(name);
  if (it != open_.end()) return &it->second;
  for (const DatabaseSpec& d : databases_) {
    if (d.name != name) continue;
    sqlite3* db = OpenDatabase(d.path, error);
    if (db == nullptr) return nullptr;
    sqlite3_progress_handler(db, 1000, &SqlEngine::Progress, this);
    // The other configured databases, for statements that read them by name (as many as
    // SQLite attaches; the rest stay unreachable). The authorizer is installed after.
    int attached = 0;
    for (const DatabaseSpec& other : databases_) {
      if (other.name == name || attached >= sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1)) continue;
      sqlite3_stmt* a = nullptr;
      std::string schema = AttachedSchema(other.name);
      if (sqlite3_prepare_v2(db, "attach database ?1 as ?2", -1, &a, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(a, 1, other.path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(a, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(a) == SQLITE_DONE) ++attached;
      }
      sqlite3_finalize(a);
    }
    sqlite3_set_authorizer(db, &SqlEngine::Authorize, this);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, attached);
    sqlite3_create_collation_v2(db, kDateTimeCollation, SQLITE_UTF8, this,
                                &SqlEngine::DateTimeCompare, nullptr);
    sqlite3_create_function_v2(db, kDateTimeStyleFunction, 2, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                               this, &SqlEngine::DateTimeStyle, nullptr, nullptr, nullptr);
    RegisterArithmetic(db);
    RegisterBuiltinFunctions(db);
    RegisterCatalogFunctions(db, &catalog_);
    RegisterIdentityFunctions(db, &identity_);
    Open& c = open_[name];
    RegisterTextFunctions(db, &open_.find(name)->first);
    c.db = db;
    c.gate = WriteGate::For(d.path);
    return &c;
  }
  if (VirtualMaster(name)) {
    // master without a file: an empty database of the session's own, which users' SQL may
    // read (the catalog answers there) but not change, as an ASE user without permissions.
    sqlite3* db = OpenDatabase(":memory:", error);
    if (db == nullptr) return nullptr;
    sqlite3_progress_handler(db, 1000, &SqlEngine::Progress, this);
    sqlite3_set_authorizer(db, &SqlEngine::Authorize, this);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    RegisterArithmetic(db);
    RegisterBuiltinFunctions(db);
    RegisterCatalogFunctions(db, &catalog_);
    RegisterIdentityFunctions(db, &identity_);
    Open& c = open_[name];
    RegisterTextFunctions(db, &open_.find(name)->first);
    c.db = db;
    c.gate = WriteGate::For(":memory:master");
    return &c;
  }
  error = "database " + name + " is not configured";
  return nullptr;
}

sqlite3* SqlEngine::Db(const std::string& name, std::string& error) {
  Open* c = Conn(name, error);
  return c ? c->db : nullptr;
}

void SqlEngine::LeaveGateAfterTransaction(Open& c) {
  if (c.holding && sqlite3_get_autocommit(c.db)) {
    c.holding = false;
    c.gate->Leave();
  }
}

RunResult SqlEngine::EnterGate(Open& c, SessionState& st, Reply& reply, int line) {
  auto entry = c.gate->Enter(std::chrono::seconds(st.LockWait()),
                             [&] { return reply.Cancelled() || (stopping_ && stopping_->load()); });
  if (entry == WriteGate::Entry::kEntered) {
    c.holding = true;
    return RunResult::kOk;
  }
  if (entry == WriteGate::Entry::kGaveUp) return RunResult::kCancelled;
  // ASE gives up the waiting transaction; so does the server.
  if (!sqlite3_get_autocommit(c.db)) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
  st.savepoints.clear();
  SendMessage(reply, st, 12205, 17,
              "Could not acquire a lock within the specified wait period. " +
                  std::string(st.lockWaitSeconds < 0 ? "SERVER" : "SESSION") +
                  " level wait period=" + std::to_string(st.LockWait()) + " seconds, spid=" +
                  std::to_string(st.spid) + ", lock type=exclusive table, database " + st.database +
                  ". Aborting the transaction.",
              line, "40001");
  reply.Done(kDoneError, 0);
  return RunResult::kAbortBatch;
}

int SqlEngine::DateTimeCompare(void* self, int la, const void* a, int lb, const void* b) {
  return CompareDateTimeText(
      std::string_view(static_cast<const char*>(a), static_cast<size_t>(la)),
      std::string_view(static_cast<const char*>(b), static_cast<size_t>(lb)),
      static_cast<SqlEngine*>(self)->dateOrder_);
}

// convert(char, value, style): a date-time value (text read in the session's order) in
// that style; anything else, or a style that is no date-time style, unchanged.
void SqlEngine::DateTimeStyle(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* e = static_cast<SqlEngine*>(sqlite3_user_data(ctx));
  CivilTime t;
  std::string out;
  if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    std::string_view v(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                       static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    if (ParseDateTime(v, e->dateOrder_, t) == ConvStatus::kOk &&
        FormatDateTimeStyle(t, sqlite3_value_int(argv[1]), out)) {
      sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
      return;
    }
  }
  sqlite3_result_value(ctx, argv[0]);
}

std::vector<std::pair<std::string, std::string>> SqlEngine::TableColumns(const SessionState& st,
                                                                        const std::string& table) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string error;
  sqlite3* db = Db(st.database, error);
  if (db == nullptr || table.empty()) return out;
  std::string quoted = "\"";
  for (char c : table) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  std::string sql = "select * from " + quoted + "\"";
  sqlite3_stmt* raw = nullptr;
  verb_ = "select";
  refusedNumber_ = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return out;
  StmtPtr stmt(raw);
  int n = sqlite3_column_count(raw);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(raw, i);
    const char* decl = sqlite3_column_decltype(raw, i);
    out.emplace_back(name ? name : "", decl ? decl : "");
  }
  return out;
}

int SqlEngine::Progress(void* self) {
  auto* e = static_cast<SqlEngine*>(self);
  if (e->stopping_ && e->stopping_->load()) return 1;
  return e->running_ && e->running_->Cancelled() ? 1 : 0;
}

void SqlEngine::Refuse(int32_t number, std::string text) {
  if (refusedNumber_ != 0) return;  // the first reason is the one reported
  refusedNumber_ = number;
  refusedText_ = std::move(text);
}

// SQLite's authorizer, asked while a statement is prepared: a session may do what an ASE
// user does in a database of its own (tables, views, indexes, triggers, rows,
// transactions), and nothing that reaches other files, the file format or the process:
// no ATTACH/DETACH (VACUUM attaches its target too), no PRAGMA (the server sets its own
// through the C API before this is installed), no virtual tables, no fts3_tokenizer() or
// load_extension(), no DML on SQLite's own tables (their writes that come with CREATE,
// DROP and ALTER are allowed). The server's own table (kProcedureTable) is reached only by
// RunOwn and the server's own reads (InternalScope): to users' SQL it does not exist, and no
// object of its name can be made.
int SqlEngine::Authorize(void* self, int action, const char* a, const char* b,
                         const char* schema, const char*) {
  auto* e = static_cast<SqlEngine*>(self);
  if (e->internal_) return SQLITE_OK;
  auto str = [](const char* p) { return Lower(p ? p : ""); };
  auto onDatabase = [&](const std::string& what) {  // ASE 262, a command refused
    e->Refuse(262, what + " permission denied, database " + e->preparingDb_ + ", owner dbo.");
    return SQLITE_DENY;
  };
  auto onObject = [&](const std::string& perm, const std::string& object) {  // ASE 10330
    e->Refuse(10330, perm + " permission denied on object " + object + ", database " +
                         e->preparingDb_ + ", owner dbo.");
    return SQLITE_DENY;
  };
  // The second argument names a table except for a read or update (a column) and a
  // function call (its name).
  bool bIsTable = action != SQLITE_READ && action != SQLITE_UPDATE && action != SQLITE_FUNCTION;
  if (!e->own_ && (str(a) == kProcedureTable || (bIsTable && str(b) == kProcedureTable))) {
    e->Refuse(208, std::string(kProcedureTable) +
                       " not found. Specify owner.objectname or use sp_help to check whether the "
                       "object exists (sp_help may produce lots of output).");
    return SQLITE_DENY;
  }
  // Another database, attached for reading: only what the statement names, nothing written.
  std::string schemaName = schema ? schema : "";
  if (schemaName.rfind("db.", 0) == 0) {
    std::string other = schemaName.substr(3);
    std::string object = a ? a : "";
    if (action == SQLITE_READ) {
      if (e->statementDatabases_.count(other)) return SQLITE_OK;
      e->Refuse(208, object + " not found. Specify owner.objectname or use sp_help to check "
                              "whether the object exists (sp_help may produce lots of output).");
      return SQLITE_DENY;
    }
    if (action == SQLITE_SELECT || action == SQLITE_FUNCTION || action == SQLITE_RECURSIVE)
      return SQLITE_OK;
    e->Refuse(10330, "Permission denied on object " + object + ", database " + other +
                         ", owner dbo: this server writes only the current database (use " +
                         other + " first).");
    return SQLITE_DENY;
  }
  if (e->VirtualMaster(e->preparingDb_) && schemaName == "main") {
    switch (action) {
      case SQLITE_CREATE_TABLE:
      case SQLITE_CREATE_VIEW:
      case SQLITE_CREATE_INDEX:
      case SQLITE_CREATE_TRIGGER:
        return onDatabase("CREATE " + std::string(action == SQLITE_CREATE_TABLE   ? "TABLE"
                                                  : action == SQLITE_CREATE_VIEW  ? "VIEW"
                                                  : action == SQLITE_CREATE_INDEX ? "INDEX"
                                                                                  : "TRIGGER"));
      case SQLITE_INSERT:
      case SQLITE_UPDATE:
      case SQLITE_DELETE:
        if (str(a).rfind("sqlite_", 0) != 0)
          return onObject(action == SQLITE_INSERT ? "INSERT" : action == SQLITE_UPDATE ? "UPDATE" : "DELETE",
                          a ? a : "");
        break;
      default:
        break;
    }
  }
  switch (action) {
    case SQLITE_ATTACH:
      return onDatabase(e->verb_ == "vacuum" ? "VACUUM" : "ATTACH DATABASE");
    case SQLITE_DETACH:
      return onDatabase("DETACH DATABASE");
    case SQLITE_PRAGMA:
      return onDatabase("PRAGMA " + str(a));
    case SQLITE_CREATE_VTABLE:
      return onDatabase("CREATE VIRTUAL TABLE");
    case SQLITE_DROP_VTABLE:
      return onDatabase("DROP VIRTUAL TABLE");
    case SQLITE_FUNCTION: {
      std::string f = str(b);
      if (f == "fts3_tokenizer" || f == "load_extension") return onObject("EXECUTE", f);
      return SQLITE_OK;
    }
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
      e->createdTable_ = a ? a : "";
      e->createdSchema_ = action == SQLITE_CREATE_TEMP_TABLE ? "temp" : (schema ? schema : "main");
      return SQLITE_OK;
    case SQLITE_DROP_TEMP_TABLE:
      // The session's system tables are read-only, as ASE's are.
      if (IsCatalogTable(str(a)) || str(a).find("..") != std::string::npos)
        return onObject("DROP", a ? a : "");
      return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
      std::string table = str(a);
      if (str(schema) == "temp" &&
          (IsCatalogTable(table) || table.find("..") != std::string::npos))
        return onObject(action == SQLITE_INSERT   ? "INSERT"
                        : action == SQLITE_UPDATE ? "UPDATE"
                                                  : "DELETE",
                        a ? a : "");
      const std::string& v = e->verb_;
      bool dml = v == "insert" || v == "update" || v == "delete" || v == "replace" || v == "with";
      if (dml && table.rfind("sqlite_", 0) == 0)
        return onObject(action == SQLITE_INSERT   ? "INSERT"
                        : action == SQLITE_UPDATE ? "UPDATE"
                                                  : "DELETE",
                        table);
      return SQLITE_OK;
    }
    default:
      return SQLITE_OK;
  }
}

RunResult SqlEngine::RunOwn(const std::string& sql, const std::vector<std::string>& binds,
                             SessionState& st, Reply& reply, int line,
                             std::vector<std::vector<std::string>>* rows) {
  std::string error;
  Open* conn = Conn(st.database, error);
  if (conn == nullptr) {
    SendMessage(reply, st, 7200, 16, error, line, "HY000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  struct GateRelease {
    Open* c;
    ~GateRelease() { LeaveGateAfterTransaction(*c); }
  } release{conn};
  sqlite3_stmt* raw = nullptr;
  verb_ = FirstWord(sql);
  preparingDb_ = st.database;
  refusedNumber_ = 0;
  own_ = true;
  int rc = sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &raw, nullptr);
  own_ = false;
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return Fail(conn->db, rc, st, reply, line, true);
  for (size_t k = 0; k < binds.size(); ++k)
    sqlite3_bind_text(raw, static_cast<int>(k + 1), binds[k].data(),
                      static_cast<int>(binds[k].size()), SQLITE_STATIC);
  if (!conn->holding && !sqlite3_stmt_readonly(raw)) {
    RunResult r = EnterGate(*conn, st, reply, line);
    if (r != RunResult::kOk) return r;
  }
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    if (rows == nullptr) continue;
    std::vector<std::string>& row = rows->emplace_back();
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const unsigned char* t = sqlite3_column_text(raw, i);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "",
                       static_cast<size_t>(sqlite3_column_bytes(raw, i)));
    }
  }
  if (rc != SQLITE_DONE) return Fail(conn->db, rc, st, reply, line, false);
  return RunResult::kOk;
}

RunResult SqlEngine::RunBound(const std::string& sql, const std::vector<Scalar>& binds,
                              SessionState& st, Reply& reply, int line,
                              const std::function<void(const std::vector<Scalar>&)>& row) {
  std::string error;
  Open* conn = Conn(st.database, error);
  if (conn == nullptr) {
    SendMessage(reply, st, 7200, 16, error, line, "HY000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  struct GateRelease {
    Open* c;
    ~GateRelease() { LeaveGateAfterTransaction(*c); }
  } release{conn};
  sqlite3_stmt* raw = nullptr;
  verb_ = FirstWord(sql);
  preparingDb_ = st.database;
  refusedNumber_ = 0;
  int rc = sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &raw, nullptr);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return Fail(conn->db, rc, st, reply, line, false);
  for (size_t k = 0; k < binds.size(); ++k) {
    const Scalar& v = binds[k];
    int i = static_cast<int>(k + 1);
    switch (v.kind) {
      case Scalar::kInt:
        sqlite3_bind_int64(raw, i, v.i);
        break;
      case Scalar::kReal:
        sqlite3_bind_double(raw, i, v.r);
        break;
      case Scalar::kText:
        sqlite3_bind_text64(raw, i, v.s.data(), v.s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      case Scalar::kBlob:
        sqlite3_bind_blob64(raw, i, v.s.data(), v.s.size(), SQLITE_STATIC);
        break;
      default:
        sqlite3_bind_null(raw, i);
        break;
    }
  }
  if (!conn->holding && !sqlite3_stmt_readonly(raw)) {
    RunResult r = EnterGate(*conn, st, reply, line);
    if (r != RunResult::kOk) return r;
  }
  struct Running {
    SqlEngine* e;
    Running(SqlEngine* engine, Reply* r) : e(engine) { e->running_ = r; }
    ~Running() { e->running_ = nullptr; }
  } running(this, &reply);
  std::vector<Scalar> values;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    if (!row) continue;
    values.clear();
    for (int i = 0; i < sqlite3_column_count(raw); ++i) values.push_back(ColumnScalar(raw, i));
    row(values);
  }
  if (rc != SQLITE_DONE) return Fail(conn->db, rc, st, reply, line, false);
  return RunResult::kOk;
}

sqlite3_stmt* SqlEngine::WithBrowseTimestamps(sqlite3* db, sqlite3_stmt* stmt,
                                              std::string_view text, std::string& sql,
                                              TextColumns& out) {
  std::optional<SelectShape> shape = ReadSelectShape(text);
  if (!shape) return nullptr;
  const int ncol = sqlite3_column_count(stmt);
  auto selected = [&](const std::string& table, const std::string& column) {
    for (int i = 0; i < ncol; ++i) {
      const char* t = sqlite3_column_table_name(stmt, i);
      const char* o = sqlite3_column_origin_name(stmt, i);
      if (t && o && Lower(t) == Lower(table) && Lower(o) == Lower(column)) return true;
    }
    return false;
  };
  std::string appended;
  int added = 0;
  for (const TableRef& r : shape->tables) {
    InternalScope internal(*this);
    for (const std::string& ts :
         TimestampColumns(db, !r.table.empty() && r.table[0] == '#' ? "temp" : "main", r.table)) {
      if (selected(r.table, ts)) continue;
      std::string quoted = "\"";
      for (char ch : ts) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      appended += ", " + r.ref + "." + quoted + "\"";
      ++added;
    }
  }
  if (added == 0) return nullptr;
  sql = std::string(text.substr(0, shape->fromAt)) + appended + " " +
        std::string(text.substr(shape->fromAt));
  sqlite3_stmt* raw = nullptr;
  verb_ = "select";
  refusedNumber_ = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK || raw == nullptr ||
      sqlite3_column_count(raw) != ncol + added) {
    sqlite3_finalize(raw);
    refusedNumber_ = 0;
    return nullptr;
  }
  out.browseHidden = added;
  return raw;
}

sqlite3_stmt* SqlEngine::WithRowids(sqlite3* db, sqlite3_stmt* stmt, std::string_view text,
                                    TextColumns& out) {
  const int ncol = sqlite3_column_count(stmt);
  if (ncol == 0 || !sqlite3_stmt_readonly(stmt)) return nullptr;
  std::vector<TextSource> sources(static_cast<size_t>(ncol));
  std::vector<std::string> tables;  // lower case, in the order of the appended columns
  for (int i = 0; i < ncol; ++i) {
    const char* decl = sqlite3_column_decltype(stmt, i);
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    const char* schema = sqlite3_column_database_name(stmt, i);
    std::optional<ColumnFormat> f = decl ? FormatFromDeclaredType(decl, 1) : std::nullopt;
    if (!f || (f->type != kTypeText && f->type != kTypeImage) || !table || !origin) continue;
    // A value of another database (attached for reading) gets no pointer of this one.
    if (!schema || (std::string_view(schema) != "main" && std::string_view(schema) != "temp"))
      continue;
    sources[static_cast<size_t>(i)].table = table;
    sources[static_cast<size_t>(i)].column = origin;
    if (std::find(tables.begin(), tables.end(), Lower(table)) == tables.end())
      tables.push_back(Lower(table));
  }
  if (tables.empty()) return nullptr;
  std::optional<SelectShape> shape = ReadSelectShape(text);
  if (!shape) return nullptr;
  std::string appended;
  std::vector<std::string> found;
  for (const std::string& t : tables) {
    const TableRef* ref = nullptr;
    int matches = 0;
    for (const TableRef& r : shape->tables)
      if (Lower(r.table) == t && r.Own()) {
        ref = &r;
        ++matches;
      }
    if (matches != 1) continue;  // a table read twice: which row is not known
    appended += ", " + ref->ref + "._rowid_";
    found.push_back(t);
  }
  if (found.empty()) return nullptr;
  std::string sql = std::string(text.substr(0, shape->fromAt)) + appended + " " +
                    std::string(text.substr(shape->fromAt));
  sqlite3_stmt* raw = nullptr;
  verb_ = "select";
  refusedNumber_ = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK || raw == nullptr ||
      sqlite3_column_count(raw) != ncol + static_cast<int>(found.size())) {
    sqlite3_finalize(raw);
    refusedNumber_ = 0;
    return nullptr;
  }
  for (TextSource& src : sources) {
    auto it = std::find(found.begin(), found.end(), Lower(src.table));
    if (!src.table.empty() && it != found.end())
      src.rowidColumn = ncol + static_cast<int>(it - found.begin());
  }
  out.hidden = static_cast<int>(found.size());
  out.sources = std::move(sources);
  return raw;
}

std::optional<std::pair<int32_t, std::string>> SqlEngine::SetIdentityInsert(
    const SessionState& st, std::string_view table, bool on) {
  std::string error;
  sqlite3* db = Connection(st, error);
  std::optional<ObjectName> where = ResolveObjectName(table, Catalog(st));
  bool found = false;
  if (db != nullptr && where) {
    InternalScope internal(*this);
    found = !TableColumnsOf(db, where->schema, where->name).empty();
  }
  if (!found)
    return std::pair<int32_t, std::string>(
        208, std::string(table) +
                 " not found. Specify owner.objectname or use sp_help to check whether the "
                 "object exists (sp_help may produce lots of output).");
  std::string key = Lower(where->schema + "." + where->name);
  std::string& current = identity_.explicitTable;
  if (on && !current.empty() && current != key) {
    // One table of a session at a time, as in ASE.
    std::string other = current.substr(current.find('.') + 1);
    return std::pair<int32_t, std::string>(
        7747, "Unable to SET IDENTITY_INSERT to ON for table '" + std::string(table) +
                  "' because it is already on for tabid " + std::to_string(ObjectIdOf(other)) +
                  " dbid " + std::to_string(DatabaseId(catalog_, st.database)) + ".");
  }
  if (on)
    current = key;
  else if (current == key)
    current.clear();
  return std::nullopt;
}

void SqlEngine::BeginImplicit(const SessionState& st) {
  std::string error;
  if (sqlite3* db = Db(st.database, error)) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
}

bool SqlEngine::InTransaction(const SessionState& st) {
  auto it = open_.find(st.database);
  return it != open_.end() && !sqlite3_get_autocommit(it->second.db);
}

// Turns an SQLite failure into an ASE-like message and the error DONE.
RunResult SqlEngine::Fail(sqlite3* db, int rc, SessionState& st, Reply& reply, int line,
                          bool compile) {
  if ((rc & 0xFF) == SQLITE_INTERRUPT) return RunResult::kCancelled;
  if ((rc & 0xFF) == SQLITE_NOMEM) {
    // The session's working memory is used up (see Memory.h): ASE's "not enough
    // procedure cache", which ends the batch.
    int64_t limit = SessionMemory::Limit();
    SendMessage(reply, st, 701, 17,
                "There is not enough memory to run this SQL batch" +
                    (limit > 0 ? ": the session's working memory of " + std::to_string(limit) +
                                     " bytes (ostrel-server --session-memory) is used up"
                               : std::string()) +
                    ". Retry with a smaller batch or statement.",
                line, "53200");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int32_t number = 7200;
  std::string text = "SQL error: " + msg;
  std::string sqlState = "HY000";
  std::string rest;
  bool abort = compile;
  if (refusedNumber_ != 0) {  // SQLITE_AUTH, or SQLITE_ERROR for a refused function
    // A permission error fails the statement; the batch goes on, as in ASE.
    SendMessage(reply, st, refusedNumber_, 14, refusedText_, line, "42501");
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  if (After(msg, "ostrel:", rest)) {
    // An error of the server's own SQL functions, with ASE's number. Divide by zero and
    // overflow abort the batch and an open transaction, as ASE does by default (set
    // arithabort arith_overflow on); so does a conversion ASE refuses when it compiles.
    int32_t n = std::atoi(rest.c_str());
    std::string text = rest.substr(std::min(rest.size(), rest.find(':') + 1));
    if ((n == 3606 || n == 3607) && db && !sqlite3_get_autocommit(db)) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      st.savepoints.clear();
    }
    // An identity column's refusals (Identity.h) fail the statement only.
    bool identity = n == 584 || n == 7744;
    SendMessage(reply, st, n, 16, text, line, n == 257 || identity ? "42000" : "22012");
    reply.Done(kDoneError, 0);
    return identity ? RunResult::kError : RunResult::kAbortBatch;
  }
  if (After(msg, "table ", rest) && rest.size() > 20 &&
      rest.compare(rest.size() - 20, 20, " may not be modified") == 0) {
    // SQLite's own refusal to write its schema table, as the permission error it is.
    std::string verb = verb_ == "insert" || verb_ == "replace" ? "INSERT"
                       : verb_ == "delete"                     ? "DELETE"
                                                               : "UPDATE";
    SendMessage(reply, st, 10330, 14,
                verb + " permission denied on object " + rest.substr(0, rest.size() - 20) +
                    ", database " + st.database + ", owner dbo.",
                line, "42501");
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  if (After(msg, "near \"", rest)) {
    number = 102;
    text = "Incorrect syntax near '" + rest.substr(0, rest.find('"')) + "'.";
    sqlState = "42000";
  } else if (After(msg, "unrecognized token: \"", rest)) {
    number = 102;
    text = "Incorrect syntax near '" + rest.substr(0, rest.rfind('"')) + "'.";
    sqlState = "42000";
  } else if (msg == "incomplete input") {
    number = 102;
    text = "Incorrect syntax near the end of the batch.";
    sqlState = "42000";
  } else if (After(msg, "no such table: ", rest) || After(msg, "no such view: ", rest)) {
    number = 208;
    text = rest +
           " not found. Specify owner.objectname or use sp_help to check whether the object exists "
           "(sp_help may produce lots of output).";
    sqlState = "42S02";
  } else if (After(msg, "no such column: ", rest)) {
    number = 207;
    text = "Invalid column name '" + rest + "'.";
    sqlState = "42S22";
  } else if (After(msg, "wrong number of arguments to function ", rest) &&
             BuiltinArgumentCountError(rest.substr(0, rest.find('('))).has_value()) {
    number = 174;
    text = *BuiltinArgumentCountError(rest.substr(0, rest.find('(')));
    sqlState = "42000";
  } else if (After(msg, "no such function: ", rest)) {
    number = 14216;
    text = "Function '" + rest +
           "' not found. If this is a SQLJ function or SQL function, use sp_help to check whether "
           "the object exists (sp_help may produce lots of output).";
    sqlState = "42000";
  } else if (After(msg, "table ", rest) && rest.size() > 15 &&
             rest.compare(rest.size() - 15, 15, " already exists") == 0) {
    number = 2714;
    text = "There is already an object named '" + rest.substr(0, rest.size() - 15) +
           "' in the database.";
    sqlState = "42S01";
  } else if (After(msg, "UNIQUE constraint failed: ", rest)) {
    number = 2601;
    std::string table = rest.substr(0, rest.find('.'));
    text = "Attempt to insert duplicate key row in object '" + table + "' with unique index '" +
           rest + "'";
    sqlState = "23000";
  } else if (After(msg, "NOT NULL constraint failed: ", rest)) {
    number = 515;
    size_t dot = rest.find('.');
    std::string table = rest.substr(0, dot);
    std::string column = dot == std::string::npos ? rest : rest.substr(dot + 1);
    text = "Attempt to insert NULL value into column '" + column + "', table '" + table +
           "'; column does not allow nulls. Update fails.";
    sqlState = "23000";
  } else if (After(msg, "CHECK constraint failed: ", rest)) {
    number = 548;
    text = "Check constraint violation occurred, constraint '" + rest + "'.";
    sqlState = "23000";
  } else if (msg == "FOREIGN KEY constraint failed") {
    number = 547;
    text = "Dependent foreign key constraint violation in a referential integrity constraint.";
    sqlState = "23000";
  } else if (rc == SQLITE_BUSY_SNAPSHOT) {
    // The transaction read before another session's commit and now wants to write: it
    // cannot go on, as an ASE deadlock victim cannot. Its work is rolled back.
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    st.savepoints.clear();
    SendMessage(reply, st, 1205, 13,
                "Your server command (family id #0, process id #" + std::to_string(st.spid) +
                    ") encountered a deadlock situation. Please re-run your command.",
                line, "40001");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  } else if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
    number = 12205;
    text = "Could not acquire a lock within the specified wait period. " + msg + ".";
    sqlState = "40001";
  }
  SendMessage(reply, st, number, 16, text, line, sqlState);
  reply.Done(kDoneError, 0);
  return abort ? RunResult::kAbortBatch : RunResult::kError;
}

const CatalogSession& SqlEngine::Catalog(const SessionState& st) {
  catalog_.login = st.userName;
  catalog_.database = st.database;
  return catalog_;
}

sqlite3* SqlEngine::Connection(const SessionState& st, std::string& error) {
  Catalog(st);
  return Db(st.database, error);
}

RunResult SqlEngine::RefreshCatalog(SessionState& st, const std::set<std::string>& tables,
                                    Reply& reply, int line) {
  std::string error;
  sqlite3* db = Connection(st, error);
  if (db != nullptr) {
    InternalScope internal(*this);
    if (server::RefreshCatalog(db, tables, catalog_, error)) return RunResult::kOk;
  }
  SendMessage(reply, st, 7200, 16, "Cannot read the catalog: " + error, line, "HY000");
  reply.Done(kDoneError, 0);
  return RunResult::kError;
}

RunResult SqlEngine::SelectInto(const std::string& target, const std::string& select,
                                SessionState& st, Reply& reply, int line,
                                const std::vector<std::string>* columns,
                                const StatementParams* params) {
  std::string error;
  sqlite3* db = Connection(st, error);
  if (db == nullptr) {
    SendMessage(reply, st, 7200, 16, error, line, "HY000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  // The new table's columns: each select column's declared type (with the collation of a
  // column it comes from), or the type of a whole cast.
  std::string create;
  {
    sqlite3_stmt* raw = nullptr;
    verb_ = "select";
    preparingDb_ = st.database;
    refusedNumber_ = 0;
    int rc = sqlite3_prepare_v2(db, select.c_str(), -1, &raw, nullptr);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) return Fail(db, rc, st, reply, line, true);
    if (stmt == nullptr) {
      SendMessage(reply, st, 102, 15, "Incorrect syntax near 'into'.", line, "42000");
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
    int n = sqlite3_column_count(raw);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(raw, i);
      const char* decl = sqlite3_column_decltype(raw, i);
      std::string type = decl ? decl : "";
      std::string hint =
          columns && columns->size() == static_cast<size_t>(n) ? (*columns)[static_cast<size_t>(i)] : "";
      if (hint == "#int4") type = "int";
      else if (!hint.empty() && hint[0] != '#') type = hint;
      const char* origin = sqlite3_column_origin_name(raw, i);
      const char* table = sqlite3_column_table_name(raw, i);
      const char* collation = nullptr;
      int notNull = 0;
      if (origin && table && hint.empty())
        sqlite3_table_column_metadata(db, sqlite3_column_database_name(raw, i), table, origin,
                                      nullptr, &collation, &notNull, nullptr, nullptr);
      std::string column = "\"";
      for (const char* p = name ? name : ""; *p; ++p) {
        if (*p == '"') column += '"';
        column += *p;
      }
      column += "\"";
      if (!type.empty()) column += " " + type;
      if (collation && Lower(collation) != "binary") column += std::string(" collate ") + collation;
      if (notNull) column += " not null";
      create += (create.empty() ? "" : ", ") + column;
    }
  }
  RunResult r = Run("create table " + target + " (" + create + ")", st, reply, line);
  if (r != RunResult::kOk) return r;
  // One statement for the client: the create's DONE is not its own result.
  reply.DropLastDone();
  // The values it copies into an identity column are the rows' own.
  identity_.copying = true;
  r = Run("insert into " + target + " " + select, st, reply, line, nullptr, params);
  identity_.copying = false;
  if (r == RunResult::kError || r == RunResult::kAbortBatch) {
    InternalScope internal(*this);
    sqlite3_exec(db, ("drop table " + target).c_str(), nullptr, nullptr, nullptr);
  }
  return r;
}

RunResult SqlEngine::Run(const std::string& sql, SessionState& st, Reply& reply, int line,
                         const std::vector<std::string>* columns, const StatementParams* params,
                         bool browse) {
  Catalog(st);
  std::string error;
  Open* conn = Conn(st.database, error);
  sqlite3* db = conn ? conn->db : nullptr;
  if (db == nullptr) {
    SendMessage(reply, st, 7200, 16, error, line, "HY000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  struct Running {  // the reply checked for attention while SQLite works
    SqlEngine* e;
    Running(SqlEngine* engine, Reply* r) : e(engine) { e->running_ = r; }
    ~Running() { e->running_ = nullptr; }
  } running(this, &reply);
  dateOrder_ = st.dateOrder;
  // The gate goes when the transaction that took it has ended, on every path.
  struct GateRelease {
    Open* c;
    ~GateRelease() { LeaveGateAfterTransaction(*c); }
  } release{conn};

  // SQLite stops reading at a NUL byte: it would run the text before it and then find no
  // statement, and no progress, at the NUL for ever. ASE reads no NUL in a statement either.
  if (sql.find('\0') != std::string::npos) {
    SendMessage(reply, st, 102, 16, "Incorrect syntax near '\\0'.", line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  const char* pos = sql.c_str();
  const char* end = pos + sql.size();
  RunResult result = RunResult::kOk;
  while (pos < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    verb_ = FirstWord(std::string_view(pos, static_cast<size_t>(end - pos)));
    preparingDb_ = st.database;
    refusedNumber_ = 0;
    createdTable_.clear();
    // The size with the terminating NUL: SQLite then reads the text in place instead of
    // copying the rest of the batch for each statement.
    int rc = sqlite3_prepare_v2(db, pos, static_cast<int>(end - pos + 1), &raw, &tail);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK) return Fail(db, rc, st, reply, line, true);
    std::string_view text(pos, static_cast<size_t>((tail ? tail : end) - pos));
    pos = tail ? tail : end;
    if (stmt == nullptr) continue;  // only blanks or comments
    TextColumns texts;
    texts.browse = browse;
    std::string browseSql;
    if (browse && !(params && params->capture))
      if (sqlite3_stmt* with = WithBrowseTimestamps(db, stmt.get(), text, browseSql, texts)) {
        stmt.reset(with);
        text = browseSql;
      }
    if (!(params && (params->capture || params->collect)) && !st.fmtOnly)
      if (sqlite3_stmt* with = WithRowids(db, stmt.get(), text, texts)) stmt.reset(with);
    result = Bind(stmt.get(), params, st, reply, line);
    if (result != RunResult::kOk) return result;
    if (!conn->holding && !st.fmtOnly && !sqlite3_stmt_readonly(stmt.get())) {
      result = EnterGate(*conn, st, reply, line);
      if (result != RunResult::kOk) return result;
    }
    const std::string verb = verb_;
    // An insert into a table without an identity column sets @@identity to 0; a failed one
    // leaves it as it was.
    std::string identityBefore = identity_.last;
    if (verb == "insert" && !st.fmtOnly) identity_.last = "0";
    result = params && params->collect
                 ? Collect(db, stmt.get(), *params->collect, st, reply, line, columns)
             : params && params->capture
                 ? Capture(db, stmt.get(), *params, st, reply, line)
                 : RunPrepared(db, stmt.get(), sqlite3_sql(stmt.get()), st, reply, line, columns,
                               texts);
    if (verb == "insert" && result != RunResult::kOk) identity_.last = identityBefore;
    columns = nullptr;  // they describe the first statement only
    stmt.reset();
    if (result == RunResult::kOk && !createdTable_.empty()) {
      InternalScope internal(*this);
      MaintainTimestamps(db, createdSchema_, createdTable_);
      if (!InstallIdentity(db, createdSchema_, createdTable_, error)) {
        sqlite3_exec(db, ("drop table " + createdSchema_ + ".\"" + createdTable_ + "\"").c_str(),
                     nullptr, nullptr, nullptr);
        SendMessage(reply, st, 7200, 16, "SQL error: " + error, line, "HY000");
        reply.Done(kDoneError, 0);
        result = RunResult::kError;
      }
    }
    createdTable_.clear();
    LeaveGateAfterTransaction(*conn);
    if (result != RunResult::kOk) return result;
  }
  return result;
}

// Binds a statement's parameters: @name to the local variable of that name. SQLite would
// take :name, ?, $name or an undeclared @name as a parameter and run it as NULL; T-SQL has
// no such thing in a language command, so it is the error ASE gives (137 for a variable
// that is not declared, 102 for the rest).
RunResult SqlEngine::Bind(sqlite3_stmt* stmt, const StatementParams* params, SessionState& st,
                          Reply& reply, int line) {
  int n = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= n; ++i) {
    const char* p = sqlite3_bind_parameter_name(stmt, i);
    std::string name = p ? p : "?";
    const OwnedValue* v =
        name[0] == '@' && params && params->lookup ? params->lookup(name) : nullptr;
    if (v == nullptr) {
      if (name[0] == '@' && params && params->lookup)
        SendMessage(reply, st, 137, 15, "Must declare variable '" + name + "'.", line, "42000");
      else
        SendMessage(reply, st, 102, 16, "Incorrect syntax near '" + name + "'.", line, "42000");
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
    switch (v->kind) {
      case Scalar::kNull:
        sqlite3_bind_null(stmt, i);
        break;
      case Scalar::kInt:
        sqlite3_bind_int64(stmt, i, v->i);
        break;
      case Scalar::kReal:
        sqlite3_bind_double(stmt, i, v->r);
        break;
      case Scalar::kText:
        sqlite3_bind_text64(stmt, i, v->s.data(), v->s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case Scalar::kBlob:
        sqlite3_bind_blob64(stmt, i, v->s.data(), v->s.size(), SQLITE_TRANSIENT);
        break;
    }
  }
  return RunResult::kOk;
}

// Runs a statement whose rows go to params.capture (an assignment, a condition).
RunResult SqlEngine::Capture(sqlite3* db, sqlite3_stmt* stmt, const StatementParams& params,
                             SessionState& st, Reply& reply, int line) {
  int ncol = sqlite3_column_count(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<OwnedValue> row;
    row.reserve(static_cast<size_t>(ncol));
    for (int i = 0; i < ncol; ++i) row.push_back(Own(ColumnScalar(stmt, i)));
    params.capture(std::move(row));
    if (reply.Cancelled()) return RunResult::kCancelled;
  }
  if (rc != SQLITE_DONE) return Fail(db, rc, st, reply, line, false);
  return RunResult::kOk;
}

namespace {

// A statement's row format as far as declared types and the rewrite's hints tell; the
// columns marked byValue (expressions) are typed from their values later.
struct PlannedColumns {
  std::vector<ColumnFormat> cols;
  std::vector<bool> byValue;
  bool anyByValue = false;
};

// The selects of a compound statement (joined by union, except or intersect at the outer
// level), without a trailing order by or limit; empty for a plain select.
std::vector<std::string> CompoundParts(std::string_view sql) {
  std::vector<std::string> parts;
  SqlLexer lexer(sql);
  SqlToken t;
  int depth = 0;
  size_t start = 0, end = sql.size();
  bool afterJoin = false;
  while (lexer.Next(t)) {
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
    std::string_view text = sql.substr(t.begin, t.end - t.begin);
    if (t.kind == SqlToken::kPunct && text == "(") ++depth;
    if (t.kind == SqlToken::kPunct && text == ")" && depth > 0) --depth;
    if (depth == 0 && t.kind == SqlToken::kWord) {
      std::string lower = Lower(text);
      if (lower == "union" || lower == "except" || lower == "intersect") {
        parts.emplace_back(sql.substr(start, t.begin - start));
        start = t.end;
        afterJoin = true;
        continue;
      }
      if (afterJoin && (lower == "all" || lower == "distinct")) {
        start = t.end;
        afterJoin = false;
        continue;
      }
      if (!parts.empty() && (lower == "order" || lower == "limit")) {
        end = t.begin;
        break;
      }
    }
    afterJoin = false;
  }
  if (parts.empty()) return parts;
  parts.emplace_back(sql.substr(start, end - start));
  return parts;
}

// The decimal digits of an integer type's largest value (tinyint, smallint, int, bigint).
uint8_t IntDigits(uint32_t bytes) { return bytes == 1 ? 3 : bytes == 2 ? 5 : bytes == 4 ? 10 : 19; }

// The type of a compound select's column whose parts have types a and b: exact numerics
// take the largest scale and room for the largest integer part (an integer counts as a
// numeric of scale 0), integers and floats the widest, strings and binaries the longest
// (varying if either is). nullopt where the two do not combine here.
std::optional<ColumnFormat> CombinedType(const ColumnFormat& a, const ColumnFormat& b) {
  auto exact = [](const ColumnFormat& c) { return c.type == kTypeNumN || c.type == kTypeDecN; };
  auto chars = [](const ColumnFormat& c) {
    return c.type == kTypeChar || c.type == kTypeVarChar || c.type == kTypeLongChar;
  };
  auto binary = [](const ColumnFormat& c) {
    return c.type == kTypeBinary || c.type == kTypeVarBinary || c.type == kTypeLongBinary;
  };
  ColumnFormat f;
  if ((exact(a) || a.type == kTypeIntN) && (exact(b) || b.type == kTypeIntN) &&
      (exact(a) || exact(b))) {
    auto digits = [&](const ColumnFormat& c) { return exact(c) ? c.precision : IntDigits(c.maxLength); };
    auto scale = [&](const ColumnFormat& c) { return exact(c) ? c.scale : uint8_t{0}; };
    const int s = std::max(scale(a), scale(b));
    const int whole = std::max(digits(a) - scale(a), digits(b) - scale(b));
    const int p = std::min(38, s + whole);
    f = Make(exact(a) ? a.type : b.type, static_cast<uint32_t>(NumericBytes(p)));
    f.precision = static_cast<uint8_t>(p);
    f.scale = static_cast<uint8_t>(std::min(s, p));
  } else if (chars(a) && chars(b)) {
    const uint32_t n = std::max(a.maxLength, b.maxLength);
    const bool varying = a.type != kTypeChar || b.type != kTypeChar;
    f = Make(n > 255 ? kTypeLongChar : varying ? kTypeVarChar : kTypeChar, n);
  } else if (binary(a) && binary(b) && a.userType != kUserTypeTimestamp &&
             b.userType != kUserTypeTimestamp) {
    const uint32_t n = std::max(a.maxLength, b.maxLength);
    const bool varying = a.type != kTypeBinary || b.type != kTypeBinary;
    f = Make(n > 255 ? kTypeLongBinary : varying ? kTypeVarBinary : kTypeBinary, n);
  } else if (a.type == b.type && (a.type == kTypeIntN || a.type == kTypeFltN ||
                                  a.type == kTypeMoneyN || a.type == kTypeDateTimeN)) {
    f = Make(a.type, std::max(a.maxLength, b.maxLength));
  } else {
    return std::nullopt;
  }
  f.userType = UserTypeOf(f);
  return f;
}

// A compound select's column types from all its parts: SQLite declares the first part's.
// A column stays as declared where a part's type is unknown or does not combine.
void CombineCompoundTypes(sqlite3* db, sqlite3_stmt* stmt, uint32_t textSize,
                          PlannedColumns& p, const std::vector<bool>& declared) {
  const char* sql = sqlite3_sql(stmt);
  std::vector<std::string> parts = CompoundParts(sql ? sql : "");
  if (parts.empty()) return;
  std::vector<std::optional<ColumnFormat>> combined(p.cols.size());
  std::vector<bool> usable = declared;
  for (size_t j = 0; j < parts.size(); ++j) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, parts[j].c_str(), -1, &raw, nullptr) != SQLITE_OK || raw == nullptr) {
      sqlite3_finalize(raw);
      return;
    }
    StmtPtr part(raw);
    if (sqlite3_column_count(raw) != sqlite3_column_count(stmt)) return;
    for (size_t k = 0; k < p.cols.size(); ++k) {
      if (!usable[k]) continue;
      const char* decl = sqlite3_column_decltype(raw, static_cast<int>(k));
      std::optional<ColumnFormat> f = decl ? FormatFromDeclaredType(decl, textSize) : std::nullopt;
      if (f && combined[k]) f = CombinedType(*combined[k], *f);
      if (f)
        combined[k] = f;
      else
        usable[k] = false;
    }
  }
  for (size_t k = 0; k < p.cols.size(); ++k) {
    if (!usable[k] || !combined[k]) continue;
    ColumnFormat f = *combined[k];
    f.name = p.cols[k].name;
    f.table = p.cols[k].table;
    f.status = p.cols[k].status;
    p.cols[k] = f;
  }
}

PlannedColumns DeclaredColumns(sqlite3* db, sqlite3_stmt* stmt, const SessionState& st,
                               const std::vector<std::string>* columns, int hidden) {
  const int ncol = sqlite3_column_count(stmt) - hidden;
  PlannedColumns p;
  p.cols.resize(static_cast<size_t>(ncol));
  p.byValue.assign(static_cast<size_t>(ncol), false);
  std::vector<bool> declared(static_cast<size_t>(ncol), false);
  for (int i = 0; i < ncol; ++i) {
    size_t k = static_cast<size_t>(i);
    const char* decl = sqlite3_column_decltype(stmt, i);
    std::optional<ColumnFormat> f = decl ? FormatFromDeclaredType(decl, st.textSize) : std::nullopt;
    // A whole cast or convert has its target type; an integer literal is ASE's INT4.
    std::string hint = columns && columns->size() == static_cast<size_t>(ncol) ? (*columns)[k] : "";
    if (hint == "#int4") {
      f = Make(kTypeInt4, 4);
      f->userType = 7;
    } else if (!hint.empty() && hint[0] != '#') {
      if (auto h = FormatFromDeclaredType(hint, st.textSize)) f = h;
    }
    if (f)
      p.cols[k] = *f;
    else
      p.byValue[k] = p.anyByValue = true;
    const char* name = sqlite3_column_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    const char* table = sqlite3_column_table_name(stmt, i);
    std::string label = name ? name : "";
    if ((origin == nullptr && !IsPlainIdentifier(label)) || hint == "#null")
      label.clear();  // ASE leaves expressions unnamed
    p.cols[k].name = label;
    if (table) p.cols[k].table = table;
    p.cols[k].status = kColNullable;
    const char* dbName = sqlite3_column_database_name(stmt, i);
    int notNull = 0;
    if (origin && table &&
        sqlite3_table_column_metadata(db, dbName, table, origin, nullptr, nullptr, &notNull,
                                      nullptr, nullptr) == SQLITE_OK &&
        notNull)
      p.cols[k].status = 0;
    if (hint == "#int4") p.cols[k].status = 0;
    // An identity column is never NULL (its value is filled in as the row is inserted).
    if (hint.empty() && decl && DeclaresIdentity(decl)) p.cols[k].status = kColIdentity;
    declared[k] = hint.empty() && !p.byValue[k];
  }
  CombineCompoundTypes(db, stmt, st.textSize, p, declared);
  return p;
}

// Types the columns marked byValue from the rows read ahead (all the rows when complete;
// none when the statement is only described).
void TypeFromValues(PlannedColumns& p, const std::vector<std::vector<OwnedValue>>& ahead,
                    bool complete, uint32_t textSize) {
  for (size_t k = 0; k < p.cols.size(); ++k) {
    if (!p.byValue[k]) continue;
    ColumnFormat f = FormatFromValues(ahead, k, complete, textSize);
    f.name = p.cols[k].name;
    f.table = p.cols[k].table;
    f.status = p.cols[k].status;
    p.cols[k] = f;
  }
}

// Reads rows ahead, within the look-ahead's bounds; returns the last step's code.
int ReadAhead(sqlite3_stmt* stmt, std::vector<std::vector<OwnedValue>>& ahead) {
  const int ncol = sqlite3_column_count(stmt);
  int rc = SQLITE_ROW;
  size_t bytes = 0;
  while (ahead.size() < kLookaheadRows && bytes < kLookaheadBytes) {
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) break;
    std::vector<OwnedValue> row;
    row.reserve(static_cast<size_t>(ncol));
    for (int i = 0; i < ncol; ++i) {
      row.push_back(Own(ColumnScalar(stmt, i)));
      bytes += row.back().s.size() + sizeof(OwnedValue);
    }
    ahead.push_back(std::move(row));
  }
  return rc;
}

void SendRowFormat(Reply& reply, const std::vector<ColumnFormat>& cols) {
  Bytes fmt;
  WriteRowFormat(fmt, cols);
  reply.Token(fmt);
}

// Browse mode's description of the columns sent: the tables they come from (TABNAME) and,
// for each, its table, its name there and whether it is an expression or a key (COLINFO).
void SendBrowseInfo(sqlite3* db, sqlite3_stmt* stmt, const std::vector<ColumnFormat>& cols,
                    Reply& reply) {
  std::vector<std::string> tables;
  std::vector<BrowseColumn> info;
  for (size_t k = 0; k < cols.size(); ++k) {
    int i = static_cast<int>(k);
    BrowseColumn c;
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    if (table == nullptr || origin == nullptr) {
      c.expression = true;
      info.push_back(c);
      continue;
    }
    auto it = std::find(tables.begin(), tables.end(), std::string(table));
    if (it == tables.end()) it = tables.insert(tables.end(), table);
    c.table = static_cast<uint8_t>(std::min<ptrdiff_t>(it - tables.begin() + 1, 255));
    c.realName = origin;
    c.hidden = (cols[k].status & kColHidden) != 0;
    int primaryKey = 0;
    if (sqlite3_table_column_metadata(db, sqlite3_column_database_name(stmt, i), table, origin,
                                      nullptr, nullptr, nullptr, &primaryKey,
                                      nullptr) == SQLITE_OK)
      c.key = primaryKey != 0;
    info.push_back(c);
  }
  Bytes b;
  WriteTabName(b, tables);
  WriteColInfo(b, cols, info);
  reply.Token(b);
}

}  // namespace

std::optional<std::vector<ColumnFormat>> SqlEngine::TableFormats(const SessionState& st,
                                                                 const std::string& schema,
                                                                 const std::string& table,
                                                                 std::string& error) {
  sqlite3* db = Connection(st, error);
  if (db == nullptr) return std::nullopt;
  std::string sql = "select * from " + schema + "." + QuoteIdent(table);
  sqlite3_stmt* raw = nullptr;
  verb_ = "select";
  preparingDb_ = st.database;
  refusedNumber_ = 0;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK || stmt == nullptr) {
    error = refusedNumber_ != 0 ? refusedText_ : sqlite3_errmsg(db);
    return std::nullopt;
  }
  PlannedColumns p = DeclaredColumns(db, stmt.get(), st, nullptr, 0);
  TypeFromValues(p, {}, false, st.textSize);
  return p.cols;
}

RunResult SqlEngine::BeginWrite(SessionState& st, Reply& reply, int line) {
  // The caller's statements are inserts; what the authorizer refused before is past.
  verb_ = "insert";
  preparingDb_ = st.database;
  refusedNumber_ = 0;
  std::string error;
  Open* conn = Conn(st.database, error);
  if (conn == nullptr) {
    SendMessage(reply, st, 7200, 16, error, line, "HY000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  return conn->holding ? RunResult::kOk : EnterGate(*conn, st, reply, line);
}

void SqlEngine::EndWrite(const SessionState& st) {
  auto it = open_.find(st.database);
  if (it != open_.end()) LeaveGateAfterTransaction(it->second);
}

RunResult SqlEngine::RunPrepared(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql,
                                 SessionState& st, Reply& reply, int line,
                                 const std::vector<std::string>* columns,
                                 const TextColumns& texts) {
  if (sqlite3_column_count(stmt) == 0) return RunWithoutRows(db, stmt, sql, st, reply, line);
  // Column formats: declared types first; expressions are typed from the values.
  PlannedColumns p = DeclaredColumns(db, stmt, st, columns, texts.hidden);
  for (int k = 0; k < texts.browseHidden && k < static_cast<int>(p.cols.size()); ++k)
    p.cols[p.cols.size() - 1 - static_cast<size_t>(k)].status |= kColHidden;
  std::vector<std::vector<OwnedValue>> ahead;
  if (st.fmtOnly) {
    // The row format alone, as a client that describes a query before it runs it asks;
    // expressions, typed by no value, are described as their values would be if empty.
    TypeFromValues(p, ahead, false, st.textSize);
    SendRowFormat(reply, p.cols);
    if (texts.browse) SendBrowseInfo(db, stmt, p.cols, reply);
    st.rowCount = 0;
    reply.Done(kDoneFinal, 0);
    return RunResult::kOk;
  }
  bool complete = false;
  if (p.anyByValue) {
    const int rc = ReadAhead(stmt, ahead);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(db, rc, st, reply, line, false);
    complete = rc == SQLITE_DONE;
    TypeFromValues(p, ahead, complete, st.textSize);
  }
  SendRowFormat(reply, p.cols);
  if (texts.browse) SendBrowseInfo(db, stmt, p.cols, reply);
  return StreamRows(db, stmt, p.cols, ahead, complete, st, reply, line, texts);
}

// A cursor's select: its row format and all its rows, kept. Nothing is sent but errors.
RunResult SqlEngine::Collect(sqlite3* db, sqlite3_stmt* stmt, CollectedRows& out,
                             SessionState& st, Reply& reply, int line,
                             const std::vector<std::string>* columns) {
  const int skip = out.rowidFirst ? 1 : 0;
  if (sqlite3_column_count(stmt) <= skip) {
    SendMessage(reply, st, 102, 15, "A cursor must be declared for a select statement.", line,
                "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  PlannedColumns p = DeclaredColumns(db, stmt, st, skip ? nullptr : columns, 0);
  if (skip) {
    const char* table = sqlite3_column_table_name(stmt, 0);
    out.table = table ? table : "";
    p.cols.erase(p.cols.begin());
    p.byValue.erase(p.byValue.begin());
  }
  std::vector<std::vector<OwnedValue>> rows;
  const int ncol = sqlite3_column_count(stmt);
  // The rows kept count against the session's working memory, with what SQLite holds and
  // what its other cursors keep.
  const int64_t limit = SessionMemory::Limit();
  int64_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<OwnedValue> row;
    row.reserve(static_cast<size_t>(ncol - skip));
    if (skip) out.rowids.push_back(sqlite3_column_int64(stmt, 0));
    for (int i = skip; i < ncol; ++i) {
      row.push_back(Own(ColumnScalar(stmt, i)));
      bytes += static_cast<int64_t>(sizeof(OwnedValue) + row.back().s.size());
    }
    rows.push_back(std::move(row));
    bytes += static_cast<int64_t>(sizeof(row) + sizeof(int64_t));
    if (limit > 0 && SessionMemory::Used() + st.cursorBytes + bytes > limit)
      return Fail(db, SQLITE_NOMEM, st, reply, line, false);
    if (reply.Cancelled()) return RunResult::kCancelled;
  }
  if (rc != SQLITE_DONE) {
    if ((rc & 0xFF) == SQLITE_INTERRUPT) return RunResult::kCancelled;
    return Fail(db, rc, st, reply, line, false);
  }
  p.anyByValue = false;
  for (bool b : p.byValue) p.anyByValue = p.anyByValue || b;
  if (p.anyByValue) TypeFromValues(p, rows, true, st.textSize);
  out.cols = std::move(p.cols);
  out.rows = std::move(rows);
  out.bytes = bytes;
  return RunResult::kOk;
}

RunResult SqlEngine::RunWithoutRows(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql,
                                    SessionState& st, Reply& reply, int line) {
  if (st.fmtOnly) {  // set fmtonly on: nothing runs
    reply.Done(kDoneFinal, 0);
    return RunResult::kOk;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return Fail(db, rc, st, reply, line, false);
  bool dml = StartsWithKeyword(sql, {"insert", "update", "delete", "replace"});
  int64_t n = dml ? sqlite3_changes64(db) : 0;
  st.rowCount = n;
  st.error = 0;
  reply.Done(dml && !st.noCount ? kDoneCount : kDoneFinal, static_cast<uint32_t>(n));
  return RunResult::kOk;
}

RunResult SqlEngine::StreamRows(sqlite3* db, sqlite3_stmt* stmt,
                                const std::vector<ColumnFormat>& cols,
                                const std::vector<std::vector<OwnedValue>>& ahead, bool complete,
                                SessionState& st, Reply& reply, int line,
                                const TextColumns& texts) {
  int64_t rows = 0;
  Bytes row;
  std::optional<Bytes> data;
  ConvertError err;
  std::string pointer;
  // Encodes one row; on a value that does not fit, sends the message and the error DONE.
  // rowidAt(i) reads the hidden rowid column i.
  auto emit = [&](auto valueAt, auto rowidAt) -> bool {
    row.clear();
    PutU8(row, kTokenRow);
    for (size_t k = 0; k < cols.size(); ++k) {
      Scalar v = valueAt(k);
      pointer.clear();
      if (k < texts.sources.size() && texts.sources[k].rowidColumn >= 0 &&
          v.kind != Scalar::kNull) {
        const TextSource& src = texts.sources[k];
        pointer = EncodeTextPointer(
                      PointerFor(st.database, src.table, src.column, rowidAt(src.rowidColumn))) +
                  TextTimestamp(v);
      }
      if (!ToWire(cols[k], v, st.dateOrder, data, err)) {
        SendMessage(
            reply, st, err.number, 16,
            err.text + " (column '" + cols[k].name + "', row " + std::to_string(rows + 1) + ")",
            line, "22000");
        reply.Done(kDoneError | (st.noCount ? 0 : kDoneCount), static_cast<uint32_t>(rows));
        st.rowCount = rows;
        return false;
      }
      WriteValue(row, cols[k], data, pointer);
    }
    reply.Token(row);
    ++rows;
    return true;
  };
  auto limitReached = [&] { return st.rowLimit > 0 && rows >= st.rowLimit; };

  for (const auto& r : ahead) {
    if (limitReached()) break;
    if (!emit([&](size_t k) { return r[k].View(); },
              [&](int i) { return r[static_cast<size_t>(i)].i; }))
      return RunResult::kError;
    if (reply.Cancelled()) return RunResult::kCancelled;
  }
  if (!complete && !limitReached()) {
    int rc = SQLITE_ROW;
    while (!limitReached() && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!emit([&](size_t k) { return ColumnScalar(stmt, static_cast<int>(k)); },
                [&](int i) { return sqlite3_column_int64(stmt, i); }))
        return RunResult::kError;
      if (reply.Cancelled()) return RunResult::kCancelled;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      if ((rc & 0xFF) == SQLITE_INTERRUPT) return RunResult::kCancelled;
      return Fail(db, rc, st, reply, line, false);
    }
  }
  st.rowCount = rows;
  st.error = 0;
  reply.Done(st.noCount ? kDoneFinal : kDoneCount, static_cast<uint32_t>(rows));
  return RunResult::kOk;
}

}  // namespace ostrel::server
