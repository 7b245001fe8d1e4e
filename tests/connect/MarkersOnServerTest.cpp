// The client's marker scanner against the server's lexer, on random statements and values:
// the server must read every byte of the client's text in the region (quotes, names,
// comments, plain SQL) where the client read it, every value as one literal exactly where
// the client wrote it, and the batch as the same statements whatever the values are.
// Replay a run with OSTREL_TEST_SEED=<seed>.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "SqlText.h"
#include "connect/SybParams.h"

using namespace ostrel;
namespace srv = ostrel::server;

namespace {

// How a byte is read: plain SQL, or inside one kind of region.
enum TRegion {
  rgCode,
  rgString,
  rgDoubleQuoted,
  rgBracketed,
  rgBackQuoted,
  rgLineComment,
  rgBlockComment
};

const char* RegionName(TRegion R) {
  static const char* const Names[] = {"code",   "'string'",   "\"quoted\"",   "[name]",
                                      "`name`", "-- comment", "/* comment */"};
  return Names[R];
}

TRegion FromState(TSQLScanState S) {
  switch (S) {
    case ssSingleQuoted:
      return rgString;
    case ssDoubleQuoted:
      return rgDoubleQuoted;
    case ssBracketed:
      return rgBracketed;
    case ssBackQuoted:
      return rgBackQuoted;
    case ssLineComment:
      return rgLineComment;
    case ssBlockComment:
      return rgBlockComment;
    default:
      return rgCode;
  }
}

// The client's reading of each byte of Text: a region's opening and closing bytes belong to
// it; the line feed that ends a line comment is plain SQL again.
std::vector<TRegion> ClientRegions(const std::string& Text) {
  const std::vector<TSQLScanState> States = SQLScanStates(Text);
  std::vector<TRegion> R(Text.size(), rgCode);
  for (size_t I = 0; I < Text.size(); ++I) {
    const TRegion Before = I == 0 ? rgCode : FromState(States[I - 1]);
    const TRegion After = FromState(States[I]);
    if (Before == rgCode && After == rgCode && I > 0 && Text[I] == '/' && Text[I - 1] == '*' &&
        R[I - 1] == rgBlockComment)
      R[I] = rgBlockComment;  // the second byte of the closing "*/", read with the first
    else if (Before == rgLineComment && After == rgCode)
      R[I] = rgCode;
    else
      R[I] = Before != rgCode ? Before : After;
  }
  return R;
}

// The server's reading of each byte of Text, from its tokens.
std::vector<TRegion> ServerRegions(const std::string& Text,
                                   const std::vector<srv::SqlToken>& Tokens) {
  std::vector<TRegion> R(Text.size(), rgCode);
  for (const srv::SqlToken& T : Tokens) {
    TRegion Kind = rgCode;
    switch (T.kind) {
      case srv::SqlToken::kString:
        Kind = rgString;
        break;
      case srv::SqlToken::kDoubleQuoted:
        Kind = rgDoubleQuoted;
        break;
      case srv::SqlToken::kQuotedName:
        Kind = Text[T.begin] == '[' ? rgBracketed : rgBackQuoted;
        break;
      case srv::SqlToken::kComment:
        Kind = Text[T.begin] == '-' ? rgLineComment : rgBlockComment;
        break;
      default:
        break;
    }
    for (size_t I = T.begin; I < T.end; ++I) R[I] = Kind;
  }
  return R;
}

// ---- random statements and values

struct TGen {
  std::mt19937 Rng;
  explicit TGen(unsigned Seed) : Rng(Seed) {}

  size_t Below(size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(Rng); }
  bool OneIn(size_t N) { return Below(N) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&Items)[N]) {
    return Items[Below(N)];
  }

  // Bytes inside a region, made of the pieces that could end it or open another.
  std::string Inner(const char* Forbidden) {
    static const char* const Bits[] = {
        "a",  " ", "'",  "''", "\"",   "\"\"", "[", "]", "`", "``", "--", "/*", "*",    "/",   ":x",
        "::", ":", "\r", "\n", "\r\n", ";",    "-", "@", "0", "0x", "e",  "\t", "\xC3", "\xA9"};
    std::string S;
    for (size_t N = Below(6); N > 0; --N) {
      std::string Next = S + Pick(Bits);
      if (Next.find(Forbidden) == std::string::npos) S = std::move(Next);
    }
    return S;
  }
  // A quoted region: Q, then text in which every Q is doubled, then Q.
  std::string Quoted(char Q) {
    std::string S(1, Q);
    for (char C : Inner("\x01")) {
      S += C;
      if (C == Q) S += Q;
    }
    return S + Q;
  }

  std::string Piece() {
    static const char* const Words[] = {"select",
                                        "insert into t values",
                                        "print",
                                        "set nocount on",
                                        "update t set a =",
                                        "from t",
                                        "where a =",
                                        "a",
                                        "1",
                                        "0x1F",
                                        "@@spid",
                                        "@a",
                                        "x:=",
                                        "::",
                                        ": ",
                                        ";",
                                        "\n",
                                        "\r\n",
                                        "\r",
                                        " ",
                                        "(",
                                        ")",
                                        ",",
                                        "-",
                                        "/",
                                        "*",
                                        "1e5",
                                        "begin tran",
                                        "raiserror 50000",
                                        "use db",
                                        "select 1 select 2",
                                        "-",
                                        "N",
                                        "x"};
    switch (Below(10)) {
      case 0:
        return Quoted('\'');
      case 1:
        return Quoted('"');
      case 2:
        return "[" + Inner("]") + "]";
      case 3:
        return Quoted('`');
      case 4:
        return "--" + Inner("\n") + (OneIn(3) ? "\r\n" : "\n");
      case 5:
        return "/*" + Inner("*/") + (OneIn(8) ? "" : "*/");
      case 6:
      case 7: {
        // A marker, set apart from what is around it.
        static const char* const Before[] = {" ", "(", ",", "=", "-", "\n", "+", "\r\n"};
        static const char* const After[] = {" ", ",", ")", "\n", ";", "\r\n", "--x\n", " -"};
        static const char* const Names[] = {"v", "name", "a1", "x_y", "literal", "who"};
        return std::string(Pick(Before)) + ":" + Pick(Names) + Pick(After);
      }
      default:
        return Pick(Words);
    }
  }
  std::string Statement() {
    std::string S;
    for (size_t N = 1 + Below(14); N > 0; --N) S += Piece();
    // Sometimes an unterminated region runs to the end.
    static const char* const Open[] = {"'", "\"", "[", "`", "-- x", "/* x"};
    if (OneIn(10)) S += std::string(Pick(Open)) + Inner("\x01");
    return S + "\n";
  }

  // A value for P: a random type and value.
  void SetValue(TParam& P) {
    switch (Below(7)) {
      case 0:
      case 1: {
        std::string V = Inner("\x01");
        for (size_t N = Below(4); N > 0; --N) V += static_cast<char>(1 + Below(255));
        P.SetAsString(V);
        break;
      }
      case 2:
        P.SetAsInteger(static_cast<int32_t>(Rng()));
        break;
      case 3: {
        static const double Floats[] = {-1.5, 1e20, -2.5e-7, 0.0, 12.25, -1e300};
        P.SetAsFloat(Pick(Floats));
        break;
      }
      case 4:
        P.SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7));
        break;
      case 5: {
        std::string B;
        for (size_t N = Below(5); N > 0; --N) B += static_cast<char>(Below(256));
        P.SetAsBlob(B);
        break;
      }
      default:
        P.Clear();
        break;
    }
  }
};

// A harmless value of the same type (and sign) as Like's, for the statements the client means.
void SetPlainValue(TParam& P, const TParam& Like) {
  if (Like.IsNull()) return P.Clear();
  switch (Like.DataType()) {
    case ftString:
      return P.SetAsString("v");
    case ftInteger:  // with its sign: "2 :x" with x = -5 is a subtraction
      return P.SetAsInteger(Like.AsInteger() < 0 ? -7 : 7);
    case ftFloat:
      return P.SetAsFloat(Like.AsFloat() < 0 ? -7.5 : 7.5);
    case ftDateTime:
      return P.SetAsDateTime(Like.AsDateTime());
    case ftBlob:
      return P.SetAsBlob("\x07");
    default:
      return P.Clear();
  }
}

// The final text of Template with the values of Params, and where each value's literal lies.
struct TFinal {
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Values;  // [begin, end) of each literal
  std::vector<std::pair<size_t, size_t>> Segments;
};

TFinal Substitute(const TParamMappingList& Mappings, const TParams& Params,
                  const std::string& Tail) {
  TFinal F;
  for (size_t I = 0; I < Mappings.size(); ++I) {
    F.Segments.push_back({F.Text.size(), F.Text.size() + Mappings[I].Segment.size()});
    F.Text += Mappings[I].Segment;
    const std::string V = ParamStrValue(*Params.Items(static_cast<int>(I)), 1);
    if (!V.empty() && V.front() == '-' && !F.Text.empty() && F.Text.back() == '-') F.Text += ' ';
    F.Values.push_back({F.Text.size(), F.Text.size() + V.size()});
    F.Text += V;
  }
  F.Segments.push_back({F.Text.size(), F.Text.size() + Tail.size()});
  F.Text += Tail;
  return F;
}

// The region in which the client writes a value literal: its quotes, or plain SQL (a
// number, NULL, a binary literal).
TRegion LiteralRegion(const std::string& Literal) {
  if (Literal.front() == '\'') return rgString;
  if (Literal.front() == '"') return rgDoubleQuoted;
  return rgCode;
}

std::string Shown(const std::string& S) {
  std::string R;
  for (unsigned char C : S) {
    if (C == '\n')
      R += "\\n";
    else if (C == '\r')
      R += "\\r";
    else if (C < 32 || C >= 127) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
      R += Buf;
    } else
      R += static_cast<char>(C);
  }
  return R;
}

}  // namespace

TEST(MarkersOnServer, TheServerReadsTheTextAsTheClientMeantIt) {
  const char* Fixed = std::getenv("OSTREL_TEST_SEED");
  const unsigned Seed =
      Fixed ? static_cast<unsigned>(std::strtoul(Fixed, nullptr, 10)) : std::random_device{}();
  std::printf("random seed %u (replay with OSTREL_TEST_SEED=%u)\n", Seed, Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TGen Gen(Seed);
  int WithMarkers = 0;
  for (int Round = 0; Round < 3000; ++Round) {
    std::string Template;
    for (size_t N = 1 + Gen.Below(3); N > 0; --N) Template += Gen.Statement();
    TParams Params, Plain;
    TParamMappingList Mappings;
    std::string Tail;
    ParseSQLText(&Params, Template, Mappings, Tail);
    TParamMappingList Unused;
    std::string UnusedTail;
    ParseSQLText(&Plain, Template, Unused, UnusedTail);
    for (int I = 0; I < Params.Count(); ++I) {
      Gen.SetValue(*Params.Items(I));
      SetPlainValue(*Plain.Items(I), *Params.Items(I));
    }
    if (Params.Count() > 0) ++WithMarkers;
    const TFinal F = Substitute(Mappings, Params, Tail);
    const std::string Where = "round " + std::to_string(Round) + "\ntemplate: " + Shown(Template) +
                              "\nsent:     " + Shown(F.Text);
    ASSERT_EQ(F.Text, BuildSQLText(Mappings, Params, Tail, 1)) << Where;

    // The client's reading of the final text: its own bytes in the regions its scanner saw
    // in the template, each value in the region of its literal.
    std::vector<TRegion> Meant(F.Text.size(), rgCode);
    std::vector<int> ValueOf(F.Text.size(), -1);
    const std::vector<TRegion> InTemplate = ClientRegions(Template);
    size_t TemplatePos = 0;
    for (size_t I = 0; I < F.Segments.size(); ++I) {
      const auto [B, E] = F.Segments[I];
      for (size_t K = B; K < E; ++K) Meant[K] = InTemplate[TemplatePos++];
      if (I == Mappings.size()) break;
      TemplatePos += 1 + Params.Items(static_cast<int>(I))->Name().size();  // ":name"
      const auto [VB, VE] = F.Values[I];
      const TRegion R = LiteralRegion(F.Text.substr(VB, VE - VB));
      for (size_t K = VB; K < VE; ++K) Meant[K] = R, ValueOf[K] = static_cast<int>(I);
    }
    ASSERT_EQ(TemplatePos, Template.size());
    // The server reads every byte in the same region.
    const std::vector<TRegion> Server = ServerRegions(F.Text, srv::LexSql(F.Text));
    for (size_t K = 0; K < F.Text.size(); ++K) {
      if (Server[K] == Meant[K]) continue;
      std::string What = "byte " + std::to_string(K) + " ('" + Shown(F.Text.substr(K, 1)) + "'";
      if (ValueOf[K] >= 0) {
        const auto [VB, VE] = F.Values[static_cast<size_t>(ValueOf[K])];
        What += ", of the value " + Shown(F.Text.substr(VB, VE - VB));
      }
      FAIL() << Where << "\n"
             << What << ") is read by the client as " << RegionName(Meant[K])
             << ", by the server as " << RegionName(Server[K]);
    }
    // The same statements as with harmless values, unless the text glues a value to a word,
    // a number or another value ("::x", ":a:b"), where its neighbours read it as a part of
    // their own token, whatever the scanner does.
    const auto Apart = [&](size_t K) {
      return K >= F.Text.size() ||
             std::string_view(" \t\r\n,()=;+-*/").find(F.Text[K]) != std::string_view::npos;
    };
    bool Glued = false;
    for (const auto& [B, E] : F.Values) Glued |= !(B == 0 || Apart(B - 1)) || !Apart(E);
    if (Glued) continue;
    const auto Got = srv::SplitBatch(F.Text);
    const auto Harmless = srv::SplitBatch(BuildSQLText(Unused, Plain, UnusedTail, 1));
    ASSERT_EQ(Got.size(), Harmless.size()) << Where;
    for (size_t I = 0; I < Got.size(); ++I)
      ASSERT_EQ(static_cast<int>(Got[I].kind), static_cast<int>(Harmless[I].kind)) << Where;
  }
  // The shapes do reach the interesting cases.
  EXPECT_GT(WithMarkers, 1000);
}
