// The default property editors over the published-property metadata, the multi-line editor
// dialog of string lists, and the lookup that gives a host the editors of a component.
#include "design/DesignEditors.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "db/Params.h"
#include "design/DesignConsts.h"
#include "rtl/SysUtils.h"

namespace ostrel {

namespace dc = designconsts;

namespace {

// A component without a name falls through to its class name. The cast of a null pointer yields
// null, so nullptr also reaches the last line and answers "nil".
std::string NameOf(const TPersistent* P) {
  if (auto* C = dynamic_cast<const TComponent*>(P); C && !C->Name().empty()) return C->Name();
  return P ? P->ClassName() : "nil";
}

// Answers nullptr both for an object without class information and for a name that its class does
// not publish; the caller reports the two alike.
const TPropInfo* FindPublished(const TPersistent* Component, const std::string& PropName) {
  const TClassInfo* Info = GetClassInfo(Component);
  return Info ? Info->FindProp(PropName) : nullptr;
}

// Tests ASCII ranges directly, so the answer does not depend on the locale. "Query1Open" and "_x"
// pass, "1st" and "" do not. The empty case must leave first, since S[0] and S.begin() + 1 need a
// character.
bool IsIdent(std::string_view S) {
  if (S.empty()) return false;
  auto Letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; };
  if (!Letter(S[0])) return false;
  return std::all_of(S.begin() + 1, S.end(), [&](char C) { return Letter(C) || (C >= '0' && C <= '9'); });
}

// Index of the first name equal to Value without regard to case, or -1. Callers use the index as
// the ordinal or bit number of the value, so Names must be in ordinal order.
int FindName(const std::vector<std::string>& Names, std::string_view Value) {
  for (size_t I = 0; I < Names.size(); ++I)
    if (SameText(Names[I], Value)) return static_cast<int>(I);
  return -1;
}

// The modal editor of a string list: one line of text per item, OK writes, Cancel and Esc
// leave the list as it was.
class TStringsEditDialog : public QDialog {
 public:
  TStringsEditDialog(const std::string& Caption, const std::string& Text) {
    setWindowTitle(QString::fromStdString(Caption));
    setObjectName("StringsEditor");
    auto* Layout = new QVBoxLayout(this);
    FCount = new QLabel(this);
    FEdit = new QPlainTextEdit(this);
    FEdit->setObjectName("Lines");
    FEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Set before textChanged is connected, so this text does not trigger a count; the constructor
    // calls CountLines itself once the connection stands.
    FEdit->setPlainText(QString::fromStdString(Text));
    auto* Buttons = new QHBoxLayout();
    auto* Ok = new QPushButton("OK", this);
    auto* Cancel = new QPushButton("Cancel", this);
    // Return in the text starts a new line, so OK is not the default button.
    Ok->setAutoDefault(false);
    Cancel->setAutoDefault(false);
    Buttons->addStretch();
    Buttons->addWidget(Ok);
    Buttons->addWidget(Cancel);
    Layout->addWidget(FCount);
    Layout->addWidget(FEdit);
    Layout->addLayout(Buttons);
    resize(420, 300);
    connect(Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FEdit, &QPlainTextEdit::textChanged, this, [this] { CountLines(); });
    CountLines();
    FEdit->setFocus();
  }
  std::string Text() const { return FEdit->toPlainText().toStdString(); }

 private:
  // Splits the text with a TStringList, as SetLines does later, so the label shows the number of
  // items that OK would store.
  void CountLines() {
    TStringList L;
    L.SetText(Text());
    FCount->setText(QString::fromStdString(Format(L.Count() == 1 ? dc::SOneLine : dc::SLineCount, {L.Count()})));
  }
  // Both widgets are children of the dialog, which destroys them.
  QPlainTextEdit* FEdit;
  QLabel* FCount;
};

// The modal editor of a query's parameters: one row per parameter with its name, a choice
// of data types and the value as text. OK asks Check about the rows and stays open with
// the error shown when it answers one.
class TParamsEditDialog : public QDialog {
 public:
  using TRow = TParamsProperty::TParamRow;
  TParamsEditDialog(const std::string& Caption, const std::vector<TRow>& ARows,
                    std::function<std::string(const std::vector<TRow>&)> Check)
      : FCheck(std::move(Check)) {
    setWindowTitle(QString::fromStdString(Caption));
    setObjectName("ParamsEditor");
    // The names come from the published DataType property of TParam, in ordinal order. The
    // position in the combo box is therefore the ordinal of the type, and Rows() casts it straight
    // back to TFieldType.
    const TPropInfo* TypeProp = TParam::StaticClassInfo()->FindProp("DataType");
    FTypeNames = TypeProp ? TypeProp->Names : std::vector<std::string>{};
    auto* Layout = new QVBoxLayout(this);
    FGrid = new QTableWidget(static_cast<int>(ARows.size()), 3, this);
    FGrid->setObjectName("Params");
    FGrid->setHorizontalHeaderLabels({"Name", "DataType", "Value"});
    FGrid->verticalHeader()->hide();
    FGrid->horizontalHeader()->setStretchLastSection(true);
    // Turns off the table's own item editing. The type and the value stay editable because they
    // are widgets set into the cells, not items.
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int I = 0; I < static_cast<int>(ARows.size()); ++I) {
      const TRow& R = ARows[static_cast<size_t>(I)];
      auto* Name = new QTableWidgetItem(QString::fromStdString(R.Name));
      Name->setFlags(Qt::ItemIsEnabled);
      FGrid->setItem(I, 0, Name);
      auto* Type = new QComboBox();
      for (const std::string& N : FTypeNames) Type->addItem(QString::fromStdString(N));
      Type->setCurrentIndex(R.DataType >= 0 && R.DataType < static_cast<int>(FTypeNames.size()) ? R.DataType : 0);
      // The table takes ownership of a cell widget, so the box and the line edit are created
      // without a parent.
      FGrid->setCellWidget(I, 1, Type);
      auto* Value = new QLineEdit(QString::fromStdString(R.Value));
      Value->setFrame(false);
      // Matches the rule of WriteRows that an empty text stands for NULL.
      Value->setPlaceholderText("NULL");
      FGrid->setCellWidget(I, 2, Value);
    }
    FGrid->resizeColumnsToContents();
    // Widens narrow columns after they were fitted to their contents: a name column fitted to 40
    // pixels becomes 100, one of 180 stays 180.
    FGrid->setColumnWidth(0, std::max(FGrid->columnWidth(0), 100));
    FGrid->setColumnWidth(1, std::max(FGrid->columnWidth(1), 120));
    FError = new QLabel(this);
    FError->setObjectName("Error");
    FError->setWordWrap(true);
    FError->setStyleSheet("color: #b00000;");
    FError->hide();
    auto* Buttons = new QHBoxLayout();
    auto* Ok = new QPushButton("OK", this);
    auto* Cancel = new QPushButton("Cancel", this);
    // The values are single-line fields, so here OK can be the default button, unlike in the
    // string list dialog.
    Ok->setDefault(true);
    Buttons->addStretch();
    Buttons->addWidget(Ok);
    Buttons->addWidget(Cancel);
    Layout->addWidget(FGrid, 1);
    Layout->addWidget(FError);
    Layout->addLayout(Buttons);
    resize(460, 260);
    // Text and visibility of the error label follow each answer of the check, so a message from an
    // earlier click disappears once the rows are accepted.
    connect(Ok, &QPushButton::clicked, this, [this] {
      const std::string Error = FCheck(this->Rows());
      FError->setText(QString::fromStdString(Error));
      FError->setVisible(!Error.empty());
      if (Error.empty()) accept();
    });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  }
  // Reads the grid back in the order the constructor filled it. The static casts depend on the
  // constructor having put a QComboBox in column 1 and a QLineEdit in column 2; change the columns
  // in both places together.
  std::vector<TRow> Rows() const {
    std::vector<TRow> L;
    for (int I = 0; I < FGrid->rowCount(); ++I) {
      TRow R;
      R.Name = FGrid->item(I, 0)->text().toStdString();
      R.DataType = static_cast<TFieldType>(static_cast<QComboBox*>(FGrid->cellWidget(I, 1))->currentIndex());
      R.Value = static_cast<QLineEdit*>(FGrid->cellWidget(I, 2))->text().toStdString();
      L.push_back(std::move(R));
    }
    return L;
  }

 private:
  // Answers the error to show, or an empty string when the rows may be accepted.
  std::function<std::string(const std::vector<TRow>&)> FCheck;
  std::vector<std::string> FTypeNames;
  QTableWidget* FGrid;
  QLabel* FError;
};

// Stores Text into Param as a value of type Type through the parameter's own writers.
// Text that is no value of the type raises EPropertyError; the writers raise their own.
void StoreTyped(TParam& Param, TFieldType Type, const std::string& Text) {
  // Numbers, dates and Booleans are read from the trimmed text. String types store Text itself, so
  // their leading and trailing spaces survive, and the messages quote what was typed.
  const std::string T = Trim(Text);
  auto Int = [&] {
    int64_t V = 0;
    if (!TryStrToInt64(T, V)) throw EPropertyError(Format(dc::SNotAnInteger, {Text}));
    return V;
  };
  auto Real = [&] {
    std::string S = T;
    // std::from_chars takes no leading plus sign, so "+1.5" is parsed as "1.5".
    if (!S.empty() && S[0] == '+') S.erase(0, 1);
    double V = 0;
    const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    // The number must use up the whole text: "1.5x" stops at the x and is refused. "1e999" fails
    // with a range error, and the finite test is needed because from_chars also reads "inf" and
    // "nan".
    if (S.empty() || R.ec != std::errc() || R.ptr != S.data() + S.size() || !std::isfinite(V))
      throw EPropertyError(Format(dc::SNotAFloat, {Text}));
    return V;
  };
  auto Date = [&] {
    TDateTime V = 0;
    if (!TryStrToDateTime(T, V)) throw EPropertyError(Format(dc::SNotADateTime, {Text}));
    return V;
  };
  switch (Type) {
    case ftUnknown:
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo: Param.SetAsString(Text); break;
    // The range is tested here so that the refusal is an EPropertyError that states both limits:
    // 40000 gives "40000 is out of range; the value must be between -32768 and 32767".
    case ftSmallint: {
      const int64_t V = Int();
      if (V < INT16_MIN || V > INT16_MAX) throw EPropertyError(Format(dc::SOutOfRange, {V, INT16_MIN, INT16_MAX}));
      Param.SetAsSmallInt(static_cast<int32_t>(V));
      break;
    }
    case ftWord: {
      // Held in 64 bits until the test is done, so -1 and 70000 are seen as they are and not as
      // some narrowed value.
      const int64_t V = Int();
      if (V < 0 || V > UINT16_MAX) throw EPropertyError(Format(dc::SOutOfRange, {V, 0, UINT16_MAX}));
      Param.SetAsWord(static_cast<int32_t>(V));
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      const int64_t V = Int();
      // Without this test the cast below would change a large number silently: 2147483648 does not
      // fit an int32_t.
      if (V < INT32_MIN || V > INT32_MAX) throw EPropertyError(Format(dc::SOutOfRange, {V, INT32_MIN, INT32_MAX}));
      Param.SetAsInteger(static_cast<int32_t>(V));
      break;
    }
    case ftLargeint: Param.SetAsLargeInt(Int()); break;
    case ftFloat: Param.SetAsFloat(Real()); break;
    case ftCurrency: Param.SetAsCurrency(Real()); break;
    // An ftFMTBcd row leaves SetAsBCD as ftBCD; the SetDataType at the end of the function puts
    // ftFMTBcd back.
    case ftBCD:
    case ftFMTBcd: Param.SetAsBCD(Real()); break;
    case ftBoolean: {
      if (SameText(T, "True")) {
        Param.SetAsBoolean(true);
      } else if (SameText(T, "False")) {
        Param.SetAsBoolean(false);
      } else {
        throw EPropertyError(Format(dc::SNotABoolean, {Text}));
      }
      break;
    }
    // SetAsDate keeps only the date part and SetAsTime only the time of day, so a text with both
    // loses the part its type does not hold.
    case ftDate: Param.SetAsDate(Date()); break;
    case ftTime: Param.SetAsTime(Date()); break;
    case ftDateTime:
    case ftTimeStamp: Param.SetAsDateTime(Date()); break;
    // Reached by types without a text form to type in, such as ftBlob or ftBytes.
    default: throw EPropertyError(Format(dc::SNotTypedIn, {FieldTypeName(Type)}));
  }
  // The writers name their own type; the row's type stands.
  Param.SetDataType(Type);
}

}  // namespace

// ---- TPropInfoProperty ------------------------------------------------------------------

TPropInfoProperty::TPropInfoProperty(TDesigner* ADesigner, TPersistentList AComponents, const std::string& APropName)
    : TPropertyEditor(ADesigner, std::move(AComponents), APropName), FPropInfo(nullptr) {
  // Raised directly and not through Refuse, whose PropPath reads FPropInfo and that is not set
  // yet.
  if (PropCount() == 0) throw EPropertyError(Format(dc::SNoComponent, {APropName}));
  for (int I = 0; I < PropCount(); ++I) {
    TPersistent* C = GetComponent(I);
    // Each object of the selection has to publish the property, not just the first. A null entry
    // is refused as well, under the name "nil".
    const TPropInfo* P = C ? FindPublished(C, APropName) : nullptr;
    if (!P) throw EPropertyError(Format(dc::SNotPublished, {NameOf(C), APropName}));
    // The metadata of the first object later serves to read and write all of them, so its
    // accessors must suit each object in the selection.
    if (I == 0) FPropInfo = P;
  }
}

TPropertyAttributes TPropInfoProperty::GetAttributes() {
  return {paMultiSelect, paRevertable};
}

// Compares the texts of the selected objects and answers the common one. Objects showing "5" and
// "7" give an empty string, which therefore means either different values or a value that is
// itself empty.
std::string TPropInfoProperty::GetValue() {
  const std::string First = ValueOf(GetComponent(0));
  for (int I = 1; I < PropCount(); ++I)
    if (ValueOf(GetComponent(I)) != First) return std::string();
  return First;
}

// The object and property as shown in refusals and dialog captions, for instance "Query1.Params".
// Needs FPropInfo, so it cannot be used before the constructor has found the property.
std::string TPropInfoProperty::PropPath() const {
  return NameOf(GetComponent(0)) + "." + FPropInfo->Name;
}

// Does not return. The SetValue methods rely on that: they go on after a call without a return
// statement, taking the value as checked.
void TPropInfoProperty::Refuse(const std::string& Why) const {
  throw EPropertyError(PropPath() + ": " + Why);
}

// Writes the objects in order and reports the change once, after the last. An exception from Write
// ends the loop with earlier objects already written and Modified not called, so callers finish
// their checks before they come here.
void TPropInfoProperty::WriteEach(const std::function<void(TObject*)>& Write) {
  for (int I = 0; I < PropCount(); ++I) Write(GetComponent(I));
  Modified();
}

// ---- Integer ----------------------------------------------------------------------------

std::string TIntegerProperty::ValueOf(TPersistent* Component) {
  return IntToStr(PropInfo().GetOrd(Component));
}

void TIntegerProperty::SetValue(const std::string& Value) {
  int64_t V = 0;
  if (!TryStrToInt64(Value, V)) Refuse(Format(dc::SNotAnInteger, {Value}));
  const TPropInfo& P = PropInfo();
  // The bounds come from the property's metadata. With bounds of 0 and 100, the text "101" is
  // refused before any object is touched.
  if (V < P.MinValue || V > P.MaxValue) Refuse(Format(dc::SOutOfRange, {V, P.MinValue, P.MaxValue}));
  WriteEach([&](TObject* O) { P.SetOrd(O, V); });
}

// ---- Enumeration ------------------------------------------------------------------------

TPropertyAttributes TEnumProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

std::string TEnumProperty::ValueOf(TPersistent* Component) {
  const int64_t V = PropInfo().GetOrd(Component);
  const auto& Names = PropInfo().Names;
  // An ordinal outside the names is shown as a number and not used as an index: with three names,
  // ordinal 5 reads "5".
  return V >= 0 && V < static_cast<int64_t>(Names.size()) ? Names[static_cast<size_t>(V)] : IntToStr(V);
}

std::vector<std::string> TEnumProperty::GetValues() {
  return PropInfo().Names;
}

void TEnumProperty::SetValue(const std::string& Value) {
  // The position of the name is the ordinal to write. For the names ptUnknown, ptInput, ptOutput
  // the text " ptinput " is trimmed, matched without case and gives 1.
  const int I = FindName(PropInfo().Names, Trim(Value));
  if (I < 0) Refuse(Format(dc::SNotAValue, {Value}));
  WriteEach([&](TObject* O) { PropInfo().SetOrd(O, I); });
}

// ---- Boolean ----------------------------------------------------------------------------

TPropertyAttributes TBoolProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

std::string TBoolProperty::ValueOf(TPersistent* Component) {
  return BoolToStr(PropInfo().GetOrd(Component) != 0);
}

std::vector<std::string> TBoolProperty::GetValues() {
  // The order matters: SetValue writes the index found here as the ordinal, so False must stay at
  // 0 and True at 1.
  return {"False", "True"};
}

void TBoolProperty::SetValue(const std::string& Value) {
  const int I = FindName(GetValues(), Trim(Value));
  if (I < 0) Refuse(Format(dc::SNotABoolean, {Value}));
  WriteEach([&](TObject* O) { PropInfo().SetOrd(O, I); });
}

// ---- Set --------------------------------------------------------------------------------

std::string TSetProperty::ValueOf(TPersistent* Component) {
  const uint64_t Bits = static_cast<uint64_t>(PropInfo().GetOrd(Component));
  std::string S = "[";
  const auto& Names = PropInfo().Names;
  for (size_t I = 0; I < Names.size() && I < 64; ++I)
    if (Bits & (uint64_t{1} << I)) {
      // A length above 1 means that an element already follows the bracket, so a comma is due.
      if (S.size() > 1) S += ',';
      S += Names[I];
    }
  return S + "]";
}

void TSetProperty::SetValue(const std::string& Value) {
  std::string S = Trim(Value);
  // The brackets are optional: "[A,C]" and "A,C" mean the same set.
  if (S.size() >= 2 && S.front() == '[' && S.back() == ']') S = S.substr(1, S.size() - 2);
  uint64_t Bits = 0;
  // Cuts the text at the commas. For "A, C" the items are "A" and "C", giving bits 1 and 4,
  // together 5. The last item sets End to the size and Start one past it, which ends the loop; an
  // empty text runs once with an empty item.
  for (size_t Start = 0; Start <= S.size();) {
    size_t End = S.find(',', Start);
    if (End == std::string::npos) End = S.size();
    const std::string Item = Trim(std::string_view(S).substr(Start, End - Start));
    Start = End + 1;
    // Lets "[]" clear the set and "A,,C" read as "A,C".
    if (Item.empty()) continue;
    const int K = FindName(PropInfo().Names, Item);
    if (K < 0 || K >= 64) Refuse(Format(dc::SNotAValue, {Item}));
    // Naming an element twice sets the same bit again and changes nothing.
    Bits |= uint64_t{1} << K;
  }
  WriteEach([&](TObject* O) { PropInfo().SetOrd(O, static_cast<int64_t>(Bits)); });
}

// ---- Float ------------------------------------------------------------------------------

// Both ways without the process's locale or the run-time's DecimalSeparator: the shortest
// text that reads back as the same double, always with '.'.
std::string TFloatProperty::ValueOf(TPersistent* Component) {
  char Buf[64];
  // The shortest form of a double needs far fewer than 64 characters, so the result code is not
  // examined. to_chars writes no terminating zero, hence the string is built from the two
  // pointers.
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, PropInfo().GetFloat(Component));
  return std::string(Buf, R.ptr);
}

void TFloatProperty::SetValue(const std::string& Value) {
  std::string S = Trim(Value);
  if (!S.empty() && S[0] == '+') S.erase(0, 1);
  double V = 0;
  const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
  // Text left over after the number is refused, so "1,5" fails at the comma. An overflow, an
  // infinity and a NaN are refused too.
  if (S.empty() || R.ec != std::errc() || R.ptr != S.data() + S.size() || !std::isfinite(V))
    Refuse(Format(dc::SNotAFloat, {Value}));
  WriteEach([&](TObject* O) { PropInfo().SetFloat(O, V); });
}

// ---- String and Variant -----------------------------------------------------------------

std::string TStringProperty::ValueOf(TPersistent* Component) {
  return PropInfo().GetStr(Component);
}

void TStringProperty::SetValue(const std::string& Value) {
  // The text is stored as typed, without trimming, since spaces may be part of the value.
  WriteEach([&](TObject* O) { PropInfo().SetStr(O, Value); });
}

std::string TVariantProperty::ValueOf(TPersistent* Component) {
  const Variant V = PropInfo().GetVar(Component);
  // Null and Empty both show as an empty text; SetValue turns an empty text back into a default
  // Variant.
  return V.IsNull() || V.IsEmpty() ? std::string() : VarToStr(V);
}

void TVariantProperty::SetValue(const std::string& Value) {
  // Any other text is stored as a string Variant: "12" becomes the string, not the number,
  // whatever kind the property held before.
  WriteEach([&](TObject* O) { PropInfo().SetVar(O, Value.empty() ? Variant() : Variant(Value)); });
}

// ---- Component reference ----------------------------------------------------------------

TPropertyAttributes TComponentProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

// The designer's root comes first; without one, the owner of the first selected component stands
// in. Answers nullptr for an object that is no component or has no owner, so callers must test the
// result.
TComponent* TComponentProperty::Module() const {
  if (Designer() && Designer()->Root()) return Designer()->Root();
  auto* C = dynamic_cast<TComponent*>(GetComponent(0));
  return C ? C->Owner() : nullptr;
}

std::string TComponentProperty::ValueOf(TPersistent* Component) {
  auto* Ref = dynamic_cast<TComponent*>(PropInfo().GetObj(Component));
  return Ref ? Ref->Name() : std::string();
}

std::vector<std::string> TComponentProperty::GetValues() {
  std::vector<std::string> Names;
  if (TComponent* M = Module())
    for (int I = 0; I < M->ComponentCount(); ++I) {
      TComponent* C = M->Components(I);
      // The first selected component is not offered as a reference to itself, and a component
      // without a name could not be found again by SetValue.
      if (C == GetComponent(0) || C->Name().empty()) continue;
      // IsRefClass may be unset, in which case components of any class are offered.
      if (PropInfo().IsRefClass && !PropInfo().IsRefClass(C)) continue;
      Names.push_back(C->Name());
    }
  std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
    return CompareText(A, B) < 0;
  });
  // Added after the sort so that it stays in front. Choosing it clears the reference, because
  // SetValue takes an empty name as nullptr.
  Names.insert(Names.begin(), std::string());
  return Names;
}

void TComponentProperty::SetValue(const std::string& Value) {
  const std::string Name = Trim(Value);
  TComponent* Ref = nullptr;
  if (!Name.empty()) {
    TComponent* M = Module();
    Ref = M ? M->FindComponent(Name) : nullptr;
    if (!Ref) Refuse(Format(dc::SNoSuchComponent, {Name}));
    // The same class test as in GetValues, needed again because a name can be typed in without
    // choosing it from the list.
    if (PropInfo().IsRefClass && !PropInfo().IsRefClass(Ref))
      Refuse(Format(dc::SWrongClass, {Name, Ref->ClassName(), PropInfo().RefClass}));
  }
  WriteEach([&](TObject* O) { PropInfo().SetRef(O, Ref); });
}

// ---- String list ------------------------------------------------------------------------

TPropertyAttributes TStringsProperty::GetAttributes() {
  return {paDialog, paReadOnly, paRevertable};
}

std::string TStringsProperty::ValueOf(TPersistent*) {
  return "(TStrings)";
}

// Shows the list of the first selected object, but OK writes the lines to all of them through
// SetLines. An object without a list opens an empty editor.
void TStringsProperty::Edit() {
  auto* Lines = dynamic_cast<TStrings*>(PropInfo().GetObj(GetComponent(0)));
  // One line per item, without a line break after the last.
  std::string Shown = Lines ? Lines->Text() : std::string();
  // The line feed goes first, then the carriage return before it, so both "a\n" and "a\r\n" become
  // "a". Only one break is removed: a list that ends with an empty item keeps the line for it.
  if (!Shown.empty() && Shown.back() == '\n') Shown.pop_back();
  if (!Shown.empty() && Shown.back() == '\r') Shown.pop_back();
  // Freed on every path; a modal dialog without a parent is a window of its own.
  auto Dialog = std::make_unique<TStringsEditDialog>(Format(dc::SStringsEditorCaption, {PropPath()}), Shown);
  if (Dialog->exec() != QDialog::Accepted) return;
  // Copied out before the dialog is destroyed, since the text lives in its edit control. The
  // window is then gone before the property setters run.
  const std::string Text = Dialog->Text();
  Dialog.reset();
  SetLines(Text);
}

void TStringsProperty::SetLines(const std::string& Text) {
  TStringList NewLines;
  NewLines.SetText(Text);
  const TPropInfo& P = PropInfo();
  WriteEach([&](TObject* O) {
    // A setter receives the address of a local list, so it has to copy the lines and not keep the
    // pointer. Without a setter the held list is filled in place, and an object that holds none
    // stays as it is.
    if (P.SetObj) {
      P.SetObj(O, &NewLines);
    } else if (auto* Held = dynamic_cast<TStrings*>(P.GetObj(O))) {
      Held->Assign(&NewLines);
    }
  });
}

// ---- Parameters -------------------------------------------------------------------------

TPropertyAttributes TParamsProperty::GetAttributes() {
  // No paMultiSelect: reading and writing both work on the parameters of the first object only.
  return {paDialog, paReadOnly};
}

std::string TParamsProperty::ValueOf(TPersistent*) {
  return "(TParams)";
}

// One row per parameter in collection order. WriteRows depends on that order, as it uses a
// parameter's index to find its row here.
std::vector<TParamsProperty::TParamRow> TParamsProperty::GetRows() {
  std::vector<TParamRow> Rows;
  auto* Params = dynamic_cast<TParams*>(PropInfo().GetObj(GetComponent(0)));
  if (!Params) return Rows;
  for (int I = 0; I < Params->Count(); ++I) {
    TParam* P = Params->Items(I);
    // NULL and an empty string both give an empty text. WriteRows leaves an unchanged row alone,
    // so a parameter that holds an empty string keeps it.
    Rows.push_back({P->Name(), P->DataType(), P->IsNull() ? std::string() : P->AsString()});
  }
  return Rows;
}

void TParamsProperty::SetRows(const std::vector<TParamRow>& Rows) {
  WriteRows(Rows, true);
}

// Works in two passes: first it checks the rows and collects the changes, then it writes them.
// With Apply false it stops in between, which is how the dialog validates on OK; SetRows runs both
// passes.
void TParamsProperty::WriteRows(const std::vector<TParamRow>& Rows, bool Apply) {
  auto* Params = dynamic_cast<TParams*>(PropInfo().GetObj(GetComponent(0)));
  if (!Params) return;
  const std::vector<TParamRow> Current = GetRows();
  // Checked first, each changed row in a parameter of its own: a refusal writes nothing.
  struct TChange {
    TParam* Target;
    TFieldType DataType;
    bool Null;
    Variant Value;
  };
  std::vector<TChange> Changes;
  for (const TParamRow& R : Rows) {
    int Index = -1;
    for (int I = 0; I < Params->Count(); ++I)
      if (SameText(Params->Items(I)->Name(), R.Name)) Index = I;
    if (Index < 0) Refuse(Format(dc::SNoSuchParam, {R.Name}));
    const TParamRow& Was = Current[static_cast<size_t>(Index)];
    // An untouched row is neither converted through text nor checked. An ftBlob parameter can thus
    // stay in the grid, although StoreTyped would refuse its type.
    if (Was.DataType == R.DataType && Was.Value == R.Value) continue;
    // An empty text means NULL for all types, the string types included, so such a row never
    // reaches StoreTyped.
    TChange C{Params->Items(Index), R.DataType, R.Value.empty(), Variant()};
    if (!C.Null) {
      // Belongs to no collection and ends with this block. It gets the row's name because the
      // range errors of the writers name their parameter.
      TParam Check(nullptr);
      Check.SetName(R.Name);
      try {
        StoreTyped(Check, R.DataType, R.Value);
      } catch (const Exception& E) {
        // Turns whatever the conversion raised into one EPropertyError with the path and the
        // parameter: "Query1.Params: id: 'x' is not a valid integer value".
        Refuse(R.Name + ": " + E.Message());
      }
      C.Value = Check.Value();
    }
    Changes.push_back(std::move(C));
  }
  // Also leaves when no row differs, so OK without an edit does not report a modification.
  if (!Apply || Changes.empty()) return;
  for (const TChange& C : Changes) {
    // The type goes in before the value. SetValue keeps a known type and derives one from the
    // Variant only for ftUnknown, so an ftUnknown row with a text ends as ftString. Clear leaves
    // the type set here.
    C.Target->SetDataType(C.DataType);
    if (C.Null)
      C.Target->Clear();
    else
      C.Target->SetValue(C.Value);
  }
  Modified();
}

void TParamsProperty::Edit() {
  auto Dialog = std::make_unique<TParamsEditDialog>(
      Format(dc::SParamsEditorCaption, {PropPath()}), GetRows(), [this](const std::vector<TParamRow>& Rows) {
        try {
          // A trial run: the same checks as the later write, with nothing stored. The exception
          // becomes the text that the dialog shows.
          WriteRows(Rows, false);
        } catch (const Exception& E) {
          return E.Message();
        }
        // Written as std::string so that both returns have the one type the lambda's result is
        // deduced from.
        return std::string();
      });
  if (Dialog->exec() != QDialog::Accepted) return;
  // Taken while the grid still exists. SetRows checks the rows once more before it writes them.
  const std::vector<TParamRow> Rows = Dialog->Rows();
  Dialog.reset();
  SetRows(Rows);
}

// ---- Other objects and collections ------------------------------------------------------

TPropertyAttributes TClassProperty::GetAttributes() {
  return {paMultiSelect, paReadOnly};
}

std::string TClassProperty::ValueOf(TPersistent* Component) {
  // GetObj may be unset, as this editor also serves as the fallback for kinds without one of their
  // own.
  TPersistent* Held = PropInfo().GetObj ? PropInfo().GetObj(Component) : nullptr;
  // The published type name wins over the class of the held object, so the text stays the same
  // when the property is empty. With neither known the text is empty, without brackets.
  const std::string Type = !PropInfo().TypeName.empty() ? PropInfo().TypeName
                           : Held                     ? std::string(Held->ClassName())
                                                      : std::string();
  return Type.empty() ? std::string() : "(" + Type + ")";
}

// ---- Events -----------------------------------------------------------------------------

TPropertyAttributes TMethodProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

std::string TMethodProperty::ValueOf(TPersistent* Component) {
  auto* C = dynamic_cast<TComponent*>(Component);
  // Shows the name of the handler, not the event's value; an object that is no component has no
  // such names.
  return C ? C->EventHandlerName(PropInfo().Name) : std::string();
}

std::vector<std::string> TMethodProperty::GetValues() {
  // Handler names given to events of this type anywhere in the module.
  std::set<std::string, bool (*)(const std::string&, const std::string&)> Names(
      [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; });
  // The designer's root, or else the owner of the first selected component, as in
  // TComponentProperty::Module.
  TComponent* M = Designer() ? Designer()->Root() : nullptr;
  if (!M)
    if (auto* C = dynamic_cast<TComponent*>(GetComponent(0))) M = C->Owner();
  // Gathers the handler names of one component. Only events with the same type name count, so the
  // handlers offered are ones already used with this event type. The set sorts them and keeps one
  // of several names that differ only in case.
  auto Collect = [&](TComponent* C) {
    const TClassInfo* Info = GetClassInfo(C);
    if (!Info) return;
    for (const TPropInfo* P : Info->PropList())
      if (P->Kind == pkEvent && P->TypeName == PropInfo().TypeName) {
        std::string H = C->EventHandlerName(P->Name);
        if (!H.empty()) Names.insert(std::move(H));
      }
  };
  // The module's own events are included along with those of its components. A component with
  // neither designer nor owner offers just its own handlers.
  if (M) {
    Collect(M);
    for (int I = 0; I < M->ComponentCount(); ++I) Collect(M->Components(I));
  } else if (auto* C = dynamic_cast<TComponent*>(GetComponent(0))) {
    Collect(C);
  }
  return {Names.begin(), Names.end()};
}

void TMethodProperty::SetValue(const std::string& Value) {
  const std::string Name = Trim(Value);
  // An empty name passes, since it clears the event; any other has to be a plain identifier.
  if (!Name.empty() && !IsIdent(Name)) Refuse(Format(dc::SNotAHandlerName, {Value}));
  // All objects are tested before the first write. This is also what allows the writer below to
  // use its cast result without testing it for null.
  for (int I = 0; I < PropCount(); ++I)
    if (!dynamic_cast<TComponent*>(GetComponent(I))) Refuse(dc::SEventsOfComponents);
  WriteEach([&](TObject* O) {
    auto* C = dynamic_cast<TComponent*>(O);
    // The design-time module holds no code: an event keeps the name of its handler, which
    // the application hands to the reader when it loads the module. Clearing the name
    // clears the event as well.
    if (Name.empty()) PropInfo().SetEvent(O, nullptr);
    C->SetEventHandlerName(PropInfo().Name, Name);
  });
}

// Joins the component's name and the event's name without its "On": Query1 and OnBeforeOpen give
// "Query1BeforeOpen". An event called just "On" keeps its name, and a component without a name
// gives an empty string.
std::string TMethodProperty::DefaultHandlerName() const {
  auto* C = dynamic_cast<TComponent*>(GetComponent(0));
  if (!C || C->Name().empty()) return std::string();
  std::string Event = PropInfo().Name;
  if (Event.size() > 2 && SameText(Event.substr(0, 2), "On")) Event.erase(0, 2);
  return C->Name() + Event;
}

// ---- Lookup -----------------------------------------------------------------------------

std::unique_ptr<TPropertyEditor> CreatePropertyEditor(TDesigner* Designer, TPersistent* Component,
                                                      const TPropInfo& Prop) {
  TPersistentList List{Component};
  // A registered editor class comes before the choice by kind. The lookup answers an object whose
  // Create is empty when nothing fits, and only then does the switch decide.
  if (TPropertyEditorClassRef Registered = FindPropertyEditorClass(Prop.TypeName, Component, Prop.Name);
      Registered.Create)
    return Registered.Create(Designer, List, Prop.Name);
  switch (Prop.Kind) {
    case pkInteger: return std::make_unique<TIntegerProperty>(Designer, List, Prop.Name);
    case pkBoolean: return std::make_unique<TBoolProperty>(Designer, List, Prop.Name);
    case pkEnum: return std::make_unique<TEnumProperty>(Designer, List, Prop.Name);
    case pkSet: return std::make_unique<TSetProperty>(Designer, List, Prop.Name);
    case pkFloat: return std::make_unique<TFloatProperty>(Designer, List, Prop.Name);
    case pkString: return std::make_unique<TStringProperty>(Designer, List, Prop.Name);
    case pkVariant: return std::make_unique<TVariantProperty>(Designer, List, Prop.Name);
    case pkComponent: return std::make_unique<TComponentProperty>(Designer, List, Prop.Name);
    case pkObject:
      // Only string lists have an editor of their own among the objects; other classes get the
      // read-only display of their type. Collections below are split the same way for TParams.
      if (SameText(Prop.TypeName, "TStrings")) return std::make_unique<TStringsProperty>(Designer, List, Prop.Name);
      return std::make_unique<TClassProperty>(Designer, List, Prop.Name);
    case pkCollection:
      if (SameText(Prop.TypeName, "TParams")) return std::make_unique<TParamsProperty>(Designer, List, Prop.Name);
      return std::make_unique<TClassProperty>(Designer, List, Prop.Name);
    case pkEvent: return std::make_unique<TMethodProperty>(Designer, List, Prop.Name);
  }
  // Reached by a kind that the switch does not list, which then shows as a read-only type name.
  return std::make_unique<TClassProperty>(Designer, List, Prop.Name);
}

namespace {

// Walks the published properties in PropList order and keeps either the events or all the others.
// A null component, or one without class information, gives an empty list.
TPropertyEditorList EditorsOf(TPersistent* Component, TDesigner* Designer, bool Events) {
  TPropertyEditorList L;
  const TClassInfo* Info = Component ? GetClassInfo(Component) : nullptr;
  if (!Info) return L;
  for (const TPropInfo* P : Info->PropList())
    if ((P->Kind == pkEvent) == Events) L.push_back(CreatePropertyEditor(Designer, Component, *P));
  return L;
}

}  // namespace

TPropertyEditorList GetPropertyEditors(TPersistent* Component, TDesigner* Designer) {
  return EditorsOf(Component, Designer, false);
}

// Complements GetPropertyEditors: each published property appears in exactly one of the two lists.
TPropertyEditorList GetEventEditors(TPersistent* Component, TDesigner* Designer) {
  return EditorsOf(Component, Designer, true);
}

}  // namespace ostrel
