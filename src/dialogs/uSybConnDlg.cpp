// The login dialog: the form's layout and behaviour, and the component around it.
#include "dialogs/uSybConnDlg.h"

#include <initializer_list>

#include "rtl/Forms.h"
#include "rtl/SysUtils.h"

namespace ostrel {

namespace {

// Builds a login form, fills it from a connection and writes the edits back when the user logs in;
// a component wraps the form for use by code. SetSybConnect loads the controls, and the input
// controls' change handlers set FModified. Connect, by closing the form, and Apply, by raising the
// event itself, both reach FormCloseQuery, which copies the controls into the connection and logs
// in. The connection is borrowed: Notification drops the pointer when it is destroyed.
// TSybConnDialog needs a connection before Execute, which clears FModified once the form has
// closed.
struct TGeometry {
  int32_t Left, Top, Width, Height;
};

void Place(TControl* C, TWinControl* Parent, const char* Name, TGeometry G) {
  C->SetName(Name);
  C->SetParent(Parent);
  C->SetBounds(G.Left, G.Top, G.Width, G.Height);
}

// Pixels is passed as a positive size and negated here: by the Windows font convention a negative
// height means the character height without internal leading, so 12 becomes -12.
void SetControlFont(TControl* C, const char* Name, int32_t Pixels, TColor Color) {
  TFont* F = C->Font();
  F->SetName(Name);
  F->SetHeight(-Pixels);
  F->SetColor(Color);
}

}  // namespace

// ---- TSybConnFrm ------------------------------------------------------------------------

TSybConnFrm::TSybConnFrm(TComponent* AOwner) : TForm(AOwner) {
  SetName("SybConnFrm");
  SetCaption(dlgconsts::SCaption);
  SetBounds(0, 0, 340, 270);
  SetBorderIcons({});
  SetPosition(poScreenCenter);
  SetShowHint(true);
  Constraints()->SetMinWidth(340);
  Constraints()->SetMinHeight(270);
  Constraints()->SetMaxHeight(300);

  // Field is the address of the form's member pointer, so that one loop can create each control
  // and store it in its member. The edit and button tables below work the same way.
  struct TLabelRow {
    TLabel** Field;
    const char* Name;
    const char* Caption;
    TGeometry G;
  };
  for (const TLabelRow& R : std::initializer_list<TLabelRow>{
           {&Label5, "Label5", "Database:", {9, 14, 57, 15}},
           {&Label4, "Label4", "Server Name:", {9, 44, 75, 15}},
           {&Label3, "Label3", "Host Name:", {9, 75, 66, 15}},
           {&Label2, "Label2", "User Name:", {9, 104, 67, 15}},
           {&Label1, "Label1", "Password:", {9, 136, 59, 15}},
           {&Label6, "Label6", "Login Timeout (s):", {8, 168, 100, 15}},
       }) {
    *R.Field = new TLabel(this);
    Place(*R.Field, this, R.Name, R.G);
    (*R.Field)->SetCaption(R.Caption);
    SetControlFont(*R.Field, "Arial", 12, clNavy);
  }

  // Edit1 stretches while its up-down moves with the right edge, which keeps the two touching:
  // Edit1 ends at 110 + 68 = 178, where the up-down starts, and on a form 50 pixels wider both
  // meet at 228.
  const TAnchors Stretch{akLeft, akTop, akRight};
  const TAnchors Right{akTop, akRight};

  cbDatabase = new TComboBox(this);
  Place(cbDatabase, this, "cbDatabase", {110, 11, 213, 24});
  cbDatabase->SetItemHeight(16);

  struct TEditRow {
    TEdit** Field;
    const char* Name;
    TGeometry G;
  };
  for (const TEditRow& R : std::initializer_list<TEditRow>{
           {&ServerNameEdit, "ServerNameEdit", {110, 41, 213, 24}},
           {&HostNameEdit, "HostNameEdit", {110, 70, 213, 24}},
           {&UserNameEdit, "UserNameEdit", {110, 100, 213, 24}},
           {&PasswordEdit, "PasswordEdit", {110, 132, 213, 24}},
           {&Edit1, "Edit1", {110, 168, 68, 21}},
       }) {
    *R.Field = new TEdit(this);
    Place(*R.Field, this, R.Name, R.G);
  }
  PasswordEdit->SetPasswordChar('*');
  for (TControl* C : std::initializer_list<TControl*>{cbDatabase, ServerNameEdit, HostNameEdit,
                                                      UserNameEdit, PasswordEdit, Edit1}) {
    C->SetAnchors(Stretch);
    SetControlFont(C, "MS Sans Serif", 13, clWindowText);
  }

  spnLoginTimeout = new TUpDown(this);
  Place(spnLoginTimeout, this, "spnLoginTimeout", {178, 168, 34, 21});
  spnLoginTimeout->SetOrientation(udHorizontal);
  // The range comes before the position because SetPosition clamps to the range in force at that
  // moment; a later change of the range would not bring back a value already cut.
  spnLoginTimeout->SetMin(0);
  spnLoginTimeout->SetMax(32767);
  spnLoginTimeout->SetWrap(false);
  // From here on the up-down writes its position into Edit1 and reads it back from there, so the
  // text of Edit1 is the timeout's working value.
  spnLoginTimeout->SetAssociate(Edit1);
  spnLoginTimeout->SetPosition(60);
  spnLoginTimeout->SetAnchors(Right);

  cbListTables = new TCheckBox(this);
  Place(cbListTables, this, "cbListTables", {257, 168, 66, 0});
  cbListTables->SetCaption("List tables");
  cbListTables->SetAnchors(Right);

  struct TButtonRow {
    TButton** Field;
    const char* Name;
    const char* Caption;
    TGeometry G;
  };
  for (const TButtonRow& R : std::initializer_list<TButtonRow>{
           {&btnCancel, "btnCancel", "Cancel", {89, 208, 71, 25}},
           {&btnApply, "btnApply", "Apply", {170, 208, 71, 25}},
           {&btnConnect, "btnConnect", "Connect", {250, 208, 73, 25}},
       }) {
    *R.Field = new TButton(this);
    Place(*R.Field, this, R.Name, R.G);
    (*R.Field)->SetCaption(R.Caption);
    SetControlFont(*R.Field, "MS Sans Serif", 13, clNavy);
  }
  btnCancel->SetCancel(true);
  // Cancel and Connect close the form through their modal results, and FormCloseQuery tells them
  // apart by that result. Apply gets none, so a click on it only runs its handler.
  btnCancel->SetModalResult(mrCancel);
  btnConnect->SetDefault(true);
  btnConnect->SetModalResult(mrOk);

  // Tab order, the password first so that it has the focus when the form opens.
  for (auto [C, Order] : std::initializer_list<std::pair<TWinControl*, int>>{
           {PasswordEdit, 0}, {btnCancel, 1}, {ServerNameEdit, 2}, {HostNameEdit, 3},
           {UserNameEdit, 4}, {cbDatabase, 5}, {btnConnect, 6}, {btnApply, 7},
           {cbListTables, 8}, {spnLoginTimeout, 9}, {Edit1, 10}})
    C->SetTabOrder(Order);

  // Handlers last, so that the initial values mark nothing.
  cbDatabase->OnChange = [this](TObject* S) { cbDatabaseChange(S); };
  ServerNameEdit->OnChange = [this](TObject* S) { ServerNameEditChange(S); };
  HostNameEdit->OnChange = [this](TObject* S) { HostNameEditChange(S); };
  UserNameEdit->OnChange = [this](TObject* S) { UserNameEditChange(S); };
  PasswordEdit->OnChange = [this](TObject* S) { PasswordEditChange(S); };
  cbListTables->OnClick = [this](TObject* S) { cbListTablesClick(S); };
  // The login timeout's edit changes with the arrows and with typing: a new timeout alone
  // marks the values modified too.
  Edit1->OnChange = [this](TObject* S) { spnLoginTimeoutChange(S); };
  btnApply->OnClick = [this](TObject* S) { btnApplyClick(S); };
  // The one way to the login: it runs when the form is about to close, and btnApplyClick calls it
  // with btnApply as the sender.
  OnCloseQuery = [this](TObject* S, bool& CanClose) { FormCloseQuery(S, CanClose); };
}

TSybConnFrm::~TSybConnFrm() {
  // Called here, while the object is still a TSybConnFrm, so that virtual calls made from it reach
  // this class's overrides; in a base destructor they no longer would.
  BeforeDestruction();
}

void TSybConnFrm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  // The connection can be destroyed while the form still points at it. Clearing the pointer makes
  // the null tests elsewhere in the form reliable.
  if (Operation == opRemove && AComponent == FSybConnect) FSybConnect = nullptr;
}

// Moves the free notification from the old connection to the new one, then loads the controls.
// With null the controls keep their text, and only the link is dropped.
void TSybConnFrm::SetSybConnect(TSybConnect* C) {
  if (FSybConnect && FSybConnect != C) FSybConnect->RemoveFreeNotification(this);
  FSybConnect = C;
  if (!C) return;
  C->FreeNotification(this);
  ServerNameEdit->SetText(C->ServerName());
  HostNameEdit->SetText(C->HostName());
  if (!C->Password().empty()) PasswordEdit->SetText(C->Password());
  if (!C->UserName().empty()) UserNameEdit->SetText(C->UserName());
  cbDatabase->SetText(C->Database());
  // The up-down clamps the value, so a connection's timeout of 40000 shows as 32767, and a login
  // from the form then writes 32767 back.
  spnLoginTimeout->SetPosition(C->LoginTimeout());
}

// This and the accessors below work on the controls alone. A value set through them reaches the
// connection only when FormCloseQuery copies the controls before a login.
std::string TSybConnFrm::GetPassword() const {
  return PasswordEdit->Text();
}
void TSybConnFrm::SetPassword(const std::string& Value) {
  PasswordEdit->SetText(Value);
}
std::string TSybConnFrm::GetServerName() const {
  return ServerNameEdit->Text();
}
void TSybConnFrm::SetServerName(const std::string& Value) {
  ServerNameEdit->SetText(Value);
}
std::string TSybConnFrm::GetHostName() const {
  return HostNameEdit->Text();
}
void TSybConnFrm::SetHostName(const std::string& Value) {
  HostNameEdit->SetText(Value);
}
std::string TSybConnFrm::GetUserName() const {
  return UserNameEdit->Text();
}
void TSybConnFrm::SetUserName(const std::string& Value) {
  UserNameEdit->SetText(Value);
}
std::string TSybConnFrm::GetDatabase() const {
  return cbDatabase->Text();
}
void TSybConnFrm::SetDatabase(const std::string& Value) {
  cbDatabase->SetText(Value);
}
// Position parses the text of Edit1, so a typed number counts without a click on the arrows; text
// that is no number yields the last valid position.
int32_t TSybConnFrm::GetLoginTimeout() const {
  return spnLoginTimeout->Position();
}
void TSybConnFrm::SetLoginTimeout(int32_t Value) {
  spnLoginTimeout->SetPosition(Value);
}

bool TSybConnFrm::GetConnected() const {
  return FSybConnect && FSybConnect->Connected();
}

// Hands the state straight to the connection without copying the controls into it first, so a
// login started here uses the connection's own values, not the edited ones.
void TSybConnFrm::SetConnected(bool Value) {
  if (!FSybConnect)
    throw Exception(Format(dlgconsts::SConnectedNoConnection, {NameForMessages(*this)}));
  FSybConnect->SetConnected(Value);
}

void TSybConnFrm::FormCloseQuery(TObject* Sender, bool& CanClose) {
  // Apply is refused the close from the start, which also marks it in the next test. For example,
  // Cancel leaves CanClose true with mrCancel, so the test returns at once and the form closes
  // without a login.
  CanClose = Sender != btnApply;
  if (!FSybConnect || !(!CanClose || ModalResult() == mrOk) || FSybConnect->Connected() ||
      !FModified)
    return;
  try {
    TSybConnect* C = FSybConnect;
    C->SetConnected(false);
    C->SetServerName(ServerNameEdit->Text());
    C->SetHostName(HostNameEdit->Text());
    C->SetUserName(UserNameEdit->Text());
    C->SetPassword(PasswordEdit->Text());
    C->SetDatabase(cbDatabase->Text());
    C->SetLoginTimeout(spnLoginTimeout->Position());
    // Connected is set last, since the login has to find all the values above already in place.
    C->SetConnected(true);
  } catch (...) {
    // FSybConnect is read again after the error is shown, because Notification sets it to null if
    // the connection was destroyed in the meantime.
    Application->HandleException(this);
    // A failed login keeps the form open for another attempt; a failure after the login
    // (making the database current) is only shown.
    if (!FSybConnect || !FSybConnect->Connected()) {
      // Drops the mrOk left by Connect, so that a later close query does not take it for a new
      // press of that button.
      SetModalResult(mrNone);
      CanClose = false;
    }
  }
}

void TSybConnFrm::btnApplyClick(TObject*) {
  OSTREL_ASSERT(OnCloseQuery);
  bool CanClose = true;
  // Raised through the event, so a handler assigned in place of FormCloseQuery is the one that
  // runs. The CanClose it returns is not used, as Apply closes nothing.
  OnCloseQuery(btnApply, CanClose);
  // FModified is not cleared by a login, so once values were modified Cancel stays disabled after
  // Apply until the next Execute enables it.
  btnCancel->SetEnabled(!FModified);
}

void TSybConnFrm::cbDatabaseChange(TObject*) {
  FModified = true;
}
void TSybConnFrm::ServerNameEditChange(TObject*) {
  FModified = true;
}
void TSybConnFrm::HostNameEditChange(TObject*) {
  FModified = true;
}
void TSybConnFrm::UserNameEditChange(TObject*) {
  FModified = true;
}
void TSybConnFrm::PasswordEditChange(TObject*) {
  FModified = true;
}
void TSybConnFrm::cbListTablesClick(TObject*) {
  FModified = true;
}
void TSybConnFrm::spnLoginTimeoutChange(TObject*) {
  FModified = true;
}

// ---- TSybConnDialog ---------------------------------------------------------------------

TSybConnDialog::TSybConnDialog(TComponent* AOwner)
    : TComponent(AOwner), FForm(std::make_unique<TSybConnFrm>(nullptr)) {
  // Makes the first Execute log in on Connect even if the user types nothing, for instance when
  // the connection's values are already complete.
  FForm->FModified = true;
}

TSybConnDialog::~TSybConnDialog() {
  try {
    // A failed assertion is caught and shown here, because an exception leaving a destructor would
    // end the program.
    OSTREL_ASSERT(FForm);
  } catch (...) {
    Application->HandleException(this);
  }
  FForm.reset();
}

TSybConnect* TSybConnDialog::SybConnect() const {
  OSTREL_ASSERT(FForm);
  return FForm->FSybConnect;
}
// Loads the connection's values over those in the form. Server, host, database and timeout set on
// the dialog earlier are replaced, so assign the connection first and override values afterwards.
void TSybConnDialog::SetSybConnect(TSybConnect* Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetSybConnect(Value);
}
std::string TSybConnDialog::Password() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetPassword();
}
void TSybConnDialog::SetPassword(const std::string& Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetPassword(Value);
}
std::string TSybConnDialog::ServerName() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetServerName();
}
void TSybConnDialog::SetServerName(const std::string& Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetServerName(Value);
}
std::string TSybConnDialog::HostName() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetHostName();
}
void TSybConnDialog::SetHostName(const std::string& Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetHostName(Value);
}
std::string TSybConnDialog::UserName() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetUserName();
}
void TSybConnDialog::SetUserName(const std::string& Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetUserName(Value);
}
std::string TSybConnDialog::Database() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetDatabase();
}
void TSybConnDialog::SetDatabase(const std::string& Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetDatabase(Value);
}
int32_t TSybConnDialog::LoginTimeout() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetLoginTimeout();
}
void TSybConnDialog::SetLoginTimeout(int32_t Value) {
  OSTREL_ASSERT(FForm);
  FForm->SetLoginTimeout(Value);
}
bool TSybConnDialog::Connected() const {
  OSTREL_ASSERT(FForm);
  return FForm->GetConnected();
}
void TSybConnDialog::SetConnected(bool Value) {
  OSTREL_ASSERT(FForm);
  // Tested here as well as in the form, so that the message names the dialog, which the caller
  // knows, and not its inner form.
  if (!FForm->FSybConnect)
    throw Exception(Format(dlgconsts::SConnectedNoConnection, {NameForMessages(*this)}));
  FForm->SetConnected(Value);
}

bool TSybConnDialog::Execute() {
  OSTREL_ASSERT(FForm);
  if (!FForm->FSybConnect) throw Exception(Format(dlgconsts::SNoSybConnect, {Name()}));
  // An Apply in an earlier run may have left Cancel disabled.
  FForm->btnCancel->SetEnabled(true);
  TModalResult R = FForm->ShowModal();
  // Read before the flag is cleared. A second Execute closed with Connect but without any change
  // therefore returns false, and FormCloseQuery skips the login as well.
  bool Result = R == mrOk && FForm->FModified;
  FForm->FModified = false;
  return Result;
}

}  // namespace ostrel
