// The built-in system procedures (sp_help, sp_helpindex, sp_who), found by name and run
// with their arguments, and the directory of logged-in sessions that sp_who lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Reply.h"
#include "SessionState.h"
#include "SqlEngine.h"

namespace ostrel::server {

// One argument of a call: `name` is "" for a positional argument, else the parameter's
// name without '@' in lower case; `value` is the argument as text (a string without its
// quotes), nullopt for NULL.
struct ProcArgument {
  std::string name;
  std::optional<std::string> value;
};

struct SystemProcCall {
  SqlEngine& engine;
  SessionState& st;
  Reply& reply;
  int line;
  const std::vector<ProcArgument>& args;
};

// A built-in procedure. `run` sends its result sets (each ROWFMT, ROWs and a DONEINPROC
// with the row count) and its messages, and returns its return status (0 when it
// succeeded, 1 after an error, as ASE's system procedures return). The caller sends the
// RETURNSTATUS and the DONEPROC that end the call.
struct SystemProc {
  const char* name;
  int32_t (*run)(SystemProcCall& call);
};

// The built-in procedure of that name (case-insensitive; a database and owner before it,
// "sybsystemprocs..sp_help", "dbo.sp_help", are allowed), or nullptr.
const SystemProc* FindSystemProc(std::string_view name);

// Runs `proc` and ends the call as ASE ends a procedure's: RETURNSTATUS, then DONEPROC.
void RunSystemProc(const SystemProc& proc, SystemProcCall& call);

// `[exec[ute]] name [args]` at the start of a statement, when `name` is a built-in
// procedure: the procedure, its arguments (`@p = value` or positional; values are
// strings, numbers, NULL or plain names such as dbo.t) and where the call ends in `text`
// (what follows is another statement). nullopt when the text is no such call; `error`
// is set when it is one with arguments the server cannot read.
struct SystemProcStatement {
  const SystemProc* proc = nullptr;
  std::vector<ProcArgument> args;
  size_t end = 0;
  std::string error;
};
std::optional<SystemProcStatement> ParseSystemProcCall(std::string_view text);

// The sessions logged in to this process, as sp_who lists them.
struct SessionEntry {
  int spid = 0;
  std::string login, host, app, database;
};
namespace sessions {
void Enter(const SessionState& st);    // after a login
void Update(const SessionState& st);   // after `use`
void Leave(int spid);                  // when the session ends
std::vector<SessionEntry> All();       // ordered by spid
}  // namespace sessions

}  // namespace ostrel::server
