// A Qt program built against an installed forms library: the umbrella header, a
// QApplication and the login dialog's form.
#include <ostrel_forms.h>

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  ostrel::TSybConnect Conn(nullptr);
  Conn.SetServerName("DEMO");
  ostrel::TSybConnDialog Dlg(nullptr);
  Dlg.SetSybConnect(&Conn);
  std::printf("%s: %s\n", Dlg.FForm->Caption().c_str(), Dlg.ServerName().c_str());
  return 0;
}
