// A library module for the test of SetExternalConnect: with its own copy of the library, it
// runs a query on a connection that its host program hands it, which its own registry
// does not know.
#include <cstdio>
#include <exception>
#include <string>

#include "connect/SybConnect.h"

extern "C" __attribute__((visibility("default"))) int OstrelTestExternalQuery(
    ostrel::TSybConnect* Conn, char* Out, int OutSize) {
  using namespace ostrel;
  try {
    TSybQuery Q(nullptr);
    Q.SetDatabaseName("known only to the host");
    Q.SetExternalConnect(Conn);
    Q.SQL()->SetText("print 'from the module'\nselect 'through the host' as s");
    Q.Open();
    std::snprintf(Out, static_cast<size_t>(OutSize), "%s", Q.FieldByName("s")->AsString().c_str());
    return IsLibrary() ? 1 : 0;
  } catch (const std::exception& E) {
    std::snprintf(Out, static_cast<size_t>(OutSize), "%s", E.what());
    return -1;
  }
}
