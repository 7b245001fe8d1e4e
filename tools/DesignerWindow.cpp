// The designer's main window: palette, module surface, object inspector, verbs, the
// module's file and the preview pane.
#include "DesignerWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <mutex>

#include "DesignerPreview.h"
#include "connect/SybConnect.h"
#include "design/ObjectInspector.h"
#include "design/SybReg.h"
#include "rtl/Filer.h"
#include "rtl/Forms.h"
#include "rtl/SysUtils.h"

namespace ostrel::designer {

namespace {

// Builds the main window around one TDataModule and keeps the surface list, the inspector and the
// preview pane in step with it. Surface items refer to components by address, and the address is
// looked up among the module's components before use. A change runs through Modified(), which sets
// the flag, refreshes surface and title and lets the inspector read again; a selection change runs
// through SelectionChanged() to the inspector. Replacing the module goes through SetModule(),
// where inspector and preview let go before the old module is freed. FRefreshing mutes selection
// signals while the list is rebuilt.
constexpr const char* SAppName = "ostrel-designer";
constexpr const char* SModuleFilter = "Module files (*.txt);;All files (*)";
// The name a connection of the current module carries while a file is read beside it, so
// that a file whose connections have the same names can be opened over it.
constexpr const char* SAsidePrefix = "ostrel-designer:aside:";

// The match is exact, case included. An unknown name gives nullptr, which AddComponent turns into
// an error shown to the user.
const TComponentClassRef* FindRegisteredClass(const std::string& ClassName) {
  for (const TRegisteredComponent& R : RegisteredComponents())
    if (R.ComponentClass.ClassName == ClassName) return &R.ComponentClass;
  return nullptr;
}

// The icon of a component class: a tile with the class's letter (connection, query,
// dialog), drawn here so that it has the same size on every style.
QIcon IconOf(const QWidget* W, const std::string& ClassName) {
  QColor Tile(0x5a, 0x6b, 0x7d);
  QString Letter = "?";
  if (ClassName == "TSybConnect") {
    Tile = QColor(0x2e, 0x6d, 0xb4);
    Letter = "C";
  } else if (ClassName == "TSybQuery") {
    Tile = QColor(0x2f, 0x8a, 0x4e);
    Letter = "Q";
  } else if (ClassName == "TSybConnDialog") {
    Tile = QColor(0xa0, 0x5a, 0x1c);
    Letter = "D";
  }
  QPixmap P(32, 32);
  P.fill(Qt::transparent);
  QPainter G(&P);
  G.setRenderHint(QPainter::Antialiasing);
  G.setPen(Tile.darker(130));
  G.setBrush(Tile);
  // With a pen one pixel wide, an edge at 1.5 covers the pixel from 1 to 2, and the far edge at
  // 1.5 + 29 = 30.5 covers 30 to 31, so the outline stays crisp and inside the 32 pixel tile.
  G.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);
  QFont F = W->font();
  F.setBold(true);
  // Set in pixels, not points, so that the letter fits the fixed tile whatever the screen's
  // resolution.
  F.setPixelSize(18);
  G.setFont(F);
  G.setPen(Qt::white);
  G.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, Letter);
  // The painter must let go of the pixmap before the icon takes its copy.
  G.end();
  return QIcon(P);
}

void ShowError(const std::exception& E) { Application->ShowException(E); }

// The surface: the Delete key frees the selected component.
class SurfaceList : public QListWidget {
 public:
  using QListWidget::QListWidget;
  std::function<void()> OnDelete;

 protected:
  // Only a plain Delete is taken; other keys, and Delete with a modifier, go to the list so that
  // its keyboard navigation still works. OnDelete may rebuild the whole list, so nothing after it
  // may use an item fetched before it.
  void keyPressEvent(QKeyEvent* Event) override {
    if (Event->key() == Qt::Key_Delete && Event->modifiers() == Qt::NoModifier && OnDelete) {
      OnDelete();
      Event->accept();
      return;
    }
    QListWidget::keyPressEvent(Event);
  }
};

}  // namespace

void RegisterPackage() {
  static std::once_flag Once;
  std::call_once(Once, [] { Register(); });
}

// Counts up from 1 until a name is free: for TSybQuery the base is "SybQuery", and with SybQuery1
// present the result is SybQuery2. Numbers freed by a deletion are used again. The root's own name
// is tested apart from the FindComponent lookup.
std::string UniqueName(const TComponent* Root, const std::string& ClassName) {
  std::string Base = ClassName.size() > 1 && ClassName[0] == 'T' ? ClassName.substr(1) : ClassName;
  for (int N = 1;; ++N) {
    std::string Name = Base + std::to_string(N);
    if (!Root->FindComponent(Name) && !SameText(Root->Name(), Name)) return Name;
  }
}

// ---- construction -------------------------------------------------------------------------

DesignerWindow::DesignerWindow(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName("DesignerWindow");
  // The module comes first because the refresh, the title and Root() all read FModule; it is never
  // null from here on.
  FModule = std::make_unique<TDataModule>(nullptr);
  FModule->SetName("DataModule1");

  FPalette = new QTabWidget(this);
  FPalette->setObjectName("Palette");
  FPalette->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  auto* Surface = new SurfaceList(this);
  Surface->OnDelete = [this] {
    if (TComponent* C = Selected()) DeleteComponent(C);
  };
  FSurface = Surface;
  FSurface->setObjectName("ModuleSurface");
  FSurface->setViewMode(QListView::IconMode);
  FSurface->setMovement(QListView::Static);
  FSurface->setResizeMode(QListView::Adjust);
  FSurface->setGridSize(QSize(120, 72));
  FSurface->setIconSize(QSize(32, 32));
  FSurface->setSelectionMode(QAbstractItemView::SingleSelection);
  FSurface->setContextMenuPolicy(Qt::CustomContextMenu);

  // The object inspector: its editors write through the writers and tell this designer
  // Modified(), which shows renames on the surface.
  FInspector = new TObjectInspector(this, this);
  FInspector->setObjectName("ObjectInspector");
  FInspector->setMinimumWidth(240);

  FPreview = new PreviewPane(this);
  FPreview->OnOpen = [this] { PreviewSelected(); };
  FPreview->OnModuleChanged = [this] { Modified(); };

  auto* Upper = new QSplitter(Qt::Horizontal);
  Upper->addWidget(FInspector);
  Upper->addWidget(FSurface);
  Upper->setStretchFactor(0, 0);
  Upper->setStretchFactor(1, 1);
  Upper->setSizes({320, 580});
  auto* Split = new QSplitter(Qt::Vertical);
  Split->addWidget(Upper);
  Split->addWidget(FPreview);
  Split->setStretchFactor(0, 1);
  Split->setStretchFactor(1, 2);

  auto* Central = new QWidget(this);
  auto* Box = new QVBoxLayout(Central);
  Box->setContentsMargins(4, 4, 4, 4);
  Box->addWidget(FPalette);
  Box->addWidget(Split, 1);
  setCentralWidget(Central);

  BuildPalette();
  BuildMenus();

  connect(FSurface, &QListWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  connect(FSurface, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
    if (TComponent* C = ComponentOf(Item)) EditComponent(C);
  });
  connect(FSurface, &QListWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    TComponent* C = ComponentOf(FSurface->itemAt(At));
    if (!C) return;
    Select(C);
    // The menu has this window as parent but is freed here, right after exec returns. C is not
    // touched after exec, since the chosen action may have deleted it.
    std::unique_ptr<QMenu> Menu(CreateContextMenu(C, this));
    Menu->exec(FSurface->viewport()->mapToGlobal(At));
  });

  resize(1000, 720);
  // Surface and module are both empty here, so this takes the "same components" path, whose
  // SelectionChanged() points the inspector at the module itself.
  RefreshSurface();
  UpdateTitle();
}

// FModule is destroyed as a member right after this body, while the child widgets are deleted
// later by the Qt base class. Without the two calls the inspector and the pane would outlive the
// components they refer to.
DesignerWindow::~DesignerWindow() {
  // The inspector's editors and the preview's copy go before the module.
  FInspector->SetComponent(nullptr);
  FPreview->ClosePreview();
}

// Makes one tab for each distinct page name, in the order the names first turn up, and one button
// for each registered class.
void DesignerWindow::BuildPalette() {
  for (const TRegisteredComponent& R : RegisteredComponents()) {
    QWidget* Page = nullptr;
    for (int I = 0; I < FPalette->count(); ++I)
      if (FPalette->tabText(I).toStdString() == R.Page) Page = FPalette->widget(I);
    if (!Page) {
      Page = new QWidget;
      Page->setObjectName(QString::fromStdString("Page" + R.Page));
      auto* Row = new QHBoxLayout(Page);
      Row->setContentsMargins(2, 2, 2, 2);
      Row->addStretch(1);
      FPalette->addTab(Page, QString::fromStdString(R.Page));
    }
    auto* Button = new QToolButton(Page);
    const std::string Name = R.ComponentClass.ClassName;
    Button->setObjectName(QString::fromStdString(Name));
    Button->setText(QString::fromStdString(Name));
    Button->setToolTip(QString::fromStdString("Add a " + Name + " to the module"));
    Button->setIcon(IconOf(this, Name));
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Button->setAutoRaise(true);
    auto* Row = static_cast<QHBoxLayout*>(Page->layout());
    // The last layout entry is the stretch added with the page. Inserting before it keeps the
    // buttons at the left in registration order: the first goes to index 1 - 1 = 0, the second to
    // 2 - 1 = 1.
    Row->insertWidget(Row->count() - 1, Button);
    // The name is captured by value because the handler runs long after this loop has ended.
    connect(Button, &QToolButton::clicked, this, [this, Name] { AddComponent(Name); });
  }
}

void DesignerWindow::BuildMenus() {
  QMenu* File = menuBar()->addMenu("&File");
  File->addAction("&New", QKeySequence::New, this, [this] { NewModule(); });
  File->addAction("&Open...", QKeySequence::Open, this, [this] {
    if (!ConfirmDiscard()) return;
    QString Path = QFileDialog::getOpenFileName(this, "Open module", QString(), SModuleFilter);
    if (Path.isEmpty()) return;
    // Asked already: the module is unmodified for the purpose of this open.
    const bool Was = FModified;
    FModified = false;
    // When opening fails the old module is still there with its unsaved changes, even if the user
    // chose Discard, so the flag goes back to what it was.
    if (!OpenModule(Path.toStdString())) FModified = Was;
    UpdateTitle();
  });
  File->addAction("&Save", QKeySequence::Save, this, [this] { SaveModule(); });
  File->addAction("Save &As...", QKeySequence::SaveAs, this, [this] { SaveModuleAsChosen(); });
  File->addSeparator();
  File->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

  QMenu* Query = menuBar()->addMenu("&Query");
  Query->addAction("&Open preview", QKeySequence(Qt::CTRL | Qt::Key_R), this, [this] { PreviewSelected(); });
  Query->addAction("&Close preview", this, [this] { FPreview->ClosePreview(); });
}

// ---- TDesigner ------------------------------------------------------------------------------

TComponent* DesignerWindow::Root() const { return FModule.get(); }

// Also called by component editors and the preview pane. The surface is refreshed at once, so a
// caller such as AddComponent can select a new component right afterwards.
void DesignerWindow::Modified() {
  FModified = true;
  RefreshSurface();
  UpdateTitle();
  // The change may have come from elsewhere (a verb, code): the inspector reads its rows
  // again, once the editor that may be writing now has returned.
  QTimer::singleShot(0, this, [this] { FInspector->Refresh(); });
}

// ---- the module and its file ------------------------------------------------------------

void DesignerWindow::UpdateTitle() {
  std::string Shown = FFileName.empty() ? FModule->Name() : FFileName;
  // Qt replaces "[*]" with an asterisk while the window is marked modified and removes it
  // otherwise: "DataModule1* - ostrel-designer".
  setWindowTitle(QString::fromStdString(Shown + "[*] - " + SAppName));
  setWindowModified(FModified);
}

// Takes ownership of Module, which must not be null, and leaves the window unmodified. It does not
// ask about changes; NewModule and OpenModule do that before calling.
void DesignerWindow::SetModule(std::unique_ptr<TDataModule> Module, const std::string& FileName) {
  FInspector->SetComponent(nullptr);
  FPreview->ClosePreview();
  // Clearing the list changes the current item. Muted, that signal cannot point the inspector back
  // at the module about to be freed.
  FRefreshing = true;
  FSurface->clear();
  FRefreshing = false;
  // The assignment frees the old module with its components, so nothing may refer to them by now.
  FModule = std::move(Module);
  FFileName = FileName;
  FModified = false;
  RefreshSurface();
  UpdateTitle();
}

// Save passes on the result of saving, so a cancelled file dialog or a failed write also answers
// false and the module is kept. Closing the box with Escape counts as Cancel.
bool DesignerWindow::ConfirmDiscard() {
  if (!FModified) return true;
  QMessageBox Box(QMessageBox::Question, SAppName,
                  QString::fromStdString("Save the changes to " +
                                         (FFileName.empty() ? FModule->Name() : FFileName) + "?"),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  Box.setObjectName("SaveChanges");
  Box.setDefaultButton(QMessageBox::Save);
  switch (Box.exec()) {
    case QMessageBox::Save:
      return SaveModule();
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

bool DesignerWindow::NewModule() {
  if (!ConfirmDiscard()) return false;
  auto Fresh = std::make_unique<TDataModule>(nullptr);
  Fresh->SetName("DataModule1");
  SetModule(std::move(Fresh), std::string());
  return true;
}

// Works in three steps: rename the current connections, read the file into a fresh module, then
// swap. Up to the swap, each failure path restores the names and keeps the current module.
bool DesignerWindow::OpenModule(const std::string& FileName) {
  if (!ConfirmDiscard()) return false;
  // Connection names are unique in the process: the current module's connections carry
  // names of their own while the file is read, and get theirs back when it fails.
  std::vector<std::pair<TSybConnect*, std::string>> Aside;
  // Each connection has its own try, so that one name that cannot be restored does not stop the
  // others.
  auto PutBack = [&Aside] {
    for (auto& [Conn, Name] : Aside) {
      try {
        Conn->SetDatabaseName(Name);
      } catch (const std::exception& E) {
        ShowError(E);
      }
    }
  };
  try {
    for (int I = 0; I < FModule->ComponentCount(); ++I)
      if (auto* Conn = dynamic_cast<TSybConnect*>(FModule->Components(I))) {
        // The old name is recorded before the rename, so the last entry is the failing connection
        // when the rename throws. The count includes this entry: the first connection gets number
        // 1, followed by its address.
        Aside.emplace_back(Conn, Conn->DatabaseName());
        Conn->SetDatabaseName(SAsidePrefix + std::to_string(Aside.size()) + ":" +
                              std::to_string(reinterpret_cast<uintptr_t>(Conn)));
      }
  } catch (const std::exception& E) {
    Aside.pop_back();  // the one that failed kept its name
    PutBack();
    ShowError(E);
    return false;
  }
  auto Fresh = std::make_unique<TDataModule>(nullptr);
  try {
    ReadComponentFile(FileName, Fresh.get());
  } catch (const std::exception& E) {
    // The half-read module must go before PutBack, as its connections may already hold the names
    // that are to be given back.
    Fresh.reset();
    PutBack();
    ShowError(E);
    return false;
  }
  // No PutBack on success: the connections that were set aside are freed together with the old
  // module.
  SetModule(std::move(Fresh), FileName);
  return true;
}

bool DesignerWindow::SaveModule() {
  if (FFileName.empty()) return SaveModuleAsChosen();
  return SaveModuleAs(FFileName);
}

// Proposes the current file, or the module's name for one never saved, such as "DataModule1.txt".
// An empty path means the dialog was cancelled.
bool DesignerWindow::SaveModuleAsChosen() {
  QString Path = QFileDialog::getSaveFileName(this, "Save module as",
                                              QString::fromStdString(FFileName.empty()
                                                                         ? FModule->Name() + ".txt"
                                                                         : FFileName),
                                              SModuleFilter);
  if (Path.isEmpty()) return false;
  return SaveModuleAs(Path.toStdString());
}

bool DesignerWindow::SaveModuleAs(const std::string& FileName) {
  try {
    WriteComponentFile(FileName, FModule.get(), sofText);
  } catch (const std::exception& E) {
    ShowError(E);
    return false;
  }
  // File name and flag change only after the write succeeded, so a failed Save As leaves the
  // module tied to its former file and still modified.
  FFileName = FileName;
  FModified = false;
  UpdateTitle();
  return true;
}

void DesignerWindow::closeEvent(QCloseEvent* Event) {
  if (ConfirmDiscard())
    Event->accept();
  else
    Event->ignore();
}

// ---- components ---------------------------------------------------------------------------

TComponent* DesignerWindow::ComponentOf(const QListWidgetItem* Item) const {
  if (!Item) return nullptr;
  // Compared, never followed: a component freed meanwhile is simply not found.
  const quintptr Held = Item->data(Qt::UserRole).value<quintptr>();
  for (int I = 0; I < FModule->ComponentCount(); ++I)
    if (reinterpret_cast<quintptr>(FModule->Components(I)) == Held) return FModule->Components(I);
  return nullptr;
}

TComponent* DesignerWindow::Selected() const { return ComponentOf(FSurface->currentItem()); }

// A component that is not on the surface, or nullptr, clears the selection. The row change reaches
// the inspector through the list's signal.
void DesignerWindow::Select(TComponent* Component) {
  for (int I = 0; I < FSurface->count(); ++I)
    if (ComponentOf(FSurface->item(I)) == Component) {
      FSurface->setCurrentRow(I);
      return;
    }
  FSurface->setCurrentRow(-1);
}

void DesignerWindow::SelectionChanged() {
  // While the list is rebuilt its current item means nothing; RefreshSurface calls here again once
  // the selection is restored.
  if (FRefreshing) return;
  // The object inspector follows the selection (and keeps its editors while it stays);
  // with no component selected it shows the module itself (its name is the file's root).
  TComponent* C = Selected();
  if (!C) C = FModule.get();
  if (FInspector->Component() != C) FInspector->SetComponent(C);
}

void DesignerWindow::RefreshSurface() {
  // An item holds its component's address; a rename (the inspector) shows at the next
  // refresh.
  TComponent* Keep = Selected();
  // Count, members and order must all agree. After one component is added or deleted the counts
  // differ, and the list is rebuilt.
  bool Same = FSurface->count() == FModule->ComponentCount();
  for (int I = 0; Same && I < FSurface->count(); ++I)
    Same = ComponentOf(FSurface->item(I)) == FModule->Components(I);
  if (Same) {
    // The same components: only their names (a rename in the inspector must not take its
    // row away while it writes).
    for (int I = 0; I < FSurface->count(); ++I) {
      TComponent* C = FModule->Components(I);
      FSurface->item(I)->setText(QString::fromStdString(C->Name()));
      FSurface->item(I)->setToolTip(QString::fromStdString(C->Name() + ": " + C->ClassName()));
    }
    SelectionChanged();
    return;
  }
  FRefreshing = true;
  FSurface->clear();
  for (int I = 0; I < FModule->ComponentCount(); ++I) {
    TComponent* C = FModule->Components(I);
    auto* Item = new QListWidgetItem(IconOf(this, C->ClassName()), QString::fromStdString(C->Name()));
    Item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(C)));
    Item->setToolTip(QString::fromStdString(C->Name() + ": " + C->ClassName()));
    FSurface->addItem(Item);
  }
  FRefreshing = false;
  Select(Keep);
  // Called directly because Select(Keep) may leave the current row as it was, for instance at -1,
  // and then the list sends no signal.
  SelectionChanged();
}

// An unregistered class is thrown inside the try, so that it takes the same path to the error
// display as a failed creation.
TComponent* DesignerWindow::AddComponent(const std::string& ClassName) {
  const TComponentClassRef* Ref = FindRegisteredClass(ClassName);
  TComponent* C = nullptr;
  try {
    if (!Ref) throw EComponentError("AddComponent: " + ClassName + " is not a registered component class");
    // The module owns the new component from here on. If Create itself throws, C is still nullptr
    // and the delete below does nothing.
    C = Ref->Create(FModule.get());
    C->SetName(UniqueName(FModule.get(), ClassName));
    if (auto* Q = dynamic_cast<TSybQuery*>(C))
      for (int I = 0; I < FModule->ComponentCount(); ++I)
        if (auto* Conn = dynamic_cast<TSybConnect*>(FModule->Components(I))) {
          // The first connection in component order wins; without one the query's DatabaseName is
          // left alone.
          Q->SetDatabaseName(Conn->DatabaseName());
          break;
        }
  } catch (const std::exception& E) {
    // A component that failed after its creation is freed, so that the module does not keep a
    // half-configured one.
    delete C;
    ShowError(E);
    return nullptr;
  }
  // Modified() must come before Select(): it puts the new item on the surface, and Select() finds
  // only components that have one.
  Modified();
  Select(C);
  return C;
}

void DesignerWindow::DeleteComponent(TComponent* Component) {
  // Accepts nullptr, which the context menu passes when the name is no longer found, and refuses
  // anything the module does not own, the module itself included.
  if (!Component || Component->Owner() != FModule.get()) return;
  // The pane keeps a pointer to the designed query, so its preview is closed while that query
  // still exists.
  if (auto* Q = dynamic_cast<TSybQuery*>(Component); Q && FPreview->PreviewedQuery() == Q)
    FPreview->ClosePreview();
  delete Component;
  Modified();
}

// ---- verbs ----------------------------------------------------------------------------------

void DesignerWindow::RunVerb(const std::string& ComponentName, int Index) {
  // Looked up by name at the time of the call; when the component was renamed or deleted since the
  // menu was made, nothing happens. A negative Index stands for the editor's Edit.
  TComponent* C = FModule->FindComponent(ComponentName);
  if (!C) return;
  try {
    TComponentEditorClassRef Ref = FindComponentEditorClass(C);
    if (!Ref.Create) return;
    std::unique_ptr<TComponentEditor> Editor = Ref.Create(C, this);
    if (Index < 0)
      Editor->Edit();
    else
      Editor->ExecuteVerb(Index);
  } catch (const std::exception& E) {
    ShowError(E);
  }
  // Done after a failure too, since a verb may have changed something before it threw.
  RefreshSurface();
  FInspector->Refresh();
}

QMenu* DesignerWindow::CreateContextMenu(TComponent* Component, QWidget* Parent) {
  auto* Menu = new QMenu(Parent);
  Menu->setObjectName("ComponentMenu");
  const std::string Name = Component->Name();
  if (TComponentEditorClassRef Ref = FindComponentEditorClass(Component); Ref.Create) {
    try {
      // This editor serves only to list the verbs and is gone when the menu is returned; RunVerb
      // creates a new one for the chosen index. The actions hold the component's name, not its
      // address.
      std::unique_ptr<TComponentEditor> Editor = Ref.Create(Component, this);
      for (int I = 0; I < Editor->GetVerbCount(); ++I)
        Menu->addAction(QString::fromStdString(Editor->GetVerb(I)), this,
                        [this, Name, I] { RunVerb(Name, I); });
    } catch (const std::exception& E) {
      ShowError(E);
    }
    if (!Menu->isEmpty()) Menu->addSeparator();
  }
  if (dynamic_cast<TSybQuery*>(Component))
    Menu->addAction("Open", this, [this, Name] {
      if (TComponent* C = FModule->FindComponent(Name)) {
        Select(C);
        PreviewSelected();
      }
    });
  Menu->addAction("Delete", this, [this, Name] { DeleteComponent(FModule->FindComponent(Name)); });
  return Menu;
}

// The component editor takes precedence; only a query without one goes straight to the preview.
void DesignerWindow::EditComponent(TComponent* Component) {
  if (!Component) return;
  if (FindComponentEditorClass(Component).Create) {
    RunVerb(Component->Name(), -1);
    return;
  }
  if (dynamic_cast<TSybQuery*>(Component)) {
    Select(Component);
    PreviewSelected();
  }
}

bool DesignerWindow::PreviewSelected() {
  auto* Q = dynamic_cast<TSybQuery*>(Selected());
  if (!Q) {
    // Without a selected query the old preview is closed first, so that its grids do not stay
    // beside the message set next.
    FPreview->ClosePreview();
    FPreview->FStatus->setText("Select a query to open it.");
    return false;
  }
  return FPreview->OpenQuery(Q);
}

}  // namespace ostrel::designer
