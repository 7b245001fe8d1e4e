/// @file
/// The package's design-time registration: the three components on the palette page
/// "OSTREL", the password editor of TSybConnect and the about box of the About property.
#pragma once

#include <string>

#include "DesignIntf.h"

namespace ostrel {

/// The component editor of TSybConnect: one verb, "&Options...", which edits the password.
class TSybConnectEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  const char* ClassName() const override { return "TSybConnectEditor"; }

  /// Index 0: shows the password form for the edited connection and, when it closes with
  /// OK, writes the password through the connection's writer (an open connection logs in
  /// again). The form is freed on every path. An edited component that is no TSybConnect
  /// raises EInvalidCast. Any other index does nothing.
  void ExecuteVerb(int Index) override;
  /// "&Options..." for 0, "" for any other index.
  std::string GetVerb(int Index) override;
  int GetVerbCount() override;
};

/// The property editor of every property of type TOSTRELAbout: a read-only row "About..."
/// whose dialog is the about box.
class TAboutProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  const char* ClassName() const override { return "TAboutProperty"; }

  /// Shows the about box modally, headed by the class name of the first edited component.
  void Edit() override;
  /// Exactly paDialog and paReadOnly.
  TPropertyAttributes GetAttributes() override;
  std::string GetValue() override;
};

/// Registers the components and the editors (called once by the host).
void Register();

}  // namespace ostrel
