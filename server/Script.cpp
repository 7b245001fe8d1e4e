// Scripted replies; see Script.h for the file format.
#include "Script.h"

#include <regex.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Convert.h"

namespace ostrel::server {

using Json = nlohmann::json;

// One value of a scripted row: a source value, or (raw) wire bytes written as they stand.
struct ScriptValue : OwnedValue {
  bool raw = false;
};

struct ScriptStep {
  enum Kind {
    kBytes,
    kRowFmt,
    kParamFmt,
    kRows,
    kParams,
    kDone,
    kMessage,
    kDelay,
    kFlush,
    kRepeat,
    kDropBytes,
    kDropPackets,
    kSql
  } kind = kBytes;
  Bytes bytes;
  std::vector<ColumnFormat> cols;
  bool wide = false;
  std::vector<std::vector<ScriptValue>> rows;
  uint8_t token = kTokenDone;
  uint16_t status = 0;
  uint32_t count = 0;
  bool exact = false;
  ServerMessage message;
  uint8_t messageToken = 0xE5;
  bool defaultServer = true;
  int64_t n = 0;
  std::vector<ScriptStep> children;
  std::string sql;
};

ScriptRule::ScriptRule() = default;
ScriptRule::~ScriptRule() = default;
ScriptRule::ScriptRule(ScriptRule&&) noexcept = default;

namespace {

constexpr int64_t kMaxRepeat = 10000000;
constexpr int kMaxDepth = 8;

[[noreturn]] void Bad(const std::string& where, const std::string& why) {
  throw std::runtime_error(where + ": " + why);
}

Bytes FromHex(const std::string& hex, const std::string& where) {
  Bytes out;
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t' || c == ':')
      continue;
    else
      Bad(where, "'" + hex + "' is not hexadecimal");
    if (nibble < 0)
      nibble = v;
    else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  if (nibble >= 0) Bad(where, "odd number of hex digits");
  return out;
}

int64_t Int(const Json& j, const char* key, int64_t def, int64_t lo, int64_t hi,
            const std::string& where) {
  if (!j.contains(key)) return def;
  const Json& v = j[key];
  if (!v.is_number_integer()) Bad(where, std::string("\"") + key + "\" must be an integer");
  int64_t x = v.get<int64_t>();
  if (x < lo || x > hi) Bad(where, std::string("\"") + key + "\" is out of range");
  return x;
}

std::string Str(const Json& j, const char* key, const std::string& def, const std::string& where) {
  if (!j.contains(key)) return def;
  if (!j[key].is_string()) Bad(where, std::string("\"") + key + "\" must be a string");
  return j[key].get<std::string>();
}

bool Flag(const Json& j, const char* key, const std::string& where) {
  if (!j.contains(key)) return false;
  if (!j[key].is_boolean()) Bad(where, std::string("\"") + key + "\" must be true or false");
  return j[key].get<bool>();
}

ColumnFormat ParseColumn(const Json& j, const std::string& where) {
  if (!j.is_object()) Bad(where, "a column must be an object");
  ColumnFormat c;
  c.name = Str(j, "name", "", where);
  if (!j.contains("type")) Bad(where, "column needs a \"type\"");
  if (j["type"].is_string()) {
    std::string t = j["type"].get<std::string>();
    if (!TypeFromName(t, c.type)) Bad(where, "unknown type \"" + t + "\"");
  } else {
    c.type = static_cast<uint8_t>(Int(j, "type", 0, 0, 255, where));
  }
  const TypeInfo* info = LookupType(c.type);
  if (j.contains("info"))
    c.rawInfo = FromHex(Str(j, "info", "", where), where);
  else if (info == nullptr)
    Bad(where, "type " + std::to_string(c.type) + " is unknown here; give its \"info\" bytes");
  uint32_t defLen = 4;
  if (info) {
    switch (c.type) {
      case kTypeFltN:
      case kTypeMoneyN:
      case kTypeDateTimeN:
        defLen = 8;
        break;
      case kTypeBitN:
        defLen = 1;
        break;
      case kTypeChar:
      case kTypeVarChar:
      case kTypeBinary:
      case kTypeVarBinary:
        defLen = 255;
        break;
      case kTypeLongChar:
      case kTypeLongBinary:
      case kTypeText:
      case kTypeImage:
      case kTypeUniText:
        defLen = 32768;
        break;
      default:
        defLen = info->layout == TypeLayout::kFixed ? info->fixedSize : 4;
    }
  }
  c.precision = static_cast<uint8_t>(Int(j, "precision", 18, 1, 77, where));
  c.scale = static_cast<uint8_t>(Int(j, "scale", 0, 0, 77, where));
  if (info && info->layout == TypeLayout::kNumeric) {
    if (c.scale > c.precision) Bad(where, "scale above precision");
    defLen = static_cast<uint32_t>(NumericBytes(c.precision) ? NumericBytes(c.precision) : 17);
  }
  int64_t maxLen =
      info && (info->layout == TypeLayout::kByteLen || info->layout == TypeLayout::kNumeric)
          ? 255
          : 0x7FFFFFFF;
  c.maxLength = static_cast<uint32_t>(Int(j, "length", defLen, 0, maxLen, where));
  c.userType = static_cast<int32_t>(Int(j, "usertype", 0, INT32_MIN, INT32_MAX, where));
  c.status = static_cast<uint32_t>(Int(j, "status", kColNullable, 0, 0xFFFFFFFF, where));
  c.table = Str(j, "table", "", where);
  c.locale = Str(j, "locale", "", where);
  return c;
}

ScriptValue ParseValue(const Json& j, const std::string& where) {
  ScriptValue v;
  if (j.is_null()) return v;
  if (j.is_boolean()) {
    v.kind = Scalar::kInt;
    v.i = j.get<bool>() ? 1 : 0;
  } else if (j.is_number_integer()) {
    v.kind = Scalar::kInt;
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      v.kind = Scalar::kText;  // beyond int64: keep the exact digits
      v.s = std::to_string(j.get<uint64_t>());
    } else {
      v.i = j.get<int64_t>();
    }
  } else if (j.is_number_float()) {
    v.kind = Scalar::kReal;
    v.r = j.get<double>();
  } else if (j.is_string()) {
    v.kind = Scalar::kText;
    v.s = j.get<std::string>();
  } else if (j.is_object() && j.contains("hex") && j.size() == 1) {
    v.kind = Scalar::kBlob;
    v.s = FromHex(Str(j, "hex", "", where), where);
  } else if (j.is_object() && j.contains("raw") && j.size() == 1) {
    v.raw = true;
    v.s = FromHex(Str(j, "raw", "", where), where);
  } else {
    Bad(where,
        "a value must be null, a number, a string, true/false, {\"hex\": ...} or {\"raw\": ...}");
  }
  return v;
}

std::vector<ScriptValue> ParseRow(const Json& j, size_t columns, const std::string& where) {
  if (!j.is_array()) Bad(where, "a row must be an array of values");
  if (j.size() != columns)
    Bad(where, "row has " + std::to_string(j.size()) + " values for " + std::to_string(columns) +
                   " columns");
  std::vector<ScriptValue> row;
  for (size_t k = 0; k < j.size(); ++k)
    row.push_back(ParseValue(j[k], where + " value " + std::to_string(k + 1)));
  return row;
}

// A "rowfmt" or "paramfmt" token; the format's column count takes effect for what follows.
void CompileFormat(const Json& t, ScriptStep& s, const std::string& at, long& rowCols,
                   long& paramCols) {
  bool params = t.contains("paramfmt");
  const Json& cols = t[params ? "paramfmt" : "rowfmt"];
  if (!cols.is_array() || cols.empty()) Bad(at, "a format needs a non-empty array of columns");
  for (size_t k = 0; k < cols.size(); ++k)
    s.cols.push_back(ParseColumn(cols[k], at + " column " + std::to_string(k + 1)));
  s.kind = params ? ScriptStep::kParamFmt : ScriptStep::kRowFmt;
  s.wide = Flag(t, "wide", at);
  (params ? paramCols : rowCols) = static_cast<long>(s.cols.size());
}

// A "row" or "rows" token, checked against the row format in force.
void CompileRows(const Json& t, ScriptStep& s, const std::string& at, long rowCols) {
  if (rowCols < 0) Bad(at, "rows need a \"rowfmt\" before them");
  s.kind = ScriptStep::kRows;
  if (t.contains("row")) {
    s.rows.push_back(ParseRow(t["row"], static_cast<size_t>(rowCols), at));
    return;
  }
  if (!t["rows"].is_array()) Bad(at, "\"rows\" must be an array of rows");
  for (size_t k = 0; k < t["rows"].size(); ++k)
    s.rows.push_back(
        ParseRow(t["rows"][k], static_cast<size_t>(rowCols), at + " row " + std::to_string(k + 1)));
}

// A "done", "doneproc" or "doneinproc" token: its flags, or an exact "status".
void CompileDone(const Json& t, ScriptStep& s, const std::string& at) {
  const char* key = t.contains("done")       ? "done"
                    : t.contains("doneproc") ? "doneproc"
                                             : "doneinproc";
  const Json& d = t[key];
  if (!d.is_object()) Bad(at, std::string("\"") + key + "\" must be an object");
  s.kind = ScriptStep::kDone;
  s.token = t.contains("done")       ? kTokenDone
            : t.contains("doneproc") ? kTokenDoneProc
                                     : kTokenDoneInProc;
  uint16_t st = 0;
  if (d.contains("count")) {
    st |= kDoneCount;
    s.count = static_cast<uint32_t>(Int(d, "count", 0, 0, 0xFFFFFFFF, at));
  }
  if (Flag(d, "error", at)) st |= kDoneError;
  if (Flag(d, "inxact", at)) st |= kDoneInXact;
  if (Flag(d, "proc", at)) st |= kDoneProc;
  if (d.contains("more")) {
    s.exact = true;
    if (Flag(d, "more", at)) st |= kDoneMore;
  }
  if (d.contains("status")) {
    s.exact = true;
    st = static_cast<uint16_t>(Int(d, "status", 0, 0, 0xFFFF, at));
  }
  s.status = st;
}

// A "message" token: the message and the token that carries it (eed, info or error).
void CompileMessage(const Json& t, ScriptStep& s, const std::string& at) {
  const Json& m = t["message"];
  if (!m.is_object()) Bad(at, "\"message\" must be an object");
  s.kind = ScriptStep::kMessage;
  s.message.number = static_cast<int32_t>(Int(m, "number", 0, INT32_MIN, INT32_MAX, at));
  s.message.severity = static_cast<uint8_t>(Int(m, "severity", 16, 0, 255, at));
  s.message.state = static_cast<uint8_t>(Int(m, "state", 1, 0, 255, at));
  s.message.text = Str(m, "text", "", at);
  s.message.sqlState = Str(m, "sqlstate", "", at);
  s.message.procedure = Str(m, "procedure", "", at);
  s.message.line = static_cast<uint16_t>(Int(m, "line", 1, 0, 65535, at));
  s.defaultServer = !m.contains("server");
  s.message.server = Str(m, "server", "", at);
  std::string tok = Str(m, "token", "eed", at);
  if (tok == "eed")
    s.messageToken = 0xE5;
  else if (tok == "info")
    s.messageToken = 0xAB;
  else if (tok == "error")
    s.messageToken = 0xAA;
  else
    Bad(at, "message \"token\" must be eed, info or error");
}

// Compiles a token list. `rowCols`/`paramCols` track the column count of the format in
// force, so that rows are checked against it.
void Compile(const Json& list, std::vector<ScriptStep>& out, const std::string& where, int depth,
             long& rowCols, long& paramCols) {
  if (!list.is_array()) Bad(where, "\"reply\" and \"tokens\" must be arrays");
  if (depth > kMaxDepth) Bad(where, "repeats nested too deeply");
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& t = list[i];
    std::string at = where + " token " + std::to_string(i + 1);
    if (!t.is_object()) Bad(at, "a token must be an object");
    ScriptStep s;
    if (t.contains("rowfmt") || t.contains("paramfmt")) {
      CompileFormat(t, s, at, rowCols, paramCols);
    } else if (t.contains("row") || t.contains("rows")) {
      CompileRows(t, s, at, rowCols);
    } else if (t.contains("params")) {
      if (paramCols < 0) Bad(at, "params need a \"paramfmt\" before them");
      s.kind = ScriptStep::kParams;
      s.rows.push_back(ParseRow(t["params"], static_cast<size_t>(paramCols), at));
    } else if (t.contains("returnstatus")) {
      s.kind = ScriptStep::kBytes;
      WriteReturnStatus(s.bytes,
                        static_cast<int32_t>(Int(t, "returnstatus", 0, INT32_MIN, INT32_MAX, at)));
    } else if (t.contains("done") || t.contains("doneproc") || t.contains("doneinproc")) {
      CompileDone(t, s, at);
    } else if (t.contains("message")) {
      CompileMessage(t, s, at);
    } else if (t.contains("envchange")) {
      const Json& e = t["envchange"];
      if (!e.is_object()) Bad(at, "\"envchange\" must be an object");
      s.kind = ScriptStep::kBytes;
      WriteEnvChange(s.bytes, static_cast<uint8_t>(Int(e, "type", 1, 0, 255, at)),
                     Str(e, "new", "", at), Str(e, "old", "", at));
    } else if (t.contains("raw")) {
      s.kind = ScriptStep::kBytes;
      s.bytes = FromHex(Str(t, "raw", "", at), at);
    } else if (t.contains("sql")) {
      s.kind = ScriptStep::kSql;
      s.sql = Str(t, "sql", "", at);
    } else if (t.contains("delay_ms")) {
      s.kind = ScriptStep::kDelay;
      s.n = Int(t, "delay_ms", 0, 0, 3600000, at);
    } else if (t.contains("flush")) {
      s.kind = ScriptStep::kFlush;
    } else if (t.contains("repeat")) {
      s.kind = ScriptStep::kRepeat;
      s.n = Int(t, "repeat", 1, 0, kMaxRepeat, at);
      if (!t.contains("tokens")) Bad(at, "\"repeat\" needs \"tokens\"");
      Compile(t["tokens"], s.children, at, depth + 1, rowCols, paramCols);
    } else if (t.contains("drop_after_bytes")) {
      s.kind = ScriptStep::kDropBytes;
      s.n = Int(t, "drop_after_bytes", 0, 0, INT64_MAX, at);
    } else if (t.contains("drop_after_packets")) {
      s.kind = ScriptStep::kDropPackets;
      s.n = Int(t, "drop_after_packets", 0, 0, INT64_MAX, at);
    } else {
      Bad(at, "unknown token " + t.dump());
    }
    out.push_back(std::move(s));
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Player {
  Reply& reply;
  SessionState& st;
  const std::function<void(const std::string&)>& runSql;
  const std::vector<ColumnFormat>* rowCols = nullptr;
  const std::vector<ColumnFormat>* paramCols = nullptr;
  bool stopped = false;

  // Encodes rows of values; false (after an error message) when a value does not fit.
  bool Rows(const std::vector<ColumnFormat>& cols,
            const std::vector<std::vector<ScriptValue>>& rows, uint8_t token) {
    Bytes b;
    std::optional<Bytes> data;
    ConvertError err;
    for (const auto& row : rows) {
      b.clear();
      PutU8(b, token);
      for (size_t k = 0; k < cols.size(); ++k) {
        const ScriptValue& v = row[k];
        if (v.raw) {
          PutBytes(b, v.s);
          continue;
        }
        if (!ToWire(cols[k], v.View(), st.dateOrder, data, err)) {
          SendMessage(reply, st, err.number, 16,
                      "script: " + err.text + " (column '" + cols[k].name + "')", 1);
          reply.Done(kDoneError, 0);
          return false;
        }
        WriteValue(b, cols[k], data);
      }
      reply.Token(b);
      if (reply.Cancelled()) return false;
    }
    return true;
  }

  void Play(const std::vector<ScriptStep>& steps) {
    for (const ScriptStep& s : steps) {
      if (stopped || reply.Cancelled()) {
        stopped = true;
        return;
      }
      switch (s.kind) {
        case ScriptStep::kBytes:
          reply.Token(s.bytes);
          break;
        case ScriptStep::kRowFmt: {
          Bytes b;
          WriteRowFormat(b, s.cols, s.wide);
          reply.Token(b);
          rowCols = &s.cols;
          break;
        }
        case ScriptStep::kParamFmt: {
          Bytes b;
          WriteParamFormat(b, s.cols, s.wide);
          reply.Token(b);
          paramCols = &s.cols;
          break;
        }
        case ScriptStep::kRows:
          stopped = !Rows(*rowCols, s.rows, kTokenRow);
          break;
        case ScriptStep::kParams:
          stopped = !Rows(*paramCols, s.rows, kTokenParams);
          break;
        case ScriptStep::kDone:
          if (s.exact)
            reply.ExactDone(s.token, s.status, s.count);
          else
            reply.Done(s.status, s.count, s.token);
          break;
        case ScriptStep::kMessage: {
          ServerMessage m = s.message;
          if (s.defaultServer) m.server = st.serverName;
          Bytes b;
          if (s.messageToken == 0xE5)
            WriteEed(b, m);
          else
            WriteInfoOrError(b, s.messageToken, m);
          reply.Token(b);
          break;
        }
        case ScriptStep::kDelay:
          reply.Flush();
          reply.Delay(static_cast<int>(s.n));
          break;
        case ScriptStep::kFlush:
          reply.Flush();
          break;
        case ScriptStep::kRepeat:
          for (int64_t k = 0; k < s.n && !stopped; ++k) Play(s.children);
          break;
        case ScriptStep::kDropBytes:
          reply.DropAfterBytes(static_cast<uint64_t>(s.n));
          break;
        case ScriptStep::kDropPackets:
          reply.DropAfterPackets(static_cast<uint64_t>(s.n));
          break;
        case ScriptStep::kSql:
          runSql(s.sql);
          break;
      }
    }
  }
};

}  // namespace

std::shared_ptr<const Script> Script::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("script " + path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path);
}

std::shared_ptr<const Script> Script::Parse(std::string_view json, const std::string& origin) {
  Json doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded()) Bad("script " + origin, "not valid JSON");
  if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array())
    Bad("script " + origin, "expected {\"rules\": [...]}");
  auto script = std::make_shared<Script>();
  const Json& rules = doc["rules"];
  for (size_t i = 0; i < rules.size(); ++i) {
    std::string where = "script " + origin + " rule " + std::to_string(i + 1);
    const Json& r = rules[i];
    if (!r.is_object()) Bad(where, "a rule must be an object");
    ScriptRule rule;
    if (r.contains("match")) {
      rule.match = std::string(Trim(Str(r, "match", "", where)));
    } else if (r.contains("regex")) {
      rule.isRegex = true;
      rule.match = Str(r, "regex", "", where);
      auto* re = new regex_t;
      int rc = regcomp(re, rule.match.c_str(), REG_EXTENDED | REG_NOSUB);
      if (rc != 0) {
        char msg[256];
        regerror(rc, re, msg, sizeof msg);
        delete re;
        Bad(where, "bad regular expression \"" + rule.match + "\": " + msg);
      }
      rule.regex = std::shared_ptr<const void>(re, [](const void* p) {
        auto* x = static_cast<regex_t*>(const_cast<void*>(p));
        regfree(x);
        delete x;
      });
    } else {
      Bad(where, "a rule needs \"match\" or \"regex\"");
    }
    if (!r.contains("reply")) Bad(where, "a rule needs \"reply\"");
    long rowCols = -1, paramCols = -1;
    Compile(r["reply"], rule.steps, where, 0, rowCols, paramCols);
    script->rules_.push_back(std::move(rule));
  }
  return script;
}

const ScriptRule* Script::Match(std::string_view batch) const {
  std::string_view text = Trim(batch);
  for (const ScriptRule& r : rules_) {
    if (!r.isRegex) {
      if (text == r.match) return &r;
    } else {
      std::string subject(text);  // regexec needs a terminated string
      if (regexec(static_cast<const regex_t*>(r.regex.get()), subject.c_str(), 0, nullptr, 0) == 0)
        return &r;
    }
  }
  return nullptr;
}

void Script::Play(const ScriptRule& rule, Reply& reply, SessionState& st,
                  const std::function<void(const std::string&)>& runSql) const {
  Player p{reply, st, runSql};
  p.Play(rule.steps);
}

}  // namespace ostrel::server
