// The main window of ostrel-designer: the palette of the registered components, the data
// module's surface with its non-visual components, the object inspector, the component
// editors' verbs, the module's file (text form file) and the preview pane.
#pragma once

#include <QMainWindow>

#include <memory>
#include <string>

#include "design/DesignIntf.h"

class QListWidget;
class QListWidgetItem;
class QMenu;
class QTabWidget;

namespace ostrel {
class TDataModule;
class TObjectInspector;
}

namespace ostrel::designer {

class PreviewPane;

// Calls the package's Register once in the process (later calls do nothing).
void RegisterPackage();

// The default name of a new component of class ClassName in Root: the class name without
// its leading "T" and the lowest number from 1 that no component of Root (nor Root) has.
std::string UniqueName(const TComponent* Root, const std::string& ClassName);

// The module: a TDataModule owned by the window; its components are the ones it owns.
// Every change made through the window, the editors or the inspector marks it modified;
// New, Open and closing the window ask about unsaved changes first (Save, Discard,
// Cancel). Open reads the file into a new module and takes it only when the whole file
// read: a file that fails shows the reader's error and leaves the current module, its
// components and its modified state as they were.
//
// Errors of the window's own actions (a file, a component that cannot be created, a verb)
// go to the application's exception display.
class DesignerWindow : public QMainWindow, public TDesigner {
 public:
  // Reads the palette from the registration data: call RegisterPackage (or Register) first.
  explicit DesignerWindow(QWidget* Parent = nullptr);
  ~DesignerWindow() override;

  // ---- TDesigner
  TComponent* Root() const override;
  void Modified() override;

  // ---- the module and its file
  TDataModule* Module() const { return FModule.get(); }
  bool IsModified() const { return FModified; }
  // The module's file; "" for a module never saved.
  const std::string& FileName() const { return FFileName; }
  // Each answers false when the user cancelled or the action failed.
  bool NewModule();
  bool OpenModule(const std::string& FileName);
  bool SaveModule();  // to FileName(), or asks for a name (Save As) when there is none
  bool SaveModuleAs(const std::string& FileName);
  // Asks about unsaved changes: true when the module may be dropped (saved, discarded or
  // unmodified).
  bool ConfirmDiscard();

  // ---- components
  // A new component of the registered class named ClassName, owned by the module, with a
  // unique default name; selected. A new query takes the name of the module's first
  // connection as its DatabaseName. nullptr (and the error shown) when it fails.
  TComponent* AddComponent(const std::string& ClassName);
  // Frees Component (its references in the module are cleared by the notifications).
  void DeleteComponent(TComponent* Component);
  // The selected component of the module; nullptr when none (the inspector then shows the
  // module itself).
  TComponent* Selected() const;
  void Select(TComponent* Component);

  // ---- verbs
  // The context menu of Component: the verbs of its component editor, then "Open" for a
  // query (the preview) and "Delete". The caller owns the menu.
  QMenu* CreateContextMenu(TComponent* Component, QWidget* Parent = nullptr);
  // The double-click: the component editor's Edit (its first verb); a query without an
  // editor opens its preview.
  void EditComponent(TComponent* Component);
  // Runs the selected query (or the query whose receiver is selected) in the preview.
  bool PreviewSelected();

  // ---- controls (owned by the window)
  QTabWidget* FPalette;
  QListWidget* FSurface;
  TObjectInspector* FInspector;
  PreviewPane* FPreview;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BuildPalette();
  void BuildMenus();
  // The surface shows the module's components again (names, order), keeping the selection.
  void RefreshSurface();
  void UpdateTitle();
  void SetModule(std::unique_ptr<TDataModule> Module, const std::string& FileName);
  TComponent* ComponentOf(const QListWidgetItem* Item) const;
  void SelectionChanged();
  void RunVerb(const std::string& ComponentName, int Index);
  bool SaveModuleAsChosen();

  std::unique_ptr<TDataModule> FModule;
  std::string FFileName;
  bool FModified = false;
  bool FRefreshing = false;
};

}  // namespace ostrel::designer
