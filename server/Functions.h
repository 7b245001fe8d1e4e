// ASE's string, number and date built-ins that SQLite lacks (isnull, left, right,
// char_length, len, charindex, patindex, str, replicate, space, reverse, stuff, ascii,
// str_replace, rand, newid, year, month, day, getutcdate, isnumeric, square, hextoint,
// inttohex, to_unichar, difference), registered on every connection. Their errors carry
// ASE's numbers as "ostrel:NUMBER:text" (see SqlEngine::Fail).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::server {

void RegisterBuiltinFunctions(sqlite3* db);

// The names under which SQLite knows the built-ins whose ASE name it reads as a keyword
// (isnull, left, right): "ostrel_isnull" for "isnull"; nullopt for others.
std::optional<std::string> BuiltinCallName(std::string_view lowerName);

// ASE's error 174 for a built-in called with the wrong number of arguments, from the name
// SQLite reports ("ostrel_isnull" or "char_length"); nullopt for a function not ours.
std::optional<std::string> BuiltinArgumentCountError(std::string_view sqliteName);

}  // namespace ostrel::server
