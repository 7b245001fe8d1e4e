// The text forms of stored procedures; see ProcedureText.h.
#include "ProcedureText.h"

#include <algorithm>

#include "SqlEngine.h"
#include "SqlText.h"

namespace ostrel::server {
namespace {

// The significant tokens of a text (no blanks or comments), with their texts.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {
    for (const SqlToken& t : LexSql(text))
      if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) toks_.push_back(t);
  }
  bool AtEnd() const { return pos_ >= toks_.size(); }
  const SqlToken* Peek(size_t ahead = 0) const {
    return pos_ + ahead < toks_.size() ? &toks_[pos_ + ahead] : nullptr;
  }
  std::string_view Text(size_t ahead = 0) const {
    const SqlToken* t = Peek(ahead);
    return t ? text_.substr(t->begin, t->end - t->begin) : std::string_view();
  }
  std::string Word(size_t ahead = 0) const {
    const SqlToken* t = Peek(ahead);
    return t && t->kind == SqlToken::kWord ? Lower(Text(ahead)) : std::string();
  }
  bool Is(std::string_view punct, size_t ahead = 0) const {
    const SqlToken* t = Peek(ahead);
    return t && t->kind == SqlToken::kPunct && Text(ahead) == punct;
  }
  void Skip(size_t n = 1) { pos_ = std::min(pos_ + n, toks_.size()); }
  // Where the current token begins in the text (its end when all are read).
  size_t Offset() const { return AtEnd() ? text_.size() : toks_[pos_].begin; }
  // ASE's 102 text for the current token, or for the end of the batch.
  std::string Near() const {
    if (AtEnd()) return "Incorrect syntax near the end of the batch.";
    return "Incorrect syntax near '" + std::string(Text()) + "'.";
  }

 private:
  std::string_view text_;
  std::vector<SqlToken> toks_;
  size_t pos_ = 0;
};

// A name as written: a word, or a quoted name without its quotes.
bool ReadName(Tokens& t, std::string& out) {
  const SqlToken* k = t.Peek();
  if (k == nullptr) return false;
  std::string_view s = t.Text();
  if (k->kind == SqlToken::kWord && s[0] != '@' && s[0] != ':' && s[0] != '$') {
    out = std::string(s);
  } else if (k->kind == SqlToken::kQuotedName && s.size() >= 2) {
    out = std::string(s.substr(1, s.size() - 2));
  } else {
    return false;
  }
  t.Skip();
  return true;
}

// [db.][owner.]name or db..name: the last part, and the first of three (or of db..name).
bool ReadQualifiedName(Tokens& t, std::string& name, std::string& database) {
  std::vector<std::string> parts(1);
  if (!ReadName(t, parts.back())) return false;
  while (t.Is(".") && parts.size() < 3) {
    t.Skip();
    parts.emplace_back();
    if (t.Is(".") && parts.size() == 2) continue;  // db..name: the owner left out
    if (!ReadName(t, parts.back())) return false;
  }
  name = parts.back();
  database = parts.size() == 3 ? parts[0] : "";
  return true;
}

// A type as written: one word, or two for the types ASE names so ("double precision",
// "unsigned int", "char varying"), then "(n[,m])". Lower case, single-spaced.
std::string ReadType(Tokens& t) {
  static const char* const kFirst[] = {"double", "unsigned", "national", "char", "character",
                                       "long", "nchar", "unichar"};
  static const char* const kSecond[] = {"precision", "int",   "integer", "bigint",  "smallint",
                                        "tinyint",   "varying", "char",  "character", "varchar",
                                        "binary"};
  auto in = [](const std::string& w, const auto& list) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
  };
  std::string type = t.Word();
  if (type.empty()) return type;
  t.Skip();
  if (in(type, kFirst) && in(t.Word(), kSecond)) {
    type += " " + t.Word();
    t.Skip();
  }
  if (t.Is("(")) {
    std::string args = "(";
    size_t k = 1;
    while (t.Peek(k) && t.Peek(k)->kind == SqlToken::kNumber) {
      args += t.Text(k);
      if (t.Is(")", k + 1)) {
        t.Skip(k + 2);
        return type + args + ")";
      }
      if (!t.Is(",", k + 1)) break;
      args += ',';
      k += 2;
    }
  }
  return type;
}

// A literal: [+|-]number, 'string', "string", 0x.. or NULL. Its text as written.
bool ReadLiteral(Tokens& t, std::string& out) {
  std::string sign;
  if (t.Is("-") || t.Is("+")) {
    sign = std::string(t.Text());
    t.Skip();
  }
  const SqlToken* k = t.Peek();
  if (k == nullptr) return false;
  bool ok = k->kind == SqlToken::kNumber ||
            (sign.empty() && (k->kind == SqlToken::kString || k->kind == SqlToken::kDoubleQuoted ||
                              k->kind == SqlToken::kHex || t.Word() == "null"));
  if (!ok) return false;
  out = sign + std::string(t.Text());
  t.Skip();
  return true;
}

}  // namespace

bool IsCreateProcedure(std::string_view text) {
  Tokens t(text);
  return t.Word() == "create" && (t.Word(1) == "proc" || t.Word(1) == "procedure");
}

bool IsDropProcedure(std::string_view text) {
  Tokens t(text);
  return t.Word() == "drop" && (t.Word(1) == "proc" || t.Word(1) == "procedure");
}

bool ParseCreateProcedure(std::string_view text, ProcedureDef& out, std::string& error) {
  Tokens t(text);
  out = ProcedureDef{};
  if (!IsCreateProcedure(text)) {
    error = t.Near();
    return false;
  }
  t.Skip(2);
  std::string database;
  if (!ReadQualifiedName(t, out.name, database)) {
    error = t.Near();
    return false;
  }
  bool paren = t.Is("(");
  if (paren) t.Skip();
  while (t.Peek() && t.Text()[0] == '@' && t.Peek()->kind == SqlToken::kWord) {
    ProcParam p;
    p.name = std::string(t.Text());
    t.Skip();
    p.type = ReadType(t);
    if (p.type.empty() || FormatFromDeclaredType(p.type, kDefaultTextSize) == std::nullopt) {
      error = t.Near();
      return false;
    }
    if (t.Is("=")) {
      t.Skip();
      std::string value;
      if (!ReadLiteral(t, value)) {
        error = t.Near();
        return false;
      }
      p.defaultText = value;
    }
    if (t.Word() == "output" || t.Word() == "out") {
      p.output = true;
      t.Skip();
    }
    out.params.push_back(std::move(p));
    if (!t.Is(",")) break;
    t.Skip();
  }
  if (paren) {
    if (!t.Is(")")) {
      error = t.Near();
      return false;
    }
    t.Skip();
  }
  if (t.Word() == "with" && t.Word(1) == "recompile") t.Skip(2);
  if (t.Word() != "as") {
    error = t.Near();
    return false;
  }
  t.Skip();
  size_t at = t.Offset();
  out.body = text.substr(at);
  out.bodyLine = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
  for (size_t i = 0; i < out.params.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (Lower(out.params[i].name) == Lower(out.params[j].name)) {
        error = "The parameter name '" + out.params[i].name + "' is declared twice.";
        return false;
      }
  return true;
}

bool ParseDropProcedure(std::string_view text, std::vector<std::string>& names,
                        std::string& error) {
  Tokens t(text);
  names.clear();
  if (t.Word() != "drop" || (t.Word(1) != "proc" && t.Word(1) != "procedure")) {
    error = t.Near();
    return false;
  }
  t.Skip(2);
  do {
    std::string name, database;
    if (!ReadQualifiedName(t, name, database)) {
      error = t.Near();
      return false;
    }
    names.push_back(name);
    if (!t.Is(",")) break;
    t.Skip();
  } while (true);
  if (!t.AtEnd()) {
    error = t.Near();
    return false;
  }
  return true;
}

bool ParseExec(std::string_view text, ExecCall& out, std::string& error) {
  Tokens t(text);
  out = ExecCall{};
  if (t.Word() == "exec" || t.Word() == "execute") t.Skip();
  auto isVariable = [&](size_t ahead) {
    const SqlToken* k = t.Peek(ahead);
    return k && k->kind == SqlToken::kWord && t.Text(ahead)[0] == '@';
  };
  if (isVariable(0) && t.Is("=", 1)) {
    out.statusVar = std::string(t.Text());
    t.Skip(2);
  }
  if (isVariable(0)) {
    out.procedure = std::string(t.Text());
    t.Skip();
  } else if (!ReadQualifiedName(t, out.procedure, out.database)) {
    error = t.Near();
    return false;
  }
  if (t.Is(";") && t.Peek(1) && t.Peek(1)->kind == SqlToken::kNumber) t.Skip(2);  // group number
  while (!t.AtEnd()) {
    ExecArg a;
    if (isVariable(0) && t.Is("=", 1)) {
      a.param = std::string(t.Text());
      t.Skip(2);
    }
    if (isVariable(0)) {
      a.value = std::string(t.Text());
      t.Skip();
    } else if (t.Word() == "default") {
      a.isDefault = true;
      t.Skip();
    } else if (t.Peek() && t.Peek()->kind == SqlToken::kWord && t.Word() != "null") {
      a.value = SqlQuote(t.Text());  // a bare word is a string, as ASE takes it
      t.Skip();
    } else if (!ReadLiteral(t, a.value)) {
      error = t.Near();
      return false;
    }
    if (t.Word() == "output" || t.Word() == "out") {
      a.output = true;
      t.Skip();
    }
    out.args.push_back(std::move(a));
    if (t.AtEnd()) break;
    if (!t.Is(",")) {
      error = t.Near();
      return false;
    }
    t.Skip();
  }
  return true;
}

}  // namespace ostrel::server
