// Identity columns: the triggers that fill and guard them, and their SQL functions; see
// Identity.h.
#include "Identity.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "Catalog.h"
#include "SqlText.h"

namespace ostrel::server {
namespace {

std::vector<std::string> TypeWords(std::string_view decl) {
  std::vector<std::string> words;
  std::string d = Lower(decl.substr(0, decl.find('(')));
  for (size_t i = 0; i < d.size();) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) ++i;
    size_t j = i;
    while (j < d.size() && !std::isspace(static_cast<unsigned char>(d[j]))) ++j;
    if (j > i) words.push_back(d.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string QuoteName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// One more than a decimal integer's text ("41" -> "42", "-1" -> "0", "999" -> "1000"); the
// text of a whole number of any length, as the numeric column stores it.
std::string Increment(std::string digits) {
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  size_t dot = digits.find('.');
  if (dot != std::string::npos) digits.resize(dot);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return "1";
  if (negative) {  // -(n - 1)
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '0') digits[--k] = '9';
    if (k == 0) return "1";
    --digits[k - 1];
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return "0";
    return "-" + digits.substr(lead);
  }
  size_t k = digits.size();
  while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
  if (k == 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[k - 1];
  size_t lead = digits.find_first_not_of('0');
  return lead == std::string::npos ? "0" : digits.substr(lead);
}

// ostrel_identity_next(largest): the value after the column's largest (1 when there is
// none), as an integer when it fits and as decimal text past that.
void Next(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      sqlite3_result_int64(ctx, 1);
      return;
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_value_int64(argv[0]);
      if (v < INT64_MAX) {
        sqlite3_result_int64(ctx, v < 0 ? 1 : v + 1);
        return;
      }
      break;
    }
    default:
      break;
  }
  const unsigned char* t = sqlite3_value_text(argv[0]);
  std::string next = Increment(t ? reinterpret_cast<const char*>(t) : "");
  if (next[0] == '-' || next == "0") next = "1";
  sqlite3_result_text(ctx, next.data(), static_cast<int>(next.size()), SQLITE_TRANSIENT);
}

// ostrel_identity_note(value): @@identity becomes the value just inserted.
void Note(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* state = static_cast<IdentityState*>(sqlite3_user_data(ctx));
  const unsigned char* t = sqlite3_value_text(argv[0]);
  if (t != nullptr) state->last.assign(reinterpret_cast<const char*>(t));
  sqlite3_result_null(ctx);
}

// ostrel_identity_explicit('schema.table'): whether the table takes explicit values now.
void Explicit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* state = static_cast<IdentityState*>(sqlite3_user_data(ctx));
  const unsigned char* t = sqlite3_value_text(argv[0]);
  std::string table = t ? Lower(reinterpret_cast<const char*>(t)) : "";
  sqlite3_result_int(ctx, state->copying || (!table.empty() && table == state->explicitTable));
}

}  // namespace

bool DeclaresIdentity(std::string_view decl) {
  for (const std::string& w : TypeWords(decl))
    if (w == "identity") return true;
  return false;
}

void RegisterIdentityFunctions(sqlite3* db, IdentityState* state) {
  sqlite3_create_function_v2(db, "ostrel_identity_next", 1, SQLITE_UTF8, state, &Next, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "ostrel_identity_note", 1, SQLITE_UTF8, state, &Note, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "ostrel_identity_explicit", 1, SQLITE_UTF8, state, &Explicit,
                             nullptr, nullptr, nullptr);
}

bool InstallIdentity(sqlite3* db, const std::string& schema, const std::string& name,
                     std::string& error) {
  std::string column;
  for (const CatalogColumn& c : TableColumnsOf(db, schema, name))
    if (DeclaresIdentity(c.decl)) {
      column = c.name;
      break;
    }
  if (column.empty()) return true;
  const std::string table = QuoteName(name), col = QuoteName(column);
  const std::string prefix = schema + "." + QuoteName("ostrel_identity_" + name);
  auto named = [&](const char* what) {
    return schema + "." + QuoteName("ostrel_identity_" + name + "_" + what);
  };
  const std::string key = SqlQuote(Lower(schema + "." + name));
  const std::string sql =
      "create index " + prefix + " on " + table + " (" + col + ");\n"
      "create trigger " + named("explicit") + " before insert on " + table +
      " for each row when new." + col + " is not null and not ostrel_identity_explicit(" + key +
      ") begin select raise(abort, " +
      SqlQuote("ostrel:584:Explicit value specified for identity field in table '" + name +
               "' when IDENTITY_INSERT is set to OFF.") +
      "); end;\n"
      "create trigger " + named("fill") + " after insert on " + table +
      " for each row begin update " + table + " set " + col + " = ostrel_identity_next((select max(" +
      col + ") from " + table + ")) where rowid = new.rowid and new." + col +
      " is null; select ostrel_identity_note((select " + col + " from " + table +
      " where rowid = new.rowid)); end;\n"
      "create trigger " + named("update") + " before update of " + col + " on " + table +
      " for each row when old." + col + " is not null begin select raise(abort, " +
      SqlQuote("ostrel:7744:Illegal attempt to update identity field '" + column + "'.") + "); end;";
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
  }
  return true;
}

}  // namespace ostrel::server
