// The published properties of TSybConnect, and the registration of the unit's component
// classes with the streaming layer's class registry.
#include "connect/SybConnect.h"
#include "db/DBProps.h"

namespace ostrel {

const TClassInfo* TSybConnect::StaticClassInfo() {
  static const TClassInfo* Info = [] {
    static TClassInfo I("TSybConnect", TComponent::StaticClassInfo(),
                        [](TComponent* AOwner) { return new TSybConnect(AOwner); });
    TPropBuilder<TSybConnect> P(I);
    // A password is never written to a form file.
    P.String("Password", &TSybConnect::Password, &TSybConnect::SetPassword).NeverStored();
    // The design-time marker holds nothing to store.
    P.Object("About", [](TSybConnect*) -> TPersistent* { return nullptr; }).OfType("TOSTRELAbout");
    P.Boolean("Connected", &TSybConnect::Connected, &TSybConnect::SetConnected).NeverStored();
    P.String("ServerName", &TSybConnect::ServerName, &TSybConnect::SetServerName);
    P.String("Database", &TSybConnect::Database, &TSybConnect::SetDatabase);
    P.String("UserName", &TSybConnect::UserName, &TSybConnect::SetUserName);
    P.String("ApplicationName", &TSybConnect::ApplicationName, &TSybConnect::SetApplicationName);
    P.String("HostName", &TSybConnect::HostName, &TSybConnect::SetHostName).NeverStored();
    // A new connection takes the registry's name ("Connection" + number), not an empty one:
    // an empty name is written too, so that it reads back empty.
    P.String("DatabaseName", &TSybConnect::DatabaseName, &TSybConnect::SetDatabaseName).AlwaysStored();
    // No default value: always stored.
    P.Integer("LoginTimeout", &TSybConnect::LoginTimeout, &TSybConnect::SetLoginTimeout).AlwaysStored();
    P.Event("OnServerError", &TSybConnect::OnServerError).OfType("TSybMessageProc");
    P.Event("OnServerMessage", &TSybConnect::OnServerMessage).OfType("TSybMessageProc");
    P.Event("OnConnect", &TSybConnect::OnConnect).OfType("TNotifyEvent");
    P.Event("OnDisconnect", &TSybConnect::OnDisconnect).OfType("TNotifyEvent");
    // This implementation's own addition, after the system's list.
    P.Integer("PacketSize", &TSybConnect::PacketSize, &TSybConnect::SetPacketSize).SetDefault(0);
    P.String("CharSet", &TSybConnect::CharSet, &TSybConnect::SetCharSet);
    return &I;
  }();
  return Info;
}

const TClassInfo* TSybConnect::ClassInfo() const {
  return StaticClassInfo();
}

namespace {

// This file is linked whenever TSybConnect is (its vtable names ClassInfo), so the classes
// of the unit are known to every reader of a program that uses them.
[[maybe_unused]] const bool SybConnectClassesRegistered = [] {
  RegisterClass(TSybConnect::StaticClassInfo());
  RegisterClass(TSybQuery::StaticClassInfo());
  RegisterDBClasses();
  return true;
}();

}  // namespace

}  // namespace ostrel
