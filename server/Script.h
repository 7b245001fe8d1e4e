// Scripted mode: a JSON file that maps batch texts (exact after trimming, or a regular
// expression) to token sequences, so that tests can get what SQLite cannot produce:
// return status and output parameters, any message at any point, columns of any TDS type,
// exact wire values, many result sets, delays and dropped connections.
//
// File format:
//   { "rules": [ { "match": "exec p1",          exact batch text, blanks trimmed
//                  "regex": "^exec p2( |$)",     or a POSIX extended regular
//                                               expression, searched in the trimmed batch
//                  "reply": [ TOKEN, ... ] } ] }
// TOKEN is an object with one of these keys:
//   "rowfmt": [COLUMN...] ("wide": true for ROWFMT2)   "row": [VALUE...]   "rows": [[VALUE...]...]
//   "paramfmt": [COLUMN...] ("wide": true)             "params": [VALUE...]
//   "returnstatus": N
//   "done" | "doneproc" | "doneinproc": {"count": N, "error": bool, "more": bool,
//                  "inxact": bool, "proc": bool, "status": N}   (MORE is automatic unless
//                  "more" or "status" is given)
//   "message": {"number", "severity", "state", "text", "sqlstate", "procedure", "line",
//                  "server", "token": "eed" | "info" | "error"}
//   "envchange": {"type": N, "new": "...", "old": "..."}
//   "raw": "hex bytes"          written as they stand
//   "sql": "batch text"         run through SQLite as an ordinary batch
//   "delay_ms": N               send what is gathered, then wait (attention ends it)
//   "flush": true               send what is gathered
//   "repeat": N, "tokens": [TOKEN...]
//   "drop_after_bytes": N | "drop_after_packets": N   close the connection after that
//                  much of this reply (headers included) has been sent
// COLUMN: {"name", "type": NAME or code, "length", "precision", "scale", "usertype",
//          "status" (default 0x20, nullable), "table", "locale", "info": "hex"}
// VALUE: null, a number, a string (numbers, money, dates as exact text), true/false,
//        {"hex": "..."} for bytes, or {"raw": "..."} for the value's exact wire bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"
#include "SessionState.h"

namespace ostrel::server {

struct ScriptStep;

struct ScriptRule {
  std::string match;
  bool isRegex = false;
  std::shared_ptr<const void> regex;  // the compiled regex_t, freed with it
  std::vector<ScriptStep> steps;
  ScriptRule();
  ~ScriptRule();
  ScriptRule(ScriptRule&&) noexcept;
};

class Script {
 public:
  // Reads and checks the whole file; throws std::runtime_error naming the rule and the
  // problem.
  static std::shared_ptr<const Script> Load(const std::string& path);
  static std::shared_ptr<const Script> Parse(std::string_view json, const std::string& origin);

  // The first rule whose text matches the trimmed batch, or nullptr.
  const ScriptRule* Match(std::string_view batch) const;

  // Plays a rule into the reply. `runSql` runs an ordinary batch into the same reply.
  void Play(const ScriptRule& rule, Reply& reply, SessionState& st,
            const std::function<void(const std::string&)>& runSql) const;

 private:
  std::vector<ScriptRule> rules_;
};

}  // namespace ostrel::server
