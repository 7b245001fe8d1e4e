// Runs a language batch: splits it into statements, answers the ones SQLite does not know
// (use, set, print, raiserror, T-SQL transaction forms, @@ variables) the way ASE does,
// and hands the rest to the session's SQLite engine, one DONE per statement.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "Program.h"
#include "Reply.h"
#include "Request.h"
#include "SessionState.h"
#include "SqlEngine.h"

namespace ostrel::server {

// The program version text used by @@version and the login acknowledgement.
std::string ServerVersionText();

struct SystemProcStatement;

class BatchRunner {
 public:
  // `stopping` (may be null) ends a batch between statements when the server shuts down.
  BatchRunner(SqlEngine& engine, SessionState& st, const std::atomic<bool>* stopping = nullptr)
      : engine_(engine), st_(st), stopping_(stopping), interpreter_(*this, engine, st, stopping) {
    interpreter_.SetExecHook(BuiltinExecHook());
  }

  // The exec hook that runs the built-in procedures (SystemProcs.h); any other procedure
  // is error 2812. A hook for stored procedures looks up its own first, then calls this.
  ExecHook BuiltinExecHook();

  // Runs the batch into `reply`. A batch without local variables or control statements
  // runs each statement as soon as it is split off; any other is compiled as a whole by
  // the Interpreter first. Stops early after a compile error (the batch is aborted, as
  // ASE aborts it), an attention, or server shutdown. The caller finishes the reply.
  void Run(std::string_view batch, Reply& reply);
  // A batch sent with parameters (a language command with ct_param): it runs as a T-SQL
  // body in which each parameter is a local variable of its type, named as the client
  // named it, or, when it is unnamed, the batch's n-th variable in the order they first
  // appear in the text (what FreeTDS sends for '?' placeholders it has renamed @P1 ...).
  void Run(std::string_view batch, const std::vector<RpcParam>& params, Reply& reply);

  // Where `exec[ute] name ...` statements go (see Program.h).
  void SetExecHook(ExecHook hook) { interpreter_.SetExecHook(std::move(hook)); }
  // Where a create procedure batch and `drop proc[edure] ...` statements go.
  using ProcedureTextHook = std::function<RunResult(std::string_view text, Reply& reply, int line)>;
  void SetProcedureTextHook(ProcedureTextHook hook) { procedureText_ = std::move(hook); }
  Interpreter& interpreter() { return interpreter_; }
  // Where cursor statements go (open, fetch, close, deallocate, declare ... cursor), and
  // what turns `where current of c` in an update or delete into the row it names
  // (nullopt: no such clause; `failed`: the error has been sent).
  using CursorHook =
      std::function<RunResult(std::string_view text, int line, Frame* frame, Reply& reply)>;
  using CurrentOfHook = std::function<std::optional<std::string>(
      std::string_view text, int line, Reply& reply, bool& failed)>;
  void SetCursorHooks(CursorHook statement, CurrentOfHook currentOf) {
    cursor_ = std::move(statement);
    currentOf_ = std::move(currentOf);
  }
  // Runs a cursor's select with the variables of `frame` (may be null) and keeps its rows
  // in `out`; nothing is sent but its errors.
  RunResult Collect(std::string_view select, Frame* frame, Reply& reply, int line,
                    CollectedRows& out);
  // Whether the database has a stored procedure of a name as written ("p", "dbo.p"): a
  // batch that begins with it runs as if it began with exec, as ASE allows.
  using ProcedureLookup = std::function<bool(const std::string& name, Reply& reply)>;
  void SetProcedureLookup(ProcedureLookup lookup) { procedureLookup_ = std::move(lookup); }

  // One plain statement (use, set, print, raiserror, a transaction form, SQL) with the
  // local variables of `frame` (may be null).
  RunResult RunStatement(StatementKind kind, std::string_view text, int line, Frame* frame,
                         Reply& reply);
  // Runs a select whose rows go to `row` instead of the client (an assignment, an
  // expression): nothing is sent but its errors.
  RunResult Capture(const std::string& select, Frame& frame, Reply& reply, int line,
                    const std::function<void(std::vector<OwnedValue>&&)>& row);
  // Whether an if or while condition holds (NULL does not).
  RunResult Condition(std::string_view condition, Frame& frame, Reply& reply, int line,
                      bool& holds);

 private:
  RunResult Use(std::string_view text, Reply& reply, int line);
  RunResult Set(std::string_view text, Reply& reply, int line);
  RunResult Print(std::string_view text, Reply& reply, int line, Frame* frame);
  RunResult Raiserror(std::string_view text, Reply& reply, int line, Frame* frame);
  RunResult Transaction(std::string_view text, Reply& reply, int line);
  RunResult Sql(std::string_view text, Reply& reply, int line, Frame* frame,
                const StatementParams* capture = nullptr);
  RunResult SystemProcedure(const SystemProcStatement& call, Reply& reply, int line);
  std::optional<std::string> Global(const std::string& name);
  // The values of print's or raiserror's arguments: each a literal, a variable or an
  // expression; nullopt after an error (sent).
  std::optional<std::vector<std::string>> Arguments(std::string_view text, Reply& reply,
                                                    int line, Frame* frame,
                                                    std::vector<bool>* quoted = nullptr);

  SqlEngine& engine_;
  SessionState& st_;
  const std::atomic<bool>* stopping_;
  Interpreter interpreter_;
  ProcedureTextHook procedureText_;
  CursorHook cursor_;
  CurrentOfHook currentOf_;
  ProcedureLookup procedureLookup_;
};

}  // namespace ostrel::server
