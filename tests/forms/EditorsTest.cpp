// The default property editors over the published-property metadata, the lookup that
// hands a host the editors of a component, and the object inspector driven by keys and
// clicks; against real components and, where a connection logs in, the project's server.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "SharedServer.h"
#include "connect/SybConnect.h"
#include "db/DataSource.h"
#include "db/Params.h"
#include "design/DesignEditors.h"
#include "design/ObjectInspector.h"
#include "design/SybReg.h"

using namespace ostrel;
using ostrel::test::ScreenshotPath;
using ostrel::test::SharedServerTest;
using ostrel::test::TGuiScript;

namespace {

QWidget* ModalTitled(const std::string& Title) {
  QWidget* W = QApplication::activeModalWidget();
  return W && W->windowTitle().toStdString() == Title ? W : nullptr;
}

int WindowsTitled(const std::string& Title) {
  int N = 0;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->windowTitle().toStdString() == Title) ++N;
  return N;
}

QPushButton* ButtonOf(QWidget* Window, const char* Text) {
  for (QPushButton* B : Window->findChildren<QPushButton*>())
    if (B->text() == Text) return B;
  return nullptr;
}

// A designer over a module that counts what its editors report.
class TTestDesigner : public TDesigner {
 public:
  explicit TTestDesigner(TComponent* ARoot) : FRoot(ARoot) {}
  TComponent* Root() const override { return FRoot; }
  void Modified() override { ++ModifiedCount; }
  int ModifiedCount = 0;

 private:
  TComponent* FRoot;
};

// A component with the kinds of property that the package's components do not publish:
// a float, an enumeration, a set, a variant and an integer with a small range.
class TGadget : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TGadget"; }
  enum TMode { gmOff, gmSlow, gmFast };
  enum TFlag { gfRed, gfGreen, gfBlue };

  double Ratio = 0.5;
  TMode Mode = gmOff;
  TSet<TFlag> Flags;
  Variant Value;
  int32_t Level = 0;

  const TClassInfo* ClassInfo() const override {
    static const TClassInfo* Info = [] {
      static TClassInfo I("TGadget", TComponent::StaticClassInfo());
      TPropBuilder<TGadget> P(I);
      P.Float("Ratio", [](TGadget* G) { return G->Ratio; }, [](TGadget* G, double V) { G->Ratio = V; });
      P.Enum("Mode", [](TGadget* G) { return G->Mode; }, [](TGadget* G, TMode V) { G->Mode = V; },
             {"gmOff", "gmSlow", "gmFast"})
          .OfType("TGadgetMode");
      P.Set("Flags", [](TGadget* G) { return G->Flags; }, [](TGadget* G, TSet<TFlag> V) { G->Flags = V; },
            {"gfRed", "gfGreen", "gfBlue"})
          .OfType("TGadgetFlags");
      P.VariantProp("Value", [](TGadget* G) { return G->Value; }, [](TGadget* G, const Variant& V) { G->Value = V; });
      P.Integer("Level", [](TGadget* G) { return G->Level; }, [](TGadget* G, int32_t V) { G->Level = V; }, -5, 5);
      return &I;
    }();
    return Info;
  }
};

// A data module with a connection, two queries and a data source, as a designer holds it.
// Base is ::testing::Test, or SharedServerTest for the suites whose connection logs in.
template <class Base>
class DataModuleTest : public Base {
 protected:
  void SetUp() override {
    ClearRegistrations();
    Register();
    Module = std::make_unique<TDataModule>(nullptr);
    Module->SetName("DataModule1");
    Conn = new TSybConnect(Module.get());
    Conn->SetName("Conn1");
    Query1 = new TSybQuery(Module.get());
    Query1->SetName("Query1");
    Query2 = new TSybQuery(Module.get());
    Query2->SetName("Query2");
    Source = new TDataSource(Module.get());
    Source->SetName("DataSource1");
    Gadget = new TGadget(Module.get());
    Gadget->SetName("Gadget1");
    Designer = std::make_unique<TTestDesigner>(Module.get());
  }
  void TearDown() override {
    Module.reset();
    ClearRegistrations();
  }

  std::unique_ptr<TPropertyEditor> EditorOf(TPersistent* C, const std::string& Name) {
    const TPropInfo* P = GetClassInfo(C)->FindProp(Name);
    EXPECT_NE(P, nullptr) << Name;
    return P ? CreatePropertyEditor(Designer.get(), C, *P) : nullptr;
  }

  std::unique_ptr<TDataModule> Module;
  TSybConnect* Conn = nullptr;
  TSybQuery* Query1 = nullptr;
  TSybQuery* Query2 = nullptr;
  TDataSource* Source = nullptr;
  TGadget* Gadget = nullptr;
  std::unique_ptr<TTestDesigner> Designer;
};

using Editors = DataModuleTest<::testing::Test>;

// ---- Metadata and lookup ------------------------------------------------------------------

TEST_F(Editors, EachPropertyGetsTheEditorOfItsTypeOrKind) {
  struct TCase {
    TPersistent* Component;
    const char* Prop;
    const char* TypeName;
    const char* EditorClass;
  };
  const TCase Cases[] = {
      {Conn, "About", "TOSTRELAbout", "TAboutProperty"},
      {Query1, "About", "TOSTRELAbout", "TAboutProperty"},
      {Conn, "Password", "String", "TStringProperty"},
      {Conn, "LoginTimeout", "Integer", "TIntegerProperty"},
      {Conn, "Tag", "Int64", "TIntegerProperty"},
      {Conn, "Connected", "Boolean", "TBoolProperty"},
      {Conn, "OnConnect", "TNotifyEvent", "TMethodProperty"},
      {Conn, "OnServerMessage", "TSybMessageProc", "TMethodProperty"},
      {Query1, "Master", "TSybQuery", "TComponentProperty"},
      {Query1, "DataSource", "TDataSource", "TComponentProperty"},
      {Query1, "SQL", "TStrings", "TStringsProperty"},
      {Query1, "Params", "TParams", "TParamsProperty"},
      {Query1, "FilterOptions", "TFilterOptions", "TSetProperty"},
      {Query1, "AfterOpen", "TDataSetNotifyEvent", "TMethodProperty"},
      {Source, "DataSet", "TDataSet", "TComponentProperty"},
      {Gadget, "Ratio", "Double", "TFloatProperty"},
      {Gadget, "Mode", "TGadgetMode", "TEnumProperty"},
      {Gadget, "Value", "Variant", "TVariantProperty"},
  };
  for (const TCase& C : Cases) {
    const TPropInfo* P = GetClassInfo(C.Component)->FindProp(C.Prop);
    ASSERT_NE(P, nullptr) << C.Prop;
    EXPECT_EQ(P->TypeName, C.TypeName) << C.Prop;
    auto E = CreatePropertyEditor(Designer.get(), C.Component, *P);
    EXPECT_STREQ(E->ClassName(), C.EditorClass) << C.Prop;
    EXPECT_EQ(E->GetName(), C.Prop);
  }
  // Without the registration the About row is a plain read-only object row.
  ClearRegistrations();
  auto E = EditorOf(Conn, "About");
  EXPECT_STREQ(E->ClassName(), "TClassProperty");
  EXPECT_EQ(E->GetValue(), "(TOSTRELAbout)");
  EXPECT_TRUE(E->GetAttributes().Contains(paReadOnly));
}

TEST_F(Editors, ListsFollowTheDeclarationOrderAndSplitEvents) {
  std::vector<std::string> Expected, ExpectedEvents;
  for (const TPropInfo* P : TSybQuery::StaticClassInfo()->PropList())
    (P->Kind == pkEvent ? ExpectedEvents : Expected).push_back(P->Name);
  std::vector<std::string> Names, Events;
  for (auto& E : GetPropertyEditors(Query1, Designer.get())) Names.push_back(E->GetName());
  for (auto& E : GetEventEditors(Query1, Designer.get())) Events.push_back(E->GetName());
  EXPECT_EQ(Names, Expected);
  EXPECT_EQ(Events, ExpectedEvents);
  EXPECT_EQ(Names.front(), "Name");
  EXPECT_TRUE(GetPropertyEditors(nullptr, Designer.get()).empty());
  // An editor for a property the class does not publish is refused by name.
  try {
    TStringProperty P(Designer.get(), {Query1}, "NoSuch");
    ADD_FAILURE() << "no exception";
  } catch (const EPropertyError& X) {
    EXPECT_EQ(X.Message(), "Query1 has no published property NoSuch");
  }
}

// ---- Values written and refused -------------------------------------------------------------

// Each case sets a text through the default editor: what the editor reads back, or the
// error it raises (the component unchanged and the designer not told).
TEST_F(Editors, SetValueWritesThroughTheWriterOrRefusesClearly) {
  struct TCase {
    TPersistent* Component;
    const char* Prop;
    const char* Text;
    const char* ReadBack;  // nullptr: refused with Error
    const char* Error;
  };
  const TCase Cases[] = {
      {Query1, "ResultSet", "7", "7", nullptr},
      {Query1, "ResultSet", " 255 ", "255", nullptr},
      {Query1, "ResultSet", "256", nullptr,
       "Query1.ResultSet: 256 is out of range; the value must be between 0 and 255"},
      {Query1, "ResultSet", "-1", nullptr,
       "Query1.ResultSet: -1 is out of range; the value must be between 0 and 255"},
      {Query1, "ResultSet", "seven", nullptr, "Query1.ResultSet: 'seven' is not a valid integer value"},
      {Query1, "ResultSet", "", nullptr, "Query1.ResultSet: '' is not a valid integer value"},
      {Conn, "LoginTimeout", "99999999999", nullptr,
       "Conn1.LoginTimeout: 99999999999 is out of range; the value must be between -2147483648 and 2147483647"},
      {Gadget, "Level", "-5", "-5", nullptr},
      {Gadget, "Level", "6", nullptr, "Gadget1.Level: 6 is out of range; the value must be between -5 and 5"},
      {Query1, "ReadOnly", "true", "True", nullptr},
      {Query1, "ReadOnly", "False", "False", nullptr},
      {Query1, "ReadOnly", "yes", nullptr, "Query1.ReadOnly: 'yes' is not a valid Boolean value (False or True)"},
      {Gadget, "Mode", "gmfast", "gmFast", nullptr},
      {Gadget, "Mode", "gmWarp", nullptr, "Gadget1.Mode: 'gmWarp' is not one of the property's values"},
      {Gadget, "Flags", "[gfBlue, gfRed]", "[gfRed,gfBlue]", nullptr},
      {Gadget, "Flags", "[]", "[]", nullptr},
      {Gadget, "Flags", "[gfPink]", nullptr, "Gadget1.Flags: 'gfPink' is not one of the property's values"},
      {Query1, "FilterOptions", "[foCaseInsensitive]", "[foCaseInsensitive]", nullptr},
      {Gadget, "Ratio", "2.25", "2.25", nullptr},
      {Gadget, "Ratio", "1e-3", "0.001", nullptr},
      {Gadget, "Ratio", " +0.1 ", "0.1", nullptr},
      {Gadget, "Ratio", "1e400", nullptr, "Gadget1.Ratio: '1e400' is not a valid floating-point value"},
      {Gadget, "Ratio", "2.5x", nullptr, "Gadget1.Ratio: '2.5x' is not a valid floating-point value"},
      {Gadget, "Ratio", "nan", nullptr, "Gadget1.Ratio: 'nan' is not a valid floating-point value"},
      {Gadget, "Ratio", "1,5", nullptr, "Gadget1.Ratio: '1,5' is not a valid floating-point value"},
      {Gadget, "Value", "abc", "abc", nullptr},
      {Gadget, "Value", "", "", nullptr},
      {Conn, "ServerName", "  SERVER 2 ", "  SERVER 2 ", nullptr},
      {Query1, "DatabaseName", "", "", nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Prop) + " <- '" + C.Text + "'");
    auto E = EditorOf(C.Component, C.Prop);
    const std::string Before = E->GetValue();
    const int Told = Designer->ModifiedCount;
    if (C.ReadBack) {
      E->SetValue(C.Text);
      EXPECT_EQ(E->GetValue(), C.ReadBack);
      EXPECT_EQ(Designer->ModifiedCount, Told + 1);
    } else {
      try {
        E->SetValue(C.Text);
        ADD_FAILURE() << "no exception";
      } catch (const EPropertyError& X) {
        EXPECT_EQ(X.Message(), C.Error);
      }
      EXPECT_EQ(E->GetValue(), Before);
      EXPECT_EQ(Designer->ModifiedCount, Told);
    }
  }
  EXPECT_EQ(Query1->ResultSet(), 255);
  EXPECT_TRUE(std::isfinite(Gadget->Ratio));
}

TEST_F(Editors, SeveralComponentsShowTheirCommonValueAndAllTakeAWrite) {
  Query1->SetResultSet(1);
  Query2->SetResultSet(2);
  TIntegerProperty P(Designer.get(), {Query1, Query2}, "ResultSet");
  EXPECT_EQ(P.GetValue(), "") << "the values differ";
  P.SetValue("3");
  EXPECT_EQ(Query1->ResultSet(), 3);
  EXPECT_EQ(Query2->ResultSet(), 3);
  EXPECT_EQ(P.GetValue(), "3");
  EXPECT_EQ(Designer->ModifiedCount, 1) << "one write, one notice";
  // Every component must publish the property.
  EXPECT_THROW(TIntegerProperty(Designer.get(), {Query1, Source}, "ResultSet"), EPropertyError);
}

TEST_F(Editors, ValueListsOfEnumerationsAndBooleans) {
  EXPECT_EQ(EditorOf(Query1, "ReadOnly")->GetValues(), (std::vector<std::string>{"False", "True"}));
  EXPECT_EQ(EditorOf(Gadget, "Mode")->GetValues(), (std::vector<std::string>{"gmOff", "gmSlow", "gmFast"}));
  EXPECT_TRUE(EditorOf(Gadget, "Mode")->GetAttributes().Contains(paValueList));
  // An enumeration of a persistent that is no component (a parameter).
  TParam Param(nullptr);
  auto E = EditorOf(&Param, "ParamType");
  E->SetValue("ptOutput");
  EXPECT_EQ(Param.ParamType(), ptOutput);
  EXPECT_EQ(E->GetValue(), "ptOutput");
}

TEST_F(Editors, ComponentReferencesChooseAmongTheModulesComponentsOfTheirClass) {
  auto Master = EditorOf(Query1, "Master");
  // Not itself, not the connection or the data source; "" first for none.
  EXPECT_EQ(Master->GetValues(), (std::vector<std::string>{"", "Query2"}));
  EXPECT_EQ(EditorOf(Source, "DataSet")->GetValues(), (std::vector<std::string>{"", "Query1", "Query2"}));
  EXPECT_EQ(Master->GetValue(), "");
  Master->SetValue("query2");
  EXPECT_EQ(Query1->Master(), Query2);
  EXPECT_EQ(Master->GetValue(), "Query2");
  const struct {
    const char* Text;
    const char* Error;
  } Bad[] = {{"Nobody", "Query1.Master: the module has no component named 'Nobody'"},
             {"DataSource1", "Query1.Master: DataSource1 is a TDataSource, not a TSybQuery"}};
  for (const auto& B : Bad) {
    try {
      Master->SetValue(B.Text);
      ADD_FAILURE() << B.Text;
    } catch (const EPropertyError& X) {
      EXPECT_EQ(X.Message(), B.Error);
    }
    EXPECT_EQ(Query1->Master(), Query2);
  }
  // The writer's own refusal passes on unchanged: a query cannot follow its receiver.
  auto Back = EditorOf(Query2, "Master");
  const int Told = Designer->ModifiedCount;
  EXPECT_THROW(Back->SetValue("Query1"), Exception);
  EXPECT_EQ(Query2->Master(), nullptr);
  EXPECT_EQ(Designer->ModifiedCount, Told);
  Master->SetValue("");
  EXPECT_EQ(Query1->Master(), nullptr);
  // A reference to a component that goes away reads "" (the removal notification).
  auto DS = EditorOf(Source, "DataSet");
  DS->SetValue("Query2");
  EXPECT_EQ(DS->GetValue(), "Query2");
  delete Query2;
  Query2 = nullptr;
  EXPECT_EQ(DS->GetValue(), "");
  EXPECT_EQ(DS->GetValues(), (std::vector<std::string>{"", "Query1"}));
  // Without a designer, the module is the component's owner.
  const TPropInfo* P = TSybQuery::StaticClassInfo()->FindProp("Master");
  TSybQuery Third(Module.get());
  Third.SetName("Query3");
  EXPECT_EQ(CreatePropertyEditor(nullptr, Query1, *P)->GetValues(), (std::vector<std::string>{"", "Query3"}));
}

TEST_F(Editors, EventsHoldHandlerNamesOfTheirType) {
  auto OnConnect = EditorOf(Conn, "OnConnect");
  OnConnect->SetValue("Conn1Connect");
  EXPECT_EQ(Conn->EventHandlerName("OnConnect"), "Conn1Connect");
  EXPECT_EQ(OnConnect->GetValue(), "Conn1Connect");
  EditorOf(Query1, "AfterOpen")->SetValue("QueryOpened");
  EditorOf(Source, "OnStateChange")->SetValue("SourceState");
  // A TNotifyEvent may share handlers of TNotifyEvents, never a dataset event's.
  EXPECT_EQ(EditorOf(Conn, "OnDisconnect")->GetValues(), (std::vector<std::string>{"Conn1Connect", "SourceState"}));
  EXPECT_EQ(EditorOf(Query2, "BeforeOpen")->GetValues(), (std::vector<std::string>{"QueryOpened"}));
  for (const char* Bad : {"1st", "has space", "a-b"}) {
    try {
      OnConnect->SetValue(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EPropertyError& X) {
      EXPECT_EQ(X.Message(), std::string("Conn1.OnConnect: '") + Bad + "' is not a valid handler name");
    }
  }
  EXPECT_EQ(OnConnect->GetValue(), "Conn1Connect");
  // "" clears the name and the handler.
  Conn->OnConnect = [](TObject*) {};
  OnConnect->SetValue("");
  EXPECT_EQ(Conn->EventHandlerName("OnConnect"), "");
  EXPECT_FALSE(Conn->OnConnect);
}

// ---- The string list dialog -----------------------------------------------------------------

TEST_F(Editors, StringsDialogWritesTheLinesOnlyOnOk) {
  Query1->SQL()->SetText("select 1");
  auto E = EditorOf(Query1, "SQL");
  EXPECT_EQ(E->GetAttributes(), (TPropertyAttributes{paDialog, paReadOnly, paRevertable}));
  EXPECT_EQ(E->GetValue(), "(TStrings)");
  const std::string Title = "String list editor - Query1.SQL";
  struct TCase {
    const char* Typed;
    const char* Button;  // nullptr: Esc
    const char* After;
  };
  for (const TCase& C : std::vector<TCase>{{"select id\nfrom t", "OK", "select id\nfrom t\n"},
                                          {"dropped", "Cancel", "select id\nfrom t\n"},
                                          {"dropped too", nullptr, "select id\nfrom t\n"},
                                          {"", "OK", ""}}) {
    const int Told = Designer->ModifiedCount;
    std::string Shown, Count;
    TGuiScript Script;
    Script.Then([&] { return ModalTitled(Title) != nullptr; }, [&] {
      QWidget* W = ModalTitled(Title);
      auto* Text = W->findChild<QPlainTextEdit*>("Lines");
      ASSERT_NE(Text, nullptr);
      Shown = Text->toPlainText().toStdString();
      Text->selectAll();
      QTest::keyClick(Text, Qt::Key_Delete);
      // Typed as a user types, Return included.
      for (const char* P = C.Typed; *P; ++P)
        if (*P == '\n')
          QTest::keyClick(Text, Qt::Key_Return);
        else
          QTest::keyClicks(Text, QString(QChar(*P)));
      Count = W->findChild<QLabel*>()->text().toStdString();
      if (C.Button)
        QTest::mouseClick(ButtonOf(W, C.Button), Qt::LeftButton);
      else
        QTest::keyClick(Text, Qt::Key_Escape);
    });
    Script.Start();
    const std::string Before = Query1->SQL()->Text();
    E->Edit();
    EXPECT_TRUE(Script.Done());
    EXPECT_EQ(Shown.empty() ? Shown : Shown + "\n", Before) << "the dialog shows the current lines";
    EXPECT_EQ(Query1->SQL()->Text(), C.After) << C.Typed;
    EXPECT_EQ(Designer->ModifiedCount, Told + (std::string(C.Button ? C.Button : "") == "OK" ? 1 : 0));
    if (std::string(C.Typed) == "select id\nfrom t") {
      EXPECT_EQ(Count, "2 lines");
    }
    EXPECT_EQ(WindowsTitled(Title), 0) << "the dialog is freed";
  }
}

// ---- The parameters dialog ----------------------------------------------------------------

class ParamsEditor : public Editors {
 protected:
  void SetUp() override {
    Editors::SetUp();
    Query1->SQL()->SetText("select * from t where id = :id and name = :name and d = :d");
    ASSERT_EQ(Query1->Params()->Count(), 3);
    E = EditorOf(Query1, "Params");
    P = dynamic_cast<TParamsProperty*>(E.get());
    ASSERT_NE(P, nullptr);
  }
  // "name:type=value" per parameter, "(null)" for NULL, "*" after a bound one.
  std::string Params() const {
    std::string S;
    for (int I = 0; I < Query1->Params()->Count(); ++I) {
      TParam* Par = Query1->Params()->Items(I);
      S += Par->Name() + ":" + FieldTypeName(Par->DataType()) + "=" + (Par->IsNull() ? "(null)" : Par->AsString()) +
           (Par->Bound() ? "*" : "") + " ";
    }
    return S;
  }
  std::unique_ptr<TPropertyEditor> E;
  TParamsProperty* P = nullptr;
};

TEST_F(ParamsEditor, RowsThatChangeAreCheckedThenWritten) {
  EXPECT_EQ(E->GetValue(), "(TParams)");
  EXPECT_EQ(E->GetAttributes(), (TPropertyAttributes{paDialog, paReadOnly}));
  EXPECT_EQ(Params(), "id:ftUnknown=(null) name:ftUnknown=(null) d:ftUnknown=(null) ");
  using TRows = std::vector<TParamsProperty::TParamRow>;
  // The first row changes, the others are as they were: only id is written and bound, so
  // a parameter that a master fills stays unbound.
  P->SetRows({{"id", ftInteger, "5"}, {"name", ftUnknown, ""}, {"d", ftUnknown, ""}});
  EXPECT_EQ(Params(), "id:ftInteger=5* name:ftUnknown=(null) d:ftUnknown=(null) ");
  EXPECT_EQ(Designer->ModifiedCount, 1);
  P->SetRows({{"name", ftString, " two words "}, {"D", ftDate, "2026-12-24"}});
  EXPECT_EQ(Query1->ParamByName("name")->AsString(), " two words ");
  EXPECT_EQ(Query1->ParamByName("d")->DataType(), ftDate);
  EXPECT_TRUE(Query1->ParamByName("d")->Bound());
  // Empty is NULL: the value goes, the type and Bound stay.
  P->SetRows({{"id", ftInteger, ""}});
  EXPECT_TRUE(Query1->ParamByName("id")->IsNull());
  EXPECT_EQ(Query1->ParamByName("id")->DataType(), ftInteger);
  // Nothing changed: nothing written, the designer not told.
  const int Told = Designer->ModifiedCount;
  P->SetRows(P->GetRows());
  EXPECT_EQ(Designer->ModifiedCount, Told);

  // A refused row writes nothing, not even the good rows beside it.
  const std::string Before = Params();
  const struct {
    TRows Rows;
    const char* Error;
  } Bad[] = {
      {{{"name", ftString, "changed"}, {"id", ftInteger, "x"}}, "Query1.Params: id: 'x' is not a valid integer value"},
      {{{"id", ftSmallint, "40000"}}, "Query1.Params: id: 40000 is out of range; the value must be between -32768 and 32767"},
      {{{"id", ftFloat, "1,5"}}, "Query1.Params: id: '1,5' is not a valid floating-point value"},
      {{{"id", ftBoolean, "maybe"}}, "Query1.Params: id: 'maybe' is not a valid Boolean value (False or True)"},
      {{{"d", ftDateTime, "yesterday"}}, "Query1.Params: d: 'yesterday' is not a valid date and time"},
      {{{"id", ftBlob, "ab"}}, "Query1.Params: id: a value of type ftBlob cannot be typed in"},
      {{{"nosuch", ftInteger, "1"}}, "Query1.Params: the query has no parameter named 'nosuch'"},
  };
  for (const auto& B : Bad) {
    try {
      P->SetRows(B.Rows);
      ADD_FAILURE() << B.Error;
    } catch (const EPropertyError& X) {
      EXPECT_EQ(X.Message(), B.Error);
    }
    EXPECT_EQ(Params(), Before);
  }
  EXPECT_EQ(Designer->ModifiedCount, Told);
}

TEST_F(ParamsEditor, DialogDrivenFromTheInspector) {
  TObjectInspector View(Designer.get());
  View.SetComponent(Query1);
  View.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  const std::string Title = "Parameters - Query1.Params";
  auto Cell = [](QWidget* W, int Row, int Col) {
    return W->findChild<QTableWidget*>("Params")->cellWidget(Row, Col);
  };
  std::string FirstError;
  TGuiScript Script;
  // A bad value first: OK shows the error and the dialog stays; then a good one.
  Script
      .Then([&] { return ModalTitled(Title) != nullptr; },
            [&] {
              QWidget* W = ModalTitled(Title);
              auto* Type = static_cast<QComboBox*>(Cell(W, 0, 1));
              Type->setCurrentText("ftInteger");
              auto* Value = static_cast<QLineEdit*>(Cell(W, 0, 2));
              Value->setFocus();
              QTest::keyClicks(Value, "seven");
              QTest::mouseClick(ButtonOf(W, "OK"), Qt::LeftButton);
            })
      .Then([&] { return ModalTitled(Title) != nullptr; },
            [&] {
              QWidget* W = ModalTitled(Title);
              FirstError = W->findChild<QLabel*>("Error")->text().toStdString();
              auto* Value = static_cast<QLineEdit*>(Cell(W, 0, 2));
              Value->selectAll();
              QTest::keyClicks(Value, "7");
              QTest::mouseClick(ButtonOf(W, "OK"), Qt::LeftButton);
            });
  Script.Start();
  QTest::mouseClick(View.ValueWidget("Params")->findChild<QToolButton*>(), Qt::LeftButton);
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(FirstError, "Query1.Params: id: 'seven' is not a valid integer value");
  EXPECT_EQ(Params(), "id:ftInteger=7* name:ftUnknown=(null) d:ftUnknown=(null) ");
  EXPECT_EQ(WindowsTitled(Title), 0) << "the dialog is freed";
  // Cancel writes nothing.
  TGuiScript Script2;
  Script2.Then([&] { return ModalTitled(Title) != nullptr; }, [&] {
    QWidget* W = ModalTitled(Title);
    QTest::keyClicks(static_cast<QLineEdit*>(Cell(W, 1, 2)), "abc");
    QTest::mouseClick(ButtonOf(W, "Cancel"), Qt::LeftButton);
  });
  Script2.Start();
  QTest::mouseClick(View.ValueWidget("Params")->findChild<QToolButton*>(), Qt::LeftButton);
  EXPECT_TRUE(Script2.Done());
  EXPECT_EQ(Params(), "id:ftInteger=7* name:ftUnknown=(null) d:ftUnknown=(null) ");
}

// Also run under xvfb-run (forms.layout.xvfb): the two dialogs of the editors, grabbed while
// they are up, then cancelled.
TEST_F(ParamsEditor, EditorDialogsScreenshot) {
  Query1->ParamByName("id")->SetAsInteger(42);
  auto Sql = EditorOf(Query1, "SQL");
  struct TShot {
    TPropertyEditor* Editor;
    const char* Title;
    const char* File;
    const char* Body;  // the child that holds the content
  };
  for (const TShot& S : {TShot{Sql.get(), "String list editor - Query1.SQL", "StringsEditor", "Lines"},
                         TShot{E.get(), "Parameters - Query1.Params", "ParamsEditor", "Params"}}) {
    QImage Img;
    QRect Body;
    TGuiScript Script;
    Script.Then([&] { return ModalTitled(S.Title) != nullptr; }, [&] {
      QWidget* W = ModalTitled(S.Title);
      QTest::qWait(100);
      Img = W->grab().toImage();
      QWidget* B = W->findChild<QWidget*>(S.Body);
      Body = QRect(B->mapTo(W, QPoint(0, 0)), B->size());
      const std::string Path =
          ScreenshotPath(std::string(S.File) + "-" + QGuiApplication::platformName().toStdString() + ".png");
      EXPECT_TRUE(Img.save(QString::fromStdString(Path)));
      std::printf("screenshot of %s: %s\n", S.Title, Path.c_str());
      std::fflush(stdout);
      QTest::mouseClick(ButtonOf(W, "Cancel"), Qt::LeftButton);
    });
    Script.Start();
    S.Editor->Edit();
    EXPECT_TRUE(Script.Done());
    ASSERT_FALSE(Img.isNull());
    int Dark = 0;
    for (int Y = Body.top(); Y <= Body.bottom(); ++Y)
      for (int X = Body.left(); X <= Body.right(); ++X) Dark += Img.pixelColor(X, Y).lightness() < 100 ? 1 : 0;
    EXPECT_GT(Dark, 50) << S.File << ": the content is drawn";
  }
}

// ---- Writers that log in ------------------------------------------------------------------

class EditorsOnServer : public DataModuleTest<SharedServerTest> {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  void SetUp() override {
    DataModuleTest::SetUp();
    Conn->SetServerName(Server->ServerName());
    Conn->SetUserName(Server->User());
    Conn->SetPassword(Server->Password());
    Conn->OnConnect = [this](TObject*) { Events += "connect;"; };
    Conn->OnDisconnect = [this](TObject*) { Events += "disconnect;"; };
  }
  void TearDown() override {
    Conn->OnConnect = nullptr;
    Conn->OnDisconnect = nullptr;
    DataModuleTest::TearDown();
  }
  std::string Events;
};

TEST_F(EditorsOnServer, APasswordChangeReconnectsAnOpenConnection) {
  auto Password = EditorOf(Conn, "Password");
  EditorOf(Conn, "Connected")->SetValue("True");
  ASSERT_TRUE(Conn->Connected());
  EXPECT_EQ(Events, "connect;");
  Events.clear();
  // A wrong password logs out and fails to log in again, through the writer.
  EXPECT_THROW(Password->SetValue("wrong"), Exception);
  EXPECT_EQ(Events.substr(0, 11), "disconnect;");
  EXPECT_FALSE(Conn->Connected());
  // The right one on the closed connection is written without a login; then open, and a
  // change to the right password again logs in anew.
  Password->SetValue(Server->Password());
  EditorOf(Conn, "Connected")->SetValue("True");
  Events.clear();
  EXPECT_THROW(Password->SetValue(Server->Password() + "x"), Exception);
  EXPECT_EQ(Events.substr(0, 11), "disconnect;");
  Conn->SetPassword(Server->Password());
  Conn->Connect();
  Events.clear();
  // The same password changes nothing.
  Password->SetValue(Server->Password());
  EXPECT_EQ(Events, "");
  EXPECT_TRUE(Conn->Connected());
}

// ---- The object inspector ---------------------------------------------------------------

class Inspector : public Editors {
 protected:
  void SetUp() override {
    Editors::SetUp();
    View = std::make_unique<TObjectInspector>(Designer.get());
    View->OnModified = [this](TComponent* C, const std::string& Prop) {
      Log += (C ? C->Name() : std::string("nil")) + "." + Prop + ";";
    };
    View->OnError = [this](const std::string& E) { Errors += E + ";"; };
    View->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  }
  void TearDown() override {
    View.reset();
    Editors::TearDown();
  }
  QLineEdit* LineOf(const std::string& Prop) {
    QWidget* W = View->ValueWidget(Prop);
    if (auto* L = qobject_cast<QLineEdit*>(W)) return L;
    if (auto* C = qobject_cast<QComboBox*>(W)) return C->lineEdit();
    return W ? W->findChild<QLineEdit*>() : nullptr;
  }
  // Types Text into the row's field, replacing its text, and presses Enter.
  void Type(const std::string& Prop, const std::string& Text) {
    QLineEdit* L = LineOf(Prop);
    ASSERT_NE(L, nullptr) << Prop;
    L->setFocus();
    L->selectAll();
    QTest::keyClick(L, Qt::Key_Backspace);
    QTest::keyClicks(L, QString::fromStdString(Text));
    QTest::keyClick(L, Qt::Key_Return);
  }
  std::string Shown(const std::string& Prop) {
    QLineEdit* L = LineOf(Prop);
    return L ? L->text().toStdString() : "(no row)";
  }

  std::unique_ptr<TObjectInspector> View;
  std::string Log, Errors;
};

TEST_F(Inspector, ShowsTheRowsOfTheSelectedComponent) {
  View->SetComponent(Query1);
  QTableWidget* G = View->PropertyGrid();
  auto Editors = GetPropertyEditors(Query1, Designer.get());
  ASSERT_EQ(G->rowCount(), static_cast<int>(Editors.size()));
  for (int I = 0; I < G->rowCount(); ++I) EXPECT_EQ(G->item(I, 0)->text().toStdString(), Editors[I]->GetName());
  EXPECT_EQ(View->EventGrid()->rowCount(), static_cast<int>(GetEventEditors(Query1, Designer.get()).size()));
  EXPECT_EQ(View->Pages()->tabText(0).toStdString(), "Properties");
  EXPECT_EQ(View->Pages()->tabText(1).toStdString(), "Events");
  // The widgets of the value column follow the attributes.
  EXPECT_NE(qobject_cast<QComboBox*>(View->ValueWidget("ReadOnly")), nullptr);
  EXPECT_NE(qobject_cast<QComboBox*>(View->ValueWidget("Master")), nullptr);
  EXPECT_NE(qobject_cast<QComboBox*>(View->ValueWidget("AfterOpen")), nullptr);
  EXPECT_NE(View->ValueWidget("About")->findChild<QToolButton*>(), nullptr);
  EXPECT_TRUE(LineOf("About")->isReadOnly());
  EXPECT_NE(View->ValueWidget("SQL")->findChild<QToolButton*>(), nullptr);
  EXPECT_TRUE(LineOf("Params")->isReadOnly());
  EXPECT_FALSE(LineOf("DatabaseName")->isReadOnly());
  EXPECT_EQ(Shown("Name"), "Query1");
  EXPECT_EQ(Shown("About"), "About...");
  EXPECT_EQ(Shown("ResultSet"), "0");
  // Another component: rows anew.
  View->SetComponent(Conn);
  EXPECT_EQ(Shown("Name"), "Conn1");
  EXPECT_EQ(View->Editor("Master"), nullptr);
  View->SetComponent(nullptr);
  EXPECT_EQ(View->PropertyGrid()->rowCount(), 0);
}

TEST_F(Inspector, WritesOnEnterAndFocusOutAndPutsBackRefusedValues) {
  View->SetComponent(Query1);
  Type("ResultSet", "7");
  EXPECT_EQ(Query1->ResultSet(), 7);
  EXPECT_EQ(Log, "Query1.ResultSet;");
  EXPECT_EQ(View->ErrorText(), "");
  // Refused: the error is shown, the old value is back, nothing is reported as modified.
  Type("ResultSet", "999");
  EXPECT_EQ(Query1->ResultSet(), 7);
  EXPECT_EQ(Shown("ResultSet"), "7");
  const std::string Error = "Query1.ResultSet: 999 is out of range; the value must be between 0 and 255";
  EXPECT_EQ(View->ErrorText(), Error);
  EXPECT_EQ(Errors, Error + ";");
  EXPECT_EQ(Log, "Query1.ResultSet;");
  // Focus out writes as well, and a good value clears the error.
  QLineEdit* Db = LineOf("DatabaseName");
  Db->setFocus();
  Db->selectAll();
  QTest::keyClicks(Db, "Conn9");
  LineOf("SortFields")->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(Query1->DatabaseName(), "Conn9");
  EXPECT_EQ(View->ErrorText(), "");
  EXPECT_EQ(Log, "Query1.ResultSet;Query1.DatabaseName;");
  // Enter on an unchanged value writes nothing.
  QTest::keyClick(LineOf("SortFields"), Qt::Key_Return);
  EXPECT_EQ(Designer->ModifiedCount, 2);
  // A combo row: the arrow key picks the next value; typing a choice and Enter writes it.
  auto* Combo = qobject_cast<QComboBox*>(View->ValueWidget("ReadOnly"));
  Combo->setFocus();
  QTest::keyClick(Combo, Qt::Key_Down);
  EXPECT_TRUE(Query1->ReadOnly());
  // A click on an item of the opened list.
  auto* List = qobject_cast<QComboBox*>(View->ValueWidget("DataSource"));
  Source->SetName("Source1");
  View->Refresh();
  List->showPopup();
  QAbstractItemView* Popup = List->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Popup->window()));
  ASSERT_EQ(List->count(), 2);
  QTest::mouseClick(Popup->viewport(), Qt::LeftButton, {}, Popup->visualRect(Popup->model()->index(1, 0)).center());
  EXPECT_EQ(Query1->DataSource(), Source);
  EXPECT_EQ(Shown("DataSource"), "Source1");
  Type("Master", "Query2");
  EXPECT_EQ(Query1->Master(), Query2);
  Type("Master", "Nobody");
  EXPECT_EQ(Query1->Master(), Query2);
  EXPECT_EQ(Shown("Master"), "Query2");
  EXPECT_EQ(View->ErrorText(), "Query1.Master: the module has no component named 'Nobody'");
  // The events page.
  View->Pages()->setCurrentIndex(1);
  Type("AfterOpen", "Query1AfterOpen");
  EXPECT_EQ(Query1->EventHandlerName("AfterOpen"), "Query1AfterOpen");
  // A double-click on an event without a handler names one; on one with a handler it
  // changes nothing.
  QTableWidget* Ev = View->EventGrid();
  for (const char* Event : {"OnServerError", "AfterOpen"}) {
    int Row = -1;
    for (int I = 0; I < Ev->rowCount(); ++I)
      if (Ev->item(I, 0)->text() == Event) Row = I;
    ASSERT_GE(Row, 0);
    const QRect Cell = Ev->visualItemRect(Ev->item(Row, 0));
    // The first click of a double-click, then QTest's second press as a double-click.
    QTest::mouseClick(Ev->viewport(), Qt::LeftButton, {}, Cell.center());
    QTest::mouseDClick(Ev->viewport(), Qt::LeftButton, {}, Cell.center());
  }
  EXPECT_EQ(Query1->EventHandlerName("OnServerError"), "Query1ServerError");
  EXPECT_EQ(Shown("OnServerError"), "Query1ServerError");
  EXPECT_EQ(Query1->EventHandlerName("AfterOpen"), "Query1AfterOpen");
  EXPECT_EQ(Log,
            "Query1.ResultSet;Query1.DatabaseName;Query1.ReadOnly;Query1.DataSource;Query1.Master;"
            "Query1.AfterOpen;Query1.OnServerError;");
}

TEST_F(Inspector, RefreshesWhenToldAndForgetsADestroyedComponent) {
  View->SetComponent(Query2);
  Query2->SetResultSet(3);
  EXPECT_EQ(Shown("ResultSet"), "0");
  View->Refresh();
  EXPECT_EQ(Shown("ResultSet"), "3");
  // A reference shows the referenced component's current name.
  View->SetComponent(Query1);
  Type("Master", "Query2");
  View->SetComponent(Query2);
  Type("Name", "Orders");
  EXPECT_EQ(Query2->Name(), "Orders");
  View->SetComponent(Query1);
  EXPECT_EQ(Shown("Master"), "Orders");
  // A host that selects anew from its OnModified (the rows are replaced while a row's
  // signal runs) gets fresh rows.
  View->OnModified = [this](TComponent* C, const std::string&) { View->SetComponent(C); };
  Type("ResultSet", "4");
  EXPECT_EQ(Query1->ResultSet(), 4);
  EXPECT_EQ(Shown("ResultSet"), "4");
  QApplication::processEvents();
  // The inspected component goes away: the inspector shows nothing, and a late focus-out
  // of a vanished row writes nothing.
  delete Query1;
  Query1 = nullptr;
  EXPECT_EQ(View->Component(), nullptr);
  EXPECT_EQ(View->PropertyGrid()->rowCount(), 0);
  QApplication::processEvents();
}

TEST_F(Inspector, DialogRowsRunTheirEditors) {
  View->SetComponent(Conn);
  // The About row, found through the registration, opens the about box.
  std::string Heading;
  TGuiScript Script;
  Script.Then([] { return ModalTitled("About OSTREL") != nullptr; }, [&] {
    QWidget* W = ModalTitled("About OSTREL");
    Heading = W->findChildren<QLabel*>().front()->text().toStdString();
    QTest::mouseClick(ButtonOf(W, "OK"), Qt::LeftButton);
  });
  Script.Start();
  QTest::mouseClick(View->ValueWidget("About")->findChild<QToolButton*>(), Qt::LeftButton);
  EXPECT_TRUE(Script.Done());
  EXPECT_EQ(Heading, "TSybConnect");
  EXPECT_EQ(Log, "") << "the about box changes nothing";
  // The SQL row's dialog writes the lines.
  View->SetComponent(Query1);
  const std::string Title = "String list editor - Query1.SQL";
  TGuiScript Script2;
  Script2.Then([&] { return ModalTitled(Title) != nullptr; }, [&] {
    QWidget* W = ModalTitled(Title);
    QTest::keyClicks(W->findChild<QPlainTextEdit*>("Lines"), "select 2");
    QTest::mouseClick(ButtonOf(W, "OK"), Qt::LeftButton);
  });
  Script2.Start();
  QTest::mouseClick(View->ValueWidget("SQL")->findChild<QToolButton*>(), Qt::LeftButton);
  EXPECT_TRUE(Script2.Done());
  EXPECT_EQ(Query1->SQL()->Text(), "select 2\n");
  EXPECT_EQ(Log, "Query1.SQL;");
}

// Also run under xvfb-run (forms.layout.xvfb): the inspector on a query, with a refused
// value's error under the grid.
TEST_F(Inspector, InspectorLayoutScreenshot) {
  Query1->SQL()->SetText("select id, name from customer");
  Query1->SetMaster(Query2);
  View->resize(340, 560);
  View->SetComponent(Query1);
  Type("ResultSet", "300");
  QTest::qWait(100);
  QPixmap Shot = View->grab();
  const std::string Path =
      ScreenshotPath("ObjectInspector-" + QGuiApplication::platformName().toStdString() + ".png");
  ASSERT_TRUE(Shot.save(QString::fromStdString(Path)));
  std::printf("screenshot of the object inspector: %s\n", Path.c_str());
  std::fflush(stdout);
  const QImage Img = Shot.toImage();
  auto Count = [&](QRect R, auto Pixel) {
    int N = 0;
    for (int Y = R.top(); Y <= R.bottom(); ++Y)
      for (int X = R.left(); X <= R.right(); ++X) N += Pixel(Img.pixelColor(X, Y)) ? 1 : 0;
    return N;
  };
  auto Dark = [](QColor C) { return C.lightness() < 100; };
  // Read-only values are grey.
  auto Ink = [](QColor C) { return C.lightness() < 170; };
  auto Red = [](QColor C) { return C.red() > 120 && C.green() < 60 && C.blue() < 60; };
  QTableWidget* G = View->PropertyGrid();
  const QPoint Origin = G->viewport()->mapTo(View.get(), QPoint(0, 0));
  for (const char* Prop : {"Name", "ResultSet", "Master", "SQL"}) {
    int Row = -1;
    for (int I = 0; I < G->rowCount(); ++I)
      if (G->item(I, 0)->text() == Prop) Row = I;
    ASSERT_GE(Row, 0) << Prop;
    const QRect Cell = G->visualItemRect(G->item(Row, 0)).translated(Origin);
    EXPECT_GT(Count(Cell, Dark), 10) << "the name " << Prop;
    EXPECT_GT(Count(QRect(Cell.right() + 2, Cell.top(), 80, Cell.height()), Ink), 10) << "the value of " << Prop;
  }
  const QRect Error = View->findChild<QLabel*>("Error")->geometry();
  EXPECT_GT(Count(Error, Red), 10) << "the error line";
}

}  // namespace
