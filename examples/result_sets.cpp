// One batch of three selects whose results go to three queries: the query that executes
// the batch shows the first row result (ResultSet 0); two queries that name it as their
// Master ask for the second and the third. Opening the executing query fills all three;
// closing it closes them.
//
//   result_sets SERVER USER [DATABASE]     (password in OSTREL_SQL_PASSWORD)
#include <ostrel.h>

#include <cstdlib>
#include <iostream>

using namespace ostrel;

namespace {

void Print(const char* title, TSybQuery& q) {
  std::cout << title << " (" << q.RecordCount() << " row(s))\n";
  for (q.First(); !q.Eof(); q.Next()) {
    std::cout << ' ';
    for (int c = 0; c < q.FieldCount(); ++c) {
      TField* f = q.Fields()->Fields(c);
      std::cout << ' ' << f->FieldName() << '='
                << (f->IsNull() ? std::string("NULL") : f->AsString());
    }
    std::cout << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: result_sets SERVER USER [DATABASE]  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  try {
    TSybConnect conn(nullptr);
    conn.SetServerName(argv[1]);
    conn.SetUserName(argv[2]);
    conn.SetPassword(password ? password : "");
    if (argc > 3) conn.SetDatabase(argv[3]);
    conn.Connect();

    TSybQuery customers(nullptr);  // executes the batch, shows row result 0
    customers.SetDatabaseName(conn.DatabaseName());
    customers.SQL()->SetText(
        "select id, name from customer where country = 'FI' and id < 20 order by id\n"
        "select id, name, price from product where discontinued = 0 order by id\n"
        "select count(*) as orders, sum(total) as revenue from orders");
    TSybQuery products(nullptr);
    products.SetMaster(&customers);
    products.SetResultSet(1);
    TSybQuery totals(nullptr);
    totals.SetMaster(&customers);
    totals.SetResultSet(2);

    customers.Open();  // one execution fills all three
    Print("Finnish customers", customers);
    Print("Products on sale", products);
    Print("All orders", totals);
    customers.Close();  // closes products and totals too
    std::cout << "after close: " << (products.Active() || totals.Active() ? "open" : "closed")
              << '\n';
    conn.Disconnect();
  } catch (const std::exception& e) {
    std::cerr << "result_sets: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
