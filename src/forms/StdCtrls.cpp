// TLabel, TEdit, TComboBox, TCheckBox and TButton.
#include "forms/StdCtrls.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "forms/Forms.h"

namespace ostrel {

namespace {

// Wraps Qt's label, line edit, combo box, check box and push button as controls of the forms
// layer. The text lives in the Qt widget, and the accessors convert it and tolerate a null
// FWidget. Qt signals are connected in the constructors and run the control's handlers inside
// SafeCall. The combo box also owns a string list, which is the source of its items: a change
// there refills the widget. A button hands its ModalResult to the parent form, which decides about
// closing.
QString ToQ(const std::string& S) {
  return QString::fromStdString(S);
}

// The style of a password edit: the platform style, with the edit's own mask character.
class TPasswordStyle : public QProxyStyle {
 public:
  explicit TPasswordStyle(char Mask) : FMask(Mask) {}
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    // The cast keeps a mask character above 127 from turning into a negative code.
    if (Hint == SH_LineEdit_PasswordCharacter) return static_cast<unsigned char>(FMask);
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }

 private:
  char FMask;
};

// Items of a fixed height in a combo box's list.
class TItemHeightDelegate : public QStyledItemDelegate {
 public:
  TItemHeightDelegate(int Height, QObject* Parent) : QStyledItemDelegate(Parent), FHeight(Height) {}
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize S = QStyledItemDelegate::sizeHint(Option, Index);
    // Only the height is fixed; the width still follows each item's text.
    S.setHeight(FHeight);
    return S;
  }

 private:
  int FHeight;
};

// A combo box whose closed list leaves Enter to the form (its default button), as an edit
// does; QComboBox would keep it for its own line edit.
class TComboBoxWidget : public QComboBox {
 protected:
  void keyPressEvent(QKeyEvent* E) override {
    // While the list is open, Enter has to reach QComboBox to choose the highlighted item. An
    // ignored event goes on to the parent widget.
    if ((E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter) && !view()->isVisible()) {
      E->ignore();
      return;
    }
    QComboBox::keyPressEvent(E);
  }
};

}  // namespace

// ---- TLabel -----------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new QLabel) {
  LabelWidget()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Without this Qt guesses the format, and a caption such as "<b>x</b>" would lose its tags and
  // show in bold.
  LabelWidget()->setTextFormat(Qt::PlainText);
  FontChanged();
}

QLabel* TLabel::LabelWidget() const {
  return static_cast<QLabel*>(Widget());
}

std::string TLabel::GetText() const {
  return FWidget ? LabelWidget()->text().toStdString() : std::string();
}

void TLabel::SetText(const std::string& Value) {
  if (FWidget) LabelWidget()->setText(ToQ(Value));
}

// ---- TEdit ------------------------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, new QLineEdit) {
  // textChanged also follows setText, so OnChange fires when the program assigns a different text,
  // not just when the user types.
  QObject::connect(EditWidget(), &QLineEdit::textChanged, [this](const QString&) {
    SafeCall([this] {
      if (OnChange) OnChange(this);
    });
  });
  FontChanged();
}

QLineEdit* TEdit::EditWidget() const {
  return static_cast<QLineEdit*>(Widget());
}

std::string TEdit::GetText() const {
  return FWidget ? EditWidget()->text().toStdString() : std::string();
}

void TEdit::SetText(const std::string& Value) {
  if (FWidget) EditWidget()->setText(ToQ(Value));
}

void TEdit::SetPasswordChar(char Value) {
  FPasswordChar = Value;
  if (!FWidget) return;
  QLineEdit* E = EditWidget();
  if (Value == '\0') {
    E->setEchoMode(QLineEdit::Normal);
    // A null style returns the edit to the application's style.
    E->setStyle(nullptr);
    return;
  }
  auto* S = new TPasswordStyle(Value);
  // setStyle does not take ownership, so the edit is made the parent and deletes the style with
  // itself.
  S->setParent(E);
  E->setStyle(S);
  E->setEchoMode(QLineEdit::Password);
}

void TEdit::SetMaxLength(int32_t Value) {
  // Negative values count as 0, which means no limit of its own; the edit then gets 32767,
  // QLineEdit's default maximum.
  FMaxLength = Value < 0 ? 0 : Value;
  if (FWidget) EditWidget()->setMaxLength(FMaxLength == 0 ? 32767 : FMaxLength);
}

bool TEdit::ReadOnly() const {
  return FWidget && EditWidget()->isReadOnly();
}

void TEdit::SetReadOnly(bool Value) {
  if (FWidget) EditWidget()->setReadOnly(Value);
}

// ---- TComboBox --------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner, new TComboBoxWidget), FItems(std::make_unique<TStringList>()) {
  QComboBox* C = ComboWidget();
  C->setEditable(true);
  // Otherwise Enter in the edit line would add the typed text to the widget's list, which would
  // then differ from FItems.
  C->setInsertPolicy(QComboBox::NoInsert);
  C->setItemDelegate(new TItemHeightDelegate(FItemHeight, C));
  QObject::connect(C, &QComboBox::editTextChanged, [this](const QString&) {
    SafeCall([this] {
      if (OnChange) OnChange(this);
    });
  });
  QObject::connect(C, &QComboBox::currentIndexChanged, [this](int) {
    // With an edit line, choosing an item changes its text and editTextChanged reports it;
    // answering here too would fire OnChange twice. A csDropDownList has no edit line, so this
    // signal is the only one.
    if (FStyle != csDropDownList) return;
    SafeCall([this] {
      if (OnChange) OnChange(this);
    });
  });
  FItems->OnChange = [this](TObject*) { ItemsChanged(); };
  FontChanged();
}

TComboBox::~TComboBox() {
  // Cuts the link to this object before its members are destroyed, so no late change of the list
  // calls ItemsChanged.
  FItems->OnChange = nullptr;
}

QComboBox* TComboBox::ComboWidget() const {
  return static_cast<QComboBox*>(Widget());
}

std::string TComboBox::GetText() const {
  return FWidget ? ComboWidget()->currentText().toStdString() : std::string();
}

void TComboBox::SetText(const std::string& Value) {
  if (!FWidget) return;
  // An edit line takes any text. A fixed list can only select an exact, case-sensitive match; for
  // a text it lacks, findText answers -1, which clears the selection.
  if (FStyle == csDropDown)
    ComboWidget()->setEditText(ToQ(Value));
  else
    ComboWidget()->setCurrentIndex(ComboWidget()->findText(ToQ(Value)));
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  FStyle = Value;
  if (!FWidget) return;
  ComboWidget()->setEditable(Value == csDropDown);
  if (Value == csDropDown) ComboWidget()->setInsertPolicy(QComboBox::NoInsert);
}

int TComboBox::ItemIndex() const {
  return FWidget ? ComboWidget()->currentIndex() : -1;
}

void TComboBox::SetItemIndex(int Value) {
  if (FWidget) ComboWidget()->setCurrentIndex(Value);
}

void TComboBox::SetItemHeight(int32_t Value) {
  FItemHeight = Value;
  // The delegate's height is fixed when it is built, so a new height needs a new delegate. The
  // combo box is its parent and so bounds its lifetime.
  if (FWidget) ComboWidget()->setItemDelegate(new TItemHeightDelegate(Value, ComboWidget()));
}

void TComboBox::ItemsChanged() {
  if (!FWidget) return;
  QComboBox* C = ComboWidget();
  // Replacing the items keeps an edited text as it was.
  QString Text = C->currentText();
  // Clearing and refilling would otherwise fire OnChange although the user chose nothing. Signals
  // resume when the method ends. The text is read before this because clear() empties it.
  QSignalBlocker Block(C);
  C->clear();
  for (int I = 0; I < FItems->Count(); ++I) C->addItem(ToQ(FItems->Strings(I)));
  // In a fixed list the selection follows the text, not the position: with "B" chosen in A, B, new
  // items B, C move the index from 1 to 0. If "B" is gone, the index becomes -1.
  if (FStyle == csDropDown)
    C->setEditText(Text);
  else
    C->setCurrentIndex(C->findText(Text));
}

// ---- TCheckBox --------------------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner, new QCheckBox) {
  // toggled, unlike clicked, also comes when SetChecked changes the state, so Click runs then as
  // well; setting the same state again does nothing.
  QObject::connect(CheckWidget(), &QCheckBox::toggled, [this](bool) { SafeCall([this] { Click(); }); });
  FontChanged();
}

QCheckBox* TCheckBox::CheckWidget() const {
  return static_cast<QCheckBox*>(Widget());
}

bool TCheckBox::Checked() const {
  return FWidget && CheckWidget()->isChecked();
}

void TCheckBox::SetChecked(bool Value) {
  if (FWidget) CheckWidget()->setChecked(Value);
}

std::string TCheckBox::GetText() const {
  return FWidget ? CheckWidget()->text().toStdString() : std::string();
}

void TCheckBox::SetText(const std::string& Value) {
  if (FWidget) CheckWidget()->setText(ToQ(Value));
}

// ---- TButton ----------------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new QPushButton) {
  // Enter clicks the button that has the focus, else the default one.
  ButtonWidget()->setAutoDefault(true);
  // A mouse or keyboard click arrives here, while the form's CancelKey calls Click directly; both
  // take the same path.
  QObject::connect(ButtonWidget(), &QPushButton::clicked, [this](bool) { SafeCall([this] { Click(); }); });
  FontChanged();
}

QPushButton* TButton::ButtonWidget() const {
  return static_cast<QPushButton*>(Widget());
}

void TButton::SetDefault(bool Value) {
  FDefault = Value;
  if (FWidget) ButtonWidget()->setDefault(Value);
}

void TButton::Click() {
  // The result is set before the inherited Click. A modal form checks it only from its event
  // queue, so code run by that Click can still change it, for example back to mrNone to keep the
  // form open. A button without a parent form skips this step.
  if (FModalResult != mrNone)
    if (TCustomForm* F = GetParentForm()) F->SetModalResult(FModalResult);
  TWinControl::Click();
}

std::string TButton::GetText() const {
  return FWidget ? ButtonWidget()->text().toStdString() : std::string();
}

void TButton::SetText(const std::string& Value) {
  if (FWidget) ButtonWidget()->setText(ToQ(Value));
}

}  // namespace ostrel
