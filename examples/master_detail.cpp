// Master-detail browse of the demo database: the customers are the master, their orders
// the detail. The detail's marker :id has no value of its own, so at every open it takes
// the value of the master's field "id"; scrolling the master re-runs the detail.
//
//   master_detail SERVER USER [DATABASE]     (password in OSTREL_SQL_PASSWORD)
#include <ostrel.h>

#include <cstdlib>
#include <iostream>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: master_detail SERVER USER [DATABASE]  (password in OSTREL_SQL_PASSWORD)\n";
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

    // The master, and the data source through which the detail follows it.
    TSybQuery customers(nullptr);
    customers.SetDatabaseName(conn.DatabaseName());
    customers.SQL()->SetText("select id, name, city from customer where id <= 3 order by id");
    TDataSource customerSource(nullptr);
    customerSource.SetDataSet(&customers);

    // The detail: :id follows the master's current record; :min is set here and keeps its
    // value.
    TSybQuery orders(nullptr);
    orders.SetDatabaseName(conn.DatabaseName());
    orders.SQL()->SetText(
        "select id, ordered, total from orders\n"
        " where customer_id = :id and total >= :min\n"
        " order by id");
    orders.ParamByName("min")->SetAsInteger(500);
    orders.SetDataSource(&customerSource);

    customers.Open();
    orders.Open();  // the orders of the first customer
    for (customers.First(); !customers.Eof(); customers.Next()) {
      // Each move of the master has re-run the detail for the new customer.
      std::cout << "Customer " << customers.FieldByName("id")->AsInteger() << ": "
                << customers.FieldByName("name")->AsString() << " ("
                << (customers.FieldByName("city")->IsNull()
                        ? std::string("no city")
                        : customers.FieldByName("city")->AsString())
                << "), " << orders.RecordCount() << " order(s)\n";
      for (orders.First(); !orders.Eof(); orders.Next())
        std::cout << "  order " << orders.FieldByName("id")->AsInteger() << "  "
                  << FormatDateTime("yyyy-mm-dd", orders.FieldByName("ordered")->AsDateTime())
                  << "  " << orders.FieldByName("total")->AsString() << '\n';
    }
    customers.Close();  // the detail keeps the rows of the last customer
    orders.Close();
    conn.Disconnect();
  } catch (const std::exception& e) {
    std::cerr << "master_detail: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
