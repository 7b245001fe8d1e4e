// ostrel-designer: lays out a data module of connections and queries, edits their
// properties, tries the queries on a live server and saves the module as a text form file.
//
//   ostrel-designer [MODULE_FILE]
#include <QApplication>

#include <cstdio>
#include <string>

#include "DesignerWindow.h"

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QApplication::setApplicationName("ostrel-designer");
  const QStringList Args = QApplication::arguments();
  if (Args.size() > 2 || (Args.size() == 2 && Args[1].startsWith("-"))) {
    std::fprintf(stderr, "usage: ostrel-designer [MODULE_FILE]\n");
    return Args[1] == "--help" || Args[1] == "-h" ? 0 : 2;
  }
  ostrel::designer::RegisterPackage();
  ostrel::designer::DesignerWindow Window;
  if (Args.size() == 2) Window.OpenModule(Args[1].toStdString());
  Window.show();
  return QApplication::exec();
}
