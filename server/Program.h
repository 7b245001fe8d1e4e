// T-SQL bodies (a language batch, a procedure's body): compiled into a list of steps with
// jumps (declare, assignments, if/else, while/break/continue, begin/end, return, waitfor,
// exec) and run by an interpreter that hands each plain statement to the batch runner with
// the body's local variables bound as SQLite parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"
#include "SessionState.h"
#include "SqlEngine.h"
#include "SqlText.h"

namespace ostrel::server {

class BatchRunner;

// A local variable: its name as declared ("@total"), its declared type as written in
// lower case ("numeric(10,2)", "varchar(30)") and its value (NULL until assigned).
struct Variable {
  std::string name;
  std::string type;
  OwnedValue value;
};

// The local variables of one body; names compare without regard to case.
class Variables {
 public:
  // Adds a variable with a NULL value; false when the name is already declared.
  bool Declare(const std::string& name, const std::string& type);
  Variable* Find(std::string_view name);
  const Variable* Find(std::string_view name) const;
  const std::vector<Variable>& All() const { return vars_; }

 private:
  std::vector<Variable> vars_;
};

// An ASE error: its number, severity and text.
struct SqlError {
  int32_t number = 0;
  uint8_t severity = 16;
  std::string text;
};

// Stores `value` in `v` as its declared type holds it (integers range-checked, strings cut
// to their length, date-time text read in `order` and stored normalised, numbers and
// strings never taken for each other). Returns the ASE error when the value does not fit
// or is of a type that does not convert implicitly (257, 3606, 249 ...).
std::optional<SqlError> AssignVariable(Variable& v, const OwnedValue& value, DateOrder order);

// One body being run: a batch, or a procedure's body with its parameters.
struct Frame {
  // The procedure's name ("" for a batch): messages raised while it runs carry it.
  std::string procedure;
  int nestLevel = 0;  // @@nestlevel: 0 in a batch, 1 in a procedure it executes, ...
  // Parameters first (declared by the caller before Run), then the body's own.
  Variables variables;
  // Set by `return [n]` (0 when no value is given); nullopt when the body ran to its end.
  std::optional<int32_t> returnStatus;
};

// An `exec[ute] name ...` or `exec[ute] @var ...` statement as written. (`exec('...')`
// with a string is run by the interpreter itself and never comes here.)
struct ExecStatement {
  std::string_view text;  // the whole statement: "exec @rc = p 1, @b = @x output"
  int line;               // its line in the body
};

class Interpreter;

// Runs an ExecStatement in the caller's frame (arguments are evaluated with
// Interpreter::Evaluate, output parameters written back with AssignVariable, `@rc =`
// set from the callee's returnStatus). Returns what the statement did: kOk, kError (the
// body goes on), kAbortBatch, kCancelled. Without a hook such a statement fails with 2812.
using ExecHook = std::function<RunResult(const ExecStatement&, Frame& caller, Interpreter&,
                                         Reply&)>;

class Interpreter {
 public:
  // `stopping` (may be null) ends a body between steps when the server shuts down.
  Interpreter(BatchRunner& runner, SqlEngine& engine, SessionState& st,
              const std::atomic<bool>* stopping);

  void SetExecHook(ExecHook hook) { exec_ = std::move(hook); }

  // Compiles `body` and runs it in `frame`; `firstLine` is the line of the body's first
  // character (messages give lines counted from it). A compile error (unbalanced
  // begin/end, else without if, break outside a loop, a variable not declared or declared
  // twice, ...) is sent and nothing runs. Statements send their own results and DONE
  // tokens as they run. Returns kOk when the body ran to its end or to a return
  // (frame.returnStatus tells which), kAbortBatch when an error ended it (the caller ends
  // too), kCancelled after an attention or at shutdown (the reply must end now).
  // Nested calls (a procedure's body run from an ExecHook) share the step count: a batch
  // runs at most SessionState::maxSteps statements (--max-steps), then stops with 7201.
  RunResult Run(std::string_view body, Frame& frame, Reply& reply, int firstLine = 1);

  // Evaluates one T-SQL expression ("@a + 1", "'x'", "getdate()") with the variables of
  // `frame`. On failure the error has been sent (with `line`) and the result is nullopt.
  std::optional<OwnedValue> Evaluate(std::string_view expr, Frame& frame, Reply& reply, int line);

  // Sends an error as raised at `line` of `frame`'s body (it carries the procedure's
  // name) and sets @@error.
  void Raise(const Frame& frame, Reply& reply, const SqlError& error, int line);

  int64_t StepsTaken() const { return steps_; }

 private:
  RunResult SetVariable(const std::string& name, std::string_view expr, Frame& frame,
                        Reply& reply, int line);
  RunResult Assign(const std::string& name, const OwnedValue& value, Frame& frame, Reply& reply,
                   int line);
  RunResult AssignSelect(const std::string& sql, const std::vector<std::string>& vars,
                         Frame& frame, Reply& reply, int line);
  RunResult Return(std::string_view expr, Frame& frame, Reply& reply, int line);
  RunResult Waitfor(std::string_view text, Frame& frame, Reply& reply, int line);
  RunResult ExecString(std::string_view expr, Frame& frame, Reply& reply, int line);

  // Bodies running inside each other at most (the batch, then exec strings and procedures).
  static constexpr int kMaxBodies = 17;
  BatchRunner& runner_;
  SqlEngine& engine_;
  SessionState& st_;
  const std::atomic<bool>* stopping_;
  ExecHook exec_;
  int64_t steps_ = 0;
  int depth_ = 0;  // bodies running (nested Run calls)
};

}  // namespace ostrel::server
