// Stored procedures: their definitions (create procedure ... as body) kept in the server's
// own table of each database, and their calls, from an exec statement of a body or from an
// RPC request, with parameters bound as the body's variables and the results ASE sends:
// the body's results (DONEINPROC), then RETURNSTATUS, the output parameters (PARAMFMT,
// PARAMS) and DONEPROC.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProcedureText.h"
#include "Program.h"
#include "Reply.h"
#include "Request.h"
#include "SessionState.h"
#include "SqlEngine.h"

namespace ostrel::server {

class Procedures {
 public:
  Procedures(SqlEngine& engine, SessionState& st) : engine_(engine), st_(st) {}

  // A create procedure batch (the whole batch is the procedure, as in ASE); `line` is the
  // batch line where its text begins.
  RunResult Create(std::string_view text, Reply& reply, int line);
  // drop procedure name [, name ...]
  RunResult Drop(std::string_view text, Reply& reply, int line);
  // The interpreter's ExecHook: an exec statement, or a create procedure batch.
  RunResult Exec(const ExecStatement& s, Frame& caller, Interpreter& interp, Reply& reply);
  // An RPC request: the procedure with the request's parameters.
  RunResult Rpc(const Request& q, Interpreter& interp, Reply& reply);
  // Told when a procedure's body at nesting level n has ended (its cursors go).
  void SetBodyEndedHook(std::function<void(int nestLevel)> hook) { bodyEnded_ = std::move(hook); }
  // Whether the current database has a procedure of this name as a client writes it
  // ("p", "dbo.p", "db..p").
  bool Defines(const std::string& written, Reply& reply);

 private:
  // An argument ready to bind: its value, and for an output one where it goes back.
  struct Bound {
    std::string param;  // "@p" when given by name
    std::optional<OwnedValue> value;  // nullopt: use the default
    bool output = false;
    std::string callerVar;  // the caller's variable an output value goes back to ("" for RPC)
    size_t index = 0;       // the parameter it is bound to (BindParameters)
  };
  // An output parameter's value after the call, for the caller that asked for it.
  struct Output {
    ProcParam param;
    std::string callerVar;
    OwnedValue value;
  };
  struct Outcome {
    RunResult result = RunResult::kOk;
    bool ran = false;     // the body ran (the status and outputs are its)
    bool failed = false;  // DONEPROC carries ERROR: the body ended in an error
    int32_t status = 0;
    std::vector<Output> outputs;
  };

  std::optional<std::string> Load(const std::string& name, Reply& reply, int line);
  bool Exists(const std::string& name, Reply& reply, int line, bool& error);
  Outcome Call(const std::string& name, std::vector<Bound>& args, Frame& caller,
               Interpreter& interp, Reply& reply, int line);
  bool BindParameters(const ProcedureDef& def, std::vector<Bound>& args, Frame& callee,
                      Frame& caller, Interpreter& interp, Reply& reply, int line);
  void SendResults(const Outcome& o, Reply& reply, int line);
  RunResult Fail(Frame& frame, Interpreter& interp, Reply& reply, int line, int32_t number,
                 const std::string& text);

  SqlEngine& engine_;
  SessionState& st_;
  std::function<void(int)> bodyEnded_;
};

}  // namespace ostrel::server
