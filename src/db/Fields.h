/// @file
/// Fields: TField, the field class of every field type, and TFields, a dataset's list of
/// fields. A field reads and writes its value through its dataset: data and calculated
/// fields through GetFieldData/SetFieldData, blob fields through the dataset's blob streams.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Bcd.h"
#include "DBTypes.h"
#include "../rtl/Classes.h"
#include "../rtl/Variants.h"

namespace ostrel {

class TDataSet;
class TFieldDef;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// Value areas. A field's raw value (GetData/SetData) is DataSize() bytes in the form the
// dataset keeps in its record buffers:
//   ftString, ftFixedChar, ftWideString  Size + 1 bytes, zero-terminated 8-bit text
//   ftBytes                              Size + 1 bytes, the bytes, zero-padded
//   ftSmallint, ftWord, ftBoolean        2 bytes (signed, unsigned, 0 false / other true)
//   ftInteger, ftAutoInc                 4 bytes signed
//   ftFloat, ftCurrency                  8 bytes IEEE double
//   ftDate                               8 bytes; the first 4: signed day number (1 = 0001-01-01)
//   ftTime                               8 bytes; the first 4: milliseconds since midnight
//   ftDateTime                           8 bytes IEEE double: time-stamp milliseconds
//                                        (day number * 86400000 + milliseconds of the day)
//   ftLargeint                           8 bytes signed
//   ftBCD                                34 bytes, TBcd
//   ftVarBytes, ftBlob .. ftTypedBinary  a reference to the dataset's holder of the value,
//                                        never read or written as bytes by the field
// All multi-byte values are in the machine's byte order and may be unaligned.

/// A column of a dataset. Once added to a dataset (SetDataSet, or the dataset's
/// CreateFields), the field belongs to that dataset, which destroys it with its other fields
/// (DestroyFields, or the dataset's destructor); deleting a field removes it from its dataset.
class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;
  const char* ClassName() const override { return "TField"; }

  // ---- identity and layout
  TDataSet* DataSet() const { return FDataSet; }
  /// Moves the field to ADataSet's Fields (nullptr: to none). The datasets concerned must be
  /// closed; the name must be non-empty and unique in the new dataset.
  void SetDataSet(TDataSet* ADataSet);
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value);
  const std::string& DisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
  /// DisplayLabel when set, else FieldName.
  std::string DisplayName() const;
  TFieldType DataType() const { return FDataType; }
  /// Sets the type among those the class holds (TMemoField: ftMemo or ftFmtMemo, ...);
  /// another type raises EDatabaseError. Used when a field definition creates a field.
  virtual void SetFieldType(TFieldType Value);
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  /// Data fields: the number of their field definition (from 1) while bound; calculated and
  /// lookup fields: -1 while bound; 0 while unbound.
  int FieldNo() const { return FFieldNo; }
  /// Calculated and lookup fields: offset of the field's null byte in the calculated-field
  /// area of a record buffer, assigned when the dataset binds its fields.
  int Offset() const { return FOffset; }
  int Size() const { return FSize; }
  void SetSize(int Value);
  /// Bytes of the raw value (table above).
  virtual int DataSize() const { return 0; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  /// Position in the dataset's Fields, -1 without dataset.
  int Index() const;
  virtual bool IsBlob() const { return false; }
  /// Not read-only, bound to an open dataset that can be modified.
  bool CanModify() const;
  /// The definition a data field is bound to, nullptr when unbound.
  TFieldDef* FieldDef() const { return FFieldDef; }

  // ---- lookup fields: KeyFields of this dataset select the record of LookupDataSet whose
  /// LookupKeyFields match; the field shows its LookupResultField.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value);
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& Value) { FKeyFields = Value; }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& Value) { FLookupKeyFields = Value; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& Value) { FLookupResultField = Value; }

  // ---- value. Readers answer the empty form of their type for a NULL value ("", 0, false);
  /// a conversion the class does not know raises EDatabaseError "Cannot access field '%s'
  /// as type %s"; bad text raises EConvertError; a value out of the field's range raises
  /// EDatabaseError. Writers need the dataset in a state that accepts values (dsEdit,
  /// dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsInternalCalc).
  virtual bool IsNull() const;
  /// Makes the value NULL.
  virtual void Clear();
  std::string AsString() const { return GetAsString(); }
  virtual void SetAsString(const std::string& Value);
  int32_t AsInteger() const { return GetAsInteger(); }
  virtual void SetAsInteger(int32_t Value);
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  virtual void SetAsLargeInt(int64_t Value);
  double AsFloat() const { return GetAsFloat(); }
  virtual void SetAsFloat(double Value);
  double AsCurrency() const { return GetAsCurrency(); }
  virtual void SetAsCurrency(double Value);
  bool AsBoolean() const { return GetAsBoolean(); }
  virtual void SetAsBoolean(bool Value);
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  virtual void SetAsDateTime(TDateTime Value);
  /// Null for a NULL value.
  Variant AsVariant() const { return GetAsVariant(); }
  virtual void SetAsVariant(const Variant& Value);
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }
  /// The value before the current edit (the dataset's dsOldValue state); Null for
  /// calculated and lookup fields.
  Variant OldValue() const;

  // ---- raw value (table above)
  /// Copies the raw value into Buffer (nullptr: only asks) and answers whether the value is
  /// not NULL. Buffer must hold DataSize() bytes.
  bool GetData(void* Buffer) const;
  /// Writes the raw value from Buffer (DataSize() bytes; nullptr makes it NULL). Blob fields
  /// are written through streams only.
  void SetData(const void* Buffer);
  /// Runs OnValidate for the raw value in Buffer (nullptr: NULL); during the handler the
  /// field reads that value.
  void Validate(const void* Buffer);
  /// Runs OnChange (the dataset calls it after a value changed).
  void Change();

  // ---- lookup support
  /// Computes a lookup field's value from LookupDataSet (the dataset calls it while it
  /// calculates fields).
  void CalcLookupValue();

  // ---- events
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  // ---- protocol for field classes: readers and writers of the typed forms
  virtual std::string GetAsString() const;
  virtual int32_t GetAsInteger() const;
  virtual int64_t GetAsLargeInt() const;
  virtual double GetAsFloat() const;
  virtual double GetAsCurrency() const;
  virtual bool GetAsBoolean() const;
  virtual TDateTime GetAsDateTime() const;
  virtual Variant GetAsVariant() const;
  /// Checks the field's binding when the dataset opens (lookup information) or releases it.
  virtual void Bind(bool Binding);
  /// Drops what the field keeps for the record being edited (the dataset calls it when an
  /// edit ends).
  virtual void FreeBuffers();
  void Notification(TComponent* AComponent, TOperation Operation) override;

  /// Sets the type without checks (constructors of field classes).
  void SetDataTypeInternal(TFieldType Value) { FDataType = Value; }
  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void RangeError(const std::string& Value, const std::string& Min,
                               const std::string& Max) const;
  void CheckInactive() const;

 private:
  friend class TDataSet;
  friend class TFields;
  friend class TFieldDefs;

  TDataSet* FDataSet = nullptr;
  TFieldDef* FFieldDef = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  int FFieldNo = 0;
  int FOffset = 0;
  int FSize = 0;
  bool FReadOnly = false;
  bool FRequired = false;
  bool FVisible = true;
  // Validation of a value that is not stored yet: GetData reads FValueBuffer.
  bool FValidating = false;
  const void* FValueBuffer = nullptr;
  TDataSet* FLookupDataSet = nullptr;
  std::string FKeyFields;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
};

// ---- text ------------------------------------------------------------------------------

/// ftString (and ftFixedChar): 8-bit text of at most Size characters (default 20). A longer
/// value is refused (EDatabaseError), never cut.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner);
  const char* ClassName() const override { return "TStringField"; }
  void SetFieldType(TFieldType Value) override;
  int DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return DataType() == ftFixedChar; }
  /// Pass values through the dataset's Translate (default on; the default Translate
  /// changes nothing).
  bool Transliterate() const { return FTransliterate; }
  void SetTransliterate(bool Value) { FTransliterate = Value; }
  /// The text, and whether it is not NULL.
  bool GetValue(std::string& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsLargeInt(int64_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsCurrency(double Value) override { SetAsFloat(Value); }
  void SetAsBoolean(bool Value) override;
  void SetAsDateTime(TDateTime Value) override;
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  double GetAsCurrency() const override { return GetAsFloat(); }
  bool GetAsBoolean() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;

 private:
  bool FTransliterate = true;
};

/// ftWideString: held as 8-bit text like a TStringField.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* AOwner);
  const char* ClassName() const override { return "TWideStringField"; }
  void SetFieldType(TFieldType Value) override;
};

// ---- numbers ---------------------------------------------------------------------------

class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* AOwner) : TField(AOwner) {}
  const char* ClassName() const override { return "TNumericField"; }
};

/// ftInteger (signed 32-bit); the base of the 16-bit and auto-increment fields. MinValue and
/// MaxValue narrow the accepted range when either is not 0.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner);
  const char* ClassName() const override { return "TIntegerField"; }
  int DataSize() const override;
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t Value) { FMinValue = Value; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t Value) { FMaxValue = Value; }
  bool GetValue(int32_t& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
  void SetAsLargeInt(int64_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsCurrency(double Value) override { SetAsFloat(Value); }
  void SetAsVariant(const Variant& Value) override;

 protected:
  /// The type's own range (16-bit types narrower than 32-bit).
  TIntegerField(TComponent* AOwner, TFieldType Type, int64_t MinRange, int64_t MaxRange);
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  double GetAsCurrency() const override { return GetAsFloat(); }
  Variant GetAsVariant() const override;

 private:
  int64_t FMinRange;
  int64_t FMaxRange;
  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner);
  const char* ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner);
  const char* ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner);
  const char* ClassName() const override { return "TAutoIncField"; }
};

/// ftLargeint: signed 64-bit.
class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* AOwner);
  const char* ClassName() const override { return "TLargeintField"; }
  int DataSize() const override { return 8; }
  bool GetValue(int64_t& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
  void SetAsLargeInt(int64_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsCurrency(double Value) override { SetAsFloat(Value); }
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  double GetAsCurrency() const override { return GetAsFloat(); }
  Variant GetAsVariant() const override;
};

/// ftFloat: IEEE double; the base of TCurrencyField.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner);
  const char* ClassName() const override { return "TFloatField"; }
  int DataSize() const override { return 8; }
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool Value) { FCurrency = Value; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  bool GetValue(double& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  void SetAsFloat(double Value) override;
  void SetAsCurrency(double Value) override { SetAsFloat(Value); }
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  double GetAsCurrency() const override { return GetAsFloat(); }
  Variant GetAsVariant() const override;

 private:
  bool FCurrency = false;
  int FPrecision = 15;
};

/// ftCurrency: held as an IEEE double like TFloatField.
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner);
  const char* ClassName() const override { return "TCurrencyField"; }
};

/// ftBCD: the 34-byte TBcd record. Size is the number of decimal places (default 4).
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* AOwner);
  const char* ClassName() const override { return "TBCDField"; }
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  bool GetValue(TBcd& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  void SetAsFloat(double Value) override;
  void SetAsCurrency(double Value) override { SetAsFloat(Value); }
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  double GetAsCurrency() const override { return GetAsFloat(); }
  Variant GetAsVariant() const override;

 private:
  void StoreBcd(const TBcd& Value);
  int FPrecision = 0;
};

/// ftBoolean: 16-bit, 0 false, any other value true. As text "True" / "False"; writing text
/// accepts any leading part of either, letter case ignored.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner);
  const char* ClassName() const override { return "TBooleanField"; }
  int DataSize() const override { return 2; }
  bool GetValue(bool& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsBoolean(bool Value) override;
  void SetAsInteger(int32_t Value) override { SetAsBoolean(Value != 0); }
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  bool GetAsBoolean() const override;
  int32_t GetAsInteger() const override;
  Variant GetAsVariant() const override;
};

// ---- dates and times -------------------------------------------------------------------

/// ftDateTime (time-stamp milliseconds as a double); the base of TDateField and TTimeField.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner);
  const char* ClassName() const override { return "TDateTimeField"; }
  int DataSize() const override { return 8; }
  bool GetValue(TDateTime& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  void SetAsDateTime(TDateTime Value) override;
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
};

/// ftDate: the day number in the first 4 bytes.
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner);
  const char* ClassName() const override { return "TDateField"; }
};

/// ftTime: milliseconds since midnight in the first 4 bytes.
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner);
  const char* ClassName() const override { return "TTimeField"; }
};

// ---- binary ----------------------------------------------------------------------------

/// ftBytes: Size bytes (default 16), read and written as a byte string. A shorter value is
/// padded with zero bytes; a longer one is refused.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* AOwner);
  const char* ClassName() const override { return "TBytesField"; }
  int DataSize() const override { return Size() + 1; }
  bool GetValue(std::string& Value) const;

  void SetAsString(const std::string& Value) override;
  void SetAsVariant(const Variant& Value) override;

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
};

// ---- blobs -----------------------------------------------------------------------------

/// A value kept outside the fixed record (ftBlob, and through SetFieldType ftParadoxOle,
/// ftDBaseOle, ftTypedBinary): read and written as a byte string through the dataset's blob
/// streams. Writing an empty value makes it NULL.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner);
  const char* ClassName() const override { return "TBlobField"; }
  void SetFieldType(TFieldType Value) override;
  int DataSize() const override { return static_cast<int>(sizeof(void*)); }
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType Value) { SetFieldType(Value); }
  /// Set when a blob stream stored a value into the field during the current edit.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  /// Length of the value in bytes.
  int64_t BlobSize() const;

  void Clear() override;
  /// Replaces the value by the whole of Stream (read from its start).
  void LoadFromStream(TStream* Stream);
  /// Writes the value to Stream at its position.
  void SaveToStream(TStream* Stream) const;

  void SetAsString(const std::string& Value) override;
  void SetAsVariant(const Variant& Value) override;

 protected:
  TBlobField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void FreeBuffers() override { FModified = false; }

 private:
  bool FModified = false;
};

/// ftMemo (and ftFmtMemo): text.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner);
  const char* ClassName() const override { return "TMemoField"; }
  void SetFieldType(TFieldType Value) override;
};

/// ftGraphic: an image.
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner);
  const char* ClassName() const override { return "TGraphicField"; }
  void SetFieldType(TFieldType Value) override;
};

/// ftVarBytes: bytes of varying length, kept like a blob value.
class TVarBytesField : public TBlobField {
 public:
  explicit TVarBytesField(TComponent* AOwner);
  const char* ClassName() const override { return "TVarBytesField"; }
  void SetFieldType(TFieldType Value) override;
};

// ---- field classes ---------------------------------------------------------------------

/// Creates a field of some class with the given owner.
using TFieldClass = TField* (*)(TComponent* AOwner);
/// The framework's field class of each type; nullptr for the types without one (ftUnknown,
/// ftCursor, ftADT and the later object and interface types).
TFieldClass DefaultFieldClass(TFieldType Type);

// ---- the list of a dataset's fields ----------------------------------------------------

/// The fields of a dataset, in order. It does not own them (the dataset destroys them).
class TFields {
 public:
  explicit TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FList.size()); }
  /// A bad index raises EDatabaseError.
  TField* Fields(int Index) const;
  TField* operator[](int Index) const { return Fields(Index); }
  /// By name, letter case ignored; nullptr when none.
  TField* FindField(std::string_view Name) const;
  /// By name; none raises EDatabaseError "Field '%s' not found".
  TField* FieldByName(std::string_view Name) const;
  /// The field bound to that FieldNo; nullptr when none.
  TField* FieldByNumber(int FieldNo) const;
  int IndexOf(const TField* Field) const;
  std::vector<std::string> FieldNames() const;
  const std::vector<TField*>& List() const { return FList; }

 private:
  friend class TField;
  friend class TDataSet;
  // An empty or duplicate name raises EDatabaseError.
  void CheckFieldName(const std::string& Name, const TField* Except) const;
  void Add(TField* Field);
  void Remove(TField* Field);

  TDataSet* FDataSet;
  std::vector<TField*> FList;
};

}  // namespace ostrel
