// Dynamic SQL: statements a client prepares under an id of its own choosing (the DYNAMIC
// and DYNAMIC2 requests that ct_dynamic sends), with `?` placeholders for values; then
// executes with values, describes and deallocates. They belong to the session that
// prepared them and go when it ends. A prepared statement runs through the batch path as
// a body whose placeholders are local variables, so that it converts, counts and fails
// exactly as the same text typed in a batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Batch.h"
#include "Reply.h"
#include "Request.h"
#include "SessionState.h"
#include "SqlEngine.h"

namespace ostrel::server {

// A statement's text made ready to run: without a leading "create proc[edure] name as"
// (the form FreeTDS sends when the server grants dynamic procedures), each `?` placeholder
// replaced by a local variable (@p1, @p2, ...; another prefix when the text already uses
// those names), and for each placeholder the column whose value it stands for, where the
// text shows one: `col = ?` (any comparison, also `like`), `? < col`, `col [not] between ?
// and ?`, `col [not] in (?, ...)`, `insert [into] t [(col, ...)] values (?, ...)` and
// `update t set col = ?`.
struct PlaceholderText {
  struct Column {
    std::string table;  // the table it belongs to; "" for any table the text names
    std::string name;   // "" when not known
    int index = -1;     // insert without a column list: the table's column number (from 0)
  };
  std::string body;
  std::vector<std::string> names;   // the variables, in placeholder order
  std::vector<Column> columns;      // one per placeholder
  std::vector<std::string> tables;  // the tables the text reads or writes
};
PlaceholderText ParsePlaceholders(std::string_view text);

// The T-SQL type a parameter of this wire format declares a variable of ("int",
// "varchar(30)", "numeric(10,2)", ...); "" for a type the server keeps as it comes.
std::string DeclaredTypeOf(const ColumnFormat& f);

class DynamicStatements {
 public:
  DynamicStatements(BatchRunner& runner, SqlEngine& engine, SessionState& st)
      : runner_(runner), engine_(engine), st_(st) {}

  // One DYNAMIC or DYNAMIC2 request, answered as ASE answers it:
  //   prepare          DYNAMIC(ACK), PARAMFMT of the placeholders, ROWFMT of the first
  //                    result (unless the request's status suppresses them), DONE
  //   execute          the statement's results (DONEINPROC each), DONEPROC
  //   execute now      the same for a statement given with the request, not kept
  //   describe input   DYNAMIC(ACK), PARAMFMT, DONE
  //   describe output  DYNAMIC(ACK), ROWFMT, DONE
  //   deallocate       DYNAMIC(ACK), DONE
  // A fault (an unknown id, an id prepared twice, a wrong number of values, a value of
  // the wrong type, a statement that does not compile) is an ASE error with DONE(ERROR);
  // the session goes on. The caller finishes the reply.
  void Serve(const Request& q, Reply& reply);

  size_t Count() const { return prepared_.size(); }

 private:
  struct Prepared {
    PlaceholderText text;
    std::vector<std::string> types;  // each placeholder's declared type ("" unknown)
    std::optional<Bytes> rowFormat;  // the ROWFMT of its first result, if it has one
  };

  void Prepare(const Request& q, Reply& reply);
  void Execute(const Request& q, const Prepared& p, Reply& reply);
  void Fail(Reply& reply, int32_t number, uint8_t severity, const std::string& text,
            const std::string& sqlState);
  // Compiles a statement: its placeholders and their types, and its formats from a run
  // that executes nothing (set fmtonly on). Errors are sent; nullopt then.
  std::optional<Prepared> Compile(std::string_view text, Reply& reply);
  std::vector<ColumnFormat> ParamFormats(const Prepared& p) const;
  void SendParamFormat(const Prepared& p, Reply& reply) const;
  static void SendAck(const std::string& id, Reply& reply);

  BatchRunner& runner_;
  SqlEngine& engine_;
  SessionState& st_;
  std::map<std::string, Prepared> prepared_;
};

}  // namespace ostrel::server
