// A data module saved by ostrel-designer, loaded with one call and its queries opened: every
// connection of the module logs in to the server and user given (the password is never
// part of the file), every query without a Master is opened (which fills its receivers),
// and each query reports its rows.
//
//   open_module SERVER USER MODULE_FILE     (password in OSTREL_SQL_PASSWORD)
#include <ostrel.h>

#include <cstdlib>
#include <iostream>
#include <memory>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: open_module SERVER USER MODULE_FILE  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  try {
    // The one call: the module and its components, created from the file.
    std::unique_ptr<TComponent> module(ReadComponentFile(argv[3], nullptr));
    std::cout << "module " << module->Name() << ": " << module->ComponentCount() << " component(s)\n";

    for (int i = 0; i < module->ComponentCount(); ++i)
      if (auto* conn = dynamic_cast<TSybConnect*>(module->Components(i))) {
        conn->SetServerName(argv[1]);
        conn->SetUserName(argv[2]);
        conn->SetPassword(password ? password : "");
      }
    // A receiver is filled by its master's execution, so only the others are opened.
    for (int i = 0; i < module->ComponentCount(); ++i)
      if (auto* q = dynamic_cast<TSybQuery*>(module->Components(i)); q && !q->Master()) q->Open();

    for (int i = 0; i < module->ComponentCount(); ++i) {
      auto* q = dynamic_cast<TSybQuery*>(module->Components(i));
      if (!q) continue;
      std::cout << q->Name() << ": ";
      if (!q->Active()) {
        std::cout << "closed\n";
        continue;
      }
      std::cout << q->RecordCount() << " row(s) of";
      for (int f = 0; f < q->FieldCount(); ++f) std::cout << ' ' << q->Fields()->Fields(f)->FieldName();
      q->First();
      if (!q->Eof()) {
        std::cout << "; first:";
        for (int f = 0; f < q->FieldCount(); ++f) std::cout << ' ' << q->Fields()->Fields(f)->AsString();
      }
      std::cout << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "open_module: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
