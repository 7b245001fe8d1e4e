// Cursors of a session; see Cursors.h.
#include "Cursors.h"

#include <algorithm>

#include "Batch.h"
#include "SqlText.h"

namespace ostrel::server {
namespace {

constexpr uint8_t kTokCurClose = 0x80, kTokCurDelete = 0x81, kTokCurFetch = 0x82,
                  kTokCurInfo = 0x83, kTokCurOpen = 0x84, kTokCurUpdate = 0x85,
                  kTokCurDeclare = 0x86, kTokCurDeclare2 = 0x23;
// CURINFO commands. An inquiry (2) needs no constant: every CURINFO is answered with the
// cursor's state.
constexpr uint8_t kInfoSetRows = 1, kInfoInform = 3, kInfoListAll = 4;
// Fetch types.
constexpr uint8_t kFetchNext = 1, kFetchPrior = 2, kFetchFirst = 3, kFetchLast = 4,
                  kFetchAbsolute = 5, kFetchRelative = 6;

// The texts of the errors that cursor requests and statements share.
std::string NotFoundText(const std::string& label) {
  return "The cursor " + label + " could not be found.";
}
std::string NotOpenText(const std::string& name) {
  return "Attempt to use cursor '" + name +
         "' which is not open. Use the system stored procedure sp_cursorinfo for more "
         "information.";
}
std::string AlreadyOpenText(const std::string& name) {
  return "Attempt to open cursor '" + name +
         "' which is already open. The cursor must be closed before it can be opened.";
}
std::string ExistsText(const std::string& name) {
  return "A cursor with the name '" + name + "' already exists.";
}

// Cursor tokens carry no line of their own: their messages say line 1.
constexpr int kTokenLine = 1;

// The cursor's id, and its name when the id is 0 (and more than `after` bytes are left).
void ReadCursorRef(WireReader& in, CursorToken& t, size_t after) {
  t.id = static_cast<int32_t>(in.U32());
  if (t.id == 0 && in.Remaining() > after) t.name.assign(in.Take(in.U8()));
}

// PARAMFMT/PARAMFMT2 and PARAMS after an open or update with arguments.
void ReadParams(WireReader& in, CursorToken& t) {
  uint8_t token = in.U8();
  bool wide = token == 0x20;
  size_t len = wide ? in.U32() : in.U16();
  WireReader fmt(in.Take(len), "PARAMFMT token");
  std::vector<ColumnFormat> formats = ReadParamFormat(fmt, wide);
  if (!fmt.AtEnd()) throw ProtocolError("PARAMFMT token: bytes after its last parameter");
  if (in.U8() != kTokenParams) throw ProtocolError("cursor request: PARAMFMT without PARAMS");
  for (ColumnFormat& f : formats) {
    std::optional<Bytes> v = ReadValue(in, f);
    t.params.emplace_back(std::move(f), std::move(v));
  }
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The significant tokens of a text (no blanks, no comments).
std::vector<SqlToken> Significant(std::string_view text) {
  std::vector<SqlToken> out;
  for (const SqlToken& t : LexSql(text))
    if (t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment) out.push_back(t);
  return out;
}

std::string_view TokText(std::string_view text, const SqlToken& t) {
  return text.substr(t.begin, t.end - t.begin);
}

// A name as written: [x] and "x" without their quotes.
std::string NameOf(std::string_view text, const SqlToken& t) {
  std::string_view s = TokText(text, t);
  if ((t.kind == SqlToken::kQuotedName || t.kind == SqlToken::kDoubleQuoted) && s.size() >= 2)
    s = s.substr(1, s.size() - 2);
  return std::string(s);
}

bool IsName(const SqlToken& t) {
  return t.kind == SqlToken::kWord || t.kind == SqlToken::kQuotedName ||
         t.kind == SqlToken::kDoubleQuoted;
}

// A select's trailing `for read only` / `for update [of a, b]`: cut off, and told.
std::string StripForClause(std::string_view select, bool& forUpdate, bool& readOnly) {
  std::vector<SqlToken> toks = Significant(select);
  for (size_t i = 0; i + 1 < toks.size(); ++i) {
    if (toks[i].depth != 0 || toks[i].kind != SqlToken::kWord ||
        Lower(TokText(select, toks[i])) != "for")
      continue;
    std::string next = Lower(TokText(select, toks[i + 1]));
    if (next == "update") {
      forUpdate = true;
    } else if (next == "read" && i + 2 < toks.size() &&
               Lower(TokText(select, toks[i + 2])) == "only") {
      readOnly = true;
    } else {
      continue;
    }
    return Trim(select.substr(0, toks[i].begin));
  }
  return Trim(select);
}

// Whether a select reads one table only, so that its row ids can be selected with it,
// and where `rowid, ` goes (after select [top n]).
std::optional<size_t> RowidInsertPoint(std::string_view select) {
  std::vector<SqlToken> toks = Significant(select);
  if (toks.size() < 4 || Lower(TokText(select, toks[0])) != "select") return std::nullopt;
  size_t at = toks[0].end;
  size_t k = 1;
  std::string w = Lower(TokText(select, toks[1]));
  if (w == "distinct" || w == "all") return std::nullopt;
  if (w == "top" && toks.size() > 3) {
    at = toks[2].end;
    k = 3;
  }
  bool inFrom = false, sawFrom = false;
  for (; k < toks.size(); ++k) {
    if (toks[k].depth != 0) continue;
    std::string t = Lower(TokText(select, toks[k]));
    if (t == "union" || t == "except" || t == "intersect" || t == "into") return std::nullopt;
    if (t == "from") {
      if (k + 1 >= toks.size() || TokText(select, toks[k + 1]) == "(") return std::nullopt;
      inFrom = sawFrom = true;
      continue;
    }
    if (t == "where" || t == "group" || t == "order" || t == "having") inFrom = false;
    if (inFrom && (t == "," || t == "join")) return std::nullopt;
  }
  if (!sawFrom) return std::nullopt;
  return at;
}

// A T-SQL type for a parameter's format, to hold its value as a variable.
std::string TypeOfFormat(const ColumnFormat& f) {
  switch (f.type) {
    case kTypeInt1:
      return "tinyint";
    case kTypeInt2:
      return "smallint";
    case kTypeInt4:
      return "int";
    case kTypeInt8:
      return "bigint";
    case kTypeIntN:
      return f.maxLength == 1 ? "tinyint"
             : f.maxLength == 2 ? "smallint"
             : f.maxLength == 8 ? "bigint"
                                : "int";
    case kTypeBit:
    case kTypeBitN:
      return "bit";
    case kTypeFlt4:
      return "real";
    case kTypeFlt8:
    case kTypeFltN:
      return f.maxLength == 4 ? "real" : "float";
    case kTypeMoney:
    case kTypeMoney4:
    case kTypeMoneyN:
      return "money";
    case kTypeNumN:
    case kTypeDecN:
      return "numeric(" + std::to_string(std::max<int>(1, f.precision)) + "," +
             std::to_string(f.scale) + ")";
    case kTypeDateTime:
    case kTypeDateTime4:
    case kTypeDateTimeN:
    case kTypeBigDateTimeN:
      return "datetime";
    case kTypeBinary:
    case kTypeVarBinary:
    case kTypeLongBinary:
    case kTypeImage:
      return "varbinary(" + std::to_string(std::max<uint32_t>(1, f.maxLength)) + ")";
    case kTypeText:
      return "text";
    default:
      return "varchar(" + std::to_string(std::clamp<uint32_t>(f.maxLength, 1, 16384)) + ")";
  }
}

// A connection that takes every packet: the replies of statements run only to try them.
class DiscardTransport : public Transport {
 public:
  void Send(std::string_view) override {}
  bool Attention(bool) override { return false; }
  void ClearAttention() override {}
  bool Wait(int) override { return false; }
  void Drop() override {}
};

}  // namespace

bool IsCursorToken(uint8_t token) {
  return (token >= kTokCurClose && token <= kTokCurDeclare) || token == kTokCurDeclare2;
}

std::vector<CursorToken> ParseCursorTokens(std::string_view payload) {
  WireReader in(payload, "cursor request");
  std::vector<CursorToken> out;
  while (!in.AtEnd()) {
    uint8_t token = in.U8();
    if ((token == 0xEC || token == 0x20) && !out.empty() &&
        (out.back().kind == CursorToken::kOpen || out.back().kind == CursorToken::kUpdate) &&
        out.back().params.empty()) {
      // The parameters of the open or update just read.
      WireReader rest(payload.substr(in.Position() - 1), "cursor parameters");
      ReadParams(rest, out.back());
      in.Skip(rest.Position() - 1);
      continue;
    }
    CursorToken t;
    switch (token) {
      case kTokCurDeclare:
      case kTokCurDeclare2: {
        // length | name length (1) | name | options (1, or 4) | status (1) |
        // statement length (2, or 4) | statement | update columns (1) | each: length (1), name
        bool wide = token == kTokCurDeclare2;
        size_t len = wide ? in.U32() : in.U16();
        WireReader d(in.Take(len), "CURDECLARE token");
        t.kind = CursorToken::kDeclare;
        t.name.assign(d.Take(d.U8()));
        t.options = wide ? d.U32() : d.U8();
        d.U8();  // status: parameters follow the open, not the declare
        size_t textLen = wide ? d.U32() : d.U16();
        t.text.assign(d.Take(textLen));
        if (!d.AtEnd()) {
          uint8_t n = d.U8();
          for (uint8_t i = 0; i < n; ++i) t.updateColumns.emplace_back(d.Take(d.U8()));
        }
        break;
      }
      case kTokCurInfo: {  // length | id (4) [| name] | command (1) | status (2) [| rows (4)]
        WireReader d(in.Take(in.U16()), "CURINFO token");
        t.kind = CursorToken::kInfo;
        ReadCursorRef(d, t, 3);
        t.command = d.U8();
        d.U16();
        if (d.Remaining() >= 4) t.rows = static_cast<int32_t>(d.U32());
        break;
      }
      case kTokCurOpen: {  // length | id (4) [| name] | status (1: 1 = parameters follow)
        WireReader d(in.Take(in.U16()), "CUROPEN token");
        t.kind = CursorToken::kOpen;
        ReadCursorRef(d, t, 1);
        if (!d.AtEnd()) d.U8();
        break;
      }
      case kTokCurFetch: {  // length | id (4) [| name] | type (1) [| row (4)]
        WireReader d(in.Take(in.U16()), "CURFETCH token");
        t.kind = CursorToken::kFetch;
        t.id = static_cast<int32_t>(d.U32());
        if (t.id == 0) t.name.assign(d.Take(d.U8()));
        t.fetchType = d.U8();
        if ((t.fetchType == kFetchAbsolute || t.fetchType == kFetchRelative) &&
            d.Remaining() >= 4)
          t.rowNumber = static_cast<int32_t>(d.U32());
        break;
      }
      case kTokCurClose: {  // length | id (4) [| name] | option (1: 1 = deallocate)
        WireReader d(in.Take(in.U16()), "CURCLOSE token");
        t.kind = CursorToken::kClose;
        ReadCursorRef(d, t, 1);
        if (!d.AtEnd()) t.dealloc = (d.U8() & 1) != 0;
        break;
      }
      case kTokCurDelete:
      case kTokCurUpdate: {
        // length | id (4) [| name] | status (1) | table length (1) | table
        // [| set clause length (2) | set clause]
        WireReader d(in.Take(in.U16()), "CURDELETE/CURUPDATE token");
        t.kind = token == kTokCurDelete ? CursorToken::kDelete : CursorToken::kUpdate;
        t.id = static_cast<int32_t>(d.U32());
        if (t.id == 0) t.name.assign(d.Take(d.U8()));
        d.U8();
        t.table.assign(d.Take(d.U8()));
        if (t.kind == CursorToken::kUpdate) t.text.assign(d.Take(d.U16()));
        break;
      }
      default:
        throw ProtocolError("cursor request: token " + std::to_string(token) +
                            " where a cursor token belongs");
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<CursorStatement> ParseCursorStatement(std::string_view text) {
  std::vector<SqlToken> toks = Significant(text);
  if (toks.empty()) return std::nullopt;
  auto word = [&](size_t k) {
    return k < toks.size() && toks[k].kind == SqlToken::kWord ? Lower(TokText(text, toks[k]))
                                                               : std::string();
  };
  CursorStatement s;
  auto syntax = [&](size_t k) {
    s.error = k < toks.size() ? std::string(TokText(text, toks[k])) : std::string(text);
    return s;
  };
  std::string w = word(0);
  size_t k = 1;
  if (w == "declare") {
    s.kind = CursorStatement::kDeclare;
    if (k >= toks.size() || !IsName(toks[k])) return syntax(k);
    s.name = NameOf(text, toks[k++]);
    // [semi_sensitive | insensitive] [scroll | no scroll] [release_locks_on_close]
    for (;; ++k) {
      std::string o = word(k);
      if (o == "scroll") {
        s.scroll = true;
      } else if (o == "no" && word(k + 1) == "scroll") {
        ++k;
      } else if (o != "insensitive" && o != "semi_sensitive" && o != "release_locks_on_close") {
        break;
      }
    }
    if (word(k) != "cursor") return syntax(k);
    if (word(k + 1) != "for") return syntax(k + 1);
    if (k + 2 >= toks.size() || word(k + 2) != "select") return syntax(k + 2);
    s.select = StripForClause(text.substr(toks[k + 2].begin), s.forUpdate, s.readOnly);
    return s;
  }
  if (w == "set") {  // set cursor rows N for name
    s.kind = CursorStatement::kRows;
    if (word(1) != "cursor") return std::nullopt;
    if (word(2) != "rows") return syntax(2);
    if (toks.size() < 4 || toks[3].kind != SqlToken::kNumber) return syntax(3);
    s.rowExpr = std::string(TokText(text, toks[3]));
    if (word(4) != "for") return syntax(4);
    k = 5;
  } else if (w == "open" || w == "close") {
    s.kind = w == "open" ? CursorStatement::kOpen : CursorStatement::kClose;
  } else if (w == "deallocate") {
    s.kind = CursorStatement::kDeallocate;
    if (word(k) == "cursor") ++k;
  } else if (w == "fetch") {
    s.kind = CursorStatement::kFetch;
    static const std::pair<const char*, uint8_t> kTypes[] = {
        {"next", kFetchNext},          {"prior", kFetchPrior},
        {"first", kFetchFirst},        {"last", kFetchLast},
        {"absolute", kFetchAbsolute},  {"relative", kFetchRelative}};
    for (const auto& [name, type] : kTypes)
      if (word(k) == name && (word(k + 1) == "from" || (type >= kFetchAbsolute) ||
                              (k + 1 < toks.size() && IsName(toks[k + 1])))) {
        s.fetchType = type;
        ++k;
        if (type == kFetchAbsolute || type == kFetchRelative) {
          if (k >= toks.size()) return syntax(k);
          // A number (with its sign) or a variable.
          size_t b = toks[k].begin;
          if ((TokText(text, toks[k]) == "-" || TokText(text, toks[k]) == "+") &&
              k + 1 < toks.size())
            ++k;
          s.rowExpr = std::string(text.substr(b, toks[k].end - b));
          ++k;
        }
        break;
      }
    if (word(k) == "from") ++k;
  } else {
    return std::nullopt;
  }
  if (k >= toks.size() || !IsName(toks[k])) return syntax(k);
  s.name = NameOf(text, toks[k++]);
  if (s.kind == CursorStatement::kFetch && word(k) == "into") {
    for (++k; k < toks.size(); ++k) {
      std::string_view v = TokText(text, toks[k]);
      if (v.empty() || v[0] != '@') return syntax(k);
      s.into.emplace_back(v);
      if (k + 1 < toks.size() && TokText(text, toks[k + 1]) == ",") ++k;
      else if (k + 1 < toks.size()) return syntax(k + 1);
    }
    if (s.into.empty()) return syntax(k);
  }
  if (k < toks.size()) return syntax(k);
  return s;
}

std::optional<CurrentOf> FindCurrentOf(std::string_view text) {
  std::vector<SqlToken> toks = Significant(text);
  if (toks.size() < 6) return std::nullopt;
  std::string verb = Lower(TokText(text, toks[0]));
  if (verb != "update" && verb != "delete") return std::nullopt;
  for (size_t k = 1; k + 3 < toks.size(); ++k) {
    if (toks[k].depth != 0 || Lower(TokText(text, toks[k])) != "where") continue;
    if (Lower(TokText(text, toks[k + 1])) != "current" ||
        Lower(TokText(text, toks[k + 2])) != "of" || !IsName(toks[k + 3]))
      return std::nullopt;
    CurrentOf c;
    c.cursor = NameOf(text, toks[k + 3]);
    c.begin = toks[k + 1].begin;
    c.end = toks[k + 3].end;
    size_t t = 1;
    if (verb == "delete" && Lower(TokText(text, toks[t])) == "from") ++t;
    // The table's last name part (db..t, dbo.t).
    while (t + 2 < k && TokText(text, toks[t + 1]) == ".") {
      t += 2;
      if (TokText(text, toks[t]) == "." && t + 1 < k) ++t;  // db..t
    }
    c.table = NameOf(text, toks[t]);
    return c;
  }
  return std::nullopt;
}

uint16_t Cursor::Status() const {
  uint16_t s = readOnly ? kCurReadOnly : kCurUpdatable;
  s |= open ? kCurOpen : static_cast<uint16_t>(kCurDeclared | kCurClosed);
  if (fetchRows > 1) s |= kCurRowCount;
  return s;
}

Cursor* Cursors::Find(std::string_view name) {
  auto it = cursors_.find(Lower(name));
  return it == cursors_.end() ? nullptr : &it->second;
}

Cursor* Cursors::FindId(int32_t id) {
  for (auto& [name, c] : cursors_)
    if (c.id == id) return &c;
  return nullptr;
}

Cursor* Cursors::Named(const CursorToken& t) { return t.id != 0 ? FindId(t.id) : Find(t.name); }

void Cursors::Error(Reply& reply, int32_t number, const std::string& text, int line,
                    const char* sqlState) {
  SendMessage(reply, st_, number, 16, text, line, sqlState);
}

void Cursors::Release(Cursor& c) {
  st_.cursorBytes -= c.data.bytes;
  c.data = CollectedRows();
  c.open = false;
}

void Cursors::Remove(const std::string& name) {
  if (Cursor* c = Find(name)) Release(*c);
  cursors_.erase(Lower(name));
}

void Cursors::EndScope(int scope) {
  for (auto it = cursors_.begin(); it != cursors_.end();) {
    if (it->second.scope >= scope && !it->second.client) {
      Release(it->second);
      it = cursors_.erase(it);
    } else {
      ++it;
    }
  }
}

// CURINFO: length | id (4) | command (1) | status (2) [| rows (4)]
void Cursors::Info(Reply& reply, const Cursor& c, bool withRows) {
  Bytes b;
  PutU8(b, 0x83);
  PutU16(b, static_cast<uint16_t>(withRows ? 11 : 7));
  PutU32(b, static_cast<uint32_t>(c.id));
  PutU8(b, kInfoInform);
  PutU16(b, c.Status());
  if (withRows) PutU32(b, static_cast<uint32_t>(c.fetchRows));
  reply.Token(b);
}

RunResult Cursors::OpenCursor(Cursor& c, Frame* frame, Reply& reply, int line) {
  CollectedRows rows;
  RunResult r = RunResult::kError;
  bool done = false;
  // A cursor that may change rows keeps their ids (where current of): tried quietly first,
  // since a select of a view or a table without row ids has none.
  if (!c.readOnly) {
    if (std::optional<size_t> at = RowidInsertPoint(c.select)) {
      std::string withRowid = c.select.substr(0, *at) + " rowid," + c.select.substr(*at);
      DiscardTransport discard;
      Reply quiet(discard, 512);
      const int32_t error = st_.error;
      const uint64_t errorsSent = st_.errorsSent;
      rows.rowidFirst = true;
      RunResult tried = runner_.Collect(withRowid, frame, quiet, line, rows);
      if (tried == RunResult::kOk) {
        r = tried;
        done = true;
      } else {
        st_.error = error;
        st_.errorsSent = errorsSent;
        rows = CollectedRows();
      }
    }
  }
  if (!done) r = runner_.Collect(c.select, frame, reply, line, rows);
  if (r != RunResult::kOk) return r;
  c.data = std::move(rows);
  st_.cursorBytes += c.data.bytes;
  c.open = true;
  c.position = 0;
  c.onRow = false;
  c.fetched = 0;
  st_.sqlStatus = 0;
  st_.fetchStatus = 0;
  return RunResult::kOk;
}

std::optional<std::vector<size_t>> Cursors::Move(Cursor& c, uint8_t type, int64_t n,
                                                 size_t count, Reply& reply, int line) {
  if (!c.scroll && type != kFetchNext) {
    Error(reply, 583,
          "A fetch other than NEXT is not allowed on cursor '" + c.name +
              "', which was not declared scrollable.",
          line);
    return std::nullopt;
  }
  const int64_t total = static_cast<int64_t>(c.data.rows.size());
  int64_t start = 0;
  switch (type) {
    case kFetchNext:
      start = c.position + 1;
      break;
    case kFetchPrior:
      start = c.position - 1;
      break;
    case kFetchFirst:
      start = 1;
      break;
    case kFetchLast:
      start = total;
      break;
    case kFetchAbsolute:
      start = n >= 0 ? n : total + 1 + n;
      break;
    case kFetchRelative:
      start = c.position + n;
      break;
    default:
      Error(reply, 102, "Incorrect fetch type " + std::to_string(type) + " for cursor '" +
                            c.name + "'.", line, "42000");
      return std::nullopt;
  }
  std::vector<size_t> rows;
  if (start < 1 || start > total) {
    c.position = start < 1 ? 0 : total + 1;
    c.onRow = false;
  } else {
    int64_t last = std::min<int64_t>(total, start + static_cast<int64_t>(count) - 1);
    for (int64_t i = start; i <= last; ++i) rows.push_back(static_cast<size_t>(i - 1));
    c.position = last;
    c.onRow = true;
  }
  c.fetched += static_cast<int64_t>(rows.size());
  st_.sqlStatus = rows.empty() ? 2 : 0;
  st_.fetchStatus = rows.empty() ? -1 : 0;
  return rows;
}

void Cursors::SendRows(Cursor& c, const std::vector<size_t>& rows, Reply& reply, int line) {
  Bytes row;
  std::optional<Bytes> data;
  ConvertError err;
  const auto& cols = c.data.cols;
  for (size_t r : rows) {
    row.clear();
    PutU8(row, kTokenRow);
    for (size_t k = 0; k < cols.size(); ++k) {
      if (!ToWire(cols[k], c.data.rows[r][k].View(), st_.dateOrder, data, err)) {
        Error(reply, err.number,
              err.text + " (column '" + cols[k].name + "' of cursor '" + c.name + "')", line,
              "22000");
        return;
      }
      WriteValue(row, cols[k], data);
    }
    reply.Token(row);
  }
}

void Cursors::Serve(const std::vector<CursorToken>& tokens, Reply& reply) {
  for (const CursorToken& t : tokens) {
    if (reply.Cancelled()) return;
    if (ServeToken(t, reply) == RunResult::kCancelled) return;
  }
}

RunResult Cursors::ServeToken(const CursorToken& t, Reply& reply) {
  if (t.kind == CursorToken::kDeclare) {
    ServeDeclare(t, reply);
    return RunResult::kOk;
  }
  if (t.kind == CursorToken::kInfo && t.command == kInfoListAll) {
    for (const auto& [name, c] : cursors_) Info(reply, c, true);
    reply.Done(kDoneFinal, 0);
    return RunResult::kOk;
  }
  Cursor* c = Named(t);
  if (c == nullptr) {
    std::string label = t.id != 0 ? "with id " + std::to_string(t.id) : "'" + t.name + "'";
    Error(reply, 557, NotFoundText(label), kTokenLine, "34000");
    reply.Done(kDoneError, 0);
    return RunResult::kOk;
  }
  switch (t.kind) {
    case CursorToken::kInfo:
      if (t.command == kInfoSetRows) c->fetchRows = std::max<int32_t>(1, t.rows.value_or(1));
      Info(reply, *c, true);
      reply.Done(kDoneFinal, 0);
      return RunResult::kOk;
    case CursorToken::kOpen:
      return ServeOpen(*c, t, reply);
    case CursorToken::kFetch:
      ServeFetch(*c, t, reply);
      return RunResult::kOk;
    case CursorToken::kClose:
      ServeClose(*c, t, reply);
      return RunResult::kOk;
    case CursorToken::kDelete:
    case CursorToken::kUpdate:
      return ServeRowChange(*c, t, reply);
    default:
      return RunResult::kOk;
  }
}

void Cursors::ServeDeclare(const CursorToken& t, Reply& reply) {
  if (Find(t.name)) {
    Error(reply, 560, ExistsText(t.name), kTokenLine, "42000");
    reply.Done(kDoneError, 0);
    return;
  }
  bool forUpdate = false, readOnly = false;
  std::string select = StripForClause(t.text, forUpdate, readOnly);
  std::vector<SqlToken> toks = Significant(select);
  if (t.name.empty() || toks.empty() || Lower(TokText(select, toks[0])) != "select") {
    Error(reply, 102,
          "Incorrect syntax near '" + select.substr(0, 20) + "': cursor '" + t.name +
              "' must be declared for a select statement.",
          kTokenLine, "42000");
    reply.Done(kDoneError, 0);
    return;
  }
  Cursor c;
  c.id = nextId_++;
  c.name = t.name;
  c.select = select;
  c.client = true;
  c.readOnly = readOnly || ((t.options & 0x01) != 0 && !forUpdate);
  c.scroll = (t.options & ~0x03u) != 0;
  Cursor& stored = cursors_[Lower(t.name)] = std::move(c);
  Info(reply, stored, false);
  reply.Done(kDoneFinal, 0);
}

bool Cursors::BindParams(const CursorToken& t, const Cursor& c, Frame& frame, Reply* reply) {
  for (const auto& [fmt, data] : t.params) {
    OwnedValue v;
    ConvertError err;
    std::string name = fmt.name.empty() || fmt.name[0] == '@' ? fmt.name : "@" + fmt.name;
    if (name.empty() || !frame.variables.Declare(name, TypeOfFormat(fmt)) ||
        !FromWire(fmt, data, v, err)) {
      if (reply == nullptr) continue;
      Error(*reply, 1622,
            "The parameters of cursor '" + c.name + "' are malformed (" +
                (err.text.empty() ? "parameter '" + name + "'" : err.text) + ").",
            kTokenLine, "08S01");
      return false;
    }
    std::optional<SqlError> e = AssignVariable(*frame.variables.Find(name), v, st_.dateOrder);
    if (e && reply != nullptr) {
      Error(*reply, e->number, e->text, kTokenLine, "22000");
      return false;
    }
  }
  return true;
}

RunResult Cursors::ServeOpen(Cursor& c, const CursorToken& t, Reply& reply) {
  if (c.open) {
    Error(reply, 559, AlreadyOpenText(c.name), kTokenLine);
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  // The open's parameters are the select's variables.
  Frame frame;
  if (!BindParams(t, c, frame, &reply)) {
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  RunResult r = OpenCursor(c, t.params.empty() ? nullptr : &frame, reply, kTokenLine);
  if (r != RunResult::kOk) return r;  // the error and its DONE were sent
  Info(reply, c, false);
  Bytes fmt;
  WriteRowFormat(fmt, c.data.cols);
  reply.Token(fmt);
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

void Cursors::ServeFetch(Cursor& c, const CursorToken& t, Reply& reply) {
  if (!c.open) {
    Error(reply, 558, NotOpenText(c.name), kTokenLine);
    reply.Done(kDoneError, 0);
    return;
  }
  std::optional<std::vector<size_t>> rows =
      Move(c, t.fetchType, t.rowNumber, static_cast<size_t>(c.fetchRows), reply, kTokenLine);
  if (!rows) {
    reply.Done(kDoneError, 0);
    return;
  }
  uint64_t before = st_.errorsSent;
  SendRows(c, *rows, reply, kTokenLine);
  st_.rowCount = static_cast<int64_t>(rows->size());
  reply.Done((st_.errorsSent != before ? kDoneError : 0) | kDoneCount,
             static_cast<uint32_t>(rows->size()));
}

void Cursors::ServeClose(Cursor& c, const CursorToken& t, Reply& reply) {
  if (!c.open && !t.dealloc) {
    Error(reply, 558, NotOpenText(c.name), kTokenLine);
    reply.Done(kDoneError, 0);
    return;
  }
  Release(c);
  c.position = 0;
  c.onRow = false;
  if (t.dealloc) {
    Bytes b;
    PutU8(b, 0x83);
    PutU16(b, 7);
    PutU32(b, static_cast<uint32_t>(c.id));
    PutU8(b, kInfoInform);
    PutU16(b, kCurDeallocated);
    reply.Token(b);
    Remove(c.name);
  } else {
    Info(reply, c, false);
  }
  reply.Done(kDoneFinal, 0);
}

RunResult Cursors::ServeRowChange(Cursor& c, const CursorToken& t, Reply& reply) {
  std::string sql = t.kind == CursorToken::kDelete ? "delete from " : "update ";
  sql += t.table.empty() ? c.data.table : t.table;
  if (t.kind == CursorToken::kUpdate) {
    std::string set = Trim(t.text);
    if (Lower(set.substr(0, 4)) != "set ") set = "set " + set;
    sql += " " + set;
  }
  sql += " where current of " + c.name;
  Frame frame;
  BindParams(t, c, frame, nullptr);  // a parameter that does not bind is left out
  return runner_.RunStatement(StatementKind::kSql, sql, kTokenLine,
                              t.params.empty() ? nullptr : &frame, reply);
}

std::optional<std::string> Cursors::RewriteCurrentOf(std::string_view text, int line,
                                                     Reply& reply, bool& failed) {
  failed = false;
  std::optional<CurrentOf> at = FindCurrentOf(text);
  if (!at) return std::nullopt;
  auto fail = [&](int32_t number, const std::string& why) -> std::optional<std::string> {
    Error(reply, number, why, line);
    reply.Done(kDoneError, 0);
    failed = true;
    return std::nullopt;
  };
  Cursor* c = Find(at->cursor);
  if (c == nullptr)
    return fail(557, NotFoundText("'" + at->cursor + "'"));
  if (!c->open) return fail(558, NotOpenText(c->name));
  if (c->readOnly || (c->data.rowids.empty() && !c->data.rows.empty()))
    return fail(599, "Cursor '" + c->name +
                         "' is read only: its rows cannot be changed through it.");
  if (!c->onRow || c->position < 1 ||
      static_cast<size_t>(c->position) > c->data.rowids.size())
    return fail(592, "The UPDATE/DELETE WHERE CURRENT OF failed for the cursor '" + c->name +
                         "' because it is not positioned on a row.");
  if (Lower(at->table) != Lower(c->data.table))
    return fail(590, "The table '" + at->table + "' is not the table of cursor '" + c->name +
                         "' ('" + c->data.table + "').");
  int64_t rowid = c->data.rowids[static_cast<size_t>(c->position - 1)];
  if (Lower(text.substr(0, 6)) == "delete") c->onRow = false;
  return std::string(text.substr(0, at->begin)) + "rowid = " + std::to_string(rowid) +
         std::string(text.substr(at->end));
}

RunResult Cursors::Statement(std::string_view text, int line, Frame* frame, Reply& reply) {
  std::optional<CursorStatement> s = ParseCursorStatement(text);
  if (!s || !s->error.empty()) {
    Error(reply, 102, "Incorrect syntax near '" + (s ? s->error : std::string(text)) + "'.",
          line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (s->kind == CursorStatement::kDeclare) return StatementDeclare(*s, frame, reply, line);
  Cursor* c = Find(s->name);
  if (c == nullptr) {
    Error(reply, 557, NotFoundText("'" + s->name + "'"), line, "34000");
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  switch (s->kind) {
    case CursorStatement::kOpen: {
      if (c->open) {
        Error(reply, 559, AlreadyOpenText(c->name), line);
        reply.Done(kDoneError, 0);
        return RunResult::kError;
      }
      RunResult r = OpenCursor(*c, frame, reply, line);
      if (r != RunResult::kOk) return r;
      break;
    }
    case CursorStatement::kClose:
      if (!c->open) return StatementNotOpen(*c, reply, line);
      Release(*c);
      c->position = 0;
      c->onRow = false;
      break;
    case CursorStatement::kRows:
      c->fetchRows = static_cast<int32_t>(std::clamp<long long>(std::atoll(s->rowExpr.c_str()), 1,
                                                                 INT32_MAX));
      st_.error = 0;
      reply.Done(kDoneFinal, 0);
      return RunResult::kOk;
    case CursorStatement::kDeallocate:
      Remove(c->name);
      break;
    case CursorStatement::kFetch:
      return StatementFetch(*c, *s, frame, reply, line);
    default:
      return RunResult::kOk;
  }
  st_.error = 0;
  st_.rowCount = 0;
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

RunResult Cursors::StatementDeclare(const CursorStatement& s, Frame* frame, Reply& reply,
                                    int line) {
  if (Find(s.name)) {
    Error(reply, 560, ExistsText(s.name), line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  Cursor n;
  n.id = nextId_++;
  n.name = s.name;
  n.select = s.select;
  n.scroll = s.scroll;
  n.readOnly = s.readOnly;
  n.scope = frame ? frame->nestLevel : 0;
  cursors_[Lower(s.name)] = std::move(n);
  st_.error = 0;
  st_.rowCount = 0;
  return RunResult::kOk;
}

RunResult Cursors::StatementNotOpen(const Cursor& c, Reply& reply, int line) {
  Error(reply, 558, NotOpenText(c.name), line);
  st_.sqlStatus = 1;
  st_.fetchStatus = -1;
  reply.Done(kDoneError, 0);
  return RunResult::kError;
}

RunResult Cursors::StatementFetch(Cursor& c, const CursorStatement& s, Frame* frame,
                                  Reply& reply, int line) {
  if (!c.open) return StatementNotOpen(c, reply, line);
  int64_t n = 0;
  if (!s.rowExpr.empty()) {
    std::string e = Trim(s.rowExpr);
    if (!e.empty() && e[0] == '@') {
      const Variable* v = frame ? frame->variables.Find(e) : nullptr;
      if (v == nullptr) {
        Error(reply, 137, "Must declare variable '" + e + "'.", line, "42000");
        reply.Done(kDoneError, 0);
        return RunResult::kAbortBatch;
      }
      n = v->value.kind == Scalar::kInt    ? v->value.i
          : v->value.kind == Scalar::kReal ? static_cast<int64_t>(v->value.r)
                                           : std::atoll(v->value.s.c_str());
    } else {
      n = std::atoll(e.c_str());
    }
  }
  if (!s.into.empty() && s.into.size() != c.data.cols.size()) {
    Error(reply, 562,
          "The number of parameters/variables in the FETCH INTO clause does not match "
          "the number of result columns of cursor '" +
              c.name + "'.",
          line, "07008");
    st_.sqlStatus = 1;
    st_.fetchStatus = -1;
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  // Without into, a fetch returns the cursor's rows (set cursor rows); into takes one.
  size_t count = s.into.empty() ? static_cast<size_t>(c.fetchRows) : 1;
  std::optional<std::vector<size_t>> rows = Move(c, s.fetchType, n, count, reply, line);
  if (!rows) {
    st_.sqlStatus = 1;
    st_.fetchStatus = -1;
    reply.Done(kDoneError, 0);
    return RunResult::kError;
  }
  st_.rowCount = c.fetched;  // as ASE counts it: the rows fetched since the open
  st_.error = 0;
  if (!s.into.empty()) return rows->empty() ? RunResult::kOk : FetchInto(c, s, rows->front(), frame, reply, line);
  Bytes fmt;
  WriteRowFormat(fmt, c.data.cols);
  reply.Token(fmt);
  uint64_t before = st_.errorsSent;
  SendRows(c, *rows, reply, line);
  bool failed = st_.errorsSent != before;
  reply.Done((failed ? kDoneError : 0) | (st_.noCount ? 0 : kDoneCount),
             static_cast<uint32_t>(rows->size()));
  return failed ? RunResult::kError : RunResult::kOk;
}

RunResult Cursors::FetchInto(const Cursor& c, const CursorStatement& s, size_t row, Frame* frame,
                             Reply& reply, int line) {
  for (size_t k = 0; k < s.into.size(); ++k) {
    Variable* v = frame ? frame->variables.Find(s.into[k]) : nullptr;
    if (v == nullptr) {
      Error(reply, 137, "Must declare variable '" + s.into[k] + "'.", line, "42000");
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
    if (std::optional<SqlError> e = AssignVariable(*v, c.data.rows[row][k], st_.dateOrder)) {
      Error(reply, e->number, e->text, line, "22000");
      reply.Done(kDoneError, 0);
      return RunResult::kAbortBatch;
    }
  }
  return RunResult::kOk;
}

}  // namespace ostrel::server
