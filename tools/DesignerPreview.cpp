// The designer's preview pane: a copy of a designed query run on the server, its row
// results in grids of TDBTableModel, and the Locate box.
#include "DesignerPreview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <tuple>

#include "connect/SybConnect.h"
#include "db/DataSource.h"
#include "db/Fields.h"
#include "dialogs/uSybConnDlg.h"
#include "forms/DBModel.h"

namespace ostrel::designer {

// One row result on show. Members go in reverse: the grid, then the model, then the source.
struct PreviewPane::Result {
  TSybQuery* DataSet = nullptr;  // FCopy or one of FFurther
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TDBTableModel> Model;
  QTableView* Grid = nullptr;  // owned by FTabs
};

PreviewPane::PreviewPane(QWidget* Parent) : QWidget(Parent) {
  setObjectName("Preview");
  auto* Top = new QHBoxLayout;
  FCaption = new QLabel("Preview: no query open", this);
  FCaption->setObjectName("PreviewCaption");
  FOpenButton = new QPushButton("Open", this);
  FOpenButton->setObjectName("PreviewOpen");
  FCloseButton = new QPushButton("Close", this);
  FCloseButton->setObjectName("PreviewClose");
  FCloseButton->setEnabled(false);
  Top->addWidget(FCaption, 1);
  Top->addWidget(FOpenButton);
  Top->addWidget(FCloseButton);

  FTabs = new QTabWidget(this);
  FTabs->setObjectName("PreviewResults");

  auto* Find = new QHBoxLayout;
  FLocateField = new QComboBox(this);
  FLocateField->setObjectName("LocateField");
  FLocateField->setMinimumContentsLength(12);
  FLocateValue = new QLineEdit(this);
  FLocateValue->setObjectName("LocateValue");
  FLocateValue->setPlaceholderText("value");
  FCaseInsensitive = new QCheckBox("Case-insensitive", this);
  FCaseInsensitive->setObjectName("LocateCaseInsensitive");
  FPartialKey = new QCheckBox("Partial key", this);
  FPartialKey->setObjectName("LocatePartialKey");
  FLocateButton = new QPushButton("Locate", this);
  FLocateButton->setObjectName("LocateButton");
  Find->addWidget(new QLabel("Locate", this));
  Find->addWidget(FLocateField);
  Find->addWidget(FLocateValue, 1);
  Find->addWidget(FCaseInsensitive);
  Find->addWidget(FPartialKey);
  Find->addWidget(FLocateButton);

  FStatus = new QLabel(this);
  FStatus->setObjectName("PreviewStatus");
  FStatus->setWordWrap(true);
  FStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* Box = new QVBoxLayout(this);
  Box->setContentsMargins(4, 4, 4, 4);
  Box->addLayout(Top);
  Box->addWidget(FTabs, 1);
  Box->addLayout(Find);
  Box->addWidget(FStatus);

  connect(FOpenButton, &QPushButton::clicked, this, [this] {
    if (OnOpen) OnOpen();
  });
  connect(FCloseButton, &QPushButton::clicked, this, [this] { ClosePreview(); });
  connect(FTabs, &QTabWidget::currentChanged, this, [this](int) { FillLocateFields(); });
  auto LocateTyped = [this] {
    Locate(FLocateField->currentText().toStdString(), FLocateValue->text().toStdString());
  };
  connect(FLocateButton, &QPushButton::clicked, this, LocateTyped);
  connect(FLocateValue, &QLineEdit::returnPressed, this, LocateTyped);
  FillLocateFields();
}

PreviewPane::~PreviewPane() { ClosePreview(); }

TSybQuery* PreviewPane::ResultDataSet(int Index) const {
  return Index >= 0 && Index < ResultCount() ? FResults[Index]->DataSet : nullptr;
}
TDBTableModel* PreviewPane::ResultModel(int Index) const {
  return Index >= 0 && Index < ResultCount() ? FResults[Index]->Model.get() : nullptr;
}
QTableView* PreviewPane::ResultGrid(int Index) const {
  return Index >= 0 && Index < ResultCount() ? FResults[Index]->Grid : nullptr;
}
int PreviewPane::CurrentResult() const { return IsOpen() ? FTabs->currentIndex() : -1; }
void PreviewPane::SetCurrentResult(int Index) {
  if (Index >= 0 && Index < ResultCount()) FTabs->setCurrentIndex(Index);
}
std::string PreviewPane::StatusText() const { return FStatus->text().toStdString(); }

void PreviewPane::SetStatus(const std::string& Text, bool Error) {
  FStatus->setStyleSheet(Error ? "color: #b00020;" : "");
  FStatus->setText(QString::fromStdString(Text));
}

void PreviewPane::ClosePreview() {
  // The views first (they read the models), then the models and their sources, then the
  // copy, which owns the queries of the further row results.
  while (FTabs->count() > 0) {
    QWidget* W = FTabs->widget(0);
    FTabs->removeTab(0);
    delete W;
  }
  FResults.clear();
  FFurther.clear();
  FCopy.reset();
  FPreviewed = nullptr;
  FCaption->setText("Preview: no query open");
  FCloseButton->setEnabled(false);
  FillLocateFields();
}

bool PreviewPane::LogIn(TSybConnect* Conn, TSybQuery* Query) {
  if (Conn->Connected() || !Conn->Password().empty()) return true;
  auto Stored = [Conn] {
    return std::make_tuple(Conn->ServerName(), Conn->UserName(), Conn->Database(), Conn->LoginTimeout());
  };
  const auto Before = Stored();
  TSybConnDialog Dialog(nullptr);
  Dialog.SetName("PreviewLogin");
  Dialog.SetSybConnect(Conn);
  Dialog.Execute();
  if (Stored() != Before && OnModuleChanged) OnModuleChanged();
  if (Conn->Connected()) return true;
  SetStatus(Query->Name() + ": not logged in to " + Conn->ServerName() + "; nothing was run", true);
  return false;
}

bool PreviewPane::OpenQuery(TSybQuery* Query) {
  ClosePreview();
  if (!Query) return false;
  // A receiver's rows come from its master's run: run the head of the chain.
  TSybQuery* Head = Query;
  while (Head->Master()) Head = Head->Master();
  try {
    if (TSybConnect* Conn = Head->GetCTLibConnectionByName(Head->DatabaseName()))
      if (!LogIn(Conn, Query)) return false;
    FCopy = std::make_unique<TSybQuery>(nullptr);
    FCopy->SetName(Head->Name());
    FCopy->SetDatabaseName(Head->DatabaseName());
    FCopy->SQL()->Assign(Head->SQL());
    FCopy->Params()->Assign(Head->Params());
    FCopy->SetExactNumbers(Head->ExactNumbers());
    FCopy->SetDoBinaryLocate(Head->DoBinaryLocate());
    FCopy->SetSortFieldNames(Head->SortFields());
    FCopy->SetAutoSort(Head->AutoSort());
    FCopy->OnNewDataSet = [this](TSybQuery* Q) { FFurther.push_back(Q); };
    FCopy->Open();
  } catch (const std::exception& E) {
    std::string Text = E.what();
    FFurther.clear();
    FCopy.reset();
    SetStatus(Query->Name() + ": " + Text, true);
    return false;
  }
  FPreviewed = Query;
  ShowResults(Query);
  return true;
}

void PreviewPane::ShowResults(TSybQuery* Selected) {
  std::vector<TSybQuery*> All{FCopy.get()};
  All.insert(All.end(), FFurther.begin(), FFurther.end());
  int Select = 0;
  for (size_t I = 0; I < All.size(); ++I) {
    auto R = std::make_unique<Result>();
    R->DataSet = All[I];
    R->Source = std::make_unique<TDataSource>(nullptr);
    R->Source->SetDataSet(All[I]);
    R->Model = std::make_unique<TDBTableModel>();
    R->Model->SetDataSource(R->Source.get());
    R->Grid = new QTableView;
    R->Grid->setObjectName(QString("ResultGrid%1").arg(I));
    R->Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    R->Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    R->Grid->verticalHeader()->setDefaultSectionSize(R->Grid->fontMetrics().height() + 6);
    ConnectTableView(R->Grid, R->Model.get());
    R->Grid->resizeColumnsToContents();
    // The copy shows row result 0; the further ones are numbered by their ResultSet.
    int Number = I == 0 ? 0 : All[I]->ResultSet();
    if (Selected->Master() && Number == Selected->ResultSet()) Select = static_cast<int>(I);
    FTabs->addTab(R->Grid, QString("Result set %1").arg(Number));
    FResults.push_back(std::move(R));
  }
  FTabs->setCurrentIndex(Select);
  FCaption->setText(QString::fromStdString("Preview: " + Selected->Name()));
  FCloseButton->setEnabled(true);
  FillLocateFields();
  std::string Counts;
  for (size_t I = 0; I < All.size(); ++I)
    Counts += (I ? ", " : "") + std::to_string(All[I]->RecordCount());
  SetStatus(std::to_string(All.size()) + " result set(s); rows: " + Counts, false);
}

void PreviewPane::FillLocateFields() {
  FLocateField->clear();
  TSybQuery* Q = ResultDataSet(CurrentResult());
  if (Q && Q->Active())
    for (int I = 0; I < Q->FieldCount(); ++I)
      FLocateField->addItem(QString::fromStdString(Q->Fields()->Fields(I)->FieldName()));
  const bool On = FLocateField->count() > 0;
  FLocateField->setEnabled(On);
  FLocateValue->setEnabled(On);
  FLocateButton->setEnabled(On);
}

bool PreviewPane::Locate(const std::string& Field, const std::string& Value) {
  TSybQuery* Q = ResultDataSet(CurrentResult());
  if (!Q || !Q->Active()) {
    SetStatus("Locate: no result set is open", true);
    return false;
  }
  TLocateOptions Options;
  if (FCaseInsensitive->isChecked()) Options.Include(loCaseInsensitive);
  if (FPartialKey->isChecked()) Options.Include(loPartialKey);
  try {
    if (Q->Locate(Field, Variant(Value), Options)) {
      SetStatus("Locate: row " + std::to_string(FResults[CurrentResult()]->Model->CurrentRow() + 1) +
                    " has " + Field + " = '" + Value + "'",
                false);
      return true;
    }
    SetStatus("Locate: no row has " + Field + " = '" + Value + "'", true);
  } catch (const std::exception& E) {
    SetStatus(std::string("Locate: ") + E.what(), true);
  }
  return false;
}

}  // namespace ostrel::designer
