// The registry of connections CTLibConnections: the unit's counted initialisation, name
// matching, registration, and the unique DatabaseName of a connection.
#include "client/ClientLibrary.h"
#include "connect/SybConnect.h"
#include "connect/SybConsts.h"

namespace ostrel {

TThreadList* CTLibConnections = nullptr;

namespace {
// Initialisations minus finalisations. Static initialisation runs on one thread, but the
// counter is only touched there, so no lock is needed.
int UnitInitCount = 0;
}  // namespace

void InitializeSybConnectUnit() {
  if (UnitInitCount++ == 0) CTLibConnections = new TThreadList();
}

void FinalizeSybConnectUnit() {
  if (UnitInitCount <= 0) return;
  if (--UnitInitCount == 0) {
    delete CTLibConnections;
    CTLibConnections = nullptr;
  }
}

bool SameConnectionName(std::string_view A, std::string_view B) {
  return UpperCase(Trim(A)) == UpperCase(Trim(B));
}

void TSybConnect::SetDatabaseName(const std::string& Value) {
  if (Value == FDatabaseName) return;
  if (!CTLibConnections) {
    FDatabaseName = Value;
    return;
  }
  // The check and the store happen under the registry's lock, so two threads cannot give
  // two connections matching names at the same moment. This connection's own entry takes
  // part: a change of letter case alone is refused as well.
  TThreadListLock List(CTLibConnections);
  for (void* Item : List->List()) {
    auto* Conn = static_cast<TSybConnect*>(Item);
    if (SameConnectionName(Conn->FDatabaseName, Value))
      SybError(sybconsts::SConnectionExists, {Trim(Value)});
  }
  FDatabaseName = Value;
}

void TSybConnect::RegisterConnection() {
  TThreadListLock List(CTLibConnections);
  List->Add(this);
  try {
    SetDatabaseName("Connection" + IntToStr(List->Count()));
  } catch (...) {
    // A constructor that fails leaves nothing in the registry.
    List->Remove(this);
    throw;
  }
}

void TSybConnect::UnregisterConnection() noexcept {
  if (!CTLibConnections) return;  // the unit has been finalised
  // Names are unique, so the entry that matches this connection's name is this one; it is
  // removed by identity, which also holds for a connection whose name was never set.
  TThreadListLock List(CTLibConnections);
  List->Remove(this);
}

}  // namespace ostrel
