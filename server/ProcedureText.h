// The text forms of stored procedures: the create procedure text (name, parameters, body),
// drop procedure, and the exec statement with its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

// The deepest nesting of procedure calls, as in ASE; one more is error 217.
constexpr int kMaxNestLevel = 16;

// One declared parameter: "@name type [= default] [output]".
struct ProcParam {
  std::string name;  // with its '@', as declared
  std::string type;  // lower case, single-spaced: "varchar(30)", "numeric(10,2)", "int"
  std::optional<std::string> defaultText;  // the default as written (a literal), if any
  bool output = false;
};

// A procedure as its create text declares it.
struct ProcedureDef {
  std::string name;  // without owner or database
  std::vector<ProcParam> params;
  std::string_view body;  // the text after "as" (a view into the parsed text)
  int bodyLine = 1;       // the line of the create text where the body begins
};

// Reads "create proc[edure] [owner.]name [(] [@p type [(n[,m])] [= default] [output], ...]
// [)] [with recompile] as body". On a syntax error returns false with `error` set to the
// text of ASE's message 102 ("Incorrect syntax near 'x'.").
bool ParseCreateProcedure(std::string_view text, ProcedureDef& out, std::string& error);

// True when `text` (a statement or a batch) begins with "create proc" or "create procedure",
// or with "drop proc" or "drop procedure".
bool IsCreateProcedure(std::string_view text);
bool IsDropProcedure(std::string_view text);

// One argument of an exec statement: "[@param =] value [output]".
struct ExecArg {
  std::string param;  // "@p" when given by name, "" when by position
  std::string value;  // an expression the interpreter evaluates: a literal or "@var"; a bare
                      // word is taken as a string, as ASE takes it
  bool isDefault = false;  // the value is the word "default": the parameter's default
  bool output = false;
};

// "exec[ute] [@status =] name|@namevar [arg, ...]".
struct ExecCall {
  std::string statusVar;  // "@rc", or ""
  std::string procedure;  // the name as written (qualifiers removed), or "@var" naming it
  std::string database;   // "db" of db.owner.name or db..name, or ""
  std::vector<ExecArg> args;
};
bool ParseExec(std::string_view text, ExecCall& out, std::string& error);

// "drop proc[edure] name [, name ...]": the names (qualifiers removed); false with `error`
// (102's text) when it is not that form.
bool ParseDropProcedure(std::string_view text, std::vector<std::string>& names,
                        std::string& error);

}  // namespace ostrel::server
