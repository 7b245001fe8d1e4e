/// @file
/// Field definitions: what a dataset's result holds (name, type, size, precision, number),
/// from which the dataset creates its default fields and to which it binds its fields.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DBTypes.h"
#include "../rtl/Classes.h"

namespace ostrel {

class TDataSet;
class TField;
class TFieldDefs;

/// One column of a dataset's result.
class TFieldDef : public TObject {
 public:
  TFieldDef(TFieldDefs* AOwner, int AFieldNo);
  const char* ClassName() const override { return "TFieldDef"; }

  TFieldDefs* Owner() const { return FOwner; }
  int Index() const;

  const std::string& Name() const { return FName; }
  /// Unique among the definitions of the owner (letter case ignored), else EDatabaseError.
  void SetName(const std::string& Value);
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  /// Characters of a string, bytes of a binary value, decimal places of a BCD value; 0 for
  /// the other types.
  int Size() const { return FSize; }
  void SetSize(int Value);
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  /// The number of the column, from 1; the fields bound to this definition take it.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }

  /// Creates the field of this definition's type (the dataset's field class for it) with
  /// owner AOwner and adds it to the dataset's Fields. A type without a field class raises
  /// EDatabaseError.
  TField* CreateField(TComponent* AOwner);

 private:
  TFieldDefs* FOwner;
  std::string FName;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  int FFieldNo;
  bool FRequired = false;
  bool FInternalCalcField = false;
};

/// The definitions of a dataset, in column order. Owned by the dataset; owns its items.
class TFieldDefs : public TObject {
 public:
  explicit TFieldDefs(TDataSet* ADataSet);
  ~TFieldDefs() override;
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;
  const char* ClassName() const override { return "TFieldDefs"; }

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FItems.size()); }
  /// A bad index raises EListError.
  TFieldDef* Items(int Index) const;
  TFieldDef* operator[](int Index) const { return Items(Index); }

  /// A new definition with an empty name, ftUnknown and FieldNo = its position + 1.
  TFieldDef* AddFieldDef();
  /// A new definition of that name, type and size; an empty or duplicate name raises.
  TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  void Clear();
  /// Position of the definition of that name (letter case ignored), -1 when none.
  int IndexOf(std::string_view Name) const;
  /// The definition of that name; none raises EDatabaseError "Field '%s' not found".
  TFieldDef* Find(std::string_view Name) const;

  /// Whether the definitions describe the dataset's current result.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  /// When not up to date: asks the dataset to build them (TDataSet::InitFieldDefs, which
  /// reaches InternalInitFieldDefs), then marks them up to date.
  void Update();

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

}  // namespace ostrel
