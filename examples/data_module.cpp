// A data module kept in a text file: a connection and two queries, the second receiving the
// second row result of the first. The program reads the file with its one event handler,
// logs in to the server and user given (the password is never part of the file), opens the
// orders query (which fills its receiver too) and writes the module back beside the file,
// once as text and once in binary form.
//
//   data_module SERVER USER MODULE_FILE     (password in OSTREL_SQL_PASSWORD)
#include <ostrel.h>

#include <cstdlib>
#include <iostream>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: data_module SERVER USER MODULE_FILE  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  try {
    TMethodTable handlers;  // the handlers the file may name
    handlers.Add("SalesConnected", TNotifyEvent([](TObject*) { std::cout << "logged in\n"; }));

    TDataModule module(nullptr);
    ReadComponentFile(argv[3], &module, &handlers);
    auto* conn = dynamic_cast<TSybConnect*>(module.FindComponent("Conn"));
    auto* orders = dynamic_cast<TSybQuery*>(module.FindComponent("Orders"));
    auto* count = dynamic_cast<TSybQuery*>(module.FindComponent("OrderCount"));
    if (!conn || !orders || !count) {
      std::cerr << "data_module: the file lacks Conn, Orders or OrderCount\n";
      return 1;
    }
    std::cout << "loaded: " << (conn->Connected() ? "connected" : "not connected") << ", "
              << (orders->Active() ? "open" : "closed") << '\n';
    conn->SetServerName(argv[1]);
    conn->SetUserName(argv[2]);
    conn->SetPassword(password ? password : "");

    orders->Open();  // one execution fills both queries
    std::cout << "Orders: " << orders->RecordCount() << " row(s), OrderCount: "
              << count->FieldByName("n")->AsInteger() << '\n';
    orders->Close();
    conn->Disconnect();

    const std::string base = argv[3];
    WriteComponentFile(base + ".out.txt", &module);
    WriteComponentFile(base + ".out.bin", &module, sofBinary);
  } catch (const std::exception& e) {
    std::cerr << "data_module: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
