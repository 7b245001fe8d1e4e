// The published properties of the framework's streamable classes: TParam (so that a
// TParams collection streams) and TDataSource.
#include "db/DBProps.h"

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "db/DataSource.h"
#include "db/Params.h"
#include "rtl/TypInfo.h"

namespace ostrel {

namespace {

// Builds the names in ordinal order, so that the index of a name equals the value of its
// TFieldType. The loop bound follows ftLastFieldType, so a type added at the end is picked up
// here.
std::vector<std::string> FieldTypeNames() {
  std::vector<std::string> Names;
  for (int32_t T = ftUnknown; T <= ftLastFieldType; ++T) Names.push_back(FieldTypeName(static_cast<TFieldType>(T)));
  return Names;
}

// The kinds StreamedValue converts by parameter type. A value of another kind, such as a string in
// an ftInteger parameter, is passed on unchanged.
bool IsIntegerKind(TVarType K) {
  return K == varSmallint || K == varInteger || K == varWord || K == varInt64;
}

// The value read for a parameter of type Type, in the Variant kind its As... writer gives.
// A stream cannot tell the kinds of integers apart, so the type decides them.
Variant StreamedValue(const TParam& Param, const Variant& V) {
  const TVarType K = V.VarType();
  // An empty or NULL value has no number to convert and keeps its kind whatever the parameter
  // type.
  if (K == varEmpty || K == varNull) return V;
  // Tests the range before the narrowing casts below. Without it 40000 in an ftSmallint parameter
  // would wrap to -25536; with it the value raises an error that names the parameter.
  auto Range = [&](int64_t Min, int64_t Max) {
    const int64_t I = V.AsInt64();
    if (I < Min || I > Max)
      DatabaseErrorFmt(dbconsts::SParamRange, {I, Param.Name(), FieldTypeName(Param.DataType())});
    return I;
  };
  switch (Param.DataType()) {
    case ftSmallint:
      if (IsIntegerKind(K)) return Variant(static_cast<int16_t>(Range(INT16_MIN, INT16_MAX)));
      break;
    case ftWord:
      if (IsIntegerKind(K)) return Variant(static_cast<uint16_t>(Range(0, UINT16_MAX)));
      break;
    case ftInteger:
    case ftAutoInc:
      if (IsIntegerKind(K)) return Variant(static_cast<int32_t>(Range(INT32_MIN, INT32_MAX)));
      break;
    case ftLargeint:
      if (IsIntegerKind(K)) return Variant(V.AsInt64());
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      // A whole number for these types becomes a double, so 5 is held as 5.0. A value that already
      // has another kind is left alone.
      if (IsIntegerKind(K)) return Variant(static_cast<double>(V.AsInt64()));
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      // A plain double is given the date-time kind here; its numeric value is passed on as it is.
      if (K == varDouble) return Variant::FromDateTime(V.AsFloat());
      break;
    default:
      break;
  }
  return V;
}

}  // namespace

// Builds the class info on the first call and returns the same object afterwards. Both the getter
// and the setter of Value consult DataType through StreamedValue, so a reader has to set DataType
// before Value for the conversion to fit.
const TClassInfo* TParam::StaticClassInfo() {
  static const TClassInfo* Info = [] {
    static TClassInfo I("TParam", nullptr);
    TPropBuilder<TParam> P(I);
    P.Enum("DataType", &TParam::DataType, &TParam::SetDataType, FieldTypeNames()).SetDefault(ftUnknown).OfType("TFieldType");
    P.String("Name", &TParam::Name, &TParam::SetName);
    P.Integer("NumericScale", &TParam::NumericScale, &TParam::SetNumericScale).SetDefault(0);
    P.Enum("ParamType", &TParam::ParamType, &TParam::SetParamType,
           {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"})
        .SetDefault(ptUnknown)
        .OfType("TParamType");
    P.Integer("Precision", &TParam::Precision, &TParam::SetPrecision).SetDefault(0);
    P.Integer("Size", &TParam::Size, &TParam::SetSize).SetDefault(0);
    // Written as it reads back: in the Variant kind of DataType.
    P.VariantProp("Value", [](TParam* Param) { return StreamedValue(*Param, Param->Value()); },
                  [](TParam* Param, const Variant& V) {
                    Param->SetValue(StreamedValue(*Param, V));
                    // A stored value was set by the application, NULL included.
                    Param->SetBound(true);
                  })
        .StoredWhen([](TObject* O) {
          // True for a bound NULL as well as for a value that is not NULL; false only for a NULL
          // nobody bound. This keeps a deliberate NULL distinct from a parameter that was never
          // set.
          auto* Param = static_cast<TParam*>(O);
          return Param->Bound() || !Param->IsNull();
        })
        .AlwaysStored();
    return &I;
  }();
  return Info;
}

const TClassInfo* TParam::ClassInfo() const {
  return StaticClassInfo();
}

const TClassInfo* TDataSource::StaticClassInfo() {
  static const TClassInfo* Info = [] {
    // Unlike TParam, this class info has a parent class and a factory, so a reader can create the
    // component from its name alone, with the owner it passes in.
    static TClassInfo I("TDataSource", TComponent::StaticClassInfo(),
                        [](TComponent* AOwner) { return new TDataSource(AOwner); });
    TPropBuilder<TDataSource> P(I);
    P.Boolean("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit).SetDefault(1);
    P.Component<TDataSet>("DataSet", "TDataSet", &TDataSource::DataSet, &TDataSource::SetDataSet);
    P.Boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled).SetDefault(1);
    P.Event("OnDataChange", &TDataSource::OnDataChange).OfType("TDataChangeEvent");
    P.Event("OnStateChange", &TDataSource::OnStateChange).OfType("TNotifyEvent");
    P.Event("OnUpdateData", &TDataSource::OnUpdateData).OfType("TNotifyEvent");
    return &I;
  }();
  return Info;
}

const TClassInfo* TDataSource::ClassInfo() const {
  return StaticClassInfo();
}

// TParam is left out of the registry: its class info carries no factory.
void RegisterDBClasses() {
  RegisterClass(TDataSource::StaticClassInfo());
}

}  // namespace ostrel
