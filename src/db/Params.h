/// @file
/// TParam and TParams: the named, typed parameter values of a query, kept as a collection
/// that a component owns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DBTypes.h"
#include "../rtl/Classes.h"
#include "../rtl/Sets.h"
#include "../rtl/Variants.h"

namespace ostrel {

class TField;
class TParams;

enum TParamType : int32_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
using TParamTypes = TSet<TParamType>;

/// One parameter: a name, a data type, a parameter type and a value (a Variant; Null or
/// Empty mean NULL). Bound tells that the application set the value itself; a master
/// dataset fills only unbound parameters.
///
/// Each As... writer stores the value and sets DataType to its type (SetAsString ftString,
/// SetAsInteger ftInteger, SetAsSmallInt ftSmallint, SetAsWord ftWord, SetAsLargeInt
/// ftLargeint, SetAsFloat ftFloat, SetAsCurrency ftCurrency, SetAsBCD ftBCD, SetAsBoolean
/// ftBoolean, SetAsDateTime ftDateTime, SetAsDate ftDate, SetAsTime ftTime, SetAsBlob and
/// SetBlobData ftBlob, SetAsMemo ftMemo), and marks the parameter bound. Each reader
/// converts the value and answers the empty form of its type ("", 0, false) for NULL; an
/// impossible conversion raises EVariantError (EConvertError for bad text).
///
/// Raw value (GetData, GetDataSize), by DataType:
/// @verbatim
///   ftString, ftFixedChar, ftWideString, ftMemo, ftFmtMemo  the text and a zero byte
///   ftBytes, ftVarBytes, ftBlob, ftGraphic .. ftTypedBinary,
///   ftOraBlob, ftOraClob                                    the bytes of the value
///   ftSmallint, ftBoolean (0/1), ftWord                     2 bytes
///   ftInteger, ftAutoInc                                    4 bytes signed
///   ftLargeint                                              8 bytes signed
///   ftFloat, ftCurrency                                     8 bytes IEEE double
///   ftDate, ftTime                                          8 bytes; the first 4: day number
///                                                           (1 = 0001-01-01) / milliseconds
///                                                           since midnight; the rest zero
///   ftDateTime                                              8 bytes double: time-stamp ms
///   ftBCD                                                   34 bytes, TBcd
/// @endverbatim
/// the same layout as a field's value area (db/Fields.h) except for texts and bytes, whose
/// size follows the value. A NULL value gives zero bytes of that size (an empty text or byte
/// string). Another DataType raises EDatabaseError.
class TParam : public TCollectionItem {
 public:
  /// ACollection may be nullptr (a parameter of its own, destroyed by its creator).
  explicit TParam(TCollection* ACollection);
  TParam(TParams* AParams, TParamType AParamType);
  const char* ClassName() const override { return "TParam"; }

  // ---- identity
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  /// Name, or the class name when the name is empty.
  std::string DisplayName() const override;
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  int32_t NumericScale() const { return FNumericScale; }
  void SetNumericScale(int32_t Value) { FNumericScale = Value; }
  /// The collection, when it is a TParams.
  TParams* Params() const;

  // ---- value
  bool IsNull() const;
  /// Makes the value NULL; DataType and Bound stay.
  void Clear();
  const Variant& Value() const { return FData; }
  /// Stores Value and marks the parameter bound unless Value is Null or Empty. While
  /// DataType is ftUnknown it is taken from the Variant's kind (varSmallint ftSmallint,
  /// varWord ftWord, varInteger ftInteger, varInt64 ftLargeint, varDouble ftFloat, varDate
  /// ftDateTime, varBoolean ftBoolean, varString ftString). An array raises EDatabaseError.
  void SetValue(const Variant& Value);
  Variant AsVariant() const { return FData; }
  void SetAsVariant(const Variant& Value) { SetValue(Value); }

  std::string AsString() const;
  void SetAsString(const std::string& Value);
  std::string Text() const { return AsString(); }
  void SetText(const std::string& Value) { SetAsString(Value); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  int16_t AsSmallInt() const;
  /// Outside -32768..32767: EDatabaseError naming the parameter.
  void SetAsSmallInt(int32_t Value);
  uint16_t AsWord() const;
  /// Outside 0..65535: EDatabaseError naming the parameter.
  void SetAsWord(int32_t Value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  double AsCurrency() const;
  void SetAsCurrency(double Value);
  double AsBCD() const;
  void SetAsBCD(double Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  TDateTime AsDate() const;
  /// Keeps the date part of Value.
  void SetAsDate(TDateTime Value);
  TDateTime AsTime() const;
  /// Keeps the time-of-day part of Value.
  void SetAsTime(TDateTime Value);
  /// The bytes of the value.
  std::string AsBlob() const;
  void SetAsBlob(const std::string& Value);
  std::string AsMemo() const;
  void SetAsMemo(const std::string& Value);
  /// Size bytes from Buffer as an ftBlob value (Size <= 0: an empty value; Buffer nullptr
  /// with Size > 0: EDatabaseError).
  void SetBlobData(const void* Buffer, int32_t Size);
  /// The whole of Stream (from its start) as a value of BlobType (ftBlob, ftMemo, ...).
  void LoadFromStream(TStream* Stream, TFieldType BlobType);

  // ---- raw value (table above)
  int32_t GetDataSize() const;
  /// Buffer must hold GetDataSize() bytes.
  void GetData(void* Buffer) const;
  /// The same with the buffer's size; a buffer smaller than GetDataSize() raises
  /// EDatabaseError before anything is written.
  void GetData(void* Buffer, int32_t BufferSize) const;

  // ---- copying
  /// Takes Field's data type, value (Null for a NULL value) and name, and marks the
  /// parameter bound. nullptr changes nothing.
  void AssignField(TField* Field);
  /// Takes Field's data type and the given value, and marks the parameter bound.
  void AssignFieldValue(TField* Field, const Variant& Value);
  /// From a TParam: data type, value, bound state, name, size, precision and scale, and the
  /// parameter type when this one's is ptUnknown. From a TField: AssignField. Anything else:
  /// EConvertError.
  void Assign(TPersistent* Source) override;
  /// Same name (case-insensitive), data type, parameter type, bound state, and equal values
  /// of the same kind.
  bool IsEqual(const TParam* Other) const;

  // ---- streaming (db/DBProps.cpp)
  /// Published: DataType, Name, NumericScale, ParamType, Precision, Size, Value. Value is
  /// stored when the parameter is bound or not NULL, in the Variant kind of DataType
  /// (integers as the integer kind of the type, integers of a real type as reals, reals of a
  /// date-time type as date-times), and read back in that kind, marking the parameter bound.
  const TClassInfo* ClassInfo() const override;
  static const TClassInfo* StaticClassInfo();

 protected:
  /// To a TField: the field's value becomes this parameter's value.
  void AssignTo(TPersistent* Dest) override;

 private:
  friend class TParams;
  // Data type, value, bound state, sizes and (when unknown here) parameter type.
  void AssignValueFrom(const TParam& Source);
  void SetTyped(TFieldType Type, Variant Value);
  [[noreturn]] void RangeError(int64_t Value, TFieldType Type) const;

  std::string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  bool FBound = false;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  int32_t FNumericScale = 0;
  Variant FData;
};

/// The parameters of a component, in order; names need not be unique (the first of a name
/// is the one found by name). Deleting an item removes it from the collection.
class TParams : public TCollection {
 public:
  /// AOwner, when given, names the component in error messages; it must outlive the
  /// collection (normally it holds it).
  explicit TParams(TComponent* AOwner = nullptr);
  const char* ClassName() const override { return "TParams"; }

  TComponent* Owner() const { return FOwner; }
  /// Bad index: EListError "List index out of bounds (%d)".
  TParam* Items(int Index) const;
  TParam* operator[](int Index) const { return Items(Index); }

  /// A new item at the end.
  TParam* CreateParam(TFieldType FldType, const std::string& ParamName, TParamType ParamType);
  /// Moves Value into this collection (from its own, if any) / out of it (the caller then
  /// owns it).
  void AddParam(TParam* Value);
  void RemoveParam(TParam* Value);
  /// First item of that name (case-insensitive), or nullptr.
  TParam* FindParam(std::string_view Value) const;
  /// The same, or EDatabaseError "Parameter '%s' not found" (prefixed by the owner's name).
  TParam* ParamByName(std::string_view Value) const;

  /// For every item here, takes data type, value and bound state from the item of the same
  /// name in Value: the k-th item of a name takes the k-th of that name in Value, or the
  /// first when Value has fewer. The list of items does not change.
  void AssignValues(TParams* Value);
  /// Same count and every item IsEqual to the one at its index.
  bool IsEqual(const TParams* Value) const;

  /// Values of ';'-separated names: one name gives its value, several a Variant array of
  /// their values. An unknown name raises as ParamByName.
  Variant ParamValues(const std::string& ParamNames) const;
  /// One name takes Value; several take the elements 0, 1, ... of the array Value.
  void SetParamValues(const std::string& ParamNames, const Variant& Value);

 private:
  TComponent* FOwner;
};

}  // namespace ostrel
