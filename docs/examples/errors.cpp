// Errors: a failed batch raises ESybServerError with every message of the server; the
// message events see informational messages as they come.
//
//   errors SERVER USER        (password in OSTREL_SQL_PASSWORD)
#include <ostrel/ostrel.h>

#include <cstdlib>
#include <iostream>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: errors SERVER USER  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  TSybConnect conn(nullptr);
  conn.SetServerName(argv[1]);
  conn.SetUserName(argv[2]);
  conn.SetPassword(password ? password : "");
  // [events]
  conn.OnServerMessage = [](const TSybMessage& m, bool&) {
    std::cout << "info: " << m.Text() << '\n';
  };
  // [events]
  try {
    conn.Connect();
    TSybQuery q(nullptr);
    q.SetDatabaseName(conn.DatabaseName());
    // [server-error]
    q.SQL()->SetText("print 'checking'\nselect * from no_such_table");
    try {
      q.Open();
    } catch (const ESybServerError& e) {
      for (const TSybServerMessage& m : e.Messages())
        std::cout << "error " << m.MsgNumber() << ", severity " << m.Severity() << ", state "
                  << m.State() << ", line " << m.Line() << ": " << m.Text() << '\n';
    }
    // [server-error]
    // The connection stays usable after a server error.
    q.SQL()->SetText("select count(*) as n from customer");
    q.Open();
    std::cout << "customers: " << q.FieldByName("n")->AsInteger() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "errors: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
