// The run-time login dialog: TSybConnFrm, the modal form in which the user edits a
// connection's login values and logs in, and TSybConnDialog, the component that owns the
// form and passes its values through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../connect/SybConnect.h"
#include "../forms/ComCtrls.h"
#include "../forms/Forms.h"
#include "../forms/StdCtrls.h"

namespace ostrel {

namespace dlgconsts {

// Texts fixed by the system; used exactly as they stand.
inline constexpr const char* SCaption = "Connection parameters";
inline constexpr const char* SNoSybConnect = "SybConnect = nil in \"%s\"";
// Text of this implementation: Connected set while no connection is assigned.
inline constexpr const char* SConnectedNoConnection =
    "%s.SetConnected: no connection is assigned (SybConnect is nil)";

}  // namespace dlgconsts

// The login form. Layout (pixels of the client area; labels Arial 12 px navy, edits and the
// combo box MS Sans Serif 13 px, buttons MS Sans Serif 13 px navy), 340 x 270, no border
// icons, centred on the screen, width at least 340, height 270 to 300:
//
//   control          left top width height  tab  anchors
//   Label5..Label6   captions at x 9 (Label6 at 8)
//   cbDatabase        110  11   213  24      5    left top right
//   ServerNameEdit    110  41   213  24      2    left top right
//   HostNameEdit      110  70   213  24      3    left top right
//   UserNameEdit      110 100   213  24      4    left top right
//   PasswordEdit      110 132   213  24      0    left top right   ('*' for each character)
//   Edit1             110 168    68  21     10    left top right   (shows the up-down's value)
//   spnLoginTimeout   178 168    34  21      9    top right        (0..32767, horizontal)
//   cbListTables      257 168    66   0      8    top right        (never visible)
//   btnCancel          89 208    71  25      1    (Esc)
//   btnApply          170 208    71  25      7
//   btnConnect        250 208    73  25      6    (Enter)
//
// FModified: true from construction until the end of the first Execute; afterwards it
// becomes true again only through the change handlers (any edit, the combo box, the login
// timeout's edit, the check box), and returns to false at the end of each Execute.
class TSybConnFrm : public TForm {
 public:
  explicit TSybConnFrm(TComponent* AOwner);
  ~TSybConnFrm() override;
  const char* ClassName() const override { return "TSybConnFrm"; }

  // ---- controls (owned by the form)
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  TLabel* Label5;
  TLabel* Label6;
  TComboBox* cbDatabase;
  TEdit* ServerNameEdit;
  TEdit* HostNameEdit;
  TEdit* UserNameEdit;
  TEdit* PasswordEdit;
  TEdit* Edit1;
  TUpDown* spnLoginTimeout;
  TCheckBox* cbListTables;
  TButton* btnCancel;
  TButton* btnApply;
  TButton* btnConnect;

  // ---- state
  bool FModified = false;
  // The connection edited; not owned, cleared when that connection is destroyed.
  TSybConnect* FSybConnect = nullptr;

  // ---- accessors
  // Points the form at C and shows C's values (a blank password or user name of C leaves
  // the edit as it is).
  void SetSybConnect(TSybConnect* C);
  std::string GetPassword() const;
  void SetPassword(const std::string& Value);
  std::string GetServerName() const;
  void SetServerName(const std::string& Value);
  std::string GetHostName() const;
  void SetHostName(const std::string& Value);
  std::string GetUserName() const;
  void SetUserName(const std::string& Value);
  std::string GetDatabase() const;
  void SetDatabase(const std::string& Value);
  int32_t GetLoginTimeout() const;
  // Held to the up-down's range 0..32767.
  void SetLoginTimeout(int32_t Value);
  bool GetConnected() const;
  // Without a connection: Exception naming the form.
  void SetConnected(bool Value);

  // ---- handlers
  // Sender btnApply: logs in and keeps the form open; otherwise (the form closing) logs in
  // when the form closes with mrOk. Either only when a connection is assigned, it is not
  // logged in and the values were modified. A failed login is shown and keeps the form
  // open; a failure after the login (the database) is shown and the form closes.
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void btnApplyClick(TObject* Sender);
  void cbDatabaseChange(TObject* Sender);
  void ServerNameEditChange(TObject* Sender);
  void HostNameEditChange(TObject* Sender);
  void UserNameEditChange(TObject* Sender);
  void PasswordEditChange(TObject* Sender);
  void cbListTablesClick(TObject* Sender);
  void spnLoginTimeoutChange(TObject* Sender);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
};

// The component: drop it, point SybConnect at a connection and call Execute. It owns its
// form; every property passes straight through to it.
class TSybConnDialog : public TComponent {
 public:
  explicit TSybConnDialog(TComponent* AOwner);
  ~TSybConnDialog() override;
  const char* ClassName() const override { return "TSybConnDialog"; }
  // Published: SybConnect, the one property a form file holds (uSybConnDlgProps.cpp).
  static const TClassInfo* StaticClassInfo();
  const TClassInfo* ClassInfo() const override;

  // The form, created by the constructor without owner.
  std::unique_ptr<TSybConnFrm> FForm;

  TSybConnect* SybConnect() const;
  void SetSybConnect(TSybConnect* Value);
  std::string Password() const;
  void SetPassword(const std::string& Value);
  std::string ServerName() const;
  void SetServerName(const std::string& Value);
  std::string HostName() const;
  void SetHostName(const std::string& Value);
  std::string UserName() const;
  void SetUserName(const std::string& Value);
  std::string Database() const;
  void SetDatabase(const std::string& Value);
  int32_t LoginTimeout() const;
  void SetLoginTimeout(int32_t Value);
  bool Connected() const;
  // Without a connection: Exception naming the dialog.
  void SetConnected(bool Value);

  // Shows the form modally. True when it closed with Connect and the values had been
  // modified; the modified flag is cleared either way. Without a connection: Exception
  // "SybConnect = nil in "Name"" and the form is not shown.
  bool Execute();
};

}  // namespace ostrel
