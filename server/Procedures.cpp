// Stored procedures: storage in the server's own table and calls; see Procedures.h.
#include "Procedures.h"

#include <algorithm>

#include "Convert.h"
#include "SqlText.h"
#include "SystemProcs.h"

namespace ostrel::server {
namespace {

// The status ASE returns from a procedure that an error ended ("miscellaneous user error").
constexpr int32_t kStatusAborted = -6;

const std::string kNotFoundTail =
    "' not found. Specify owner.objectname or use sp_help to check whether the object exists "
    "(sp_help may produce lots of output).";

bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Keeps a reply in procedure mode (DONEINPROC) while a body runs, on every path.
struct InProcedure {
  Reply& r;
  explicit InProcedure(Reply& reply) : r(reply) { r.EnterProcedure(); }
  ~InProcedure() { r.LeaveProcedure(); }
  InProcedure(const InProcedure&) = delete;
  InProcedure& operator=(const InProcedure&) = delete;
};

}  // namespace

RunResult Procedures::Fail(Frame& frame, Interpreter& interp, Reply& reply, int line,
                           int32_t number, const std::string& text) {
  interp.Raise(frame, reply, SqlError{number, 16, text}, line);
  reply.Done(kDoneError, 0);
  return RunResult::kError;
}

// The stored text of a procedure, or nullopt when there is none (or on a failure, already
// sent; `reply.Cancelled()` or the failure's DONE tell the caller apart).
std::optional<std::string> Procedures::Load(const std::string& name, Reply& reply, int line) {
  std::vector<std::vector<std::string>> rows;
  if (engine_.RunOwn("select 1 from sqlite_master where type = 'table' and name = ?1",
                     {kProcedureTable}, st_, reply, line, &rows) != RunResult::kOk ||
      rows.empty())
    return std::nullopt;
  rows.clear();
  if (engine_.RunOwn(std::string("select source from ") + kProcedureTable +
                         " where name = ?1 collate nocase",
                     {name}, st_, reply, line, &rows) != RunResult::kOk ||
      rows.empty())
    return std::nullopt;
  return rows[0][0];
}

// Whether an object of this name (procedure, table, view) exists in the database.
bool Procedures::Exists(const std::string& name, Reply& reply, int line, bool& error) {
  std::vector<std::vector<std::string>> rows;
  error = engine_.RunOwn(
              "select 1 from sqlite_master where type in ('table', 'view') and name = ?1 "
              "collate nocase",
              {name}, st_, reply, line, &rows) != RunResult::kOk;
  if (error || !rows.empty()) return !error;
  return Load(name, reply, line).has_value();
}

RunResult Procedures::Create(std::string_view text, Reply& reply, int line) {
  // The stored text begins at "create", so that its lines count from there, as ASE's do.
  for (const SqlToken& t : LexSql(text)) {
    if (t.kind == SqlToken::kSpace || t.kind == SqlToken::kComment) continue;
    line += static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(t.begin), '\n'));
    text.remove_prefix(t.begin);
    break;
  }
  ProcedureDef def;
  std::string error;
  if (!ParseCreateProcedure(text, def, error)) {
    SendMessage(reply, st_, 102, 15, error, line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  bool failed = false;
  if (Exists(def.name, reply, line, failed)) {
    SendMessage(reply, st_, 2714, 16,
                "There is already an object named '" + def.name + "' in the database.", line,
                "42S01");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  if (failed) return RunResult::kAbortBatch;
  RunResult r = engine_.RunOwn(std::string("create table if not exists ") + kProcedureTable +
                                   " (name text primary key collate nocase, source text not null)",
                               {}, st_, reply, line);
  if (r != RunResult::kOk) return r;
  r = engine_.RunOwn(std::string("insert into ") + kProcedureTable +
                         " (name, source) values (?1, ?2)",
                     {def.name, std::string(text)}, st_, reply, line);
  if (r != RunResult::kOk) return r;
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

RunResult Procedures::Drop(std::string_view text, Reply& reply, int line) {
  std::vector<std::string> names;
  std::string error;
  if (!ParseDropProcedure(text, names, error)) {
    SendMessage(reply, st_, 102, 15, error, line, "42000");
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  for (const std::string& name : names) {
    if (!Load(name, reply, line)) {
      if (reply.Cancelled()) return RunResult::kCancelled;
      SendMessage(reply, st_, 3701, 11,
                  "Cannot drop the procedure '" + name +
                      "', because it does not exist in the system catalogs.",
                  line, "42S02");
      reply.Done(kDoneError, 0);
      return RunResult::kError;
    }
    RunResult r = engine_.RunOwn(std::string("delete from ") + kProcedureTable +
                                     " where name = ?1 collate nocase",
                                 {name}, st_, reply, line);
    if (r != RunResult::kOk) return r;
  }
  reply.Done(kDoneFinal, 0);
  return RunResult::kOk;
}

// Binds the arguments to the callee's parameters: by position until the first one given
// by name, then by name; a parameter left out takes its default. Each fault is ASE's error
// (the call does not run).
bool Procedures::BindParameters(const ProcedureDef& def, std::vector<Bound>& args, Frame& callee,
                                Frame& caller, Interpreter& interp, Reply& reply, int line) {
  std::vector<int> boundTo(args.size(), -1);
  std::vector<const Bound*> given(def.params.size(), nullptr);
  bool named = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const Bound& a = args[k];
    size_t index = 0;
    if (a.param.empty()) {
      if (named) {
        Fail(caller, interp, reply, line, 119,
             "Must pass parameter number " + std::to_string(k + 1) +
                 " and subsequent parameters as '@name = value'. After the form '@name = "
                 "value' has been used, all subsequent parameters must be passed in the form "
                 "'@name = value'.");
        return false;
      }
      index = k;
      if (index >= def.params.size()) {
        Fail(caller, interp, reply, line, 8144,
             "Procedure " + def.name + " has too many arguments specified.");
        return false;
      }
    } else {
      named = true;
      index = def.params.size();
      for (size_t i = 0; i < def.params.size(); ++i)
        if (SameName(def.params[i].name, a.param)) index = i;
      if (index == def.params.size()) {
        Fail(caller, interp, reply, line, 8145,
             a.param + " is not a parameter for procedure " + def.name + ".");
        return false;
      }
    }
    if (given[index]) {
      Fail(caller, interp, reply, line, 8143,
           "Parameter '" + def.params[index].name + "' was supplied multiple times.");
      return false;
    }
    given[index] = &a;
    args[k].index = index;
  }
  for (size_t i = 0; i < def.params.size(); ++i) {
    const ProcParam& p = def.params[i];
    callee.variables.Declare(p.name, p.type);
    std::optional<OwnedValue> value;
    if (given[i] && given[i]->value) {
      value = given[i]->value;
    } else if (p.defaultText) {
      value = interp.Evaluate(*p.defaultText, callee, reply, line);
      if (!value) {
        reply.Done(kDoneError, 0);
        return false;
      }
    } else {
      Fail(caller, interp, reply, line, 201,
           "Procedure " + def.name + " expects parameter " + p.name + ", which was not supplied.");
      return false;
    }
    if (std::optional<SqlError> err =
            AssignVariable(*callee.variables.Find(p.name), *value, st_.dateOrder)) {
      interp.Raise(caller, reply, *err, line);
      reply.Done(kDoneError, 0);
      return false;
    }
  }
  return true;
}

// Runs one call: the procedure's body in a frame of its own, one level below the caller.
Procedures::Outcome Procedures::Call(const std::string& name, std::vector<Bound>& args,
                                     Frame& caller, Interpreter& interp, Reply& reply,
                                     int line) {
  Outcome o;
  if (caller.nestLevel + 1 > kMaxNestLevel) {
    interp.Raise(caller, reply,
                 SqlError{217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."},
                 line);
    reply.Done(kDoneError, 0);
    o.result = RunResult::kAbortBatch;
    return o;
  }
  std::optional<std::string> source = Load(name, reply, line);
  if (reply.Cancelled()) {
    o.result = RunResult::kCancelled;
    return o;
  }
  ProcedureDef def;
  std::string error;
  if (!source) {
    // Not one of the database's own: a built-in system procedure (sp_help, ...).
    if (const SystemProc* proc = FindSystemProc(name)) {
      std::vector<ProcArgument> given;
      for (const Bound& b : args) {
        ProcArgument a;
        a.name = Lower(b.param.empty() || b.param[0] != '@' ? b.param : b.param.substr(1));
        if (b.value && !b.value->IsNull()) a.value = b.value->Display();
        given.push_back(std::move(a));
      }
      SystemProcCall call{engine_, st_, reply, line, given};
      {
        InProcedure scope(reply);
        o.status = proc->run(call);
      }
      o.ran = true;
      o.result = reply.Cancelled() ? RunResult::kCancelled : RunResult::kOk;
      return o;
    }
    o.result = Fail(caller, interp, reply, line, 2812, "Stored procedure '" + name + kNotFoundTail);
    return o;
  }
  if (!ParseCreateProcedure(*source, def, error)) {
    o.result = Fail(caller, interp, reply, line, 102, error);
    return o;
  }
  Frame callee;
  callee.procedure = def.name;
  callee.nestLevel = caller.nestLevel + 1;
  if (!BindParameters(def, args, callee, caller, interp, reply, line)) {
    o.result = RunResult::kError;
    return o;
  }
  {
    InProcedure scope(reply);
    o.result = interp.Run(def.body, callee, reply, def.bodyLine);
  }
  if (bodyEnded_) bodyEnded_(callee.nestLevel);
  o.ran = true;
  o.failed = o.result == RunResult::kAbortBatch;
  o.status = callee.returnStatus.value_or(o.result == RunResult::kAbortBatch ? kStatusAborted : 0);
  for (const Bound& a : args) {
    const ProcParam& p = def.params[a.index];
    if (!a.output || !p.output) continue;  // a value goes back only where both ask for it
    const Variable* v = callee.variables.Find(p.name);
    o.outputs.push_back({p, a.callerVar, v ? v->value : OwnedValue::Null()});
  }
  return o;
}

// What ASE sends when a procedure called by the client ends: RETURNSTATUS, the output
// parameters the client asked for (PARAMFMT, PARAMS), DONEPROC.
void Procedures::SendResults(const Outcome& o, Reply& reply, int line) {
  Bytes b;
  WriteReturnStatus(b, o.status);
  reply.Token(b);
  if (!o.outputs.empty()) {
    std::vector<ColumnFormat> formats;
    for (const Output& out : o.outputs) {
      ColumnFormat f = FormatFromDeclaredType(out.param.type, st_.textSize).value_or(ColumnFormat{});
      f.name = out.param.name;
      f.status = kParamReturn | kColNullable;
      formats.push_back(std::move(f));
    }
    Bytes values;
    PutU8(values, kTokenParams);
    for (size_t k = 0; k < formats.size(); ++k) {
      std::optional<Bytes> data;
      ConvertError err;
      if (!ToWire(formats[k], o.outputs[k].value.View(), st_.dateOrder, data, err)) {
        SendMessage(reply, st_, err.number, 16, err.text + " (parameter '" + formats[k].name + "')",
                    line, "22000");
        data.reset();
      }
      WriteValue(values, formats[k], data);
    }
    Bytes fmt;
    WriteParamFormat(fmt, formats);
    reply.Token(fmt);
    reply.Token(values);
  }
  reply.Done(o.failed ? kDoneError : kDoneFinal, 0, kTokenDoneProc);
}

RunResult Procedures::Exec(const ExecStatement& s, Frame& caller, Interpreter& interp,
                           Reply& reply) {
  if (IsCreateProcedure(s.text)) return Create(s.text, reply, s.line);
  ExecCall call;
  std::string error;
  if (!ParseExec(s.text, call, error)) {
    interp.Raise(caller, reply, SqlError{102, 15, error}, s.line);
    reply.Done(kDoneError, 0);
    return RunResult::kAbortBatch;
  }
  std::string name = call.procedure;
  if (!name.empty() && name[0] == '@') {  // exec @var: the variable holds the name
    std::optional<OwnedValue> v = interp.Evaluate(name, caller, reply, s.line);
    if (!v) {
      reply.Done(kDoneError, 0);
      return RunResult::kError;
    }
    name = v->Display();
  }
  // A procedure of another database runs there, as in ASE: its body sees that database's
  // objects, and the session is back in its own when the call ends.
  struct InDatabase {
    SessionState& st;
    std::string was;
    InDatabase(SessionState& s, const std::string& db) : st(s), was(s.database) { st.database = db; }
    ~InDatabase() { st.database = was; }
  };
  std::optional<InDatabase> elsewhere;
  if (!call.database.empty() && call.database != st_.database && !FindSystemProc(name)) {
    if (!engine_.HasDatabase(call.database))
      return Fail(caller, interp, reply, s.line, 2812,
                  "Stored procedure '" + call.database + ".." + name + kNotFoundTail);
    elsewhere.emplace(st_, call.database);
  }
  std::vector<Bound> args;
  for (const ExecArg& a : call.args) {
    Bound b;
    b.param = a.param;
    if (!a.isDefault) {
      b.value = interp.Evaluate(a.value, caller, reply, s.line);
      if (!b.value) {
        reply.Done(kDoneError, 0);
        return RunResult::kError;
      }
    }
    // Only a variable can take a value back.
    b.output = a.output && !a.value.empty() && a.value[0] == '@';
    if (b.output) b.callerVar = a.value;
    args.push_back(std::move(b));
  }
  Outcome o = Call(name, args, caller, interp, reply, s.line);
  if (!o.ran) return o.result;
  for (const Output& out : o.outputs) {
    if (Variable* v = caller.variables.Find(out.callerVar)) {
      if (std::optional<SqlError> err = AssignVariable(*v, out.value, st_.dateOrder))
        interp.Raise(caller, reply, *err, s.line);
    }
  }
  if (!call.statusVar.empty()) {
    if (Variable* v = caller.variables.Find(call.statusVar)) {
      if (std::optional<SqlError> err =
              AssignVariable(*v, OwnedValue::Int(o.status), st_.dateOrder))
        interp.Raise(caller, reply, *err, s.line);
    }
  }
  // Only the call the client made ends with the status and the output parameters; a
  // procedure called by another gives them to its caller alone.
  if (caller.nestLevel == 0) SendResults(o, reply, s.line);
  return o.result;
}

bool Procedures::Defines(const std::string& written, Reply& reply) {
  ExecCall call;
  std::string error;
  if (!ParseExec("exec " + written, call, error) || call.procedure.empty() ||
      call.procedure[0] == '@' || (!call.database.empty() && call.database != st_.database))
    return false;
  return Load(call.procedure, reply, 1).has_value();
}

RunResult Procedures::Rpc(const Request& q, Interpreter& interp, Reply& reply) {
  Frame top;
  std::vector<Bound> args;
  for (const RpcParam& p : q.params) {
    Bound b;
    b.param = p.format.name;
    if (!b.param.empty() && b.param[0] != '@') b.param.insert(0, "@");
    OwnedValue v;
    ConvertError err;
    if (!FromWire(p.format, p.data, v, err)) {
      SendMessage(reply, st_, 1622, 16,
                  "Type 'TDS_PARAMS' not implemented: " + err.text, 1, "08S01", 2);
      reply.Done(kDoneError, 0);
      return RunResult::kError;
    }
    b.value = std::move(v);
    b.output = p.Output();
    args.push_back(std::move(b));
  }
  Outcome o = Call(q.procedure, args, top, interp, reply, 1);
  if (o.ran) SendResults(o, reply, 1);
  return o.result;
}

}  // namespace ostrel::server
