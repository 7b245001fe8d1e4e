// Field-name lists, field definitions and the fields a dataset creates from them, and the
// rules for field names.
#include <gtest/gtest.h>

#include "StubDataSet.h"
#include "support/ErrorOf.h"

namespace ostrel::test {
namespace {

// Checks the path from a list of field definitions to the field objects of an open dataset, with
// the names that tie the two together. Definitions are added by hand or built on request through
// InternalInitFieldDefs; Open turns them into fields, and Close removes the fields made that way.
// Names have to be present and unique regardless of letter case, both among definitions and among
// fields. Refusals are mostly checked by their message through ErrorOf.
TEST(FieldNames, ExtractFieldName) {
  struct Case {
    std::string Names;
    std::vector<std::string> Parts;
  };
  // Pos is left behind the semicolon: for "A;;B" the calls start at 0, 2 and 3 and give "A", ""
  // and "B", while for "A;" Pos reaches the length 2 after one call, so a closing semicolon adds
  // no empty name.
  const Case Cases[] = {
      {"", {}},
      {"A", {"A"}},
      {"A; B", {"A", "B"}},
      {" A ;B;C ", {"A", "B", "C"}},
      {"A;", {"A"}},
      {"A;;B", {"A", "", "B"}},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Parts;
    size_t Pos = 0;
    while (Pos < C.Names.size()) Parts.push_back(ExtractFieldName(C.Names, Pos));
    EXPECT_EQ(Parts, C.Parts) << "'" << C.Names << "'";
  }
  size_t Beyond = 99;
  EXPECT_EQ(ExtractFieldName("A", Beyond), "");
}

TEST(FieldNames, TypeNames) {
  EXPECT_EQ(FieldTypeName(ftString), "ftString");
  EXPECT_EQ(FieldTypeName(ftLargeint), "ftLargeint");
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(-1)), "ftUnknown");
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(1000)), "ftUnknown");
  // Pinning two ordinals makes the test fail if a type is inserted ahead of them.
  EXPECT_EQ(static_cast<int>(ftTypedBinary), 21);
  EXPECT_EQ(static_cast<int>(ftLargeint), 25);
}

// A dataset that builds its definitions when asked, counting the requests.
class TDefsDataSet : public TStubDataSet {
 public:
  int Builds = 0;

 protected:
  void InternalInitFieldDefs() override {
    ++Builds;
    // Without clearing, a second build would meet the ID of the first and fail as a duplicate.
    FieldDefs()->Clear();
    FieldDefs()->Add("ID", ftInteger);
    FieldDefs()->Add("NAME", ftString, 12);
  }
};

TEST(FieldDefs, UpdateBuildsOnlyWhenNotUpToDate) {
  TDefsDataSet DS;
  DS.FieldDefs()->Update();
  EXPECT_EQ(DS.Builds, 1);
  EXPECT_EQ(DS.FieldDefs()->Count(), 2);
  DS.FieldDefs()->Update();
  EXPECT_EQ(DS.Builds, 1);
  DS.FieldDefs()->SetUpdated(false);
  DS.FieldDefs()->Update();
  EXPECT_EQ(DS.Builds, 2);
  EXPECT_EQ(DS.FieldDefs()->Find("name")->Size(), 12);
  EXPECT_EQ(DS.FieldDefs()->Find("NAME")->FieldNo(), 2);
  EXPECT_EQ(DS.FieldDefs()->IndexOf("nope"), -1);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS.FieldDefs()->Find("nope"); }),
            "Field 'nope' not found");
}

TEST(FieldDefs, NamesAreUniqueIgnoringCase) {
  TStubDataSet DS;
  TFieldDefs* Defs = DS.FieldDefs();
  Defs->Add("ID", ftInteger);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Defs->Add("id", ftString, 3); }),
            "Duplicate field name 'id'");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Defs->Add("", ftString, 3); }), "Field name missing");
  // The new definition has no name yet and gets number 2, which shows that the two refused Adds
  // left nothing behind.
  TFieldDef* Def = Defs->AddFieldDef();
  EXPECT_EQ(Def->FieldNo(), 2);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Def->SetName("Id"); }), "Duplicate field name 'Id'");
  Def->SetName("ID_1");
  EXPECT_EQ(Defs->Count(), 2);
}

TEST(FieldDefs, CreateFieldsMakesOneFieldPerKnownType) {
  TStubDataSet DS;
  TFieldDefs* Defs = DS.FieldDefs();
  Defs->Add("S", ftString, 7);
  Defs->Add("I", ftInteger);
  Defs->Add("M", ftFmtMemo);
  Defs->Add("B", ftBCD, 2)->SetPrecision(10);
  Defs->Add("U", ftUnknown);
  DS.Open();
  // Five definitions give four fields: U has type ftUnknown and is passed over without an error,
  // unlike ftCursor below.
  ASSERT_EQ(DS.FieldCount(), 4);
  EXPECT_STREQ(DS.FieldByName("S")->ClassName(), "TStringField");
  EXPECT_EQ(DS.FieldByName("S")->Size(), 7);
  EXPECT_EQ(DS.FieldByName("S")->FieldNo(), 1);
  EXPECT_STREQ(DS.FieldByName("M")->ClassName(), "TMemoField");
  EXPECT_EQ(DS.FieldByName("M")->DataType(), ftFmtMemo);
  EXPECT_EQ(static_cast<TBCDField*>(DS.FieldByName("B"))->Precision(), 10);
  EXPECT_EQ(DS.FieldByNumber(4), DS.FieldByName("B"));
  EXPECT_EQ(DS.FindField("U"), nullptr);
  DS.Close();
  EXPECT_EQ(DS.FieldCount(), 0);  // default fields go with the close

  Defs->Add("C", ftCursor);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS.Open(); }),
            "Field 'C' of type ftCursor cannot be created: the type has no field class");
  // The failed Open also removes the fields of the definitions ahead of C, so the dataset is back
  // in its closed state.
  EXPECT_FALSE(DS.Active());
  EXPECT_EQ(DS.FieldCount(), 0);
}

TEST(Fields, NamesAndMembership) {
  TStubDataSet DS;
  auto* A = new TIntegerField(nullptr);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { A->SetDataSet(&DS); }), "Field name missing");
  A->SetFieldName("A");
  A->SetDataSet(&DS);
  auto* Other = new TStringField(nullptr);
  Other->SetFieldName("a");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Other->SetDataSet(&DS); }), "Duplicate field name 'a'");
  // The refused join left Other outside the dataset, so it can still be renamed and tried again.
  Other->SetFieldName("B");
  Other->SetDataSet(&DS);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Other->SetFieldName("A"); }), "Duplicate field name 'A'");
  EXPECT_EQ(DS.FieldByName("b"), Other);
  EXPECT_EQ(Other->Index(), 1);
  delete A;  // leaves the dataset
  EXPECT_EQ(DS.FieldCount(), 1);
  EXPECT_EQ(Other->Index(), 0);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS.Fields()->Fields(5); }), "Field index 5 out of range");

  // Fields of an open dataset keep their shape.
  DS.FieldDefs()->Add("B", ftString, 20);
  DS.Open();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Other->SetSize(3); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Other->SetDataSet(nullptr); }),
            "Cannot perform this operation on an open dataset");
  // The type is checked against the field's class before the open state, hence a different message
  // from the two above.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Other->SetFieldType(ftInteger); }),
            "Field 'B' of class TStringField cannot hold type ftInteger");
  // Writing needs an edit; a field without a dataset cannot be read.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Other->SetAsString("x"); }),
            "Dataset not in edit or insert mode");
  TIntegerField Loose(nullptr);
  Loose.SetFieldName("L");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { Loose.AsInteger(); }), "Field 'L' has no dataset");
}

}  // namespace
}  // namespace ostrel::test
