// The object inspector: two grids of property editors over one component, the widgets of
// their value column, and the write-back of what the user enters.
#include "design/ObjectInspector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

#include "rtl/SysUtils.h"

namespace ostrel {

namespace {

std::string MessageOf(const std::exception& E) {
  if (auto* X = dynamic_cast<const Exception*>(&E)) return X->Message();
  return E.what();
}

}  // namespace

struct TObjectInspector::TImpl {
  // The designer the editors see: it forwards to the host's and notes that an editor
  // reported a change, so that the inspector calls OnModified only when one did.
  class TProxyDesigner : public TDesigner {
   public:
    explicit TProxyDesigner(TImpl& Owner) : FOwner(Owner) {}
    TComponent* Root() const override {
      return FOwner.Self->FDesigner ? FOwner.Self->FDesigner->Root() : nullptr;
    }
    void Modified() override {
      ++FOwner.ModifiedCount;
      if (FOwner.Self->FDesigner) FOwner.Self->FDesigner->Modified();
    }

   private:
    TImpl& FOwner;
  };

  // Hears of the inspected component's removal.
  class TWatch : public TComponent {
   public:
    explicit TWatch(TImpl& Owner) : TComponent(nullptr), FOwner(Owner) {}
    ~TWatch() override { BeforeDestruction(); }
    void Notification(TComponent* AComponent, TOperation Operation) override {
      TComponent::Notification(AComponent, Operation);
      if (Operation == opRemove && AComponent == FOwner.Component) {
        // The component is going: forget it before the rows, without touching its lists.
        FOwner.Component = nullptr;
        FOwner.Self->SetComponent(nullptr);
      }
    }

   private:
    TImpl& FOwner;
  };

  struct TRow {
    std::unique_ptr<TPropertyEditor> Editor;
    QTableWidget* Grid = nullptr;
    int Index = 0;
    QPointer<QLineEdit> Line;    // the text of a line edit, a dialog row or a combo box
    QPointer<QComboBox> Combo;   // paValueList
  };

  explicit TImpl(TObjectInspector* ASelf) : Self(ASelf), Proxy(*this), Watch(*this) {}

  TObjectInspector* Self;
  TProxyDesigner Proxy;
  TWatch Watch;
  TComponent* Component = nullptr;
  std::vector<TRow> Rows;
  // Counts the SetComponent calls, so that a signal from a row of an earlier component
  // (a focus-out after the rows were replaced) writes nothing.
  int Generation = 0;
  int ModifiedCount = 0;

  TRow* RowOf(const std::string& Name) {
    for (TRow& R : Rows)
      if (SameText(R.Editor->GetName(), Name)) return &R;
    return nullptr;
  }

  void Fill(TRow& R, const std::string& Value) {
    if (R.Combo) {
      const QSignalBlocker B(R.Combo);
      QStringList Values;
      try {
        for (const std::string& V : R.Editor->GetValues()) Values << QString::fromStdString(V);
      } catch (const std::exception&) {
        // An editor that cannot list its choices still shows its value.
      }
      // The list is rebuilt only when it changed: a write from the combo's own signal
      // leaves the items it is walking alone.
      bool Same = R.Combo->count() == Values.size();
      for (int I = 0; Same && I < Values.size(); ++I) Same = R.Combo->itemText(I) == Values[I];
      if (!Same) {
        R.Combo->clear();
        R.Combo->addItems(Values);
      }
      R.Combo->setCurrentText(QString::fromStdString(Value));
    }
    if (R.Line) {
      const QSignalBlocker B(R.Line);
      R.Line->setText(QString::fromStdString(Value));
      R.Line->setCursorPosition(0);
    }
  }

  static std::string ValueOf(TPropertyEditor& E) {
    try {
      return E.GetValue();
    } catch (const std::exception& X) {
      return "(" + MessageOf(X) + ")";
    }
  }

  void RefreshAll() {
    for (TRow& R : Rows) Fill(R, ValueOf(*R.Editor));
  }

  void ShowError(const std::string& Text) {
    Self->FError->setText(QString::fromStdString(Text));
    Self->FError->setVisible(!Text.empty());
    if (!Text.empty() && Self->OnError) Self->OnError(Text);
  }

  // Runs Action on the row's editor: on success the error line clears; a refused value's
  // error is shown. Either way every row shows its property's value again, and OnModified
  // hears of a change an editor reported.
  void Run(size_t RowIndex, int Gen, const std::function<void(TPropertyEditor&)>& Action) {
    if (Gen != Generation || RowIndex >= Rows.size()) return;
    TComponent* C = Component;
    const std::string Name = Rows[RowIndex].Editor->GetName();
    const int Before = ModifiedCount;
    std::string Error;
    try {
      Action(*Rows[RowIndex].Editor);
    } catch (const std::exception& X) {
      Error = MessageOf(X);
    }
    // The action may have destroyed the component (and with it the rows).
    if (Gen != Generation) return;
    RefreshAll();
    ShowError(Error);
    if (ModifiedCount != Before && Self->OnModified) Self->OnModified(C, Name);
  }

  void Commit(size_t RowIndex, int Gen, const QString& Text) {
    if (Gen != Generation || RowIndex >= Rows.size()) return;
    const std::string Value = Text.toStdString();
    if (Value == ValueOf(*Rows[RowIndex].Editor)) return;
    Run(RowIndex, Gen, [&](TPropertyEditor& E) { E.SetValue(Value); });
  }

  QWidget* MakeValueWidget(size_t RowIndex) {
    TRow& R = Rows[RowIndex];
    const int Gen = Generation;
    TPropertyAttributes A;
    try {
      A = R.Editor->GetAttributes();
    } catch (const std::exception&) {
      A = {paReadOnly};
    }
    const bool ReadOnly = A.Contains(paReadOnly);
    if (A.Contains(paValueList) && !ReadOnly) {
      auto* Combo = new QComboBox();
      Combo->setEditable(true);
      Combo->setInsertPolicy(QComboBox::NoInsert);
      Combo->setFrame(false);
      R.Combo = Combo;
      R.Line = Combo->lineEdit();
      QObject::connect(Combo, &QComboBox::activated, Combo, [this, RowIndex, Gen, Combo](int Index) {
        Commit(RowIndex, Gen, Combo->itemText(Index));
      });
      QObject::connect(Combo->lineEdit(), &QLineEdit::editingFinished, Combo,
                       [this, RowIndex, Gen, Combo] { Commit(RowIndex, Gen, Combo->currentText()); });
      return Combo;
    }
    auto* Line = new QLineEdit();
    Line->setFrame(false);
    Line->setReadOnly(ReadOnly);
    if (ReadOnly) {
      // A value that cannot be typed in reads in grey: half way between text and ground.
      QPalette Pal = Line->palette();
      const QColor T = Pal.color(QPalette::Text), B = Pal.color(QPalette::Base);
      Pal.setColor(QPalette::Text, QColor((T.red() + B.red()) / 2, (T.green() + B.green()) / 2,
                                          (T.blue() + B.blue()) / 2));
      Line->setPalette(Pal);
    }
    R.Line = Line;
    if (!ReadOnly)
      QObject::connect(Line, &QLineEdit::editingFinished, Line,
                       [this, RowIndex, Gen, Line] { Commit(RowIndex, Gen, Line->text()); });
    if (!A.Contains(paDialog)) return Line;
    auto* Box = new QWidget();
    auto* Layout = new QHBoxLayout(Box);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    Layout->addWidget(Line, 1);
    auto* Button = new QToolButton(Box);
    Button->setText("...");
    Button->setObjectName("EditButton");
    Layout->addWidget(Button);
    QObject::connect(Button, &QToolButton::clicked, Button, [this, RowIndex, Gen] {
      Run(RowIndex, Gen, [](TPropertyEditor& E) { E.Edit(); });
    });
    return Box;
  }

  void AddRows(QTableWidget* Grid, TPropertyEditorList Editors) {
    Grid->setRowCount(static_cast<int>(Editors.size()));
    int Index = 0;
    for (auto& E : Editors) {
      auto* NameItem = new QTableWidgetItem(QString::fromStdString(E->GetName()));
      NameItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      Grid->setItem(Index, 0, NameItem);
      TRow R;
      R.Editor = std::move(E);
      R.Grid = Grid;
      R.Index = Index;
      Rows.push_back(std::move(R));
      Grid->setCellWidget(Index, 1, MakeValueWidget(Rows.size() - 1));
      ++Index;
    }
  }
};

TObjectInspector::TObjectInspector(TDesigner* ADesigner, QWidget* Parent)
    : QWidget(Parent), FImpl(std::make_unique<TImpl>(this)), FDesigner(ADesigner) {
  setObjectName("ObjectInspector");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(2, 2, 2, 2);
  FPages = new QTabWidget(this);
  auto MakeGrid = [this](const char* Name, const char* Value) {
    auto* Grid = new QTableWidget(0, 2, this);
    Grid->setHorizontalHeaderLabels({Name, Value});
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->setColumnWidth(0, 130);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return Grid;
  };
  FProps = MakeGrid("Property", "Value");
  FProps->setObjectName("Properties");
  FEvents = MakeGrid("Event", "Handler");
  FEvents->setObjectName("Events");
  // A double-click on an event without a handler names one after the component.
  QObject::connect(FEvents, &QTableWidget::cellDoubleClicked, FEvents, [this](int Row, int) {
    TImpl& I = *FImpl;
    for (size_t K = 0; K < I.Rows.size(); ++K) {
      const TImpl::TRow& R = I.Rows[K];
      if (R.Grid != FEvents || R.Index != Row) continue;
      auto* M = dynamic_cast<TMethodProperty*>(R.Editor.get());
      if (!M || !TImpl::ValueOf(*M).empty()) return;
      const std::string Name = M->DefaultHandlerName();
      if (!Name.empty()) I.Run(K, I.Generation, [&](TPropertyEditor& E) { E.SetValue(Name); });
      return;
    }
  });
  FPages->addTab(FProps, "Properties");
  FPages->addTab(FEvents, "Events");
  FError = new QLabel(this);
  FError->setObjectName("Error");
  FError->setWordWrap(true);
  FError->setStyleSheet("color: #b00000;");
  FError->hide();
  Layout->addWidget(FPages, 1);
  Layout->addWidget(FError);
  resize(320, 480);
}

TObjectInspector::~TObjectInspector() {
  // No row may write while the widgets go.
  ++FImpl->Generation;
  if (FImpl->Component) FImpl->Watch.RemoveFreeNotification(FImpl->Component);
  FImpl->Component = nullptr;
  // The grids and their value widgets go while the rows they call back still exist.
  delete FPages;
  FPages = nullptr;
  FProps = nullptr;
  FEvents = nullptr;
  FImpl->Rows.clear();
}

void TObjectInspector::SetComponent(TComponent* AComponent) {
  TImpl& I = *FImpl;
  ++I.Generation;
  if (I.Component && I.Component != AComponent) I.Watch.RemoveFreeNotification(I.Component);
  FProps->setRowCount(0);
  FEvents->setRowCount(0);
  I.Rows.clear();
  I.ShowError("");
  I.Component = AComponent;
  if (!AComponent) return;
  I.Watch.FreeNotification(AComponent);
  I.AddRows(FProps, GetPropertyEditors(AComponent, &I.Proxy));
  I.AddRows(FEvents, GetEventEditors(AComponent, &I.Proxy));
  I.RefreshAll();
}

TComponent* TObjectInspector::Component() const {
  return FImpl->Component;
}

void TObjectInspector::Refresh() {
  FImpl->RefreshAll();
}

QWidget* TObjectInspector::ValueWidget(const std::string& PropName) const {
  TImpl::TRow* R = FImpl->RowOf(PropName);
  return R ? R->Grid->cellWidget(R->Index, 1) : nullptr;
}

TPropertyEditor* TObjectInspector::Editor(const std::string& PropName) const {
  TImpl::TRow* R = FImpl->RowOf(PropName);
  return R ? R->Editor.get() : nullptr;
}

std::string TObjectInspector::ErrorText() const {
  return FError->text().toStdString();
}

}  // namespace ostrel
