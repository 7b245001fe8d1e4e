/// @file
/// The object inspector: a widget that shows the published properties and the events of one
/// component through their property editors, and writes what the user types or picks.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "DesignEditors.h"

class QLabel;
class QTabWidget;
class QTableWidget;

namespace ostrel {

/// Two pages, "Properties" and "Events", each a two-column grid (name, value), one row per
/// editor in the order of GetPropertyEditors / GetEventEditors. The value column holds:
/// @verbatim
///   - paValueList: an editable combo box of GetValues; picking an item writes it;
///   - paDialog: the value and a "..." button that runs Edit;
///   - paReadOnly: the value, not editable;
///   - otherwise a line edit.
/// @endverbatim
/// Typed text is written on Enter and when the field loses the focus (when it differs from
/// the editor's value). A refused value's error is shown below the grids (and handed to
/// OnError), and the row shows the property's value again. After every write the rows are
/// read again, since one writer may change other properties. The selected component is
/// watched: when it is destroyed the inspector shows nothing.
class TObjectInspector : public QWidget {
 public:
  explicit TObjectInspector(TDesigner* ADesigner, QWidget* Parent = nullptr);
  ~TObjectInspector() override;
  TObjectInspector(const TObjectInspector&) = delete;
  TObjectInspector& operator=(const TObjectInspector&) = delete;

  TDesigner* Designer() const { return FDesigner; }
  /// Takes effect at the next SetComponent.
  void SetDesigner(TDesigner* ADesigner) { FDesigner = ADesigner; }

  /// Shows AComponent (nullptr: nothing). The editors are created anew.
  void SetComponent(TComponent* AComponent);
  TComponent* Component() const;
  /// Reads every row's value again (the component was changed elsewhere).
  void Refresh();

  /// Called after the inspector wrote a property (PropName) of the component, or ran a
  /// dialog editor; the designer has been told Modified() by the editor already.
  std::function<void(TComponent* Component, const std::string& PropName)> OnModified;
  /// Called with the text of a refused value's error, after it is shown.
  std::function<void(const std::string& Message)> OnError;

  // ---- for hosts and tests
  QTabWidget* Pages() const { return FPages; }
  QTableWidget* PropertyGrid() const { return FProps; }
  QTableWidget* EventGrid() const { return FEvents; }
  /// The value widget of the row of that property (or event), nullptr when none.
  QWidget* ValueWidget(const std::string& PropName) const;
  /// The editor of that row, nullptr when none.
  TPropertyEditor* Editor(const std::string& PropName) const;
  /// The error shown, "" when none.
  std::string ErrorText() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  TDesigner* FDesigner;
  QTabWidget* FPages;
  QTableWidget* FProps;
  QTableWidget* FEvents;
  QLabel* FError;
};

}  // namespace ostrel
