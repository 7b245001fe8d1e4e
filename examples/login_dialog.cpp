// login_dialog: the login dialog for a server, then the rows of a query in a table.
//
//   login_dialog [-S SERVER] [-U USER] [-D DATABASE] [-q SQL] [--auto] [--grab DIR]
//
// The dialog starts with the server DEMO, the user demo and the database demo (the
// demo's, see scripts/demo.sh) and the password from OSTREL_SQL_PASSWORD when that is set.
// After a login the rows of the query (default: the customers) fill a QTableWidget. With
// --auto the program presses Connect itself and ends shortly after showing the rows;
// --grab DIR saves pictures of the dialog and of the table window into DIR.
#include <ostrel_forms.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ostrel;

namespace {

struct Options {
  std::string Server = "DEMO", User = "demo", Database = "demo";
  std::string Sql = "select id, name, city, country, credit, since from customer order by id";
  bool Auto = false;
  std::string GrabDir;
};

bool ParseArgs(int argc, char** argv, Options& O) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "-S" && value(O.Server)) continue;
    if (a == "-U" && value(O.User)) continue;
    if (a == "-D" && value(O.Database)) continue;
    if (a == "-q" && value(O.Sql)) continue;
    if (a == "--grab" && value(O.GrabDir)) continue;
    if (a == "--auto") {
      O.Auto = true;
      continue;
    }
    std::fprintf(stderr,
                 "usage: login_dialog [-S SERVER] [-U USER] [-D DATABASE] [-q SQL] [--auto] "
                 "[--grab DIR]\n");
    return false;
  }
  return true;
}

void Grab(QWidget* W, const Options& O, const char* Name) {
  if (O.GrabDir.empty()) return;
  std::string Path = O.GrabDir + "/" + Name;
  if (W->grab().save(QString::fromStdString(Path))) std::printf("saved %s\n", Path.c_str());
}

// The rows of the open query in a table: the field names as headers, NULL as an empty cell.
void Fill(QTableWidget& Table, TSybQuery& Q) {
  int Cols = Q.FieldCount();
  Table.setColumnCount(Cols);
  QStringList Headers;
  for (int c = 0; c < Cols; ++c) Headers << QString::fromStdString(Q.Fields()->Fields(c)->FieldName());
  Table.setHorizontalHeaderLabels(Headers);
  int Row = 0;
  for (Q.First(); !Q.Eof(); Q.Next(), ++Row) {
    Table.setRowCount(Row + 1);
    for (int c = 0; c < Cols; ++c) {
      TField* F = Q.Fields()->Fields(c);
      auto* Item = new QTableWidgetItem(F->IsNull() ? QString() : QString::fromStdString(F->AsString()));
      Item->setFlags(Item->flags() & ~Qt::ItemIsEditable);
      Table.setItem(Row, c, Item);
    }
  }
  Table.resizeColumnsToContents();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QApplication::setApplicationDisplayName("ostrel login dialog");
  Options O;
  if (!ParseArgs(argc, argv, O)) return 2;

  TSybConnect Conn(nullptr);
  Conn.SetServerName(O.Server);
  Conn.SetUserName(O.User);
  Conn.SetDatabase(O.Database);
  if (const char* P = std::getenv("OSTREL_SQL_PASSWORD")) Conn.SetPassword(P);

  TSybConnDialog Dialog(nullptr);
  Dialog.SetName("LoginDialog");
  Dialog.SetSybConnect(&Conn);

  if (O.Auto) {
    // Once the dialog is up, press Connect as a user would.
    auto* Poll = new QTimer(&App);
    QObject::connect(Poll, &QTimer::timeout, [&, Poll] {
      QWidget* W = Dialog.FForm->Widget();
      if (!W->isVisible() || QApplication::activeModalWidget() != W) return;
      Poll->stop();
      Grab(W, O, "login_dialog-dialog.png");
      Dialog.FForm->btnConnect->ButtonWidget()->click();
    });
    Poll->start(20);
  }
  Dialog.Execute();
  if (!Conn.Connected()) {
    std::fprintf(stderr, "login_dialog: not logged in\n");
    return 1;
  }

  QTableWidget Table;
  try {
    TSybQuery Q(nullptr);
    Q.SetDatabaseName(Conn.DatabaseName());
    Q.SQL()->SetText(O.Sql);
    Q.Open();
    Fill(Table, Q);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "login_dialog: %s\n", E.what());
    return 1;
  }
  std::printf("%d rows\n", Table.rowCount());
  std::fflush(stdout);
  Table.setWindowTitle(QString::fromStdString(O.Server + ": " + O.Sql));
  Table.verticalHeader()->setVisible(false);
  Table.horizontalHeader()->setStretchLastSection(true);
  Table.resize(720, 360);
  Table.show();
  if (O.Auto) {
    QTimer::singleShot(300, [&] {
      Grab(&Table, O, "login_dialog-table.png");
      App.quit();
    });
  }
  return App.exec();
}
