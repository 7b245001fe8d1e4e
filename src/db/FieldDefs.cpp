// Field definitions and their list.
#include "db/FieldDefs.h"

#include <algorithm>

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "db/Fields.h"
#include "rtl/RtlConsts.h"

namespace ostrel {

namespace {

// Types whose definition size reaches the field (characters, bytes, decimal places).
bool SizedType(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
    case ftBCD:
      return true;
    default:
      return IsBlobType(Type);
  }
}

}  // namespace

TFieldDef::TFieldDef(TFieldDefs* AOwner, int AFieldNo) : FOwner(AOwner), FFieldNo(AFieldNo) {}

// Searches the owner's list by address, so it costs a pass over the definitions. The result is -1
// while the definition is not in that list, as in TFieldDefs::Add before the final push_back.
int TFieldDef::Index() const {
  for (int I = 0; I < FOwner->Count(); ++I)
    if (FOwner->Items(I) == this) return I;
  return -1;
}

void TFieldDef::SetName(const std::string& Value) {
  if (Value == FName) return;
  // An empty name skips the duplicate check, so several unnamed definitions can stand side by
  // side. The search ignores letter case and may find this very definition: renaming "Id" to "ID"
  // is therefore accepted.
  if (!Value.empty()) {
    const int Existing = FOwner->IndexOf(Value);
    if (Existing >= 0 && FOwner->Items(Existing) != this)
      DatabaseErrorFmt(dbconsts::SDuplicateFieldName, {Value}, FOwner->DataSet());
  }
  FName = Value;
}

void TFieldDef::SetSize(int Value) {
  if (Value < 0) DatabaseErrorFmt(dbconsts::SInvalidFieldValue, {IntToStr(Value), FName + ".Size"});
  FSize = Value;
}

TField* TFieldDef::CreateField(TComponent* AOwner) {
  TDataSet* DataSet = FOwner->DataSet();
  TFieldClass Class = DataSet->GetFieldClass(FDataType);
  if (Class == nullptr)
    DatabaseErrorFmt(dbconsts::SNoFieldClass, {FName, FieldTypeName(FDataType)}, DataSet);
  TField* Field = Class(AOwner);
  // The field has no dataset while these setters run, so their checks for an open dataset pass.
  // SetDataSet must come last because it checks the name against the dataset's other fields and
  // raises when it is empty or taken.
  try {
    if (SizedType(FDataType)) Field->SetSize(FSize);
    Field->SetFieldName(FName);
    Field->SetFieldType(FDataType);
    Field->SetRequired(FRequired);
    if (auto* Bcd = dynamic_cast<TBCDField*>(Field)) Bcd->SetPrecision(FPrecision);
    Field->SetDataSet(DataSet);
  } catch (...) {
    // SetDataSet makes its checks before it stores the dataset, so a field it refused is deleted
    // without closing that dataset.
    delete Field;
    throw;
  }
  return Field;
}

TFieldDefs::TFieldDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}

TFieldDefs::~TFieldDefs() = default;

TFieldDef* TFieldDefs::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(rtlconsts::SListIndexError, {Index}));
  return FItems[static_cast<size_t>(Index)].get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
  // Count() is read before the list grows: with three definitions present the new one gets number
  // 4.
  FItems.push_back(std::make_unique<TFieldDef>(this, Count() + 1));
  return FItems.back().get();
}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  if (Name.empty()) DatabaseError(dbconsts::SFieldNameMissing, FDataSet);
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(dbconsts::SDuplicateFieldName, {Name}, FDataSet);
  // The definition is completed outside the list and appended last, so a negative Size raises from
  // SetSize and leaves the list as it was.
  auto Def = std::make_unique<TFieldDef>(this, Count() + 1);
  Def->SetName(Name);
  Def->SetDataType(DataType);
  Def->SetSize(Size);
  Def->SetRequired(Required);
  FItems.push_back(std::move(Def));
  return FItems.back().get();
}

// FUpdated keeps its value here, so Update does nothing after a Clear until SetUpdated(false) is
// called.
void TFieldDefs::Clear() {
  // Fields bound to these definitions must not keep pointers to them.
  for (TField* Field : FDataSet->Fields()->List()) Field->FFieldDef = nullptr;
  FItems.clear();
}

int TFieldDefs::IndexOf(std::string_view Name) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I]->Name(), Name)) return static_cast<int>(I);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view Name) const {
  const int I = IndexOf(Name);
  if (I < 0) DatabaseErrorFmt(dbconsts::SFieldNotFound, {Name}, FDataSet);
  return FItems[static_cast<size_t>(I)].get();
}

void TFieldDefs::Update() {
  if (FUpdated) return;
  FDataSet->InitFieldDefs();
  // Set only after InitFieldDefs has returned: if that raises, the flag stays false and the next
  // call tries again.
  FUpdated = true;
}

}  // namespace ostrel
