/// @file
/// The default property editors, one per kind of published property, and the functions a
/// host calls to get the editors of a component's properties and events: for each property
/// the editor registered for its type (FindPropertyEditorClass), else the default of its kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../db/DBTypes.h"
#include "../rtl/TypInfo.h"
#include "DesignIntf.h"

namespace ostrel {

// ---- The editors' common base -----------------------------------------------------------

/// A property editor over the published-property metadata of its components. Every write
/// goes through the property's writer on each edited component, then tells the designer
/// Modified(). A value that the editor cannot take raises EPropertyError with a text that
/// names the component and the property; an error of the writer passes on unchanged.
class TPropInfoProperty : public TPropertyEditor {
 public:
  /// The property APropName of the first component must be published (EPropertyError
  /// otherwise), and every component must publish it.
  TPropInfoProperty(TDesigner* ADesigner, TPersistentList AComponents, const std::string& APropName);
  const char* ClassName() const override { return "TPropInfoProperty"; }

  const TPropInfo& PropInfo() const { return *FPropInfo; }
  TPropertyAttributes GetAttributes() override;
  /// The value of the first component; "" when the edited components' values differ.
  std::string GetValue() override;

 protected:
  /// The value of the property of one edited component.
  virtual std::string ValueOf(TPersistent* Component) = 0;
  /// "Query1.ResultSet" (the class name for a component without name), for messages.
  std::string PropPath() const;
  [[noreturn]] void Refuse(const std::string& Why) const;
  /// Runs Write on each edited component, then Modified().
  void WriteEach(const std::function<void(TObject*)>& Write);

 private:
  const TPropInfo* FPropInfo;
};

// ---- The default editors ----------------------------------------------------------------

/// pkInteger: decimal text; a value outside MinValue..MaxValue is refused.
class TIntegerProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TIntegerProperty"; }
  std::string ValueOf(TPersistent* Component) override;
  void SetValue(const std::string& Value) override;
};

/// pkEnum: one of the identifiers (case-insensitive); paValueList.
class TEnumProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TEnumProperty"; }
  TPropertyAttributes GetAttributes() override;
  std::string ValueOf(TPersistent* Component) override;
  std::vector<std::string> GetValues() override;
  void SetValue(const std::string& Value) override;
};

/// pkBoolean: "False" or "True"; paValueList.
class TBoolProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TBoolProperty"; }
  TPropertyAttributes GetAttributes() override;
  std::string ValueOf(TPersistent* Component) override;
  std::vector<std::string> GetValues() override;
  void SetValue(const std::string& Value) override;
};

/// pkSet: "[foCaseInsensitive,foNoPartialCompare]", "[]" for none.
class TSetProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TSetProperty"; }
  std::string ValueOf(TPersistent* Component) override;
  void SetValue(const std::string& Value) override;
};

/// pkFloat: decimal text with '.'; NaN and infinities are refused.
class TFloatProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TFloatProperty"; }
  std::string ValueOf(TPersistent* Component) override;
  void SetValue(const std::string& Value) override;
};

/// pkString: the text as it stands.
class TStringProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TStringProperty"; }
  std::string ValueOf(TPersistent* Component) override;
  void SetValue(const std::string& Value) override;
};

/// pkVariant: shown as text; a text written becomes a string value, "" Empty.
class TVariantProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TVariantProperty"; }
  std::string ValueOf(TPersistent* Component) override;
  void SetValue(const std::string& Value) override;
};

/// pkComponent: the referenced component's name, "" for none. The choices are "" and the
/// components of the designer's module (TDesigner::Root(); without a designer the edited
/// component's owner) of the property's class, but not the edited component; paValueList,
/// paSortList.
class TComponentProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TComponentProperty"; }
  TPropertyAttributes GetAttributes() override;
  std::string ValueOf(TPersistent* Component) override;
  std::vector<std::string> GetValues() override;
  void SetValue(const std::string& Value) override;

 private:
  TComponent* Module() const;
};

/// A pkObject of type TStrings: the value "(TStrings)"; Edit runs the multi-line editor
/// dialog and, on OK, writes the new lines through the property's writer; paDialog,
/// paReadOnly.
class TStringsProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TStringsProperty"; }
  TPropertyAttributes GetAttributes() override;
  std::string ValueOf(TPersistent* Component) override;
  void Edit() override;
  /// Writes Lines (the whole text) through the writer, as the dialog's OK does.
  void SetLines(const std::string& Lines);
};

/// A pkCollection of type TParams: the value "(TParams)"; Edit runs the parameters dialog
/// (one row per parameter: its name, its data type and its value as text), which writes on
/// OK the rows that changed; paDialog, paReadOnly.
class TParamsProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TParamsProperty"; }
  TPropertyAttributes GetAttributes() override;
  void Edit() override;

  /// One row of the dialog. An empty Value is NULL; other text is read as a value of
  /// DataType (integers, reals with '.', False/True, dates as StrToDateTime reads them,
  /// text as it stands).
  struct TParamRow {
    std::string Name;
    TFieldType DataType = ftUnknown;
    std::string Value;
  };
  /// The rows of the first component's parameters, in order.
  std::vector<TParamRow> GetRows();
  /// Writes the rows that differ from the parameters' current ones: the data type, then the
  /// value (a value typed in binds the parameter; NULL leaves Bound as it was). Every row
  /// is checked first, so a refused one (EPropertyError naming the parameter) writes
  /// nothing. The rows are matched to the parameters by name.
  void SetRows(const std::vector<TParamRow>& Rows);

 protected:
  std::string ValueOf(TPersistent* Component) override;

 private:
  // Checks Rows and, when Apply, writes them.
  void WriteRows(const std::vector<TParamRow>& Rows, bool Apply);
};

/// Any other pkObject and pkCollection: the value "(TypeName)" ("(TOSTRELAbout)" while no
/// editor is registered for About), read-only.
class TClassProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TClassProperty"; }
  TPropertyAttributes GetAttributes() override;
  std::string ValueOf(TPersistent* Component) override;
};

/// pkEvent: the name of the handler recorded for the event ("" for none). Setting a name
/// records it (written to the form file; the application hands the handler to the reader);
/// "" clears the event and its name. A name must be an identifier. The choices are the
/// handler names already given to events of the same type in the module; paValueList,
/// paSortList.
class TMethodProperty : public TPropInfoProperty {
 public:
  using TPropInfoProperty::TPropInfoProperty;
  const char* ClassName() const override { return "TMethodProperty"; }
  TPropertyAttributes GetAttributes() override;
  std::string ValueOf(TPersistent* Component) override;
  std::vector<std::string> GetValues() override;
  void SetValue(const std::string& Value) override;
  /// The name a new handler gets: the component's name and the event's without a leading
  /// "On" ("Query1AfterOpen", "Conn1Connect"); "" for a component without a name.
  std::string DefaultHandlerName() const;
};

// ---- What a host calls ------------------------------------------------------------------

using TPropertyEditorList = std::vector<std::unique_ptr<TPropertyEditor>>;

/// The editor of the published property Prop of Component: the one registered for
/// (Prop.TypeName, Component, Prop.Name), else the default of its kind.
std::unique_ptr<TPropertyEditor> CreatePropertyEditor(TDesigner* Designer, TPersistent* Component,
                                                      const TPropInfo& Prop);
/// The editors of Component's published properties other than events, in declaration
/// order (ancestors' first). Empty for nullptr or a class without metadata.
TPropertyEditorList GetPropertyEditors(TPersistent* Component, TDesigner* Designer);
/// The editors of Component's events, in declaration order.
TPropertyEditorList GetEventEditors(TPersistent* Component, TDesigner* Designer);

}  // namespace ostrel
