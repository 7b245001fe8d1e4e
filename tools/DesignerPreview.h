// The designer's preview pane: runs a query of the module being designed on the live
// server and shows every row result of its batch in a grid of its own, with header-click
// sorting and a Locate box (field and value).
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace ostrel {
class TDBTableModel;
class TDataSource;
class TSybConnect;
class TSybQuery;
}  // namespace ostrel

namespace ostrel::designer {

// The preview never opens the designed query itself: it runs a copy of the query at the
// head of its Master chain (SQL, parameter items, connection name and the store's sort
// settings), so that opening, the queries made for further row results and a failed run
// leave the module exactly as it was designed. Row result N of the batch is the tab
// "Result set N"; previewing a receiver selects the tab of its ResultSet.
//
// Login: when the query's connection is closed and holds no password (a module read from
// a file never holds one), the connection dialog asks for the login values first;
// cancelling it runs nothing. Errors (the login, the server's, a Locate value that does
// not convert) are shown in the status line and leave the pane usable.
class PreviewPane : public QWidget {
 public:
  explicit PreviewPane(QWidget* Parent = nullptr);
  ~PreviewPane() override;

  // Runs Query (see above) and shows its row results; true when it ran. A previous
  // preview is closed first.
  bool OpenQuery(TSybQuery* Query);
  // Closes the preview: grids, models and the copy of the query go.
  void ClosePreview();
  bool IsOpen() const { return !FResults.empty(); }
  // The query whose preview is shown (the designed one, not the copy); nullptr when none.
  TSybQuery* PreviewedQuery() const { return FPreviewed; }

  int ResultCount() const { return static_cast<int>(FResults.size()); }
  TSybQuery* ResultDataSet(int Index) const;
  TDBTableModel* ResultModel(int Index) const;
  QTableView* ResultGrid(int Index) const;
  int CurrentResult() const;
  void SetCurrentResult(int Index);

  // Locates Value in the field named Field of the current result set, with the options of
  // the two check boxes; the grid's current row follows. False (and a status text) when
  // nothing matches or the value does not fit the field.
  bool Locate(const std::string& Field, const std::string& Value);
  // The text of the status line.
  std::string StatusText() const;

  std::function<void()> OnOpen;
  // Called when the login dialog changed stored values of a designed connection (server,
  // user, database, login timeout), so that the host marks its module modified.
  std::function<void()> OnModuleChanged;

  // ---- controls (owned by the pane)
  QLabel* FCaption;
  QPushButton* FOpenButton;  // calls OnOpen (the host knows which query is selected)
  QPushButton* FCloseButton;
  QTabWidget* FTabs;
  QComboBox* FLocateField;
  QLineEdit* FLocateValue;
  QCheckBox* FCaseInsensitive;
  QCheckBox* FPartialKey;
  QPushButton* FLocateButton;
  QLabel* FStatus;

 private:
  struct Result;
  // Asks for the login values when Conn needs them; false when the user cancelled or the
  // login failed.
  bool LogIn(TSybConnect* Conn, TSybQuery* Query);
  void ShowResults(TSybQuery* Selected);
  void FillLocateFields();
  void SetStatus(const std::string& Text, bool Error);

  TSybQuery* FPreviewed = nullptr;
  std::unique_ptr<TSybQuery> FCopy;
  // Row results of FCopy's last run beyond its own, in the order they came.
  std::vector<TSybQuery*> FFurther;
  std::vector<std::unique_ptr<Result>> FResults;
};

}  // namespace ostrel::designer
