// Runs a language batch: splits it into statements, answers the ones SQLite does not know
// (use, set, print, raiserror, T-SQL transaction forms, @@ variables) the way ASE does,
// and hands the rest to the session's SQLite engine, one DONE per statement.
#pragma once

#include <atomic>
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
  // `stopping` (may be null) ends a batch between statements when the server shuts down.
  BatchRunner(SqlEngine& engine, SessionState& st, const std::atomic<bool>* stopping = nullptr)
      : engine_(engine), st_(st), stopping_(stopping) {}

  // Runs the batch into `reply`, each statement as soon as it is split off. Stops early
  // after a compile error (the batch is aborted, as ASE aborts it), an attention, or
  // server shutdown. The caller finishes the reply.
  void Run(std::string_view batch, Reply& reply);

 private:
  RunResult Use(std::string_view text, Reply& reply, int line);
  RunResult Set(std::string_view text, Reply& reply, int line);
  RunResult Print(std::string_view text, Reply& reply, int line);
  RunResult Raiserror(std::string_view text, Reply& reply, int line);
  RunResult Transaction(std::string_view text, Reply& reply, int line);
  RunResult Sql(std::string_view text, Reply& reply, int line);
  std::optional<std::string> Global(const std::string& name);

  SqlEngine& engine_;
  SessionState& st_;
  const std::atomic<bool>* stopping_;
};

}  // namespace ostrel::server
