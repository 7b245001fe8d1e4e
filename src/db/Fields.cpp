// TField and the list of a dataset's fields: identity, binding, the raw value path through
// the dataset, validation and lookup values. The field classes are in FieldClasses.cpp.
#include "db/Fields.h"

#include <cstring>

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "rtl/Forms.h"

namespace ostrel {

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Closes the dataset first and then leaves its field list, so the list never keeps a pointer to a
// destroyed field.
TField::~TField() {
  BeforeDestruction();
  if (FDataSet != nullptr) {
    // A dataset cannot keep a record layout that names a field that is gone.
    try {
      FDataSet->Close();
    } catch (...) {
      // An exception must not leave a destructor, since that would end the program. It is reported
      // here, and the removal below still takes place.
      Application->HandleException(this);
    }
    FDataSet->FFields.Remove(this);
    FDataSet = nullptr;
  }
}

// Moves the field between datasets; nullptr only detaches it. Both datasets must be closed and the
// name must be present and free in the new one. These checks all precede the first change, so a
// refusal leaves the field where it was.
void TField::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->CheckInactive();
  if (ADataSet != nullptr) {
    ADataSet->CheckInactive();
    ADataSet->FFields.CheckFieldName(FFieldName, this);
  }
  if (FDataSet != nullptr) FDataSet->FFields.Remove(this);
  // Number and definition belong to the binding with the previous dataset. With number 0,
  // CanModify returns false until the field is bound again.
  FFieldNo = 0;
  FFieldDef = nullptr;
  FDataSet = ADataSet;
  if (FDataSet != nullptr) FDataSet->FFields.Add(this);
}

void TField::SetFieldName(const std::string& Value) {
  if (Value == FFieldName) return;
  CheckInactive();
  // Without a dataset any name is taken, even an empty one; SetDataSet checks it later.
  if (FDataSet != nullptr) FDataSet->FFields.CheckFieldName(Value, this);
  FFieldName = Value;
}

std::string TField::DisplayName() const {
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

// Stores nothing: it accepts the type the field already holds and raises for a different one.
// TFieldDef::CreateField relies on this to detect a field class that does not fit the definition.
void TField::SetFieldType(TFieldType Value) {
  if (Value != FDataType)
    DatabaseErrorFmt(dbconsts::SFieldTypeNotHeld,
                     {DisplayName(), ClassName(), FieldTypeName(Value)});
}

void TField::SetFieldKind(TFieldKind Value) {
  if (Value == FFieldKind) return;
  CheckInactive();
  FFieldKind = Value;
}

void TField::SetSize(int Value) {
  // Setting the present size again is allowed even while the dataset is open, because this return
  // comes before the check.
  if (Value == FSize) return;
  CheckInactive();
  if (Value < 0) DatabaseErrorFmt(dbconsts::SInvalidFieldValue, {IntToStr(Value), DisplayName()});
  FSize = Value;
}

int TField::Index() const {
  return FDataSet != nullptr ? FDataSet->FFields.IndexOf(this) : -1;
}

bool TField::CanModify() const {
  return FFieldNo > 0 && !FReadOnly && FDataSet != nullptr && FDataSet->Active() &&
         FDataSet->CanModify();
}

// The lookup dataset can be destroyed before this field, so the field registers for notice of
// that. The old registration is dropped before the pointer is replaced.
void TField::SetLookupDataSet(TDataSet* Value) {
  if (Value == FLookupDataSet) return;
  CheckInactive();
  if (FLookupDataSet != nullptr) RemoveFreeNotification(FLookupDataSet);
  FLookupDataSet = Value;
  if (FLookupDataSet != nullptr) FreeNotification(FLookupDataSet);
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Clears the pointer to a lookup dataset being destroyed; CalcLookupValue then returns without
  // doing anything.
  if (Operation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

void TField::CheckInactive() const {
  // A field without a dataset passes, which lets its properties be set freely before it is
  // attached.
  if (FDataSet != nullptr && FDataSet->Active()) DatabaseError(dbconsts::SDataSetOpen, FDataSet);
}

// Only checks that a lookup field has its dataset, key fields, lookup key fields and result field.
// Unbinding and the other field kinds pass without any check.
void TField::Bind(bool Binding) {
  if (Binding && FFieldKind == fkLookup &&
      (FLookupDataSet == nullptr || FKeyFields.empty() || FLookupKeyFields.empty() ||
       FLookupResultField.empty()))
    DatabaseErrorFmt(dbconsts::SLookupInfoError, {DisplayName()}, FDataSet);
}

void TField::FreeBuffers() {}

// ---- value path

bool TField::IsNull() const {
  // A null buffer asks GetData only whether there is a value, without copying it. Inside
  // OnValidate the answer concerns the proposed value.
  return !GetData(nullptr);
}

void TField::Clear() {
  // A null pointer stands for the null value. It also passes the blob check in SetData, so blob
  // fields can be cleared this way.
  SetData(nullptr);
}

bool TField::GetData(void* Buffer) const {
  if (FDataSet == nullptr) DatabaseErrorFmt(dbconsts::SDataSetMissing, {DisplayName()});
  // While OnValidate runs, reads are served from the buffer under validation and not from the
  // dataset, so the handler sees the proposed value. If that value is null, the result is false
  // and Buffer stays untouched.
  if (FValidating) {
    if (FValueBuffer != nullptr && Buffer != nullptr)
      std::memcpy(Buffer, FValueBuffer, static_cast<size_t>(DataSize()));
    return FValueBuffer != nullptr;
  }
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer);
}

void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt(dbconsts::SDataSetMissing, {DisplayName()});
  if (IsBlob() && Buffer != nullptr)
    DatabaseErrorFmt(dbconsts::SBlobFieldData, {DisplayName()}, FDataSet);
  // Tested before the state, so a closed dataset is reported as closed and not as missing an edit.
  if (!FDataSet->Active()) DatabaseError(dbconsts::SDataSetClosed, FDataSet);
  // A value written outside an edit would only change a display buffer and be lost.
  if (!dsWriteModes.Contains(FDataSet->State())) DatabaseError(dbconsts::SNotEditing, FDataSet);
  FDataSet->SetFieldData(this, Buffer);
}

// Lends Buffer to GetData for the duration of the handler, without copying it, so it must stay
// valid until this returns. A handler rejects the value by raising, and the exception goes on to
// the caller.
void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  FValueBuffer = Buffer;
  FValidating = true;
  try {
    OnValidate(this);
  } catch (...) {
    // Without this reset, later reads would still go to the caller's buffer, which may be gone by
    // then.
    FValidating = false;
    FValueBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValueBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

Variant TField::OldValue() const {
  // No dataset gives Null here, whereas GetData raises in the same case.
  if (FDataSet == nullptr) return Null();
  return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

// Takes the values of FKeyFields from the own dataset, looks them up in FLookupKeyFields and
// stores the FLookupResultField found. When a dataset is missing or the lookup dataset is closed,
// the field keeps its present value.
void TField::CalcLookupValue() {
  if (FDataSet == nullptr || FLookupDataSet == nullptr || !FLookupDataSet->Active()) return;
  SetAsVariant(FLookupDataSet->Lookup(FLookupKeyFields, FDataSet->GetFieldValue(FKeyFields),
                                      FLookupResultField));
}

// ---- conversions the base class does not know

void TField::AccessError(const char* TypeName) const {
  DatabaseErrorFmt(dbconsts::SFieldAccessError, {DisplayName(), TypeName});
}

void TField::RangeError(const std::string& Value, const std::string& Min,
                        const std::string& Max) const {
  DatabaseErrorFmt(dbconsts::SFieldRangeError, {Value, DisplayName(), Min, Max});
}

// These base conversions all raise, naming the type asked for; a field class overrides the ones it
// supports. They need no return statement because AccessError does not return.
std::string TField::GetAsString() const {
  AccessError("String");
}
int32_t TField::GetAsInteger() const {
  AccessError("Integer");
}
int64_t TField::GetAsLargeInt() const {
  AccessError("Largeint");
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
double TField::GetAsCurrency() const {
  AccessError("Currency");
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() const {
  AccessError("DateTime");
}
Variant TField::GetAsVariant() const {
  AccessError("Variant");
}
void TField::SetAsString(const std::string&) {
  AccessError("String");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
void TField::SetAsLargeInt(int64_t) {
  AccessError("Largeint");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
void TField::SetAsCurrency(double) {
  AccessError("Currency");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
void TField::SetAsVariant(const Variant&) {
  AccessError("Variant");
}

// ---- TFields

TField* TFields::Fields(int Index) const {
  if (Index < 0 || Index >= Count())
    DatabaseErrorFmt(dbconsts::SFieldIndexError, {Index}, FDataSet);
  return FList[static_cast<size_t>(Index)];
}

// Compares without regard to letter case and returns nullptr when nothing matches; FieldByName
// raises instead.
TField* TFields::FindField(std::string_view Name) const {
  for (TField* Field : FList)
    if (SameText(Field->FieldName(), Name)) return Field;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view Name) const {
  TField* Field = FindField(Name);
  if (Field == nullptr) DatabaseErrorFmt(dbconsts::SFieldNotFound, {Name}, FDataSet);
  return Field;
}

// Fields not yet bound have number 0, so asking for 0 can return the first of them.
TField* TFields::FieldByNumber(int FieldNo) const {
  for (TField* Field : FList)
    if (Field->FieldNo() == FieldNo) return Field;
  return nullptr;
}

int TFields::IndexOf(const TField* Field) const {
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I] == Field) return static_cast<int>(I);
  return -1;
}

std::vector<std::string> TFields::FieldNames() const {
  std::vector<std::string> Names;
  Names.reserve(FList.size());
  for (TField* Field : FList) Names.push_back(Field->FieldName());
  return Names;
}

// Except is the field being named or attached, so it does not collide with itself: "Id" can become
// "ID".
void TFields::CheckFieldName(const std::string& Name, const TField* Except) const {
  if (Name.empty()) DatabaseError(dbconsts::SFieldNameMissing, FDataSet);
  TField* Existing = FindField(Name);
  if (Existing != nullptr && Existing != Except)
    DatabaseErrorFmt(dbconsts::SDuplicateFieldName, {Name}, FDataSet);
}

// Makes no checks of its own; SetDataSet has already checked the name and that the dataset is
// closed.
void TFields::Add(TField* Field) {
  FList.push_back(Field);
}

void TFields::Remove(TField* Field) {
  for (auto It = FList.begin(); It != FList.end(); ++It)
    if (*It == Field) {
      // Erasing moves the later fields down one index and invalidates the iterator, so the loop
      // must end here. A field that is not listed is ignored.
      FList.erase(It);
      return;
    }
}

}  // namespace ostrel
