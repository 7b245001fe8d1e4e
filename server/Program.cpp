// The T-SQL compiler and interpreter; see Program.h.
#include "Program.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "Batch.h"
#include "Convert.h"

namespace ostrel::server {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

}  // namespace

bool Variables::Declare(const std::string& name, const std::string& type) {
  if (Find(name)) return false;
  vars_.push_back({name, type, OwnedValue::Null()});
  return true;
}

Variable* Variables::Find(std::string_view name) {
  for (Variable& v : vars_)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

const Variable* Variables::Find(std::string_view name) const {
  for (const Variable& v : vars_)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Assignment under a declared type

namespace {

enum class TypeFamily { kInteger, kBit, kFloat, kExact, kChar, kBinary, kDateTime, kOther };

struct VarType {
  TypeFamily family = TypeFamily::kOther;
  std::string base;  // the type's name without its arguments
  int64_t low = 0, high = 0;  // integers: the range
  uint32_t length = 0;        // strings and bytes: the largest length (0: none)
  bool padded = false;        // char(n), binary(n): filled up to n
  int precision = 0, scale = 0;
};

VarType TypeOf(const std::string& type) {
  VarType t;
  t.base = type.substr(0, type.find('('));
  while (!t.base.empty() && t.base.back() == ' ') t.base.pop_back();
  std::optional<ColumnFormat> f = FormatFromDeclaredType(type, kMaxTextSize);
  if (!f) return t;
  const std::string& b = t.base;
  if (b == "tinyint") {
    t = {TypeFamily::kInteger, b, 0, 255};
  } else if (b == "smallint") {
    t = {TypeFamily::kInteger, b, INT16_MIN, INT16_MAX};
  } else if (b == "int" || b == "integer") {
    t = {TypeFamily::kInteger, b, INT32_MIN, INT32_MAX};
  } else if (b == "bigint") {
    t = {TypeFamily::kInteger, b, INT64_MIN, INT64_MAX};
  } else if (b == "bit") {
    t.family = TypeFamily::kBit;
  } else if (f->type == kTypeFltN) {
    t.family = TypeFamily::kFloat;
  } else if (f->type == kTypeNumN || f->type == kTypeDecN || f->type == kTypeMoneyN) {
    t.family = TypeFamily::kExact;
    t.precision = f->type == kTypeMoneyN ? (f->maxLength == 4 ? 10 : 19) : f->precision;
    t.scale = f->type == kTypeMoneyN ? 4 : f->scale;
  } else if (f->type == kTypeDateTimeN) {
    t.family = TypeFamily::kDateTime;
  } else if (f->type == kTypeChar || f->type == kTypeVarChar || f->type == kTypeLongChar ||
             f->type == kTypeText) {
    t.family = TypeFamily::kChar;
    t.length = f->type == kTypeText ? 0 : f->maxLength;
    t.padded = f->type == kTypeChar || (f->type == kTypeLongChar && b.find("var") == std::string::npos);
  } else {
    t.family = TypeFamily::kBinary;
    t.length = f->type == kTypeImage ? 0 : f->maxLength;
    t.padded = f->type == kTypeBinary;
  }
  t.base = b;
  return t;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string SourceTypeName(const OwnedValue& v) {
  switch (v.kind) {
    case Scalar::kInt:
      return "INT";
    case Scalar::kReal:
      return "FLOAT";
    case Scalar::kBlob:
      return "VARBINARY";
    default:
      return "VARCHAR";
  }
}

SqlError ImplicitConversion(const OwnedValue& v, const VarType& t) {
  return {257, 16, ImplicitConversionText(SourceTypeName(v), Upper(t.base))};
}

SqlError Overflow() { return {3606, 16, "Arithmetic overflow occurred."}; }

// A number written as text (a numeric or money column's value): as an integer when it is
// one, otherwise as a double.
bool NumberFromText(std::string_view s, OwnedValue& out) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty()) return false;
  int64_t i = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
  if (ec == std::errc() && p == s.data() + s.size()) {
    out = OwnedValue::Int(i);
    return true;
  }
  std::string z(s);
  char* end = nullptr;
  double d = std::strtod(z.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(d)) return false;
  if (z.find_first_of("xXnNiI") != std::string::npos) return false;  // hex, nan, inf
  out = OwnedValue::Real(d);
  return true;
}

// Cuts UTF-8 text to at most n bytes without splitting a character.
void CutText(std::string& s, size_t n) {
  if (s.size() <= n) return;
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
}

// An exact value (numeric, decimal, money) keeps every digit: rounded to the type's scale,
// at most its precision's digits.
std::optional<SqlError> AssignExact(Variable& v, const OwnedValue& x, const VarType& t) {
  Decimal d;
  bool ok = false;
  switch (x.kind) {
    case Scalar::kInt:
      d = DecimalFromInt(x.i);
      ok = true;
      break;
    case Scalar::kReal:
      ok = std::isfinite(x.r) && ParseDecimal(ShortestDouble(x.r), d);
      break;
    case Scalar::kText: {
      ok = ParseDecimal(x.s, d);
      if (!ok) return ImplicitConversion(x, t);
      break;
    }
    default:
      return ImplicitConversion(x, t);
  }
  if (!ok || !FitDecimal(d, t.precision, t.scale)) return Overflow();
  int64_t i = 0;
  switch (StorageOf(d, i)) {
    case DecimalStorage::kInt:
      v.value = OwnedValue::Int(i);
      break;
    case DecimalStorage::kReal:
      v.value = OwnedValue::Real(std::strtod(DecimalText(d).c_str(), nullptr));
      break;
    default:
      v.value = OwnedValue::Text(DecimalText(d));
      break;
  }
  return std::nullopt;
}

std::optional<SqlError> AssignNumber(Variable& v, OwnedValue x, const VarType& t) {
  if (t.family == TypeFamily::kExact) return AssignExact(v, x, t);
  if (x.kind == Scalar::kText && !NumberFromText(x.s, x)) return ImplicitConversion(x, t);
  if (x.kind == Scalar::kBlob) return ImplicitConversion(x, t);
  switch (t.family) {
    case TypeFamily::kInteger:
    case TypeFamily::kBit: {
      int64_t n = x.i;
      if (x.kind == Scalar::kReal) {
        double r = std::trunc(x.r);
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return Overflow();
        n = static_cast<int64_t>(r);
      }
      if (t.family == TypeFamily::kBit) {
        v.value = OwnedValue::Int(n != 0 ? 1 : 0);
        return std::nullopt;
      }
      if (n < t.low || n > t.high) return Overflow();
      v.value = OwnedValue::Int(n);
      return std::nullopt;
    }
    case TypeFamily::kFloat:
      v.value = OwnedValue::Real(x.kind == Scalar::kInt ? static_cast<double>(x.i) : x.r);
      return std::nullopt;
    default:
      return AssignExact(v, x, t);
  }
}

}  // namespace

std::optional<SqlError> AssignVariable(Variable& v, const OwnedValue& value, DateOrder order) {
  if (value.IsNull()) {
    v.value = OwnedValue::Null();
    return std::nullopt;
  }
  VarType t = TypeOf(v.type);
  switch (t.family) {
    case TypeFamily::kInteger:
    case TypeFamily::kBit:
    case TypeFamily::kFloat:
    case TypeFamily::kExact:
      return AssignNumber(v, value, t);
    case TypeFamily::kChar: {
      if (value.kind != Scalar::kText) return ImplicitConversion(value, t);
      std::string s = value.s;
      if (t.length > 0) CutText(s, t.length);
      if (t.padded && s.size() < t.length) s.append(t.length - s.size(), ' ');
      v.value = OwnedValue::Text(std::move(s));
      return std::nullopt;
    }
    case TypeFamily::kBinary: {
      if (value.kind != Scalar::kBlob) return ImplicitConversion(value, t);
      std::string s = value.s;
      if (t.length > 0 && s.size() > t.length) s.resize(t.length);
      if (t.padded && s.size() < t.length) s.append(t.length - s.size(), '\0');
      v.value = OwnedValue::Blob(std::move(s));
      return std::nullopt;
    }
    case TypeFamily::kDateTime: {
      if (value.kind != Scalar::kText) return ImplicitConversion(value, t);
      CivilTime when;
      if (ParseDateTime(value.s, order, when) != ConvStatus::kOk)
        return SqlError{249, 16,
                        "Syntax error during implicit conversion of VARCHAR value '" + value.s +
                            "' to a " + Upper(t.base) + " field."};
      v.value = OwnedValue::Text(StoredDateTimeText(when));
      return std::nullopt;
    }
    default:
      v.value = value;
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------
// The compiler: statements of a body to steps

namespace {

struct Step {
  enum Op : uint8_t {
    kRun,          // a statement for the batch runner
    kSetVar,       // vars[0] = expression `text`
    kAssignSelect, // select with assignments: `sql` is the select without them, vars its targets
    kJumpUnless,   // to `target` unless condition `text` holds
    kJump,         // to `target`
    kReturn,       // return [expression `text`]
    kWaitfor,      // waitfor delay|time `text`
    kExec,         // exec[ute] name ...: the hook
    kExecString,   // exec[ute] (string expression `text`)
  };
  Op op = kRun;
  StatementKind kind = StatementKind::kSql;
  std::string_view text;
  int line = 0;
  size_t target = 0;
  std::string sql;
  std::vector<std::string> vars;
};

struct Program {
  std::vector<Step> steps;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The text after a statement's first keyword.
std::string_view AfterKeyword(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    ++i;
  return Trim(text.substr(i));
}

std::vector<SqlToken> Significant(std::string_view text) {
  std::vector<SqlToken> out;
  for (const SqlToken& t : LexSql(text))
    if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) out.push_back(t);
  return out;
}

bool IsVariableToken(std::string_view text, const SqlToken& t) {
  return t.kind == SqlToken::kWord && text[t.begin] == '@';
}

SqlError Syntax(const std::string& near) {
  return {102, 15, "Incorrect syntax near '" + near + "'."};
}
SqlError Keyword(const std::string& word) {
  return {156, 15, "Incorrect syntax near the keyword '" + word + "'."};
}

class Compiler {
 public:
  Compiler(std::string_view body, Variables& vars)
      : stmts_(SplitBatch(body, true)), vars_(vars) {}

  // Compiles the whole body; on failure sets error() and line().
  bool Compile(Program& out) {
    prog_ = &out;
    while (pos_ < stmts_.size())
      if (!One()) return false;
    // A goto may name a label further down: each jump is resolved once all are known.
    for (const Goto& g : gotos_) {
      auto at = labels_.find(g.label);
      if (at == labels_.end())
        return Fail({133, 15,
                     "A GOTO statement references the label '" + g.written +
                         "' but the label has not been declared."},
                    g.line);
      prog_->steps[g.step].target = at->second;
    }
    return true;
  }
  const SqlError& error() const { return error_; }
  int line() const { return errorLine_; }

 private:
  bool Fail(SqlError e, int line) {
    error_ = std::move(e);
    errorLine_ = line;
    return false;
  }
  size_t Emit(Step s) {
    prog_->steps.push_back(std::move(s));
    return prog_->steps.size() - 1;
  }
  size_t Here() const { return prog_->steps.size(); }

  // Every local variable the text names is declared.
  bool CheckVariables(std::string_view text, int line) {
    for (const SqlToken& t : LexSql(text)) {
      if (!IsVariableToken(text, t)) continue;
      std::string name(text.substr(t.begin, t.end - t.begin));
      if (!vars_.Find(name)) return Fail({137, 15, "Must declare variable '" + name + "'."}, line);
    }
    return true;
  }

  bool One() {
    // if, while and begin nest by recursion here; ASE's own parser stops far earlier.
    struct Nest {
      int& n;
      explicit Nest(int& x) : n(x) { ++n; }
      ~Nest() { --n; }
    } nest(nesting_);
    if (nesting_ > kMaxNesting && pos_ < stmts_.size())
      return Fail({102, 15,
                   "Incorrect syntax near '" + std::string(stmts_[pos_].text.substr(0, 20)) +
                       "': control statements are nested more than " +
                       std::to_string(kMaxNesting) + " deep."},
                  stmts_[pos_].line);
    if (pos_ >= stmts_.size()) {
      int line = stmts_.empty() ? 1 : stmts_.back().line;
      return Fail({102, 15, "Incorrect syntax near the end of the batch."}, line);
    }
    const Statement s = stmts_[pos_++];
    switch (s.kind) {
      case StatementKind::kBlockBegin:
        return Block(s);
      case StatementKind::kBlockEnd:
        return Fail(Keyword("end"), s.line);
      case StatementKind::kElse:
        return Fail(Keyword("else"), s.line);
      case StatementKind::kIf:
        return If(s);
      case StatementKind::kWhile:
        return While(s);
      case StatementKind::kBreak:
      case StatementKind::kContinue:
        return LoopJump(s);
      case StatementKind::kDeclare:
        return Declare(s);
      case StatementKind::kSetVariable:
        return SetVariable(s);
      case StatementKind::kReturn:
      case StatementKind::kWaitfor: {
        Step st;
        st.op = s.kind == StatementKind::kReturn ? Step::kReturn : Step::kWaitfor;
        st.text = AfterKeyword(s.text);
        st.line = s.line;
        if (!CheckVariables(st.text, s.line)) return false;
        Emit(std::move(st));
        return true;
      }
      case StatementKind::kExec:
        return Exec(s);
      case StatementKind::kLabel:
        return Label(s);
      case StatementKind::kGoto:
        return GotoLabel(s);
      default:
        return Plain(s);
    }
  }

  bool Block(const Statement& begin) {
    for (;;) {
      if (pos_ >= stmts_.size()) return Fail(Syntax("begin"), begin.line);
      if (stmts_[pos_].kind == StatementKind::kBlockEnd) {
        ++pos_;
        return true;
      }
      if (!One()) return false;
    }
  }

  bool Condition(const Statement& s, const char* keyword, Step& st) {
    st.op = Step::kJumpUnless;
    st.text = AfterKeyword(s.text);
    st.line = s.line;
    if (st.text.empty()) return Fail(Keyword(keyword), s.line);
    if (pos_ >= stmts_.size()) return Fail(Syntax(std::string(st.text)), s.line);
    return CheckVariables(st.text, s.line);
  }

  bool If(const Statement& s) {
    Step cond;
    if (!Condition(s, "if", cond)) return false;
    size_t jump = Emit(std::move(cond));
    if (!One()) return false;
    if (pos_ < stmts_.size() && stmts_[pos_].kind == StatementKind::kElse) {
      ++pos_;
      Step skip;
      skip.op = Step::kJump;
      skip.line = s.line;
      size_t over = Emit(std::move(skip));
      prog_->steps[jump].target = Here();
      if (!One()) return false;
      prog_->steps[over].target = Here();
    } else {
      prog_->steps[jump].target = Here();
    }
    return true;
  }

  bool While(const Statement& s) {
    size_t start = Here();
    Step cond;
    if (!Condition(s, "while", cond)) return false;
    size_t exit = Emit(std::move(cond));
    loops_.push_back({start, {}});
    if (!One()) return false;
    Step back;
    back.op = Step::kJump;
    back.target = start;
    back.line = s.line;
    Emit(std::move(back));
    prog_->steps[exit].target = Here();
    for (size_t b : loops_.back().breaks) prog_->steps[b].target = Here();
    loops_.pop_back();
    return true;
  }

  bool LoopJump(const Statement& s) {
    bool isBreak = s.kind == StatementKind::kBreak;
    if (loops_.empty()) return Fail(Keyword(isBreak ? "break" : "continue"), s.line);
    Step j;
    j.op = Step::kJump;
    j.line = s.line;
    j.target = loops_.back().start;
    size_t at = Emit(std::move(j));
    if (isBreak) loops_.back().breaks.push_back(at);
    return true;
  }

  // name: marks the next step (no step of its own).
  bool Label(const Statement& s) {
    std::string written(Trim(s.text.substr(0, s.text.find(':'))));
    if (!labels_.emplace(Lower(written), Here()).second)
      return Fail({132, 15,
                   "The label '" + written +
                       "' has already been declared. Label names must be unique within a query "
                       "batch or stored procedure."},
                  s.line);
    return true;
  }

  // goto name: a jump to the label, wherever it is in the body.
  bool GotoLabel(const Statement& s) {
    std::string written(AfterKeyword(s.text));
    if (written.empty()) return Fail(Keyword("goto"), s.line);
    Step j;
    j.op = Step::kJump;
    j.line = s.line;
    gotos_.push_back({Emit(std::move(j)), Lower(written), written, s.line});
    return true;
  }

  // declare @a int, @b varchar(10): each declared now, so that the whole body sees them.
  bool Declare(const Statement& s) {
    std::string_view text = s.text;
    std::vector<SqlToken> toks = Significant(text);
    size_t i = 1;
    while (true) {
      if (i >= toks.size() || !IsVariableToken(text, toks[i]))
        return Fail(Syntax(i < toks.size() ? std::string(text.substr(toks[i].begin,
                                                                     toks[i].end - toks[i].begin))
                                           : std::string("declare")),
                    s.line);
      std::string name(text.substr(toks[i].begin, toks[i].end - toks[i].begin));
      size_t j = i + 1;
      while (j < toks.size() && !(toks[j].depth == 0 && text[toks[j].begin] == ',' &&
                                  toks[j].kind == SqlToken::kPunct))
        ++j;
      if (j == i + 1) return Fail(Syntax(name), s.line);
      std::string type;
      for (size_t k = i + 1; k < j; ++k) {
        std::string part = Lower(text.substr(toks[k].begin, toks[k].end - toks[k].begin));
        if (toks[k].kind == SqlToken::kWord && !type.empty() &&
            std::isalpha(static_cast<unsigned char>(type.back())))
          type += ' ';
        type += part;
      }
      if (!FormatFromDeclaredType(type, kMaxTextSize))
        return Fail({2715, 16, "Can't find type '" + type + "'."}, s.line);
      if (!vars_.Declare(name, type))
        return Fail({134, 15,
                     "The variable name '" + name +
                         "' has already been declared. Variable names must be unique within a "
                         "query batch or stored procedure."},
                    s.line);
      if (j >= toks.size()) return true;
      i = j + 1;
    }
  }

  // set @v = expr
  bool SetVariable(const Statement& s) {
    std::string_view text = s.text;
    std::vector<SqlToken> toks = Significant(text);
    if (toks.size() < 4 || text[toks[2].begin] != '=' || toks[2].kind != SqlToken::kPunct)
      return Fail(Syntax(toks.size() > 1 ? std::string(text.substr(toks[1].begin,
                                                                   toks[1].end - toks[1].begin))
                                         : std::string("set")),
                  s.line);
    Step st;
    st.op = Step::kSetVar;
    st.vars.emplace_back(text.substr(toks[1].begin, toks[1].end - toks[1].begin));
    st.text = Trim(text.substr(toks[2].end));
    st.line = s.line;
    if (!CheckVariables(text, s.line)) return false;
    Emit(std::move(st));
    return true;
  }

  bool Exec(const Statement& s) {
    Step st;
    st.line = s.line;
    std::string_view rest = AfterKeyword(s.text);
    if (!rest.empty() && rest.front() == '(') {
      st.op = Step::kExecString;
      st.text = rest;
      if (!CheckVariables(rest, s.line)) return false;
    } else {
      st.op = Step::kExec;
      st.text = s.text;
    }
    Emit(std::move(st));
    return true;
  }

  // A statement for the batch runner; a select that assigns variables becomes an
  // assignment step.
  bool Plain(const Statement& s) {
    if (!CheckVariables(s.text, s.line)) return false;
    Step st;
    st.kind = s.kind;
    st.text = s.text;
    st.line = s.line;
    if (s.kind == StatementKind::kSql) {
      std::optional<bool> assigns = AssignSelect(s, st);
      if (!assigns) return false;
      if (*assigns) st.op = Step::kAssignSelect;
    }
    Emit(std::move(st));
    return true;
  }

  // select @a = expr [, @b = expr] [from ...]: true and `st` filled when it is one, false
  // when the statement is no such select, nullopt after an error.
  std::optional<bool> AssignSelect(const Statement& s, Step& st) {
    std::string_view text = s.text;
    std::vector<SqlToken> toks = Significant(text);
    auto word = [&](size_t k) {
      return k < toks.size() && toks[k].kind == SqlToken::kWord
                 ? Lower(text.substr(toks[k].begin, toks[k].end - toks[k].begin))
                 : std::string();
    };
    auto punct = [&](size_t k, char c) {
      return k < toks.size() && toks[k].kind == SqlToken::kPunct && text[toks[k].begin] == c;
    };
    if (word(0) != "select" || toks.size() < 4 || !IsVariableToken(text, toks[1]) ||
        !punct(2, '='))
      return false;
    static const char* kListEnd[] = {"from",  "where",  "into",  "union", "group",
                                     "order", "having", "except", "intersect"};
    std::string sql = "select ";
    size_t k = 1;
    size_t restAt = text.size();
    for (;;) {
      if (!IsVariableToken(text, toks[k]) || !punct(k + 1, '='))
        return Fail({141, 15,
                     "A SELECT statement that assigns a value to a variable must not be combined "
                     "with data-retrieval operations."},
                    s.line),
               std::nullopt;
      st.vars.emplace_back(text.substr(toks[k].begin, toks[k].end - toks[k].begin));
      size_t j = k + 2;
      size_t exprBegin = j < toks.size() ? toks[j].begin : text.size();
      size_t exprEnd = exprBegin;
      bool more = false;
      for (; j < toks.size(); ++j) {
        if (toks[j].depth == 0 && punct(j, ',')) {
          more = true;
          break;
        }
        std::string w = word(j);
        if (toks[j].depth == 0 &&
            std::find(std::begin(kListEnd), std::end(kListEnd), w) != std::end(kListEnd)) {
          restAt = toks[j].begin;
          break;
        }
        exprEnd = toks[j].end;
      }
      if (exprEnd == exprBegin) return Fail(Syntax("="), s.line), std::nullopt;
      if (st.vars.size() > 1) sql += ", ";
      sql += text.substr(exprBegin, exprEnd - exprBegin);
      if (!more) break;
      k = j + 1;
      if (k >= toks.size()) return Fail(Syntax(","), s.line), std::nullopt;
    }
    if (restAt < text.size()) sql += " " + std::string(text.substr(restAt));
    st.sql = std::move(sql);
    return true;
  }

  static constexpr int kMaxNesting = 256;
  struct Loop {
    size_t start;
    std::vector<size_t> breaks;
  };
  int nesting_ = 0;
  std::vector<Statement> stmts_;
  size_t pos_ = 0;
  Variables& vars_;
  Program* prog_ = nullptr;
  std::vector<Loop> loops_;
  struct Goto {
    size_t step;
    std::string label, written;
    int line;
  };
  std::map<std::string, size_t> labels_;  // a label's name (lower case): the step it marks
  std::vector<Goto> gotos_;
  SqlError error_;
  int errorLine_ = 1;
};

// "create procedure" (or "create proc") begins the body: the whole body is that one
// statement, as ASE reads it.
bool CreatesProcedure(std::string_view body) {
  SqlLexer lexer(body);  // the first two words only, however long the comments before them
  SqlToken t;
  std::vector<std::string> words;
  while (words.size() < 2 && lexer.Next(t)) {
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
    if (t.kind != SqlToken::kWord) return false;
    words.push_back(Lower(body.substr(t.begin, t.end - t.begin)));
  }
  return words.size() == 2 && words[0] == "create" &&
         (words[1] == "procedure" || words[1] == "proc");
}

// waitfor delay 'hh:mm:ss[.mmm]': the time in milliseconds, or -1 when it reads as none.
int64_t DelayMilliseconds(const std::string& text) {
  int h = 0, m = 0, s = 0, ms = 0;
  char dot = 0;
  int n = std::sscanf(text.c_str(), "%d:%d:%d%c%d", &h, &m, &s, &dot, &ms);
  if (n < 2 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
    return -1;
  if (n < 3) s = 0;
  if (n == 5 && dot != '.' && dot != ':') return -1;
  return ((h * 60LL + m) * 60 + s) * 1000 + (n == 5 ? ms : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The interpreter

Interpreter::Interpreter(BatchRunner& runner, SqlEngine& engine, SessionState& st,
                         const std::atomic<bool>* stopping)
    : runner_(runner), engine_(engine), st_(st), stopping_(stopping) {}

void Interpreter::Raise(const Frame& frame, Reply& reply, const SqlError& error, int line) {
  std::string saved = st_.procedure;
  st_.procedure = frame.procedure;
  SendMessage(reply, st_, error.number, error.severity, error.text, line,
              error.number == 137 || error.number == 102 || error.number == 156 ? "42000" : "");
  st_.procedure = saved;
}

std::optional<OwnedValue> Interpreter::Evaluate(std::string_view expr, Frame& frame, Reply& reply,
                                                int line) {
  std::optional<OwnedValue> out;
  RunResult r = runner_.Capture("select " + std::string(expr), frame, reply, line,
                                [&](std::vector<OwnedValue>&& row) {
                                  if (!out && !row.empty()) out = std::move(row[0]);
                                });
  if (r != RunResult::kOk) return std::nullopt;
  return out ? out : OwnedValue::Null();
}

namespace {

// Sets the session's procedure name while a frame runs.
struct ProcedureScope {
  SessionState& st;
  std::string saved;
  ProcedureScope(SessionState& s, const std::string& name) : st(s), saved(s.procedure) {
    st.procedure = name;
  }
  ~ProcedureScope() { st.procedure = saved; }
};

}  // namespace

RunResult Interpreter::Run(std::string_view body, Frame& frame, Reply& reply, int firstLine) {
  if (depth_ == 0) steps_ = 0;  // a new batch
  ProcedureScope scope(st_, frame.procedure);
  if (depth_ >= kMaxBodies) {  // exec('...') within exec('...'), procedures within them
    Raise(frame, reply, {217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."},
          firstLine);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  auto lineOf = [&](int line) { return firstLine - 1 + line; };
  if (CreatesProcedure(body)) {
    if (!exec_) {
      Raise(frame, reply, {2812, 16, "Stored procedures are not supported by this server."},
            firstLine);
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
    return exec_(ExecStatement{body, firstLine}, frame, *this, reply);
  }
  Program prog;
  Compiler compiler(body, frame.variables);
  if (!compiler.Compile(prog)) {
    Raise(frame, reply, compiler.error(), lineOf(compiler.line()));
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  struct Depth {
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  } depth(depth_);

  size_t pc = 0;
  while (pc < prog.steps.size()) {
    if (reply.Cancelled() || (stopping_ && stopping_->load())) return RunResult::kCancelled;
    const Step& s = prog.steps[pc++];
    int line = lineOf(s.line);
    if (++steps_ > st_.maxSteps && st_.maxSteps > 0) {
      Raise(frame, reply,
            {7201, 16,
             "The batch was stopped after " + std::to_string(st_.maxSteps) +
                 " steps, the server's limit (ostrel-server --max-steps); does a loop never end?"},
            line);
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
    RunResult r = RunResult::kOk;
    uint64_t errors = st_.errorsSent;
    switch (s.op) {
      case Step::kRun:
        r = runner_.RunStatement(s.kind, s.text, line, &frame, reply);
        break;
      case Step::kJump:
        pc = s.target;
        break;
      case Step::kJumpUnless: {
        bool holds = false;
        r = runner_.Condition(s.text, frame, reply, line, holds);
        if (r == RunResult::kOk && !holds) pc = s.target;
        if (r == RunResult::kError) pc = s.target;
        break;
      }
      case Step::kSetVar:
        r = SetVariable(s.vars[0], s.text, frame, reply, line);
        break;
      case Step::kAssignSelect:
        r = AssignSelect(s.sql, s.vars, frame, reply, line);
        break;
      case Step::kReturn:
        return Return(s.text, frame, reply, line);
      case Step::kWaitfor:
        r = Waitfor(s.text, frame, reply, line);
        break;
      case Step::kExec:
        if (exec_) {
          r = exec_(ExecStatement{s.text, line}, frame, *this, reply);
        } else {
          Raise(frame, reply, {2812, 16, "Stored procedures are not supported by this server."},
                line);
          reply.Done(kDoneError, 0);
          r = RunResult::kError;
        }
        break;
      case Step::kExecString:
        r = ExecString(s.text, frame, reply, line);
        break;
    }
    if (r == RunResult::kCancelled || r == RunResult::kAbortBatch) return r;
    // @@error is the last statement's: 0 when it raised none (an if or a print too), and
    // a statement that returns no rows leaves @@rowcount 0.
    if (s.op != Step::kJump && st_.errorsSent == errors) st_.error = 0;
    if (s.op == Step::kJumpUnless || s.op == Step::kWaitfor ||
        (s.op == Step::kRun && s.kind != StatementKind::kSql &&
         s.kind != StatementKind::kCursor))  // a fetch sets its own
      st_.rowCount = 0;
  }
  return RunResult::kOk;
}

RunResult Interpreter::SetVariable(const std::string& name, std::string_view expr, Frame& frame,
                                   Reply& reply, int line) {
  std::optional<OwnedValue> v;
  RunResult r = runner_.Capture("select " + std::string(expr), frame, reply, line,
                                [&](std::vector<OwnedValue>&& row) {
                                  if (!v && !row.empty()) v = std::move(row[0]);
                                });
  if (r != RunResult::kOk) return r;
  return Assign(name, v ? *v : OwnedValue::Null(), frame, reply, line);
}

RunResult Interpreter::Assign(const std::string& name, const OwnedValue& value, Frame& frame,
                              Reply& reply, int line) {
  Variable* var = frame.variables.Find(name);
  if (var == nullptr) {  // declared at compile time; a hook may have run in between
    Raise(frame, reply, {137, 15, "Must declare variable '" + name + "'."}, line);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (std::optional<SqlError> e = AssignVariable(*var, value, st_.dateOrder)) {
    Raise(frame, reply, *e, line);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  st_.error = 0;
  return RunResult::kOk;
}

RunResult Interpreter::AssignSelect(const std::string& sql, const std::vector<std::string>& vars,
                                    Frame& frame, Reply& reply, int line) {
  int64_t rows = 0;
  std::vector<OwnedValue> last;
  RunResult r = runner_.Capture(sql, frame, reply, line, [&](std::vector<OwnedValue>&& row) {
    ++rows;
    last = std::move(row);
  });
  if (r != RunResult::kOk) return r;
  // The last row wins; without a row, the variables keep their values.
  if (rows > 0)
    for (size_t i = 0; i < vars.size() && i < last.size(); ++i) {
      r = Assign(vars[i], last[i], frame, reply, line);
      if (r != RunResult::kOk) return r;
    }
  st_.rowCount = rows;
  st_.error = 0;
  reply.Done(st_.noCount ? kDoneFinal : kDoneCount, static_cast<uint32_t>(rows));
  return RunResult::kOk;
}

RunResult Interpreter::Return(std::string_view expr, Frame& frame, Reply& reply, int line) {
  frame.returnStatus = 0;
  if (Trim(expr).empty()) return RunResult::kOk;
  std::optional<OwnedValue> v = Evaluate(expr, frame, reply, line);
  if (!v) return RunResult::kAbortBatch;
  Variable status{"return", "int", OwnedValue::Null()};
  if (std::optional<SqlError> e = AssignVariable(status, *v, st_.dateOrder)) {
    Raise(frame, reply, *e, line);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  frame.returnStatus = status.value.IsNull() ? 0 : static_cast<int32_t>(status.value.i);
  return RunResult::kOk;
}

RunResult Interpreter::Waitfor(std::string_view text, Frame& frame, Reply& reply, int line) {
  std::string_view rest = Trim(text);
  std::string kind = Lower(rest.substr(0, rest.find_first_of(" \t\r\n'@(")));
  if (kind != "delay" && kind != "time") {
    Raise(frame, reply, Syntax(std::string(rest.substr(0, 30))), line);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  std::optional<OwnedValue> v = Evaluate(rest.substr(kind.size()), frame, reply, line);
  if (!v) return RunResult::kAbortBatch;
  int64_t ms = DelayMilliseconds(v->Display());
  if (ms < 0) {
    Raise(frame, reply,
          {249, 16,
           "Syntax error during explicit conversion of VARCHAR value '" + v->Display() +
               "' to a DATETIME field."},
          line);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (kind == "time") {  // until that time of day, local time
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int64_t nowMs = ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000;
    ms = ms >= nowMs ? ms - nowMs : ms + 86400000 - nowMs;
  }
  // What came before stays in the reply's last, partly filled packet until the batch ends,
  // as ASE holds it: the client sees the wait.
  while (ms > 0) {
    int slice = static_cast<int>(std::min<int64_t>(ms, 100));
    reply.Delay(slice);
    if (reply.Cancelled() || (stopping_ && stopping_->load())) return RunResult::kCancelled;
    ms -= slice;
  }
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

// exec('select ...' + @v): the string runs as a batch of its own (its own variables), and
// its errors are its own: the caller goes on unless it was cancelled.
RunResult Interpreter::ExecString(std::string_view expr, Frame& frame, Reply& reply, int line) {
  std::optional<OwnedValue> v = Evaluate(expr, frame, reply, line);
  if (!v) return RunResult::kAbortBatch;
  std::string text = v->Display();
  Frame inner;
  inner.procedure = frame.procedure;
  inner.nestLevel = frame.nestLevel;
  RunResult r = Run(text, inner, reply, 1);
  return r == RunResult::kCancelled ? r : RunResult::kOk;
}

}  // namespace ostrel::server
