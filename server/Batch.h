// Runs a language batch: splits it into statements, answers the ones SQLite does not know
// (use, set, print, raiserror, T-SQL transaction forms, @@ variables) the way ASE does,
// and hands the rest to the session's SQLite engine, one DONE per statement.
#pragma once

#include <string>
#include <string_view>

#include "Reply.h"
#include "SessionState.h"
#include "SqlEngine.h"

namespace ostrel::server {

// The program version text used by @@version and the login acknowledgement.
std::string ServerVersionText();

class BatchRunner {
 public:
  BatchRunner(SqlEngine& engine, SessionState& st) : engine_(engine), st_(st) {}

  // Runs the batch into `reply`. Stops early after a compile error (the batch is aborted,
  // as ASE aborts it) or an attention. The caller finishes the reply.
  void Run(std::string_view batch, Reply& reply);

 private:
  RunResult Use(const std::string& text, Reply& reply, int line);
  RunResult Set(const std::string& text, Reply& reply, int line);
  RunResult Print(const std::string& text, Reply& reply, int line);
  RunResult Raiserror(const std::string& text, Reply& reply, int line);
  RunResult Transaction(const std::string& text, Reply& reply, int line);
  RunResult Sql(const std::string& text, Reply& reply, int line);
  std::optional<std::string> Global(const std::string& name);

  SqlEngine& engine_;
  SessionState& st_;
};

}  // namespace ostrel::server
