// Connect, run a query with a parameter, walk the rows with range-for and read them typed,
// with exact money and numeric values.
//
//   first_query SERVER USER        (password in OSTREL_SQL_PASSWORD)
#include <ostrel/db/Records.h>
#include <ostrel/ostrel.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: first_query SERVER USER  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  try {
    // [connect]
    TSybConnect conn(nullptr);
    conn.SetServerName(argv[1]);  // a freetds.conf entry, or host:port
    conn.SetUserName(argv[2]);
    conn.SetPassword(password ? password : "");
    conn.Connect();
    // [connect]

    // [query]
    TSybQuery q(nullptr);
    q.SetDatabaseName(conn.DatabaseName());  // the registry name of the connection
    q.SetExactNumbers(true);                 // money and numeric as exact BCD fields
    q.SQL()->SetText(
        "select id, name, price, weight_kg from product where category = :cat order by id");
    q.ParamByName("cat")->SetAsString("lighting");
    q.Open();
    for (const TRecord& r : Records(q)) {
      const std::optional<std::string> weight = r.Get<std::optional<std::string>>("weight_kg");
      std::cout << r.Get<int32_t>("id") << ' ' << r.Get<std::string>("name") << ' '
                << r.Get<std::string>("price") << ' ' << weight.value_or("NULL") << '\n';
    }
    // [query]

    // [datetime]
    q.Close();
    q.SQL()->SetText("select since from customer where id = 1");
    q.Open();
    const TSysMilliseconds since = TRecord(q).Get<TSysMilliseconds>("since");
    const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(since));
    std::cout << "customer 1 since " << static_cast<int>(day.year()) << '-'
              << static_cast<unsigned>(day.month()) << '-' << static_cast<unsigned>(day.day())
              << '\n';
    // [datetime]
  } catch (const std::exception& e) {
    std::cerr << "first_query: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
