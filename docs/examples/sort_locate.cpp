// Sorting the rows in the dataset, finding one with Locate, and reading a text column
// (a blob field).
//
//   sort_locate SERVER USER        (password in OSTREL_SQL_PASSWORD)
#include <ostrel/ostrel.h>

#include <cstdlib>
#include <iostream>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sort_locate SERVER USER  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  try {
    TSybConnect conn(nullptr);
    conn.SetServerName(argv[1]);
    conn.SetUserName(argv[2]);
    conn.SetPassword(password ? password : "");
    conn.Connect();
    TSybQuery q(nullptr);
    q.SetDatabaseName(conn.DatabaseName());
    q.SQL()->SetText("select id, name, city, notes from customer where id <= 5");
    q.Open();
    // [sort]
    q.SortOn("city;name", TBTCompareOptions{btcoCaseInsensitive});
    for (q.First(); !q.Eof(); q.Next())
      std::cout << q.FieldByName("city")->AsString() << ": " << q.FieldByName("name")->AsString()
                << '\n';
    // [sort]
    // [locate]
    if (q.Locate("name", Variant(std::string("costa verde")),
                 TLocateOptions{loCaseInsensitive, loPartialKey}))
      std::cout << "found " << q.FieldByName("id")->AsInteger() << ", notes: "
                << q.FieldByName("notes")->AsString() << '\n';
    // [locate]
  } catch (const std::exception& e) {
    std::cerr << "sort_locate: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
