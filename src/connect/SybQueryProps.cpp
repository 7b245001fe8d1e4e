// The published properties of TSybQuery and the storage of its parameters as the defined
// property "ParamData".
#include "connect/SybConnect.h"

namespace ostrel {

const TClassInfo* TSybQuery::StaticClassInfo() {
  static const TClassInfo* Info = [] {
    static TClassInfo I("TSybQuery", TComponent::StaticClassInfo(),
                        [](TComponent* AOwner) { return new TSybQuery(AOwner); });
    TPropBuilder<TSybQuery> P(I);
    // The design-time marker holds nothing to store.
    P.Object("About", [](TSybQuery*) -> TPersistent* { return nullptr; }).OfType("TOSTRELAbout");
    // No default value: always stored.
    P.Integer("ResultSet", &TSybQuery::ResultSet, &TSybQuery::SetResultSet, 0, 255).AlwaysStored();
    P.Component<TSybQuery>("Master", "TSybQuery", &TSybQuery::Master, &TSybQuery::SetMaster);
    // Reads empty while the component is written, so it carries nothing; writing it does
    // nothing.
    P.String("SQLText", &TSybQuery::SQLText, &TSybQuery::SetSQLText);
    // A query is never opened by loading a form.
    P.Boolean("Active", &TSybQuery::Active, &TSybQuery::SetActive).NeverStored();
    P.Boolean("Filtered", &TSybQuery::Filtered, &TSybQuery::SetFiltered).SetDefault(0);
    P.Set("FilterOptions", &TSybQuery::FilterOptions, &TSybQuery::SetFilterOptions,
          {"foCaseInsensitive", "foNoPartialCompare"})
        .SetDefault(0)
        .OfType("TFilterOptions");
    P.String("DatabaseName", &TSybQuery::DatabaseName, &TSybQuery::SetDatabaseName);
    P.Object<TStrings>("SQL", "TStrings", &TSybQuery::SQL, &TSybQuery::SetSQL);
    // Stored as ParamData (DefineProperties).
    P.Collection("Params", &TSybQuery::Params).NeverStored().OfType("TParams");
    P.Component<TDataSource>("DataSource", "TDataSource", &TSybQuery::GetDataSource, &TSybQuery::SetDataSource);
    P.Boolean("ReadOnly", &TSybQuery::ReadOnly, &TSybQuery::SetReadOnly).SetDefault(0);
    P.Boolean("CachedUpdates", &TSybQuery::CachedUpdates, &TSybQuery::SetCachedUpdates);
    P.Boolean("AutoSort", &TSybQuery::AutoSort, &TSybQuery::SetAutoSort);
    P.String("SortFields", &TSybQuery::SortFields, &TSybQuery::SetSortFieldNames);
    P.Boolean("DoBinaryLocate", &TSybQuery::DoBinaryLocate, &TSybQuery::SetDoBinaryLocate);
    P.Event("OnServerMessage", &TSybQuery::OnServerMessage).OfType("TSybMessageProc");
    P.Event("OnServerError", &TSybQuery::OnServerError).OfType("TSybMessageProc");
    P.Event("BeforeOpen", &TSybQuery::BeforeOpen).OfType("TDataSetNotifyEvent");
    P.Event("AfterOpen", &TSybQuery::AfterOpen).OfType("TDataSetNotifyEvent");
    P.Event("BeforeClose", &TSybQuery::BeforeClose).OfType("TDataSetNotifyEvent");
    P.Event("AfterClose", &TSybQuery::AfterClose).OfType("TDataSetNotifyEvent");
    P.Event("BeforeInsert", &TSybQuery::BeforeInsert).OfType("TDataSetNotifyEvent");
    P.Event("AfterInsert", &TSybQuery::AfterInsert).OfType("TDataSetNotifyEvent");
    P.Event("BeforeEdit", &TSybQuery::BeforeEdit).OfType("TDataSetNotifyEvent");
    P.Event("AfterEdit", &TSybQuery::AfterEdit).OfType("TDataSetNotifyEvent");
    P.Event("BeforePost", &TSybQuery::BeforePost).OfType("TDataSetNotifyEvent");
    P.Event("AfterPost", &TSybQuery::AfterPost).OfType("TDataSetNotifyEvent");
    P.Event("BeforeCancel", &TSybQuery::BeforeCancel).OfType("TDataSetNotifyEvent");
    P.Event("AfterCancel", &TSybQuery::AfterCancel).OfType("TDataSetNotifyEvent");
    P.Event("BeforeDelete", &TSybQuery::BeforeDelete).OfType("TDataSetNotifyEvent");
    P.Event("AfterDelete", &TSybQuery::AfterDelete).OfType("TDataSetNotifyEvent");
    P.Event("BeforeScroll", &TSybQuery::BeforeScroll).OfType("TDataSetNotifyEvent");
    P.Event("AfterScroll", &TSybQuery::AfterScroll).OfType("TDataSetNotifyEvent");
    P.Event("OnCalcFields", &TSybQuery::OnCalcFields).OfType("TDataSetNotifyEvent");
    P.Event("OnDeleteError", &TSybQuery::OnDeleteError).OfType("TDataSetErrorEvent");
    P.Event("OnEditError", &TSybQuery::OnEditError).OfType("TDataSetErrorEvent");
    P.Event("OnFilterRecord", &TSybQuery::OnFilterRecord).OfType("TFilterRecordEvent");
    P.Event("OnNewRecord", &TSybQuery::OnNewRecord).OfType("TDataSetNotifyEvent");
    P.Event("OnPostError", &TSybQuery::OnPostError).OfType("TDataSetErrorEvent");
    P.Event("OnNewDataSet", &TSybQuery::OnNewDataSet).OfType("TNewResultSetEvent");
    // This implementation's own additions, after the system's list.
    P.Boolean("ExactNumbers", &TSybQuery::ExactNumbers, &TSybQuery::SetExactNumbers).SetDefault(0);
    P.Event("OnRowsAffected", &TSybQuery::OnRowsAffected).OfType("TRowsAffectedEvent");
    return &I;
  }();
  return Info;
}

const TClassInfo* TSybQuery::ClassInfo() const {
  return StaticClassInfo();
}

void TSybQuery::DefineProperties(TFiler* Filer) {
  TSybDataSet::DefineProperties(Filer);
  bool HasData;
  if (auto* Ancestor = dynamic_cast<TSybQuery*>(Filer->Ancestor()))
    HasData = !FParams->IsEqual(Ancestor->Params());
  else
    HasData = FParams->Count() > 0;
  Filer->DefineProperty(
      "ParamData", [this](TReader* Reader) { ReadParamData(Reader); },
      [this](TWriter* Writer) { WriteParamData(Writer); }, HasData);
}

void TSybQuery::WriteParamData(TWriter* Writer) {
  Writer->WriteCollection(FParams.get());
}

void TSybQuery::ReadParamData(TReader* Reader) {
  if (Reader->ReadValue() != vaCollection) Reader->Error("ParamData holds no collection");
  Reader->ReadCollection(FParams.get());
}

}  // namespace ostrel
