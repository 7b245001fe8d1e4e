// Dynamic SQL of a session; see Dynamic.h.
#include "Dynamic.h"

#include <cctype>
#include <cstdio>

#include "Convert.h"
#include "Packet.h"
#include "Program.h"
#include "SqlText.h"

namespace ostrel::server {
namespace {

// The significant tokens of a text (no blanks, no comments), with their text at hand.
struct Tokens {
  std::string_view text;
  std::vector<SqlToken> toks;

  explicit Tokens(std::string_view s) : text(s) {
    for (const SqlToken& t : LexSql(s))
      if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) toks.push_back(t);
  }
  size_t size() const { return toks.size(); }
  std::string_view Text(size_t k) const {
    return text.substr(toks[k].begin, toks[k].end - toks[k].begin);
  }
  bool Punct(size_t k, char c) const {
    return k < toks.size() && toks[k].kind == SqlToken::kPunct && text[toks[k].begin] == c;
  }
  bool Placeholder(size_t k) const { return Punct(k, '?'); }
  bool IsWord(size_t k, std::string_view w) const {
    return k < toks.size() && toks[k].kind == SqlToken::kWord && Lower(Text(k)) == w;
  }
  // A name: a word that is no variable, or a quoted name, without its quotes.
  std::optional<std::string> Name(size_t k) const {
    if (k >= toks.size()) return std::nullopt;
    std::string_view s = Text(k);
    if (toks[k].kind == SqlToken::kWord && s[0] != '@' && s[0] != ':' && s[0] != '$')
      return std::string(s);
    if ((toks[k].kind == SqlToken::kQuotedName || toks[k].kind == SqlToken::kDoubleQuoted) &&
        s.size() >= 2)
      return std::string(s.substr(1, s.size() - 2));
    return std::nullopt;
  }
};

// Reads a dotted name forward from k (db.owner.t, db..t, alias.col): its last part, and
// the token after it.
std::optional<std::string> NameForward(const Tokens& t, size_t& k) {
  std::optional<std::string> last = t.Name(k);
  if (!last) return std::nullopt;
  ++k;
  while (t.Punct(k, '.')) {
    size_t j = k;
    while (t.Punct(j, '.')) ++j;
    std::optional<std::string> part = t.Name(j);
    if (!part) break;
    last = part;
    k = j + 1;
  }
  return last;
}

// Reads a dotted name that ends at token k (its last part).
std::optional<std::string> NameEndingAt(const Tokens& t, size_t k) {
  if (k >= t.size()) return std::nullopt;
  return t.Name(k);
}

// A comparison operator that ends just before token k (k - 1 is its last token): its
// first token's index, or nullopt. Operators are one or two adjacent punctuation tokens
// (=, <>, !=, <, >, <=, >=, !<, !>) or `like` / `not like`.
std::optional<size_t> OperatorBefore(const Tokens& t, size_t k) {
  if (k == 0) return std::nullopt;
  size_t last = k - 1;
  if (t.IsWord(last, "like")) return last > 0 && t.IsWord(last - 1, "not") ? last - 1 : last;
  auto opChar = [&](size_t j) {
    return t.toks[j].kind == SqlToken::kPunct &&
           std::string_view("=<>!").find(t.text[t.toks[j].begin]) != std::string_view::npos;
  };
  if (!opChar(last)) return std::nullopt;
  size_t first = last;
  if (first > 0 && opChar(first - 1) && t.toks[first - 1].end == t.toks[first].begin) --first;
  std::string op;
  for (size_t j = first; j <= last; ++j) op += t.Text(j);
  static const char* kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>"};
  for (const char* o : kOps)
    if (op == o) return first;
  return std::nullopt;
}

// The same for an operator that begins at token k: the index after it.
std::optional<size_t> OperatorAfter(const Tokens& t, size_t k) {
  if (k >= t.size()) return std::nullopt;
  if (t.IsWord(k, "like")) return k + 1;
  if (t.IsWord(k, "not") && t.IsWord(k + 1, "like")) return k + 2;
  for (size_t end = std::min(k + 2, t.size()); end > k; --end)
    if (OperatorBefore(t, end) == k) return end;
  return std::nullopt;
}

// The opening parenthesis that encloses token k, or nullopt.
std::optional<size_t> Enclosing(const Tokens& t, size_t k) {
  int depth = t.toks[k].depth;
  if (depth == 0) return std::nullopt;
  for (size_t j = k; j-- > 0;)
    if (t.Punct(j, '(') && t.toks[j].depth == depth - 1) return j;
  return std::nullopt;
}

// The column a placeholder at token k stands for, as far as the text around it tells.
PlaceholderText::Column ColumnOf(const Tokens& t, size_t k) {
  PlaceholderText::Column c;
  // col <op> ?
  if (std::optional<size_t> op = OperatorBefore(t, k); op && *op > 0) {
    if (auto name = NameEndingAt(t, *op - 1)) c.name = *name;
    return c;
  }
  // ? <op> col
  if (std::optional<size_t> after = OperatorAfter(t, k + 1)) {
    size_t j = *after;
    if (auto name = NameForward(t, j)) c.name = *name;
    return c;
  }
  // col [not] between ? and ?
  size_t between = t.size();
  if (k > 0 && t.IsWord(k - 1, "between"))
    between = k - 1;
  else if (k >= 3 && t.IsWord(k - 1, "and") && t.IsWord(k - 3, "between"))
    between = k - 3;
  if (between < t.size()) {
    size_t j = between;
    if (j > 0 && t.IsWord(j - 1, "not")) --j;
    if (j > 0)
      if (auto name = NameEndingAt(t, j - 1)) c.name = *name;
    return c;
  }
  // A whole item of a parenthesised list: col [not] in (...), insert ... values (...).
  std::optional<size_t> open = Enclosing(t, k);
  if (!open || *open == 0) return c;
  bool whole = (t.Punct(k - 1, '(') || t.Punct(k - 1, ',')) && (t.Punct(k + 1, ',') || t.Punct(k + 1, ')'));
  if (!whole) return c;
  size_t before = *open - 1;
  if (t.IsWord(before, "in")) {
    size_t j = before;
    if (j > 0 && t.IsWord(j - 1, "not")) --j;
    if (j > 0)
      if (auto name = NameEndingAt(t, j - 1)) c.name = *name;
    return c;
  }
  if (!t.IsWord(before, "values") || before == 0) return c;
  int item = 0;
  for (size_t j = *open + 1; j < k; ++j)
    if (t.Punct(j, ',') && t.toks[j].depth == t.toks[k].depth) ++item;
  // insert [into] t [(col, ...)] values (...)
  size_t j = before - 1;
  std::vector<std::string> listed;
  if (t.Punct(j, ')')) {
    std::optional<size_t> listOpen = Enclosing(t, j > 0 ? j - 1 : j);
    if (!listOpen || *listOpen == 0) return c;
    for (size_t m = *listOpen + 1; m < j; ++m)
      if (auto name = t.Name(m); name && !t.Punct(m + 1, '.')) listed.push_back(*name);
    j = *listOpen - 1;
  }
  std::optional<std::string> table = NameEndingAt(t, j);
  if (!table) return c;
  c.table = *table;
  if (listed.empty())
    c.index = item;
  else if (static_cast<size_t>(item) < listed.size())
    c.name = listed[static_cast<size_t>(item)];
  else
    c.table.clear();
  return c;
}

// The tables a text names after from, join, update, into and delete (and in a from list).
std::vector<std::string> TablesOf(const Tokens& t) {
  static const char* kClause[] = {"where", "join",  "inner", "left",  "right", "full",
                                  "cross", "on",    "group", "order", "having", "union",
                                  "set",   "values", "select", "for",  "holdlock"};
  auto clause = [&](size_t k) {
    for (const char* w : kClause)
      if (t.IsWord(k, w)) return true;
    return false;
  };
  std::vector<std::string> out;
  for (size_t k = 0; k < t.size(); ++k) {
    bool from = t.IsWord(k, "from");
    if (!(from || t.IsWord(k, "join") || t.IsWord(k, "update") || t.IsWord(k, "into") ||
          t.IsWord(k, "delete")))
      continue;
    size_t j = k + 1;
    for (;;) {
      if (clause(j) || t.IsWord(j, "from")) break;
      std::optional<std::string> name = NameForward(t, j);
      if (!name) break;
      out.push_back(*name);
      if (!from) break;
      if (t.IsWord(j, "as")) ++j;  // an alias
      if (t.Name(j) && !clause(j) && !t.Punct(j, ',')) ++j;
      if (!t.Punct(j, ',')) break;
      ++j;
    }
  }
  return out;
}

// Where the statement proper begins: after "create proc[edure] name as", when the text
// starts so.
std::string_view WithoutCreateProc(std::string_view text) {
  Tokens t(text);
  if (t.size() < 4 || !t.IsWord(0, "create") || !(t.IsWord(1, "proc") || t.IsWord(1, "procedure")))
    return text;
  size_t k = 2;
  if (!NameForward(t, k) || !t.IsWord(k, "as") || k + 1 > t.size()) return text;
  return k + 1 < t.size() ? text.substr(t.toks[k + 1].begin) : std::string_view();
}

// A transport that keeps what a reply sends: the reply of the run that only describes a
// statement. Nothing cancels it (it runs nothing that takes time).
class RecordingTransport : public Transport {
 public:
  void Send(std::string_view packets) override { packets_.append(packets); }
  bool Attention(bool) override { return false; }
  void ClearAttention() override {}
  bool Wait(int) override { return false; }
  void Drop() override {}

  // The token stream: the packets' payloads, joined.
  Bytes Tokens() const {
    Bytes out;
    size_t pos = 0;
    while (pos + kHeaderSize <= packets_.size()) {
      size_t len = (static_cast<uint8_t>(packets_[pos + 2]) << 8) | static_cast<uint8_t>(packets_[pos + 3]);
      if (len < kHeaderSize || pos + len > packets_.size()) break;
      out.append(packets_, pos + kHeaderSize, len - kHeaderSize);
      pos += len;
    }
    return out;
  }

 private:
  Bytes packets_;
};

// What a describing run sent that matters: its messages, and its first row format.
struct Described {
  std::vector<Bytes> messages;
  std::optional<Bytes> rowFormat;
};

// Walks the tokens such a run sends (formats, DONEs, messages, environment changes). A
// token without a length of its own (a row) ends the walk: nothing after it is needed.
Described Walk(std::string_view s) {
  Described out;
  size_t pos = 0;
  while (pos < s.size()) {
    uint8_t token = static_cast<uint8_t>(s[pos]);
    size_t lengthBytes = 0, fixed = 0;
    switch (token) {
      case kTokenDone:
      case kTokenDoneProc:
      case kTokenDoneInProc:
        fixed = 8;
        break;
      case 0x79:  // RETURNSTATUS
        fixed = 4;
        break;
      case 0x61:  // ROWFMT2
      case 0x20:  // PARAMFMT2
      case kTokenDynamic2:
        lengthBytes = 4;
        break;
      case 0xE5:  // EED
      case 0xEE:  // ROWFMT
      case 0xE3:  // ENVCHANGE
      case 0xEC:  // PARAMFMT
      case 0xAA:  // ERROR
      case 0xAB:  // INFO
      case 0xA6:  // OPTIONCMD
      case kTokenDynamic:
        lengthBytes = 2;
        break;
      default:
        return out;
    }
    size_t len = fixed;
    if (lengthBytes) {
      if (pos + 1 + lengthBytes > s.size()) return out;
      len = 0;
      for (size_t b = lengthBytes; b-- > 0;)
        len = (len << 8) | static_cast<uint8_t>(s[pos + 1 + b]);
      len += lengthBytes;
    }
    if (pos + 1 + len > s.size()) return out;
    std::string_view whole = s.substr(pos, 1 + len);
    if (token == 0xE5 || token == 0xAA || token == 0xAB)
      out.messages.emplace_back(whole);
    else if ((token == 0xEE || token == 0x61) && !out.rowFormat)
      out.rowFormat = Bytes(whole);
    pos += 1 + len;
  }
  return out;
}

// Keeps a reply in procedure mode (DONEINPROC) while a statement runs, on every path.
struct InStatement {
  Reply& r;
  explicit InStatement(Reply& reply) : r(reply) { r.EnterProcedure(); }
  ~InStatement() { r.LeaveProcedure(); }
  InStatement(const InStatement&) = delete;
  InStatement& operator=(const InStatement&) = delete;
};

std::string Quoted(const std::string& id) { return "'" + id + "'"; }

}  // namespace

PlaceholderText ParsePlaceholders(std::string_view text) {
  PlaceholderText out;
  std::string_view body = WithoutCreateProc(text);
  Tokens t(body);
  // The variables' prefix: one the text does not use itself.
  std::string prefix;
  for (const char* candidate : {"@p", "@dynparam", "@dynamic_parameter"}) {
    bool used = false;
    for (size_t k = 0; k < t.size() && !used; ++k) {
      std::string w = Lower(t.Text(k));
      used = t.toks[k].kind == SqlToken::kWord && w.rfind(candidate, 0) == 0 &&
             w.size() > std::string_view(candidate).size() &&
             std::isdigit(static_cast<unsigned char>(w[std::string_view(candidate).size()]));
    }
    if (!used) {
      prefix = candidate;
      break;
    }
  }
  if (prefix.empty()) prefix = "@dynamic_parameter_";
  size_t copied = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (!t.Placeholder(k)) continue;
    std::string name = prefix + std::to_string(out.names.size() + 1);
    out.body.append(body.substr(copied, t.toks[k].begin - copied));
    // Blanks keep the variable apart from what touches the placeholder ("?and").
    out.body += ' ' + name + ' ';
    copied = t.toks[k].end;
    out.names.push_back(name);
    out.columns.push_back(ColumnOf(t, k));
  }
  out.body.append(body.substr(copied));
  out.tables = TablesOf(t);
  return out;
}

std::string DeclaredTypeOf(const ColumnFormat& f) {
  auto sized = [&](const char* base) {
    uint32_t n = f.maxLength;
    if (n < 1) n = 1;
    return std::string(base) + "(" + std::to_string(n) + ")";
  };
  switch (f.type) {
    case kTypeInt1:
    case kTypeUInt1:
      return "tinyint";
    case kTypeInt2:
    case kTypeSInt1:
      return "smallint";
    case kTypeInt4:
    case kTypeUInt2:
      return "int";
    case kTypeInt8:
    case kTypeUInt4:
    case kTypeUInt8:
      return "bigint";
    case kTypeIntN:
    case kTypeUIntN: {
      bool unsignedInt = f.type == kTypeUIntN;
      switch (f.maxLength) {
        case 1:
          return "tinyint";
        case 2:
          return unsignedInt ? "int" : "smallint";
        case 4:
          return unsignedInt ? "bigint" : "int";
        default:
          return "bigint";
      }
    }
    case kTypeBit:
    case kTypeBitN:
      return "bit";
    case kTypeFlt4:
      return "real";
    case kTypeFlt8:
      return "float";
    case kTypeFltN:
      return f.maxLength == 4 ? "real" : "float";
    case kTypeMoney:
      return "money";
    case kTypeMoney4:
      return "smallmoney";
    case kTypeMoneyN:
      return f.maxLength == 4 ? "smallmoney" : "money";
    case kTypeNumN:
    case kTypeDecN:
      return std::string(f.type == kTypeNumN ? "numeric(" : "decimal(") +
             std::to_string(std::max<int>(f.precision, 1)) + "," + std::to_string(f.scale) + ")";
    case kTypeDateTime:
      return "datetime";
    case kTypeDateTime4:
      return "smalldatetime";
    case kTypeDateTimeN:
      return f.maxLength == 4 ? "smalldatetime" : "datetime";
    case kTypeChar:
    case kTypeVarChar:
    case kTypeLongChar:
      return f.maxLength > 32767 ? "text" : sized("varchar");
    case kTypeText:
    case kTypeUniText:
      return "text";
    case kTypeBinary:
    case kTypeVarBinary:
    case kTypeLongBinary:
      return f.maxLength > 32767 ? "image" : sized("varbinary");
    case kTypeImage:
      return "image";
    default:
      return "";
  }
}

void DynamicStatements::Fail(Reply& reply, int32_t number, uint8_t severity,
                             const std::string& text, const std::string& sqlState) {
  SendMessage(reply, st_, number, severity, text, 1, sqlState);
  reply.Done(kDoneError, 0);
}

// DYNAMIC (acknowledgement): length (2) | type 0x20 (1) | status 0 (1) | id length (1) | id.
// FreeTDS reads no statement length after the id, so there is none.
void DynamicStatements::SendAck(const std::string& id, Reply& reply) {
  std::string_view shown = std::string_view(id).substr(0, 255);
  Bytes b;
  PutU8(b, kTokenDynamic);
  PutU16(b, static_cast<uint16_t>(3 + shown.size()));
  PutU8(b, kDynAck);
  PutU8(b, 0);
  PutU8(b, static_cast<uint8_t>(shown.size()));
  PutBytes(b, shown);
  reply.Token(b);
}

std::vector<ColumnFormat> DynamicStatements::ParamFormats(const Prepared& p) const {
  std::vector<ColumnFormat> formats;
  for (size_t i = 0; i < p.text.names.size(); ++i) {
    std::optional<ColumnFormat> f;
    if (!p.types[i].empty()) f = FormatFromDeclaredType(p.types[i], st_.textSize);
    // A placeholder whose column the text does not show takes what the client sends;
    // it is described as a string.
    if (!f) f = FormatFromDeclaredType("varchar(255)", st_.textSize);
    f->name = p.text.names[i];
    f->status = kColNullable;
    f->table.clear();
    formats.push_back(*f);
  }
  return formats;
}

void DynamicStatements::SendParamFormat(const Prepared& p, Reply& reply) const {
  if (p.text.names.empty()) return;
  Bytes b;
  WriteParamFormat(b, ParamFormats(p));
  reply.Token(b);
}

std::optional<DynamicStatements::Prepared> DynamicStatements::Compile(std::string_view text,
                                                                      Reply& reply) {
  Prepared p;
  p.text = ParsePlaceholders(text);
  bool blank = true;
  for (char c : p.text.body) blank = blank && std::isspace(static_cast<unsigned char>(c));
  if (blank) {
    Fail(reply, 102, 15, "Incorrect syntax near the end of the statement: the dynamic SQL statement is empty.",
         "42000");
    return std::nullopt;
  }
  // Each placeholder's type: that of the column it stands for.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> columnsOf;
  auto columns = [&](const std::string& table) -> const std::vector<std::pair<std::string, std::string>>& {
    auto it = columnsOf.find(table);
    if (it == columnsOf.end()) it = columnsOf.emplace(table, engine_.TableColumns(st_, table)).first;
    return it->second;
  };
  for (const PlaceholderText::Column& c : p.text.columns) {
    std::string type;
    std::vector<std::string> tables = c.table.empty() ? p.text.tables : std::vector<std::string>{c.table};
    for (const std::string& table : tables) {
      const auto& cols = columns(table);
      if (c.index >= 0) {
        if (static_cast<size_t>(c.index) < cols.size()) type = cols[static_cast<size_t>(c.index)].second;
      } else if (!c.name.empty()) {
        for (const auto& [name, decl] : cols)
          if (Lower(name) == Lower(c.name)) type = decl;
      }
      if (!type.empty()) break;
    }
    p.types.push_back(Lower(type));  // variables carry their type in lower case
  }
  // The formats: the statement run as `set fmtonly on` runs it, into a reply of its own,
  // with the session as it was before (a `use` or `set` in the statement waits for its
  // execution). Its messages go to the client.
  SessionState saved = st_;
  st_.fmtOnly = true;
  uint64_t errorsBefore = st_.errorsSent;
  RecordingTransport recording;
  RunResult r;
  {
    Reply quiet(recording, kMaxPacketSize);
    Frame frame;
    frame.nestLevel = 1;
    for (size_t i = 0; i < p.text.names.size(); ++i) frame.variables.Declare(p.text.names[i], p.types[i]);
    r = runner_.interpreter().Run(p.text.body, frame, quiet, 1);
    quiet.Finish();
  }
  bool failed = r == RunResult::kAbortBatch || st_.errorsSent != errorsBefore;
  int32_t error = st_.error;
  uint64_t errorsSent = st_.errorsSent;
  st_ = saved;
  st_.errorsSent = errorsSent;
  if (failed) st_.error = error;
  Described d = Walk(recording.Tokens());
  for (const Bytes& m : d.messages) reply.Token(m);
  if (failed) {
    reply.Done(kDoneError, 0);
    return std::nullopt;
  }
  p.rowFormat = std::move(d.rowFormat);
  return p;
}

void DynamicStatements::Prepare(const Request& q, Reply& reply) {
  if (q.dynamicId.empty()) {
    Fail(reply, 102, 15,
         "Incorrect syntax near ''. A dynamic SQL statement needs a name (ct_dynamic CS_PREPARE "
         "with an id).",
         "42000");
    return;
  }
  if (prepared_.count(q.dynamicId)) {
    Fail(reply, 2714, 16,
         "There is already a prepared statement named " + Quoted(q.dynamicId) +
             " in this session. Deallocate it (ct_dynamic CS_DEALLOC) before it is prepared "
             "again.",
         "42S01");
    return;
  }
  std::optional<Prepared> p = Compile(q.text, reply);
  if (!p) return;
  SendAck(q.dynamicId, reply);
  if (!(q.dynamicStatus & kDynSuppressFormats)) {
    if (!(q.dynamicStatus & kDynSuppressParamFormat)) SendParamFormat(*p, reply);
    if (p->rowFormat) reply.Token(*p->rowFormat);
  }
  reply.Done(kDoneFinal, 0);
  prepared_.emplace(q.dynamicId, std::move(*p));
}

void DynamicStatements::Execute(const Request& q, const Prepared& p, Reply& reply) {
  const std::string id = Quoted(q.dynamicId.empty() ? std::string("(immediate)") : q.dynamicId);
  const size_t want = p.text.names.size();
  if (q.params.size() > want) {
    Fail(reply, 8144, 16,
         "Prepared statement " + id + " has too many arguments specified: it has " +
             std::to_string(want) + " placeholders, " + std::to_string(q.params.size()) +
             " values were given.",
         "07001");
    return;
  }
  if (q.params.size() < want) {
    Fail(reply, 201, 16,
         "Prepared statement " + id + " expects parameter " + p.text.names[q.params.size()] +
             " (placeholder " + std::to_string(q.params.size() + 1) + " of " +
             std::to_string(want) + "), which was not supplied.",
         "07001");
    return;
  }
  Frame frame;
  frame.nestLevel = 1;  // a procedure it executes keeps its status and outputs to itself
  for (size_t i = 0; i < want; ++i) {
    const RpcParam& param = q.params[i];
    OwnedValue v;
    ConvertError err;
    if (!FromWire(param.format, param.data, v, err)) {
      Fail(reply, 1622, 16,
           "Type 'TDS_PARAMS' not implemented: value " + std::to_string(i + 1) +
               " of prepared statement " + id + ": " + err.text,
           "08S01");
      return;
    }
    const std::string& type = p.types[i].empty() ? DeclaredTypeOf(param.format) : p.types[i];
    frame.variables.Declare(p.text.names[i], type);
    if (std::optional<SqlError> e =
            AssignVariable(*frame.variables.Find(p.text.names[i]), v, st_.dateOrder)) {
      Fail(reply, e->number, e->severity,
           e->text + " (value " + std::to_string(i + 1) + " of prepared statement " + id + ")",
           "22018");
      return;
    }
  }
  RunResult r;
  {
    InStatement scope(reply);
    r = runner_.interpreter().Run(p.text.body, frame, reply, 1);
  }
  if (r == RunResult::kCancelled) return;
  reply.Done(r == RunResult::kAbortBatch ? kDoneError : kDoneFinal, 0, kTokenDoneProc);
}

void DynamicStatements::Serve(const Request& q, Reply& reply) {
  const std::string id = Quoted(q.dynamicId);
  if (!q.badParams.empty()) {  // the message is whole: answer it, keep the session
    Fail(reply, 1622, 16,
         "Type 'TDS_PARAMFMT' not implemented: the parameters of dynamic SQL statement " + id +
             " are malformed (" + q.badParams + ").",
         "08S01");
    return;
  }
  switch (q.dynamicOp) {
    case kDynPrepare:
      Prepare(q, reply);
      return;
    case kDynExecuteImmediate: {
      // The statement comes with its values and goes after this one run; its placeholders
      // take the types the client sends.
      Prepared p;
      p.text = ParsePlaceholders(q.text);
      p.types.assign(p.text.names.size(), "");
      Execute(q, p, reply);
      return;
    }
    case kDynExecute:
    case kDynDescribeInput:
    case kDynDescribeOutput:
    case kDynDeallocate:
      break;
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", q.dynamicOp);
      Fail(reply, 7200, 16,
           std::string("Dynamic SQL operation ") + hex + " (of statement " + id +
               ") is not supported by this server.",
           "0A000");
      return;
    }
  }
  auto it = prepared_.find(q.dynamicId);
  if (it == prepared_.end()) {
    Fail(reply, 2812, 16,
         "Prepared statement " + id +
             " not found. Prepare it in this session (ct_dynamic CS_PREPARE) before it is "
             "executed, described or deallocated.",
         "26000");
    return;
  }
  switch (q.dynamicOp) {
    case kDynExecute:
      Execute(q, it->second, reply);
      return;
    case kDynDescribeInput:
      SendAck(q.dynamicId, reply);
      SendParamFormat(it->second, reply);
      reply.Done(kDoneFinal, 0);
      return;
    case kDynDescribeOutput:
      SendAck(q.dynamicId, reply);
      if (it->second.rowFormat) reply.Token(*it->second.rowFormat);
      reply.Done(kDoneFinal, 0);
      return;
    default:  // deallocate
      prepared_.erase(it);
      SendAck(q.dynamicId, reply);
      reply.Done(kDoneFinal, 0);
      return;
  }
}

}  // namespace ostrel::server
