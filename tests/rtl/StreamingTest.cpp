// Component streaming on a probe class with a property of every kind: round trips through
// both encodings, defaults and ancestors, references and events, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "rtl/Classes.h"
#include "rtl/Filer.h"
#include "rtl/TypInfo.h"

namespace ostrel {
namespace {

// The order must match the name list given to P.Enum below, because names are tied to values by
// position.
enum TProbeKind : int32_t { pkNone, pkSmall, pkLarge };
// Tied by position to the names given to P.Set, like the enum above.
enum TProbeOption : int32_t { poFast, poSafe, poLoud };
using TProbeOptions = TSet<TProbeOption>;

class TProbeItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const char* ClassName() const override { return "TProbeItem"; }
  std::string Label;
  int32_t Weight = 0;
  // The property table is built on the first call and kept in function statics, so later calls
  // return the same pointer.
  const TClassInfo* ClassInfo() const override {
    static const TClassInfo* Info = [] {
      static TClassInfo I("TProbeItem", nullptr);
      TPropBuilder<TProbeItem> P(I);
      P.String("Label", [](TProbeItem* S) { return S->Label; }, [](TProbeItem* S, const std::string& V) { S->Label = V; });
      // With a default of 0, an item whose weight is 0 and whose label is empty is written as a
      // bare item.
      P.Integer("Weight", [](TProbeItem* S) { return S->Weight; }, [](TProbeItem* S, int32_t V) { S->Weight = V; })
          .SetDefault(0);
      return &I;
    }();
    return Info;
  }
};

// A component with one property of each kind.
class TProbe : public TComponent {
 public:
  // The factory makes Items.Add create TProbeItem objects, which the static_casts in the tests
  // rely on.
  explicit TProbe(TComponent* AOwner)
      : TComponent(AOwner), Items([](TCollection* C) { return new TProbeItem(C); }) {}
  // Called from this destructor's body because the object is still a whole TProbe here: its
  // members exist and virtual calls reach its overrides.
  ~TProbe() override { BeforeDestruction(); }
  const char* ClassName() const override { return "TProbe"; }

  int32_t Count = 7;  // no default: always written
  int64_t Big = 0;
  bool Flag = false;
  TProbeKind Kind = pkNone;
  TProbeOptions Options;
  double Ratio = 0;
  std::string Text;
  Variant Value;
  // A reference without ownership; Notification clears it when the other component goes away.
  TProbe* Peer = nullptr;
  std::string Secret;  // never stored
  TStringList Lines;
  TCollection Items;
  TNotifyEvent OnPing;

  // The old peer stops reporting its destruction to this probe before the new one is asked to.
  // Assigning Peer directly would skip this and could leave a dangling pointer. A probe may be its
  // own peer.
  void SetPeer(TProbe* P) {
    if (Peer) Peer->RemoveFreeNotification(this);
    Peer = P;
    if (P) P->FreeNotification(this);
  }
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    // Only removal of the current peer matters; the same notification for other components leaves
    // Peer alone.
    if (Op == opRemove && C == Peer) Peer = nullptr;
  }

  // Static so that the class can be registered before an instance exists. The description links to
  // TComponent's and carries the factory with which the reader creates a probe for a given owner.
  static const TClassInfo* StaticClassInfo() {
    static const TClassInfo* Info = [] {
      static TClassInfo I("TProbe", TComponent::StaticClassInfo(), [](TComponent* O) { return new TProbe(O); });
      TPropBuilder<TProbe> P(I);
      // Without a default the value is written even when it is still the constructor's 7. No
      // bounds are given, and input such as 3000000000 is refused as out of range.
      P.Integer("Count", [](TProbe* S) { return S->Count; }, [](TProbe* S, int32_t V) { S->Count = V; });
      // The bounds are stated so that the full 64-bit range is accepted, down to INT64_MIN.
      P.Integer("Big", [](TProbe* S) { return S->Big; }, [](TProbe* S, int64_t V) { S->Big = V; }, INT64_MIN, INT64_MAX)
          .SetDefault(0);
      P.Boolean("Flag", [](TProbe* S) { return S->Flag; }, [](TProbe* S, bool V) { S->Flag = V; }).SetDefault(0);
      P.Enum("Kind", [](TProbe* S) { return S->Kind; }, [](TProbe* S, TProbeKind V) { S->Kind = V; },
             {"pkNone", "pkSmall", "pkLarge"})
          .SetDefault(pkNone);
      P.Set("Options", [](TProbe* S) { return S->Options; }, [](TProbe* S, TProbeOptions V) { S->Options = V; },
            {"poFast", "poSafe", "poLoud"})
          .SetDefault(0);
      // Ratio, Text and Value declare no default, yet 0, an empty string and an empty Variant are
      // left out of the stream, unlike Count.
      P.Float("Ratio", [](TProbe* S) { return S->Ratio; }, [](TProbe* S, double V) { S->Ratio = V; });
      P.String("Text", [](TProbe* S) { return S->Text; }, [](TProbe* S, const std::string& V) { S->Text = V; });
      P.VariantProp("Value", [](TProbe* S) { return S->Value; }, [](TProbe* S, const Variant& V) { S->Value = V; });
      // Reading goes through SetPeer, so a loaded reference is registered for removal notices as
      // well. A component of another class is refused.
      P.Component<TProbe>("Peer", "TProbe", [](TProbe* S) { return S->Peer; }, &TProbe::SetPeer);
      // Never written, and the reader also refuses the property when it turns up in the input.
      P.String("Secret", [](TProbe* S) { return S->Secret; }, [](TProbe* S, const std::string& V) { S->Secret = V; })
          .NeverStored();
      // There is no setter: the object belongs to the probe and is filled in place through its own
      // properties, as in Lines.Strings. A plain value for Lines is an error.
      P.Object("Lines", [](TProbe* S) { return &S->Lines; });
      P.Collection("Items", [](TProbe* S) { return &S->Items; });
      P.Event("OnPing", &TProbe::OnPing);
      return &I;
    }();
    return Info;
  }
  const TClassInfo* ClassInfo() const override { return StaticClassInfo(); }
};

// The global object registers TProbe during static initialization, before the tests run, so the
// reader can find the class by name.
struct TRegisterProbe {
  TRegisterProbe() { RegisterClass(TProbe::StaticClassInfo()); }
} RegisterProbe;

// Built from pointer and length, since binary streams contain zero bytes.
std::string ToBytes(TMemoryStream& M) {
  return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.Size()));
}

// With an ancestor, only the differences from it are written; without one, the whole tree is.
std::string Write(TComponent* Root, TStreamOriginalFormat F, TComponent* Ancestor = nullptr) {
  TMemoryStream M;
  WriteComponentStream(&M, Root, F, Ancestor);
  return ToBytes(M);
}

void Read(const std::string& Bytes, TComponent* Root, const TMethodTable* Methods = nullptr) {
  TMemoryStream M;
  M.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // Writing leaves the position at the end, so it must go back to the start before reading. The
  // encoding is not passed along, because the reader recognizes it from the data.
  M.SetPosition(0);
  ReadComponentStream(&M, Root, Methods);
}

// Returns the message of the expected EReadError. Without an error the test fails here and the
// empty result also fails the callers' searches; exceptions of other types pass through.
std::string ReadError(const std::string& Bytes, TComponent* Root, const TMethodTable* Methods = nullptr) {
  try {
    Read(Bytes, Root, Methods);
  } catch (const EReadError& E) {
    return E.Message();
  }
  ADD_FAILURE() << "no EReadError";
  return std::string();
}

// Converts on the stream alone, with no component created, so it can be compared with what the
// writer produces directly.
std::string ToText(const std::string& Binary) {
  TMemoryStream In, Out;
  In.WriteBuffer(Binary.data(), static_cast<int64_t>(Binary.size()));
  In.SetPosition(0);
  ObjectBinaryToText(&In, &Out);
  return ToBytes(Out);
}

std::string ToBinary(const std::string& Text) {
  TMemoryStream In, Out;
  In.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  In.SetPosition(0);
  ObjectTextToBinary(&In, &Out);
  return ToBytes(Out);
}

// A module of two probes that refer to each other, with every kind of value set.
void Fill(TDataModule& M) {
  M.SetName("Module");
  auto* A = new TProbe(&M);
  A->SetName("A");
  auto* B = new TProbe(&M);
  B->SetName("B");
  A->Count = -40000;
  A->Big = INT64_MIN;
  A->Flag = true;
  A->Kind = pkLarge;
  A->Options = {poFast, poLoud};
  A->Ratio = 1.0 / 3.0;
  // The length of 15 is needed because of the zero byte in the middle. The quote, the line break
  // and the final 0xFF, which is not valid UTF-8, each need special treatment in the text form.
  A->Text = std::string("it's\0a\r\nline\xC3\xA9\xFF", 15);
  A->Value = Variant::FromDateTime(45000.25);
  A->SetPeer(B);  // a reference forward, to a component read later
  A->Lines.SetText("select *\nfrom t\n");
  auto* I = static_cast<TProbeItem*>(A->Items.Add());
  I->Label = "first";
  I->Weight = 3;
  // An item left at its defaults, which has to survive as an empty entry.
  A->Items.Add();
  B->SetPeer(B);
  // Too long for a length stored in one byte.
  B->Text = std::string(300, 'x');
  B->Value = Variant(std::string("v"));
  // The smallest positive double, which is lost if the text form prints or parses with too little
  // precision.
  B->Ratio = 5e-324;
}

TEST(Streaming, BothEncodingsRoundTripByteForByte) {
  TDataModule M(nullptr);
  Fill(M);
  const std::string Bin = Write(&M, sofBinary);
  const std::string Text = Write(&M, sofText);
  // Each converter must give exactly the bytes that the writer gives for the other encoding.
  EXPECT_EQ(ToText(Bin), Text);
  EXPECT_EQ(ToBinary(Text), Bin);
  for (const std::string* Form : {&Bin, &Text}) {
    TDataModule Copy(nullptr);
    Read(*Form, &Copy);
    EXPECT_EQ(Copy.Name(), "Module");
    ASSERT_EQ(Copy.ComponentCount(), 2);
    auto* A = dynamic_cast<TProbe*>(Copy.FindComponent("A"));
    auto* B = dynamic_cast<TProbe*>(Copy.FindComponent("B"));
    ASSERT_TRUE(A && B);
    EXPECT_EQ(A->Count, -40000);
    EXPECT_EQ(A->Big, INT64_MIN);
    EXPECT_TRUE(A->Flag);
    EXPECT_EQ(A->Kind, pkLarge);
    EXPECT_EQ(A->Options, (TProbeOptions{poFast, poLoud}));
    EXPECT_EQ(A->Ratio, 1.0 / 3.0);
    EXPECT_EQ(A->Text, std::string("it's\0a\r\nline\xC3\xA9\xFF", 15));
    EXPECT_EQ(A->Value.VarType(), varDate);
    EXPECT_EQ(A->Value.AsFloat(), 45000.25);
    // References must lead to the B inside the copy, not to the one in the source module.
    EXPECT_EQ(A->Peer, B);
    EXPECT_EQ(B->Peer, B);
    EXPECT_EQ(A->Lines.Text(), "select *\nfrom t\n");
    ASSERT_EQ(A->Items.Count(), 2);
    EXPECT_EQ(static_cast<TProbeItem*>(A->Items.Items(0))->Label, "first");
    EXPECT_EQ(static_cast<TProbeItem*>(A->Items.Items(0))->Weight, 3);
    EXPECT_EQ(B->Text, std::string(300, 'x'));
    EXPECT_EQ(B->Ratio, 5e-324);
    // Both state flags are set only while reading and have to be gone afterwards.
    EXPECT_FALSE(A->ComponentState().Contains(csLoading));
    EXPECT_FALSE(A->ComponentState().Contains(csReading));
    // Writing the copy again also covers what the checks above do not compare one by one.
    EXPECT_EQ(Write(&Copy, sofBinary), Bin);
    EXPECT_EQ(Write(&Copy, sofText), Text);
  }
}

TEST(Streaming, TextFormShowsEveryKindReadably) {
  TDataModule M(nullptr);
  Fill(M);
  // One byte that is not valid UTF-8 turns the other non-ASCII bytes of that string into codes
  // too, so the two bytes of the accented letter appear as #195#169 before #255.
  const std::string Text = Write(&M, sofText);
  for (const char* Line :
       {"object Module: TDataModule\n", "  object A: TProbe\n", "    Count = -40000\n",
        "    Big = -9223372036854775808\n", "    Flag = True\n", "    Kind = pkLarge\n",
        "    Options = [poFast, poLoud]\n", "    Text = 'it''s'#0'a'#13#10'line'#195#169#255\n",
        "    Value = 45000.25d\n", "    Peer = B\n", "    Lines.Strings = (\n      'select *'\n      'from t')\n",
        "    Items = <\n      item\n        Label = 'first'\n        Weight = 3\n      end\n      item\n      end>\n"})
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\nin\n" << Text;
  // Defaults are not written; Count has no default and is.
  TDataModule Plain(nullptr);
  (new TProbe(&Plain))->SetName("P");
  // A root without a name is written with its class alone.
  EXPECT_EQ(Write(&Plain, sofText), "object TDataModule\n  object P: TProbe\n    Count = 7\n  end\nend\n");
}

TEST(Streaming, ValidUtf8StaysReadableAndExact) {
  TDataModule M(nullptr);
  auto* P = new TProbe(&M);
  P->SetName("P");
  // Valid UTF-8 throughout, with a two-byte and a three-byte character, so the text form keeps it
  // as it is instead of using codes.
  P->Text = "na\xC3\xAFve \xE2\x82\xAC";
  const std::string Text = Write(&M, sofText);
  EXPECT_NE(Text.find("Text = 'na\xC3\xAFve \xE2\x82\xAC'"), std::string::npos) << Text;
  TDataModule Copy(nullptr);
  Read(Text, &Copy);
  EXPECT_EQ(static_cast<TProbe*>(Copy.FindComponent("P"))->Text, P->Text);
}

TEST(Streaming, ValuesTheWriterCannotRepresentAreRefused) {
  for (double Bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    TDataModule M(nullptr);
    auto* P = new TProbe(&M);
    P->SetName("P");
    P->Ratio = Bad;
    try {
      Write(&M, sofBinary);
      ADD_FAILURE() << "no EWriteError";
    } catch (const EWriteError& E) {
      // The message has to name component and property, or the bad value could not be found in a
      // large module.
      EXPECT_NE(std::string(E.Message()).find("P.Ratio"), std::string::npos) << E.Message();
    }
  }
  TDataModule M(nullptr);
  auto* P = new TProbe(&M);
  P->SetName("P");
  P->Value = Variant(std::nan(""));
  EXPECT_THROW(Write(&M, sofText), EWriteError);
  // A reference outside the module cannot be written as a name the reader resolves.
  TProbe Outside(nullptr);
  Outside.SetName("Outside");
  // Clears the NaN, so that the next exception can come only from the reference.
  P->Value = Variant();
  P->SetPeer(&Outside);
  EXPECT_THROW(Write(&M, sofBinary), EWriteError);
  // Outside is declared after M and so is destroyed first; the link is dropped while both still
  // exist.
  P->SetPeer(nullptr);
}

TEST(Streaming, DescendentWritesOnlyWhatDiffers) {
  TDataModule Base(nullptr);
  Fill(Base);
  TDataModule Derived(nullptr);
  Read(Write(&Base, sofBinary), &Derived);
  const std::string Same = Write(&Derived, sofText, &Base);
  // Components that the ancestor also has are listed as inherited even when nothing in them
  // changed.
  EXPECT_EQ(Same, "object Module: TDataModule\n  inherited A: TProbe\n  end\n  inherited B: TProbe\n  end\nend\n");
  auto* A = static_cast<TProbe*>(Derived.FindComponent("A"));
  A->Count = 1;
  A->Lines.Add("where 1 = 1");
  static_cast<TProbeItem*>(A->Items.Items(1))->Weight = 9;
  auto* C = new TProbe(&Derived);
  C->SetName("C");
  // Single properties are compared one by one, but a list or collection that differs anywhere is
  // written whole. The first item therefore appears although only the second changed, while C,
  // unknown to the ancestor, is a full object.
  const std::string Diff = Write(&Derived, sofText, &Base);
  EXPECT_EQ(Diff,
            "object Module: TDataModule\n"
            "  inherited A: TProbe\n"
            "    Count = 1\n"
            "    Lines.Strings = (\n      'select *'\n      'from t'\n      'where 1 = 1')\n"
            "    Items = <\n      item\n        Label = 'first'\n        Weight = 3\n      end\n"
            "      item\n        Weight = 9\n      end>\n"
            "  end\n"
            "  inherited B: TProbe\n  end\n"
            "  object C: TProbe\n    Count = 7\n  end\n"
            "end\n");
  // Read on top of the ancestor, the difference gives the derived module again.
  TDataModule Again(nullptr);
  Read(Write(&Base, sofBinary), &Again);
  // The inherited entries change the A and B that are already there. The lists replace the earlier
  // contents; if they were appended, Items would end up with four entries.
  Read(Diff, &Again);
  EXPECT_EQ(Write(&Again, sofBinary), Write(&Derived, sofBinary));
}

TEST(Streaming, EventsAreStoredByHandlerName) {
  int Pings = 0;
  TMethodTable Table;
  Table.Add("ProbePing", TNotifyEvent([&](TObject*) { ++Pings; }));
  // A handler of another type may be added to the table; the mismatch is found when it is assigned
  // to an event.
  Table.Add("Wrong", std::function<void(int)>([](int) {}));
  TDataModule M(nullptr);
  auto* P = new TProbe(&M);
  P->SetName("P");
  // Sets the handler and records its name, which is what the writer stores for the event.
  SetEventHandler(P, "OnPing", Table, "ProbePing");
  P->OnPing(P);
  EXPECT_EQ(Pings, 1);
  const std::string Text = Write(&M, sofText);
  EXPECT_NE(Text.find("OnPing = ProbePing"), std::string::npos);

  TDataModule Loaded(nullptr);
  Read(Text, &Loaded, &Table);
  auto* Q = static_cast<TProbe*>(Loaded.FindComponent("P"));
  ASSERT_TRUE(Q->OnPing);
  Q->OnPing(Q);
  EXPECT_EQ(Pings, 2);

  // Without a table the name is kept (and written again), the event stays unassigned.
  TDataModule Design(nullptr);
  Read(Text, &Design);
  auto* D = static_cast<TProbe*>(Design.FindComponent("P"));
  EXPECT_FALSE(D->OnPing);
  EXPECT_EQ(Write(&Design, sofText), Text);
  // Drops the recorded name as well, so the property disappears from the output.
  ClearEventHandler(D, "OnPing");
  EXPECT_EQ(Write(&Design, sofText).find("OnPing"), std::string::npos);

  std::string Bad = Text;
  // The count 9 is the length of "ProbePing"; further down, 7 is the length of "Missing".
  Bad.replace(Bad.find("ProbePing"), 9, "Missing");
  TDataModule R1(nullptr);
  EXPECT_NE(ReadError(Bad, &R1, &Table).find("no handler named Missing"), std::string::npos);
  // The probe was already being read when the handler failed, and it has to be removed again.
  EXPECT_EQ(R1.ComponentCount(), 0);
  Bad.replace(Bad.find("Missing"), 7, "Wrong");
  TDataModule R2(nullptr);
  EXPECT_NE(ReadError(Bad, &R2, &Table).find("P.OnPing"), std::string::npos);
  EXPECT_EQ(R2.ComponentCount(), 0);
  EXPECT_THROW(SetEventHandler(P, "OnPing", Table, "Wrong"), EFilerError);
  // Handler names must be identifiers, since they are written into the text form without quotes.
  EXPECT_THROW(Table.Add("not a name", TNotifyEvent()), EComponentError);
}

TEST(Streaming, HandEditedTextReadsBack) {
  TDataModule M(nullptr);
  Fill(M);
  std::string Text = Write(&M, sofText);
  // Another layout: no indentation, strings split with '+', a list on one line, and the
  // Kind property removed so that its default applies.
  const std::string Edited =
      "OBJECT Module : TDataModule\n"
      "object A: TProbe Count = -40000 Big = -9223372036854775808\n"
      "Flag = true Options = [ poLoud , poFast ]\n"
      "  Ratio = 0.3333333333333333\n"
      "  Text = 'it''s'#0'a'#13#10 +\n        'line' + #195#169#255\n"
      "  Value = 45000.25d  Peer = B\n"
      "  Lines.Strings = ('select *' 'from t')\n"
      "  Items = < item Label = 'first' Weight = 3 end item end >\n"
      "end\n"
      "object B: TProbe\r\n  Text = '" + std::string(300, 'x') + "'\r\n  Value = 'v'\r\n  Peer = B\r\n  Ratio = 4.9406564584124654e-324\r\nend end";
  // Keywords and True are accepted in any case, set elements in any order, and both line endings
  // in one text. The two reals are spelled differently from the code in Fill but parse to the same
  // doubles.
  TDataModule Copy(nullptr);
  Read(Edited, &Copy);
  auto* A = static_cast<TProbe*>(Copy.FindComponent("A"));
  // A property missing from the input keeps the value from the constructor. Setting it by hand
  // next makes the whole text comparable with the original.
  EXPECT_EQ(A->Kind, pkNone);
  A->Kind = pkLarge;
  EXPECT_EQ(Write(&Copy, sofText), Text);
}

TEST(Streaming, FilesInBothEncodings) {
  TDataModule M(nullptr);
  Fill(M);
  const std::string Name = ::testing::TempDir() + "/streaming_module.txt";
  // The second pass overwrites the same file with binary data, so the reader has to go by content,
  // not by the .txt extension.
  for (TStreamOriginalFormat F : {sofText, sofBinary}) {
    WriteComponentFile(Name, &M, F);
    TDataModule Copy(nullptr);
    ReadComponentFile(Name, &Copy);
    EXPECT_EQ(Write(&Copy, sofBinary), Write(&M, sofBinary));
  }
  // A root created from the registry.
  TComponent* Root = ReadComponentFile(Name, nullptr);
  EXPECT_STREQ(Root->ClassName(), "TDataModule");
  EXPECT_EQ(Root->ComponentCount(), 2);
  delete Root;
  std::remove(Name.c_str());
  TDataModule None(nullptr);
  // The file was removed just above, so this is the case of a file that cannot be opened.
  EXPECT_THROW(ReadComponentFile(Name, &None), EFilerError);
}

// Each bad input raises EReadError naming the position and the property or component, and
// leaves no component in the root.
TEST(Streaming, BadInputIsRefusedCleanly) {
  TDataModule M(nullptr);
  Fill(M);
  const std::string Bin = Write(&M, sofBinary);
  const std::string Text = Write(&M, sofText);
  // Changes the first occurrence only. A pattern that is not found is reported, since the case
  // would otherwise run on unchanged, valid input.
  auto Replace = [](std::string S, const std::string& From, const std::string& To) {
    const size_t At = S.find(From);
    EXPECT_NE(At, std::string::npos) << From;
    if (At != std::string::npos) S.replace(At, From.size(), To);
    return S;
  };
  // A 1 KB binary whose string claims 100 MB.
  std::string Huge = Bin.substr(0, Bin.find("\x04Text") + 5);
  Huge += '\x0C';
  // The length in little-endian order: 0x05F5E100 is 100000000, while only 1000 bytes follow.
  Huge += std::string("\x00\xE1\xF5\x05", 4);
  Huge += std::string(1000, 'y');
  std::string Deep = "object M: TDataModule\n";
  // No object is closed, so each one opens inside the one before.
  for (int I = 0; I < 10000; ++I) Deep += "object P" + std::to_string(I) + ": TProbe\n";
  std::string DeepBin = "TPF0\x0BTDataModule\x01M";
  // Appended separately because a string built from a literal stops at the first zero byte.
  DeepBin += '\0';
  for (int I = 0; I < 10000; ++I) {
    const std::string Name = "P" + std::to_string(I);
    // Each entry is a length-prefixed class name, a length-prefixed component name and a zero that
    // ends an empty property list. The longest name, P9999, has 5 characters, so one length byte
    // is enough.
    DeepBin += std::string("\x06TProbe", 7) + static_cast<char>(Name.size()) + Name + '\0';
  }
  std::string DeepList = Replace(Text, "Value = 45000.25d", "Value = " + std::string(10000, '('));
  struct TCase {
    const char* What;
    std::string Input;
    const char* Expect;  // in the message
  } Cases[] = {
      {"truncated binary", Bin.substr(0, Bin.size() - 2), "unexpected end"},
      {"truncated text", Text.substr(0, Text.size() / 2), "line"},
      {"wrong signature", "TPF1" + Bin.substr(4), "not a component stream"},
      {"empty", "", "not a component stream"},
      {"unknown class", Replace(Text, "A: TProbe", "A: TNoSuchClass"), "class TNoSuchClass not found"},
      {"unknown property", Replace(Text, "Flag = True", "Flagg = True"), "A.Flagg"},
      {"never stored", Replace(Text, "Flag = True", "Secret = 'pw'"), "never stored"},
      {"wrong type", Replace(Text, "Flag = True", "Flag = 12"), "A.Flag"},
      {"integer out of range", Replace(Text, "Count = -40000", "Count = 3000000000"), "outside the range"},
      {"unknown enum", Replace(Text, "Kind = pkLarge", "Kind = pkHuge"), "'pkHuge' is not a value of Kind"},
      {"unknown set element", Replace(Text, "[poFast, poLoud]", "[poFast, poQuiet]"), "poQuiet"},
      {"string past the end", Bin.substr(0, Bin.find("\x04Text") + 5 + 2 + 5), "past the end"},
      {"100 MB length", Huge, "past the end"},
      {"nested 10000 deep (text)", Deep, "nested more than"},
      {"children under a component that holds none", DeepBin, "cannot hold"},
      {"list nested 10000 deep", DeepList, "nested more than"},
      {"missing reference", Replace(Text, "Peer = B\n", "Peer = Nobody\n"), "no component named Nobody"},
      {"reference of another class", Replace(Text, "Peer = B\n", "Peer = Module\n"), "A.Peer"},
      {"two components of one name", Replace(Text, "object B: TProbe", "object A: TProbe"), "A component named A already exists"},
      {"object property given a value", Replace(Text, "Flag = True", "Lines = 'x'"), "is an object"},
      {"unterminated string", Replace(Text, "'first'", "'first"), "unterminated string"},
      {"bad character code", Replace(Text, "#255", "#256"), "character code"},
      {"real out of range", Replace(Text, "Value = 45000.25d", "Value = 1e999"), "in range"},
      {"trailing text", Text + "object X: TProbe\nend\n", "unexpected data"},
  };
  // Each case gets a new root, so components left behind by one cannot hide in the next.
  // SCOPED_TRACE adds the case's name to a failure.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TDataModule Root(nullptr);
    const std::string Msg = ReadError(C.Input, &Root);
    EXPECT_NE(Msg.find(C.Expect), std::string::npos) << Msg;
    // Binary input is located by offset, text by line.
    EXPECT_TRUE(Msg.find("offset") != std::string::npos || Msg.find("line") != std::string::npos) << Msg;
    // Whatever was created before the error must be gone, and the loading flags cleared, so the
    // root can be used again.
    EXPECT_EQ(Root.ComponentCount(), 0);
    EXPECT_FALSE(Root.ComponentState().Contains(csLoading));
    EXPECT_FALSE(Root.ComponentState().Contains(csReading));
  }
  // The converter creates no components, so the rule about what a probe can hold does not stop
  // this input; its own depth limit has to.
  TMemoryStream In, Out;
  In.WriteBuffer(DeepBin.data(), static_cast<int64_t>(DeepBin.size()));
  In.SetPosition(0);
  // The inner catch checks the message and throws again, because EXPECT_THROW still has to see the
  // exception.
  EXPECT_THROW(
      try { ObjectBinaryToText(&In, &Out); } catch (const EReadError& E) {
        EXPECT_NE(E.Message().find("nested more than"), std::string::npos) << E.Message();
        throw;
      },
      EReadError);
  // Text positions are lines and columns of the text.
  TDataModule Root(nullptr);
  const std::string Msg = ReadError(Replace(Text, "Kind = pkLarge", "Kind = pkHuge"), &Root);
  EXPECT_NE(Msg.find("line 6, column 12: A.Kind: "), std::string::npos) << Msg;
}

}  // namespace
}  // namespace ostrel
