// The text form of a component stream (its grammar is in Filer.h): conversion from binary
// to text and back, the detection of the encoding, and reading and writing whole streams
// and files in either encoding.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "rtl/Filer.h"
#include "rtl/RtlConsts.h"

namespace ostrel {

using namespace rtlconsts;

namespace {

// ASCII letters and the underscore only, whatever the locale. The parameter is unsigned, so
// callers cast first, and bytes from 0x80 up are refused.
bool IsAlpha(unsigned char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_';
}
bool IsDigit(unsigned char C) {
  return C >= '0' && C <= '9';
}
// An empty text is no identifier, and a digit may not come first: "_1" passes and "1a" does not.
bool IsIdent(std::string_view S) {
  if (S.empty() || !IsAlpha(static_cast<unsigned char>(S[0]))) return false;
  for (char C : S)
    if (!IsAlpha(static_cast<unsigned char>(C)) && !IsDigit(static_cast<unsigned char>(C))) return false;
  return true;
}
// An identifier, or identifiers joined by dots (a property path, a component reference).
bool IsDottedIdent(std::string_view S) {
  // Cuts the text at each dot and tests every part, so "SQL.Strings" tests "SQL" and then
  // "Strings". An empty part fails, which refuses "", ".A", "A." and "A..B".
  size_t Start = 0;
  for (;;) {
    const size_t Dot = S.find('.', Start);
    if (!IsIdent(S.substr(Start, Dot == std::string_view::npos ? std::string_view::npos : Dot - Start)))
      return false;
    if (Dot == std::string_view::npos) return true;
    Start = Dot + 1;
  }
}
// These are the words that TTextToBinary::Value turns into constants instead of identifiers. The
// two lists must stay in step, or an identifier written here would come back with another value
// type.
bool IsReserved(std::string_view S) {
  return SameText(S, "True") || SameText(S, "False") || SameText(S, "nil") || SameText(S, "Null");
}

// Length of the UTF-8 sequence at S[I] (2..4), or 0 when none starts there.
size_t Utf8SeqLen(std::string_view S, size_t I) {
  // The caller guarantees I < S.size(); the bytes after the first are checked here.
  const auto B = [&](size_t K) { return static_cast<unsigned char>(S[K]); };
  const unsigned char C = B(I);
  size_t Len;
  uint32_t Min;
  // C0 and C1 could only start overlong forms, and F5 and above would exceed 10FFFF, so neither
  // counts as a first byte.
  if (C >= 0xC2 && C <= 0xDF) {
    Len = 2;
    Min = 0x80;
  } else if (C >= 0xE0 && C <= 0xEF) {
    Len = 3;
    Min = 0x800;
  } else if (C >= 0xF0 && C <= 0xF4) {
    Len = 4;
    Min = 0x10000;
  } else {
    return 0;
  }
  if (I + Len > S.size()) return 0;
  // Keeps the payload bits of the first byte: the mask is 1F for two bytes, 0F for three and 07
  // for four.
  uint32_t V = C & (0xFF >> (Len + 1));
  for (size_t K = 1; K < Len; ++K) {
    if ((B(I + K) & 0xC0) != 0x80) return 0;
    V = (V << 6) | (B(I + K) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above 10FFFF. E0 80 80, for example, decodes to
  // 0, which is below the minimum 0x800 for three bytes.
  if (V < Min || V > 0x10FFFF || (V >= 0xD800 && V <= 0xDFFF)) return 0;
  return Len;
}

// One bad byte fails the whole string, and QuoteString then writes every byte from 0x80 up as #n.
bool ValidUtf8(std::string_view S) {
  for (size_t I = 0; I < S.size();) {
    if (static_cast<unsigned char>(S[I]) < 0x80) {
      ++I;
      continue;
    }
    const size_t L = Utf8SeqLen(S, I);
    if (!L) return false;
    I += L;
  }
  return true;
}

// 'text' with '' for a quote, #n for bytes that are not printable ASCII (or part of valid
// UTF-8 when the whole string is valid UTF-8).
std::string QuoteString(std::string_view S) {
  // Without this case an empty string would produce no text at all, and the property would have no
  // value to read back.
  if (S.empty()) return "''";
  // Decided once for the whole string, so that it never mixes plain sequences with #n for high
  // bytes.
  const bool Utf8 = ValidUtf8(S);
  std::string Out;
  // Open tells whether a quoted part is unfinished. The text it's becomes 'it''s', and a, line
  // feed, b becomes 'a'#10'b'.
  bool Open = false;
  for (size_t I = 0; I < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    size_t Seq = 0;
    if (C >= 0x80 && Utf8) Seq = Utf8SeqLen(S, I);
    if ((C >= 32 && C < 127) || Seq) {
      if (!Open) Out += '\'';
      Open = true;
      if (Seq) {
        Out.append(S.substr(I, Seq));
        // The loop adds the last step itself, so only Seq - 1 bytes are skipped here.
        I += Seq - 1;
      } else {
        if (C == '\'') Out += '\'';
        Out += static_cast<char>(C);
      }
    } else {
      if (Open) Out += '\'';
      Open = false;
      Out += '#';
      Out += std::to_string(C);
    }
  }
  if (Open) Out += '\'';
  return Out;
}

template <typename F>
std::string FloatText(F V) {
  // to_chars gives the shortest digits that read back as the same value of type F, so a float of
  // 0.1 stays "0.1". V must be finite, which the callers check first.
  char Buf[64];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  std::string S(Buf, R.ptr);
  // Number takes digits alone for an integer, so 3 is written as "3.0" to stay a real. A text with
  // an exponent is already recognised as one.
  if (S.find_first_of(".eE") == std::string::npos) S += ".0";
  return S;
}

template <typename T>
T Load(const uint8_t* P) {
  // Builds the value byte by byte, so the result does not depend on the byte order of the machine.
  // P must point at sizeof(T) readable bytes, which Bytes has checked.
  uint64_t V = 0;
  for (size_t I = 0; I < sizeof(T); ++I) V |= uint64_t{P[I]} << (8 * I);
  T R;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&R, &V, 8);
  } else {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>;
    // Narrowing by value first makes the copy take the low part on any byte order. The copy itself
    // keeps the bit pattern, so this works for a float as well as for an integer.
    const U Small = static_cast<U>(V);
    std::memcpy(&R, &Small, sizeof(T));
  }
  return R;
}

// ---- binary to text ------------------------------------------------------------------------

class TBinaryToText {
 public:
  // Keeps a reference to Data, which must outlive the converter. Base is the stream offset of the
  // first byte of Data, so that messages give offsets in the stream and not in the buffer. Call
  // Run once, then take Out and Pos.
  TBinaryToText(const std::vector<uint8_t>& Data, int64_t Base) : D(Data), FBase(Base) {}
  // After Run this is the number of bytes the signature and the root component took up, which may
  // be fewer than the buffer holds.
  size_t Pos() const { return P; }

  // Converts one root component and leaves whatever follows it unread. When it throws, Out holds
  // an unfinished text.
  void Run() {
    if (D.size() < 4 || std::memcmp(D.data(), "TPF0", 4) != 0) Fail(SBadSignature);
    P = 4;
    Component(0);
  }
  std::string Out;

 private:
  // Names FAt, the start of the item being read, and not P, which may already be in the middle of
  // it.
  [[noreturn]] void Fail(const std::string& What) const {
    throw EReadError(Format(SReadErrorAt, {Format(SPosOffset, {FBase + static_cast<int64_t>(FAt)}),
                                           FPath.empty() ? "stream" : FPath, What}));
  }
  void Need(uint64_t N) {
    // P never passes the end of D, so this cannot wrap. Comparing N with what is left, instead of
    // adding it to P, keeps a huge N from overflowing.
    const uint64_t Left = D.size() - P;
    if (N > Left) {
      // Moves the reported position to the place where the bytes ran out.
      FAt = P;
      if (N == 1 || Left == 0) Fail(SUnexpectedEnd);
      Fail(Format(SLengthPastEnd, {N, Left}));
    }
  }
  uint8_t Byte() {
    Need(1);
    return D[P++];
  }
  // Returns a pointer into D, with no copy made. N may be 0.
  const uint8_t* Bytes(size_t N) {
    Need(N);
    const uint8_t* R = D.data() + P;
    P += N;
    return R;
  }
  std::string Str() {
    const uint8_t L = Byte();
    const uint8_t* B = Bytes(L);
    return std::string(reinterpret_cast<const char*>(B), L);
  }
  std::string LongBytes() {
    const int32_t L = Load<int32_t>(Bytes(4));
    // Refused before the cast to size_t, where -1 would become an enormous count.
    if (L < 0) Fail(Format(SLengthPastEnd, {L, static_cast<uint64_t>(D.size() - P)}));
    const uint8_t* B = Bytes(static_cast<size_t>(L));
    return std::string(reinterpret_cast<const char*>(B), static_cast<size_t>(L));
  }
  // Components, lists and collections share one depth count, which bounds the recursion. Each
  // lowers it again when it ends; after an exception the count stays as it is, because the
  // converter is not used further.
  void Enter() {
    if (++FDepth > MaxStreamNesting) Fail(Format(STooDeep, {MaxStreamNesting}));
  }
  // Raises EWriteError and not EReadError, since the binary can be well formed and still hold a
  // name the text cannot express. An identifier "True", for example, would be read back as vaTrue.
  std::string Ident(const std::string& S) {
    if (!IsDottedIdent(S) || IsReserved(S)) {
      throw EWriteError(Format(SWriteErrorIn, {FPath.empty() ? "stream" : FPath, Format(SBadIdent, {S})}));
    }
    return S;
  }
  static std::string Indent(int N) { return std::string(static_cast<size_t>(N), ' '); }

  void Component(int In) {
    Enter();
    FAt = P;
    uint8_t Flags = 0;
    int64_t ChildPos = 0;
    bool HasPos = false;
    Need(1);
    // A first byte of F0 or above is a prefix, a lower one is the length of the class name. It is
    // only looked at here, because Str has to read that length itself. F3 means inherited with a
    // child position.
    if ((D[P] & 0xF0) == 0xF0) {
      Flags = Byte() & 0x07;
      if (Flags & 0x02) {
        HasPos = true;
        ChildPos = IntValue(Byte());
      }
    }
    FAt = P;
    const std::string Class = Str();
    const std::string Name = Str();
    const std::string Saved = FPath;
    // A component without a name appears in messages by its class, as in "<TClass>".
    FPath = Name.empty() ? "<" + Class + ">" : Name;
    Out += Indent(In);
    Out += (Flags & 0x01) ? "inherited " : (Flags & 0x04) ? "inline " : "object ";
    if (!Name.empty()) Out += Ident(Name) + ": ";
    Out += Ident(Class);
    if (HasPos) Out += " [" + std::to_string(ChildPos) + "]";
    Out += '\n';
    // Consumes the 00 that ends the properties, so the loop below starts at the first child.
    Properties(In + 2);
    for (;;) {
      Need(1);
      // A 00 here cannot be a child, since it would be the length of an empty class name, which
      // Ident refuses.
      if (D[P] == vaNull) break;
      Component(In + 2);
    }
    ++P;
    Out += Indent(In) + "end\n";
    FPath = Saved;
    --FDepth;
  }

  // Serves components and collection items alike. A name of length 0 is the end mark, and it is
  // consumed before returning.
  void Properties(int In) {
    const std::string Owner = FPath;
    for (;;) {
      FAt = P;
      Need(1);
      if (D[P] == vaNull) break;
      const std::string Name = Str();
      FPath = Owner + "." + Name;
      Out += Indent(In) + Ident(Name) + " = ";
      Value(In);
      Out += '\n';
    }
    ++P;
    FPath = Owner;
  }

  // The type byte must already be consumed. Loading into a signed type extends the sign, so the
  // single byte FF of a vaInt8 gives -1.
  int64_t IntValue(uint8_t Tag) {
    switch (Tag) {
      case vaInt8: return Load<int8_t>(Bytes(1));
      case vaInt16: return Load<int16_t>(Bytes(2));
      case vaInt32: return Load<int32_t>(Bytes(4));
      case vaInt64: return Load<int64_t>(Bytes(8));
      default: Fail(Format(SWrongValue, {"other", "an integer"}));
    }
  }

  // In is the indentation of the line on which the value starts; lists, binary blocks and
  // collections put their contents 2 deeper. No line break is added after the value, which is left
  // to the caller.
  void Value(int In) {
    FAt = P;
    const uint8_t Tag = Byte();
    switch (Tag) {
      case vaNull: Out += "Null"; break;
      case vaNil: Out += "nil"; break;
      case vaFalse: Out += "False"; break;
      case vaTrue: Out += "True"; break;
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64: Out += std::to_string(IntValue(Tag)); break;
      case vaExtended: {
        const uint8_t* B = Bytes(10);
        // The first 8 bytes are the mantissa with its integer bit stored, the last 2 the sign and
        // an exponent biased by 16383.
        uint64_t M = 0;
        for (int I = 0; I < 8; ++I) M |= uint64_t{B[I]} << (8 * I);
        const unsigned SE = B[8] | (unsigned{B[9]} << 8);
        const int E = static_cast<int>(SE & 0x7FFF);
        // The further 63 moves the binary point behind the integer bit. For 1.5 the mantissa is
        // C000000000000000 and E is 16383, so the mantissa is scaled by 2 to the power -63.
        // Converting it to double rounds it to 53 bits.
        double V = M == 0 ? 0.0 : std::ldexp(static_cast<double>(M), E - 16383 - 63);
        if (SE >> 15) V = -V;
        // Exponent 7FFF marks infinities and NaN; the second test catches finite extended values
        // too large for a double.
        if (E == 0x7FFF || !std::isfinite(V)) Fail(SBadFloat);
        Out += FloatText(V);
        break;
      }
      case vaSingle: {
        const float V = Load<float>(Bytes(4));
        if (!std::isfinite(V)) Fail(SBadFloat);
        Out += FloatText(V) + "s";
        break;
      }
      case vaDate: {
        const double V = Load<double>(Bytes(8));
        if (!std::isfinite(V)) Fail(SBadFloat);
        Out += FloatText(V) + "d";
        break;
      }
      case vaCurrency: {
        const int64_t V = Load<int64_t>(Bytes(8));
        // The magnitude is taken in unsigned arithmetic, because negating the smallest int64_t
        // would overflow.
        const uint64_t A = V < 0 ? 0 - static_cast<uint64_t>(V) : static_cast<uint64_t>(V);
        // Four digits with leading zeros, then trailing zeros dropped down to one digit: -15000
        // gives "-1.5c", 5 gives "0.0005c" and 20000 gives "2.0c".
        std::string Frac = std::to_string(A % 10000);
        Frac.insert(0, 4 - Frac.size(), '0');
        while (Frac.size() > 1 && Frac.back() == '0') Frac.pop_back();
        Out += (V < 0 ? "-" : "") + std::to_string(A / 10000) + "." + Frac + "c";
        break;
      }
      case vaString: Out += QuoteString(Str()); break;
      case vaLString:
      case vaUTF8String: Out += QuoteString(LongBytes()); break;
      case vaWString: {
        const int32_t N = Load<int32_t>(Bytes(4));
        if (N < 0) Fail(Format(SLengthPastEnd, {N, static_cast<uint64_t>(D.size() - P)}));
        // Multiplied in 64 bits, so a large count cannot wrap and pass the check.
        Need(uint64_t{2} * static_cast<uint64_t>(N));
        // Re-read through a reader, which knows the conversion to UTF-8.
        TMemoryStream M;
        // Copies the complete value from its type byte: 5 is that byte plus the 4 of the count,
        // followed by 2 for each code unit.
        M.WriteBuffer(D.data() + FAt, 5 + 2 * static_cast<int64_t>(N));
        M.SetPosition(0);
        TReader R(&M);
        Out += QuoteString(R.ReadString());
        // The count was consumed above, so only the code units remain to be skipped.
        P += 2 * static_cast<size_t>(N);
        break;
      }
      case vaIdent: Out += Ident(Str()); break;
      case vaBinary: {
        const std::string B = LongBytes();
        static const char Hex[] = "0123456789ABCDEF";
        Out += "{";
        for (size_t I = 0; I < B.size(); ++I) {
          // Starts a new line every 32 bytes, which is 64 digits. The high half of each byte comes
          // first, as the text reader expects; an empty block becomes "{}".
          if (I % 32 == 0) Out += "\n" + Indent(In + 2);
          Out += Hex[static_cast<unsigned char>(B[I]) >> 4];
          Out += Hex[static_cast<unsigned char>(B[I]) & 15];
        }
        Out += "}";
        break;
      }
      case vaSet: {
        Out += "[";
        bool First = true;
        for (;;) {
          const std::string E = Str();
          // The empty name is the end mark, so an empty set becomes "[]".
          if (E.empty()) break;
          if (!First) Out += ", ";
          First = false;
          Out += Ident(E);
        }
        Out += "]";
        break;
      }
      case vaList: {
        Enter();
        Out += "(";
        for (;;) {
          Need(1);
          // The end mark has to be tested before Value is called, which would take the same byte
          // for a Null value.
          if (D[P] == vaNull) break;
          Out += "\n" + Indent(In + 2);
          Value(In + 2);
        }
        ++P;
        Out += ")";
        --FDepth;
        break;
      }
      case vaCollection: {
        Enter();
        Out += "<";
        const std::string Owner = FPath;
        int Index = 0;
        for (;;) {
          Need(1);
          if (D[P] == vaNull) break;
          Out += "\n" + Indent(In + 2) + "item";
          // The integer in front of an item is optional and is told from vaList by its type byte.
          // It is written as "item [n]".
          if (D[P] == vaInt8 || D[P] == vaInt16 || D[P] == vaInt32 || D[P] == vaInt64) {
            FAt = P;
            const int64_t Order = IntValue(Byte());
            Out += " [" + std::to_string(Order) + "]";
          }
          FAt = P;
          if (Byte() != vaList) Fail(Format(SWrongValue, {"other", "a list"}));
          Out += "\n";
          FPath = Owner + "[" + std::to_string(Index++) + "]";
          // Consumes the vaNull of this item, so the next one the loop meets ends the collection.
          Properties(In + 4);
          FPath = Owner;
          Out += Indent(In + 2) + "end";
        }
        ++P;
        Out += ">";
        --FDepth;
        break;
      }
      default: Fail(Format(SBadValueType, {Tag}));
    }
  }

  const std::vector<uint8_t>& D;
  // Added to offsets in messages only; P and FAt count from the start of D.
  int64_t FBase;
  size_t P = 0;
  size_t FAt = 0;
  int FDepth = 0;
  std::string FPath;
};

// ---- text to binary ------------------------------------------------------------------------

class TTextToBinary {
 public:
  // Keeps a view of Text, which must outlive the converter. Map may be null, and then no positions
  // are recorded.
  TTextToBinary(std::string_view Text, TTextPositionMap* Map) : T(Text), FMap(Map) {}

  void Run() {
    Skip();
    // A UTF-8 byte order mark is allowed in front.
    if (T.substr(P, 3) == "\xEF\xBB\xBF") {
      P += 3;
      Skip();
    }
    Out.append("TPF0");
    Object();
    Skip();
    // Only blanks may follow the root's "end", unlike the binary direction, which leaves later
    // bytes alone.
    if (P < T.size()) Fail(STrailing);
  }
  std::string Out;

 private:
  // Reports the place last marked, not P. A caller that wants the current place calls Mark first.
  [[noreturn]] void Fail(const std::string& What) const {
    throw EReadError(Format(SReadErrorAt, {Format(SPosLine, {FLine, FCol}), FPath.empty() ? "text" : FPath, What}));
  }
  [[noreturn]] void Expected(const char* What) {
    // Marks P itself, so the message points at the text it quotes, which is at most 12 bytes.
    Mark();
    std::string Found = P < T.size() ? "'" + std::string(T.substr(P, std::min<size_t>(12, T.size() - P))) + "'"
                                     : std::string("the end of the text");
    for (char& C : Found)
      if (C == '\n' || C == '\r') C = ' ';
    Fail(Format(SBadText, {What, Found}));
  }
  // Skips blanks and line breaks, counting lines.
  void Skip() {
    while (P < T.size()) {
      const char C = T[P];
      // Only a line feed starts a new line, so CR LF counts once. Line breaks are passed nowhere
      // else, since StringToken refuses them inside quotes; code that moved P across one elsewhere
      // would put later positions wrong.
      if (C == '\n') {
        ++Line;
        LineStart = P + 1;
      } else if (C != ' ' && C != '\t' && C != '\r' && C != '\f') {
        break;
      }
      ++P;
    }
  }
  // The position of the next token, for messages and the map.
  void Mark() {
    FLine = Line;
    // Columns start at 1 and count bytes, so a two-byte UTF-8 character moves the column by 2.
    FCol = static_cast<int>(P - LineStart) + 1;
  }
  // Must run before the item's first byte is emitted, because the size of Out is taken as its
  // offset. As Out only grows, the offsets ascend, as the map requires.
  void MapHere() {
    Mark();
    if (FMap) FMap->Entries.push_back({static_cast<int64_t>(Out.size()), FLine, FCol});
  }
  // Moves P past blanks even when the answer is false, but never consumes C itself.
  bool Peek(char C) {
    Skip();
    return P < T.size() && T[P] == C;
  }
  void Expect(char C, const char* What) {
    if (!Peek(C)) Expected(What);
    ++P;
  }
  // An identifier, with dots when Dotted.
  std::string Ident(bool Dotted, const char* What) {
    Skip();
    Mark();
    const size_t Start = P;
    if (P >= T.size() || !IsAlpha(static_cast<unsigned char>(T[P]))) Expected(What);
    for (;;) {
      while (P < T.size() && (IsAlpha(static_cast<unsigned char>(T[P])) || IsDigit(static_cast<unsigned char>(T[P]))))
        ++P;
      // A dot is taken only when a letter or underscore follows, so a trailing dot is left for the
      // caller to refuse.
      if (Dotted && P + 1 < T.size() && T[P] == '.' && IsAlpha(static_cast<unsigned char>(T[P + 1]))) {
        ++P;
        continue;
      }
      break;
    }
    return std::string(T.substr(Start, P - Start));
  }
  // Matches a whole word without regard to case and does not consume it: "END" matches "end",
  // "ending" does not.
  bool PeekWord(std::string_view W) {
    Skip();
    if (T.size() - P < W.size()) return false;
    if (!SameText(T.substr(P, W.size()), W)) return false;
    const size_t E = P + W.size();
    return E >= T.size() || !(IsAlpha(static_cast<unsigned char>(T[E])) || IsDigit(static_cast<unsigned char>(T[E])));
  }
  void Enter() {
    if (++FDepth > MaxStreamNesting) {
      Mark();
      Fail(Format(STooDeep, {MaxStreamNesting}));
    }
  }
  void EmitByte(uint8_t B) { Out.push_back(static_cast<char>(B)); }
  template <typename V>
  void EmitLE(V Value, size_t N) {
    // Copying the bits lets reals and integers share this code. N is the size of Value at every
    // call, so the zero bytes above a negative integer are not emitted.
    uint64_t U = 0;
    std::memcpy(&U, &Value, sizeof Value);
    for (size_t I = 0; I < N; ++I) EmitByte(static_cast<uint8_t>(U >> (8 * I)));
  }
  void EmitStr(const std::string& S) {
    // The length has to fit one byte. The message quotes only the first 32 bytes of the name.
    if (S.size() > 255) Fail(Format(SLongName, {S.substr(0, 32)}));
    EmitByte(static_cast<uint8_t>(S.size()));
    Out += S;
  }
  // Picks the smallest type, as the writer does, so that converted text gives the same bytes: 127
  // becomes 02 7F, 128 becomes 03 80 00 and -129 becomes 03 7F FF.
  void EmitInteger(int64_t V) {
    if (V >= INT8_MIN && V <= INT8_MAX) {
      EmitByte(vaInt8);
      EmitLE(static_cast<int8_t>(V), 1);
    } else if (V >= INT16_MIN && V <= INT16_MAX) {
      EmitByte(vaInt16);
      EmitLE(static_cast<int16_t>(V), 2);
    } else if (V >= INT32_MIN && V <= INT32_MAX) {
      EmitByte(vaInt32);
      EmitLE(static_cast<int32_t>(V), 4);
    } else {
      EmitByte(vaInt64);
      EmitLE(V, 8);
    }
  }
  // 255 bytes still fit vaString; from 256 on vaLString is used, whose length is a signed 32-bit
  // number.
  void EmitString(const std::string& S) {
    if (S.size() <= 255) {
      EmitByte(vaString);
      EmitStr(S);
    } else {
      if (S.size() > static_cast<size_t>(INT32_MAX)) Fail(Format(SLengthPastEnd, {S.size(), 0}));
      EmitByte(vaLString);
      EmitLE(static_cast<int32_t>(S.size()), 4);
      Out += S;
    }
  }

  void Object() {
    Enter();
    Skip();
    Mark();
    uint8_t Flags = 0;
    if (PeekWord("inherited")) {
      Flags = 0x01;
    } else if (PeekWord("inline")) {
      Flags = 0x04;
    } else if (!PeekWord("object")) {
      Expected("'object', 'inherited' or 'inline'");
    }
    // PeekWord left the keyword in place, so it is consumed here.
    Ident(false, "a keyword");
    std::string Name = Ident(false, "a component name or class name");
    std::string Class;
    // Without a colon the single word is the class, and the component has no name.
    if (Peek(':')) {
      ++P;
      Class = Ident(false, "a class name");
    } else {
      Class = Name;
      Name.clear();
    }
    const std::string Saved = FPath;
    FPath = Name.empty() ? "<" + Class + ">" : Name;
    int64_t ChildPos = 0;
    bool HasPos = false;
    if (Peek('[')) {
      ++P;
      ChildPos = IntegerToken();
      HasPos = true;
      Expect(']', "']'");
    }
    if (HasPos) Flags |= 0x02;
    // The text gives name, class and child position, the binary prefix, position, class and name.
    // The header is therefore parsed in full before its first byte is emitted.
    MapHere();
    if (Flags) EmitByte(0xF0 | Flags);
    if (HasPos) EmitInteger(ChildPos);
    EmitStr(Class);
    EmitStr(Name);
    // Properties, up to the first nested object or the end.
    for (;;) {
      Skip();
      if (PeekWord("end") || PeekWord("object") || PeekWord("inherited") || PeekWord("inline")) {
        // "end = ..." or "object = ..." would be a property of that name.
        size_t Q = P;
        while (Q < T.size() && (IsAlpha(static_cast<unsigned char>(T[Q])) || IsDigit(static_cast<unsigned char>(T[Q])))) ++Q;
        while (Q < T.size() && (T[Q] == ' ' || T[Q] == '\t')) ++Q;
        // What follows the word decides: "end = 1" and "object.X = 1" are properties, anything
        // else ends the property list.
        if (Q >= T.size() || (T[Q] != '=' && T[Q] != '.')) break;
      }
      Property(FPath);
    }
    EmitByte(vaNull);
    // Once a child has been met, only children may follow, as the binary stores all properties
    // before them. A property placed after a child fails in Object, which expects a keyword.
    while (!PeekWord("end")) {
      if (P >= T.size()) Expected("'end'");
      Object();
    }
    Ident(false, "'end'");
    EmitByte(vaNull);
    FPath = Saved;
    --FDepth;
  }

  void Property(const std::string& Owner) {
    Skip();
    MapHere();
    const std::string Name = Ident(true, "a property name");
    FPath = Owner + "." + Name;
    EmitStr(Name);
    Expect('=', "'='");
    Value();
    FPath = Owner;
  }

  // Reads an optional sign, then decimal digits, or hexadecimal ones after '$', and leaves P
  // behind the last digit.
  int64_t IntegerToken() {
    Skip();
    Mark();
    size_t Q = P;
    bool Neg = false;
    if (Q < T.size() && (T[Q] == '-' || T[Q] == '+')) Neg = T[Q++] == '-';
    int64_t V = 0;
    std::from_chars_result R{};
    if (Q < T.size() && T[Q] == '$') {
      ++Q;
      // Parsed unsigned so that all 64 bits can be given: $FFFFFFFFFFFFFFFF yields -1, and -$10
      // yields -16.
      uint64_t U = 0;
      R = std::from_chars(T.data() + Q, T.data() + T.size(), U, 16);
      if (R.ec != std::errc() || R.ptr == T.data() + Q) Expected("a hexadecimal number");
      V = static_cast<int64_t>(U);
      if (Neg) V = static_cast<int64_t>(0 - U);
    } else {
      // With its sign, so that the smallest value parses too.
      const size_t From = (Q > P && T[P] == '-') ? P : Q;
      R = std::from_chars(T.data() + From, T.data() + T.size(), V);
      if (R.ec == std::errc::result_out_of_range) Fail(Format(SNumberRange, {std::string(T.substr(P, 24))}));
      if (R.ec != std::errc() || R.ptr == T.data() + From) Expected("a number");
    }
    P = static_cast<size_t>(R.ptr - T.data());
    return V;
  }

  // Scans ahead with Q and E without moving P, to find out which kind of number it is. Integers
  // then go to IntegerToken, which starts again from P.
  void Number() {
    Mark();
    size_t Q = P;
    if (Q < T.size() && (T[Q] == '-' || T[Q] == '+')) ++Q;
    if (Q < T.size() && T[Q] == '$') {
      EmitInteger(IntegerToken());
      return;
    }
    size_t E = Q;
    while (E < T.size() && IsDigit(static_cast<unsigned char>(T[E]))) ++E;
    bool IsFloat = false;
    if (E < T.size() && T[E] == '.') {
      IsFloat = true;
      ++E;
      while (E < T.size() && IsDigit(static_cast<unsigned char>(T[E]))) ++E;
    }
    if (E < T.size() && (T[E] == 'e' || T[E] == 'E')) {
      IsFloat = true;
      ++E;
      if (E < T.size() && (T[E] == '-' || T[E] == '+')) ++E;
      while (E < T.size() && IsDigit(static_cast<unsigned char>(T[E]))) ++E;
    }
    // Setting bit 0x20 accepts capital suffixes too. A suffix makes even plain digits a real, so
    // "12c" is a currency value.
    const char Suffix = E < T.size() ? static_cast<char>(T[E] | 0x20) : '\0';
    const bool HasSuffix = Suffix == 's' || Suffix == 'c' || Suffix == 'd';
    if (!IsFloat && !HasSuffix) {
      EmitInteger(IntegerToken());
      return;
    }
    // from_chars takes no leading '+'.
    const size_t NumStart = (T[P] == '+') ? P + 1 : P;
    const std::string Num(T.substr(NumStart, E - NumStart));
    P = E + (HasSuffix ? 1 : 0);
    if (Suffix == 'c') {
      // Currency: exact, in units of 1/10000.
      std::string_view N(Num);
      // The sign is taken off first, because in "-0.5c" the whole part 0 could not carry it.
      bool Neg = false;
      if (!N.empty() && N[0] == '-') {
        Neg = true;
        N.remove_prefix(1);
      }
      const size_t Dot = N.find('.');
      std::string_view Whole = N.substr(0, Dot);
      std::string Frac(Dot == std::string_view::npos ? std::string_view() : N.substr(Dot + 1));
      // More than 4 decimals are refused, not rounded, and so is an exponent.
      if (Frac.size() > 4 || N.find_first_of("eE") != std::string_view::npos) Fail(Format(SBadText, {"a currency value with at most 4 decimals", Num}));
      // Filling up to 4 digits turns decimals into units of 1/10000: for "1.5c" the part "5"
      // becomes 5000, and 1 * 10000 + 5000 gives 15000.
      Frac.append(4 - Frac.size(), '0');
      int64_t W = 0, F = 0;
      if (!Whole.empty() && std::from_chars(Whole.data(), Whole.data() + Whole.size(), W).ec != std::errc())
        Fail(Format(SBadText, {"a currency value", Num}));
      std::from_chars(Frac.data(), Frac.data() + Frac.size(), F);
      // Tested by division before the multiplication below, which could otherwise overflow.
      if (W > (INT64_MAX - F) / 10000) Fail(Format(SBadText, {"a currency value in range", Num}));
      int64_t V = W * 10000 + F;
      if (Neg) V = -V;
      EmitByte(vaCurrency);
      EmitLE(V, 8);
      return;
    }
    if (Suffix == 's') {
      float F = 0;
      // Parsed as a float directly, since going through double could round twice.
      auto R = std::from_chars(Num.data(), Num.data() + Num.size(), F);
      if (R.ec != std::errc() || R.ptr != Num.data() + Num.size() || !std::isfinite(F))
        Fail(Format(SBadText, {"a single-precision real in range", Num}));
      EmitByte(vaSingle);
      EmitLE(F, 4);
      return;
    }
    double D = 0;
    auto R = std::from_chars(Num.data(), Num.data() + Num.size(), D);
    // The whole text must be used up: for "1.5e" from_chars stops in front of the "e", and the
    // value is refused.
    if (R.ec != std::errc() || R.ptr != Num.data() + Num.size() || !std::isfinite(D))
      Fail(Format(SBadText, {"a real in range", Num}));
    if (Suffix == 'd') {
      EmitByte(vaDate);
      EmitLE(D, 8);
      return;
    }
    EmitByte(vaExtended);
    // The same encoding as the writer's.
    TMemoryStream M;
    TWriter W(&M);
    W.WriteFloat(D);
    // Skips the type byte that WriteFloat put in front, as it was emitted above, and takes the 10
    // bytes of the value.
    Out.append(static_cast<const char*>(M.Memory()) + 1, 10);
  }

  // 'quoted' and #n parts, joined by '+' across lines.
  std::string StringToken() {
    std::string S;
    for (;;) {
      Skip();
      Mark();
      if (P < T.size() && T[P] == '\'') {
        ++P;
        for (;;) {
          // A quoted part must end on its own line; a line break in the value is written as #13 or
          // #10. The position reported is where the part began.
          if (P >= T.size() || T[P] == '\n' || T[P] == '\r') Fail("unterminated string");
          if (T[P] == '\'') {
            // Two quotes stand for one in the value, while a single one ends the part.
            if (P + 1 < T.size() && T[P + 1] == '\'') {
              S += '\'';
              P += 2;
              continue;
            }
            ++P;
            break;
          }
          S += T[P++];
        }
      } else if (P < T.size() && T[P] == '#') {
        ++P;
        unsigned V = 0;
        auto R = std::from_chars(T.data() + P, T.data() + T.size(), V);
        // All digits that follow belong to the code, so "#256" is refused and not read as #25 and
        // a 6.
        if (R.ec != std::errc() || R.ptr == T.data() + P || V > 255) Expected("a character code 0..255 after '#'");
        P = static_cast<size_t>(R.ptr - T.data());
        S += static_cast<char>(V);
      } else {
        Expected("a string");
      }
      // Parts follow each other directly or are joined by '+' (in a list, strings apart
      // are separate items).
      if (P < T.size() && (T[P] == '\'' || T[P] == '#')) continue;
      if (Peek('+')) {
        ++P;
        Skip();
        if (P >= T.size() || (T[P] != '\'' && T[P] != '#')) Expected("a string after '+'");
        continue;
      }
      break;
    }
    return S;
  }

  // The first character decides the kind of value. The place is mapped before the type byte goes
  // out, so a reader's error about this value leads back to it.
  void Value() {
    Skip();
    MapHere();
    if (P >= T.size()) Expected("a value");
    const char C = T[P];
    if (IsDigit(static_cast<unsigned char>(C)) || C == '-' || C == '+' || C == '$') {
      Number();
    } else if (C == '\'' || C == '#') {
      EmitString(StringToken());
    } else if (IsAlpha(static_cast<unsigned char>(C))) {
      // Dots are allowed because an identifier value may be a path. The constants below are
      // recognised in any case.
      const std::string Id = Ident(true, "a value");
      if (SameText(Id, "True")) {
        EmitByte(vaTrue);
      } else if (SameText(Id, "False")) {
        EmitByte(vaFalse);
      } else if (SameText(Id, "nil")) {
        EmitByte(vaNil);
      } else if (SameText(Id, "Null")) {
        EmitByte(vaNull);
      } else {
        EmitByte(vaIdent);
        EmitStr(Id);
      }
    } else if (C == '[') {
      ++P;
      EmitByte(vaSet);
      // "[]" has to be handled apart, because the loop demands an element at once and again after
      // every comma.
      if (!Peek(']')) {
        for (;;) {
          EmitStr(Ident(false, "a set element"));
          if (Peek(',')) {
            ++P;
            continue;
          }
          break;
        }
      }
      Expect(']', "']' or ','");
      // A name of length 0 ends the set.
      EmitByte(0);
    } else if (C == '(') {
      Enter();
      ++P;
      EmitByte(vaList);
      // Items are separated by blanks alone, and each Value call takes exactly one.
      while (!Peek(')')) {
        if (P >= T.size()) Expected("')'");
        Value();
      }
      ++P;
      EmitByte(vaNull);
      --FDepth;
    } else if (C == '{') {
      ++P;
      // Collected first, because the length stands in front of the bytes in the binary.
      std::string Bytes;
      // Holds the high digit while its partner is awaited, or -1 when there is none. Blanks and
      // line breaks may thus stand anywhere, even between the two digits of a byte.
      int Half = -1;
      for (;;) {
        Skip();
        Mark();
        if (P >= T.size()) Expected("'}'");
        const char H = T[P];
        if (H == '}') break;
        int V;
        if (H >= '0' && H <= '9')
          V = H - '0';
        else if ((H | 0x20) >= 'a' && (H | 0x20) <= 'f')
          V = (H | 0x20) - 'a' + 10;
        else
          Expected("a hexadecimal digit or '}'");
        ++P;
        if (Half < 0) {
          Half = V;
        } else {
          Bytes += static_cast<char>(Half * 16 + V);
          Half = -1;
        }
      }
      if (Half >= 0) Fail("an odd number of hexadecimal digits");
      ++P;
      if (Bytes.size() > static_cast<size_t>(INT32_MAX)) Fail(Format(SLengthPastEnd, {Bytes.size(), 0}));
      EmitByte(vaBinary);
      EmitLE(static_cast<int32_t>(Bytes.size()), 4);
      Out += Bytes;
    } else if (C == '<') {
      Enter();
      ++P;
      EmitByte(vaCollection);
      const std::string Owner = FPath;
      int Index = 0;
      while (!Peek('>')) {
        if (!PeekWord("item")) Expected("'item' or '>'");
        Ident(false, "'item'");
        // The optional "[n]" goes out as an integer in front of the item's vaList, the order in
        // which the binary reader expects them.
        if (Peek('[')) {
          ++P;
          MapHere();
          EmitInteger(IntegerToken());
          Expect(']', "']'");
        }
        EmitByte(vaList);
        FPath = Owner + "[" + std::to_string(Index++) + "]";
        while (!PeekWord("end")) {
          if (P >= T.size()) Expected("'end'");
          Property(FPath);
        }
        Ident(false, "'end'");
        // Ends the properties of this item; the vaNull after the loop ends the collection.
        EmitByte(vaNull);
        FPath = Owner;
      }
      ++P;
      EmitByte(vaNull);
      --FDepth;
    } else {
      Expected("a value");
    }
  }

  std::string_view T;
  TTextPositionMap* FMap;
  size_t P = 0;
  // Line and LineStart follow P as Skip moves it; FLine and FCol hold the place last marked, which
  // messages name.
  int Line = 1;
  size_t LineStart = 0;
  int FLine = 1;
  int FCol = 1;
  int FDepth = 0;
  std::string FPath;
};

// Takes everything from the current position to the end and leaves the stream there. With nothing
// left the result is empty, and the converters then report the error.
std::vector<uint8_t> ReadRest(TStream* Stream) {
  std::vector<uint8_t> D;
  const int64_t Left = Stream->Size() - Stream->Position();
  if (Left > 0) {
    D.resize(static_cast<size_t>(Left));
    Stream->ReadBuffer(D.data(), Left);
  }
  return D;
}

}  // namespace

void ObjectBinaryToText(TStream* Input, TStream* Output) {
  const int64_t Start = Input->Position();
  const std::vector<uint8_t> D = ReadRest(Input);
  TBinaryToText C(D, Start);
  try {
    C.Run();
  } catch (...) {
    // A failed conversion puts Input back where it was. Output has not been touched by then, as it
    // is written only after Run succeeds.
    Input->SetPosition(Start);
    throw;
  }
  // ReadRest went on to the end of the stream, so the position is set back to just behind the
  // component: from 10 with 50 bytes used, to 60.
  Input->SetPosition(Start + static_cast<int64_t>(C.Pos()));
  Output->WriteBuffer(C.Out.data(), static_cast<int64_t>(C.Out.size()));
}

void ObjectTextToBinary(TStream* Input, TStream* Output, TTextPositionMap* Map) {
  const std::vector<uint8_t> D = ReadRest(Input);
  // A view of D, which therefore has to live until Run is done.
  const std::string_view Text(reinterpret_cast<const char*>(D.data()), D.size());
  TTextToBinary C(Text, Map);
  C.Run();
  if (Map) {
    // Offsets count from the position at which the binary is written.
    const int64_t Base = Output->Position();
    // Every entry is shifted, including any the map held before the call, so it should come in
    // empty. Base must be taken before the write below moves the position.
    for (auto& E : Map->Entries) E.Offset += Base;
  }
  Output->WriteBuffer(C.Out.data(), static_cast<int64_t>(C.Out.size()));
}

TStreamOriginalFormat TestStreamFormat(TStream* Stream) {
  const int64_t Start = Stream->Position();
  char Buf[64] = {};
  // The keyword and the blank behind it must lie within these 64 bytes for a text to be
  // recognised. A shorter stream is fine, since only the N bytes read are examined.
  const int64_t N = Stream->Read(Buf, sizeof Buf);
  Stream->SetPosition(Start);
  std::string_view S(Buf, static_cast<size_t>(N < 0 ? 0 : N));
  if (S.substr(0, 4) == "TPF0") return sofBinary;
  if (S.substr(0, 3) == "\xEF\xBB\xBF") S.remove_prefix(3);
  while (!S.empty() && (S[0] == ' ' || S[0] == '\t' || S[0] == '\r' || S[0] == '\n')) S.remove_prefix(1);
  for (std::string_view W : {"object", "inherited", "inline"})
    if (S.size() > W.size() && SameText(S.substr(0, W.size()), W) &&
        (S[W.size()] == ' ' || S[W.size()] == '\t'))
      return sofText;
  return sofUnknown;
}

void WriteComponentStream(TStream* Stream, TComponent* Root, TStreamOriginalFormat Format,
                          TComponent* AncestorRoot) {
  // Text is always made from the binary form, so both encodings carry the same content. Any format
  // other than sofBinary yields text here.
  TMemoryStream Binary;
  {
    // The block ends the writer's life before its output is rewound and converted.
    TWriter W(Format == sofBinary ? Stream : &Binary);
    W.WriteDescendent(Root, AncestorRoot);
  }
  if (Format == sofBinary) return;
  Binary.SetPosition(0);
  ObjectBinaryToText(&Binary, Stream);
}

TComponent* ReadComponentStream(TStream* Stream, TComponent* Root, const TMethodTable* Methods,
                                const std::string& SourceName) {
  const TStreamOriginalFormat F = TestStreamFormat(Stream);
  // Put in front of errors raised here. The reader gets the bare name through SetSourceName and
  // adds it to its own messages.
  const std::string Prefix = SourceName.empty() ? std::string() : SourceName + ", ";
  if (F == sofUnknown) throw EReadError(Prefix + Format(SPosOffset, {Stream->Position()}) + ": " + SBadSignature);
  if (F == sofBinary) {
    TReader R(Stream);
    R.SetMethods(Methods);
    R.SetSourceName(SourceName);
    return R.ReadRootComponent(Root);
  }
  TMemoryStream Binary;
  TTextPositionMap Map;
  try {
    // The whole text is converted before any component is read, so a syntax error leaves Root
    // untouched.
    ObjectTextToBinary(Stream, &Binary, &Map);
  } catch (const EReadError& E) {
    // The converter does not know the source name, so it is added to its message here.
    throw EReadError(Prefix + E.Message());
  }
  // The reader starts at the current position, which the conversion left at the end.
  Binary.SetPosition(0);
  TReader R(&Binary);
  R.SetMethods(Methods);
  R.SetPositionMap(&Map);
  R.SetSourceName(SourceName);
  return R.ReadRootComponent(Root);
}

void WriteComponentFile(const std::string& FileName, TComponent* Root, TStreamOriginalFormat Format,
                        TComponent* AncestorRoot) {
  TMemoryStream M;
  // Built in memory first, so an error while streaming the components creates no file.
  WriteComponentStream(&M, Root, Format == sofUnknown ? sofText : Format, AncestorRoot);
  // In the same directory as the target, so the rename need not cross file systems. An existing
  // file of this name is overwritten.
  const std::string Temp = FileName + ".new~";
  {
    std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
    // Qualified because the parameter Format hides the function of that name.
    if (!Out) throw EFilerError(ostrel::Format(SFileWrite, {Temp, std::strerror(errno)}));
    Out.write(static_cast<const char*>(M.Memory()), static_cast<std::streamsize>(M.Size()));
    // Pushes buffered data out, so that a full disk shows up in the test below and not unnoticed
    // at closing.
    Out.flush();
    if (!Out) {
      // Saved before close and remove, which may change errno.
      const std::string Why = std::strerror(errno);
      Out.close();
      std::remove(Temp.c_str());
      throw EFilerError(ostrel::Format(SFileWrite, {Temp, Why}));
    }
  }
  // The block above has closed the file by now. If the rename fails, the new file is removed and
  // the old one stays in place.
  if (std::rename(Temp.c_str(), FileName.c_str()) != 0) {
    const std::string Why = std::strerror(errno);
    std::remove(Temp.c_str());
    throw EFilerError(ostrel::Format(SFileWrite, {FileName, Why}));
  }
}

TComponent* ReadComponentFile(const std::string& FileName, TComponent* Root, const TMethodTable* Methods) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EFilerError(Format(SFileOpen, {FileName, std::strerror(errno)}));
  TMemoryStream M;
  char Buf[65536];
  while (In) {
    In.read(Buf, sizeof Buf);
    // The last read usually falls short and sets the fail state, yet its bytes count, so they are
    // stored before the loop tests the stream again.
    if (In.gcount() > 0) M.WriteBuffer(Buf, In.gcount());
  }
  // Reaching the end of the file does not set bad; only a real read error does.
  if (In.bad()) throw EFilerError(Format(SFileOpen, {FileName, std::strerror(errno)}));
  M.SetPosition(0);
  return ReadComponentStream(&M, Root, Methods, FileName);
}

}  // namespace ostrel
