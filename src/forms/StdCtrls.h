// The standard controls: TLabel, TEdit, TComboBox, TCheckBox and TButton, each on one Qt
// widget (QLabel, QLineEdit, QComboBox, QCheckBox, QPushButton).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Controls.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class TStringList;

// A text that takes no focus.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  const char* ClassName() const override { return "TLabel"; }
  QLabel* LabelWidget() const;

 protected:
  std::string GetText() const override;
  void SetText(const std::string& Value) override;
};

// A one-line edit. OnChange fires after every change of Text, by typing or by SetText.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);
  const char* ClassName() const override { return "TEdit"; }
  QLineEdit* EditWidget() const;

  std::string Text() const { return GetText(); }
  void SetText(const std::string& Value) override;
  // The character shown for each character typed; '\0' shows the text itself.
  char PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char Value);
  // At most this many characters (0: no limit).
  int32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(int32_t Value);
  bool ReadOnly() const;
  void SetReadOnly(bool Value);

  TNotifyEvent OnChange;

 protected:
  std::string GetText() const override;

 private:
  char FPasswordChar = '\0';
  int32_t FMaxLength = 0;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

// A combo box: with csDropDown (the default) the text can be edited, with csDropDownList
// only an item chosen. Items is the list shown; OnChange fires after every change of the
// text, by typing, by choosing an item or by SetText.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;
  const char* ClassName() const override { return "TComboBox"; }
  QComboBox* ComboWidget() const;

  std::string Text() const { return GetText(); }
  void SetText(const std::string& Value) override;
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  TStringList* Items() const { return FItems.get(); }
  int ItemIndex() const;
  void SetItemIndex(int Value);
  // The height of each item of the list, in pixels.
  int32_t ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int32_t Value);

  TNotifyEvent OnChange;

 protected:
  std::string GetText() const override;

 private:
  void ItemsChanged();

  std::unique_ptr<TStringList> FItems;
  TComboBoxStyle FStyle = csDropDown;
  int32_t FItemHeight = 16;
};

// A check box. OnClick fires after every change of Checked, by a click or by SetChecked.
class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  const char* ClassName() const override { return "TCheckBox"; }
  QCheckBox* CheckWidget() const;

  bool Checked() const;
  void SetChecked(bool Value);

 protected:
  std::string GetText() const override;
  void SetText(const std::string& Value) override;
};

// A push button. Default: Enter clicks it (when no other button has the focus); Cancel:
// Esc clicks it. A click sets the form's ModalResult to the button's ModalResult (when
// that is not mrNone), then fires OnClick; a modal form closes after the click.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  const char* ClassName() const override { return "TButton"; }
  QPushButton* ButtonWidget() const;

  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }

  void Click() override;

 protected:
  std::string GetText() const override;
  void SetText(const std::string& Value) override;

 private:
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

}  // namespace ostrel
