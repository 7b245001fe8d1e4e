// TReader and TWriter over the binary component stream (the layout is in Filer.h), and the
// streaming of string lists.
#include "rtl/Filer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rtl/RtlConsts.h"

namespace ostrel {

using namespace rtlconsts;

namespace {

// Turns trees of components into a tagged binary stream and back: a signature, then for a
// component its class name, its name, a list of properties and a list of children. The reader
// copies the rest of its stream into memory, moves FPos through it, and sets references between
// components last, when the components they name have been read. The writer walks the published
// properties, then DefineProperties, and can leave out values that match a default or an ancestor.
// FPath and FValuePos follow the work on the reading side, so that an error can name both the
// property and the place.
constexpr char Signature[4] = {'T', 'P', 'F', '0'};

// Accepts ASCII letters, digits and '_' with no leading digit; empty text is refused. Names read
// from a stream pass through here before they are used to look up a class or a handler.
bool IsIdent(std::string_view S) {
  if (S.empty()) return false;
  auto Alpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; };
  if (!Alpha(S[0])) return false;
  for (char C : S)
    if (!Alpha(C) && !(C >= '0' && C <= '9')) return false;
  return true;
}

const char* ValueTypeName(TValueType V) {
  switch (V) {
    case vaNull: return "end-of-list";
    case vaList: return "list";
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64: return "integer";
    case vaExtended:
    case vaSingle:
    case vaCurrency: return "real";
    case vaDate: return "date-time";
    case vaString:
    case vaLString:
    case vaWString:
    case vaUTF8String: return "string";
    case vaIdent: return "identifier";
    case vaFalse:
    case vaTrue: return "Boolean";
    case vaBinary: return "binary";
    case vaSet: return "set";
    case vaNil: return "nil";
    case vaCollection: return "collection";
  }
  return "unknown";
}

// Encodes a finite double as an 80-bit extended real (exactly: every double is one).
void DoubleToExtended(double D, uint8_t* Out) {
  uint64_t Bits;
  std::memcpy(&Bits, &D, 8);
  const unsigned Sign = static_cast<unsigned>(Bits >> 63);
  const int Exp = static_cast<int>((Bits >> 52) & 0x7FF);
  const uint64_t Frac = Bits & ((uint64_t{1} << 52) - 1);
  uint64_t M = 0;
  int E = 0;
  if (Exp == 0 && Frac != 0) {  // subnormal: Frac * 2^-1074, normalised here
    // Finds the highest set bit, which ends because Frac is not 0 here. For the smallest
    // subnormal, Frac is 1 and Top is 0, giving M = 2^63 and E = 15309, which is 2^-1074 exactly.
    int Top = 63;
    while (!(Frac >> Top & 1)) --Top;
    M = Frac << (63 - Top);
    E = 16383 + Top - 1074;
  } else if (Exp != 0) {
    M = (uint64_t{1} << 63) | (Frac << 11);
    E = Exp - 1023 + 16383;
  }
  for (int I = 0; I < 8; ++I) Out[I] = static_cast<uint8_t>(M >> (8 * I));
  const unsigned SE = (Sign << 15) | static_cast<unsigned>(E);
  Out[8] = static_cast<uint8_t>(SE);
  Out[9] = static_cast<uint8_t>(SE >> 8);
}

// Decodes an extended real to the nearest double; false for NaN, infinity or overflow.
bool ExtendedToDouble(const uint8_t* In, double& D) {
  uint64_t M = 0;
  for (int I = 0; I < 8; ++I) M |= uint64_t{In[I]} << (8 * I);
  const unsigned SE = In[8] | (unsigned{In[9]} << 8);
  const bool Neg = (SE >> 15) != 0;
  const int E = static_cast<int>(SE & 0x7FFF);
  if (E == 0x7FFF) return false;
  D = M == 0 ? 0.0 : std::ldexp(static_cast<double>(M), E - 16383 - 63);
  if (Neg) D = -D;
  return std::isfinite(D);
}

// Builds the value with shifts, so the result does not depend on the byte order of the machine.
// The bits pass through an unsigned type of the same width and are then copied, which keeps signs
// and float patterns: the byte FF read as int8_t becomes 255 and then -1. P must hold sizeof(T)
// bytes.
template <typename T>
T LoadLE(const uint8_t* P) {
  uint64_t V = 0;
  for (size_t I = 0; I < sizeof(T); ++I) V |= uint64_t{P[I]} << (8 * I);
  T R;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&R, &V, 8);
  } else {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>;
    U Small = static_cast<U>(V);
    std::memcpy(&R, &Small, sizeof(T));
  }
  return R;
}

// The reverse of LoadLE, for the same types. Copying into an unsigned type first keeps the bit
// pattern: -2 as int16_t is FFFE and is stored as FE FF.
template <typename T>
void StoreLE(T Value, uint8_t* P) {
  uint64_t V = 0;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&V, &Value, 8);
  } else {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>;
    U Small;
    std::memcpy(&Small, &Value, sizeof(T));
    V = Small;
  }
  for (size_t I = 0; I < sizeof(T); ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}

// UTF-16LE code units to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string Utf16ToUtf8(const std::vector<uint16_t>& Units) {
  std::string S;
  for (size_t I = 0; I < Units.size(); ++I) {
    uint32_t C = Units[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Units.size() && Units[I + 1] >= 0xDC00 &&
        Units[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Units[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = 0xFFFD;
    }
    // The size of C chooses one to four bytes. The replacement character FFFD takes the three-byte
    // branch, as does 20AC, which becomes E2 82 AC.
    if (C < 0x80) {
      S += static_cast<char>(C);
    } else if (C < 0x800) {
      S += static_cast<char>(0xC0 | (C >> 6));
      S += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      S += static_cast<char>(0xE0 | (C >> 12));
      S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      S += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      S += static_cast<char>(0xF0 | (C >> 18));
      S += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      S += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return S;
}

// Ends a collection's update also when reading it fails.
class TCollectionUpdate {
 public:
  explicit TCollectionUpdate(TCollection* C) : FC(C) { FC->BeginUpdate(); }
  // Runs during unwinding too, where an exception leaving a destructor would end the program, so
  // whatever EndUpdate throws is dropped here.
  ~TCollectionUpdate() {
    try {
      FC->EndUpdate();
    } catch (...) {
    }
  }
  // A copy would call EndUpdate a second time for one BeginUpdate.
  TCollectionUpdate(const TCollectionUpdate&) = delete;
  TCollectionUpdate& operator=(const TCollectionUpdate&) = delete;

 private:
  TCollection* FC;
};

}  // namespace

// ---- Positions -----------------------------------------------------------------------------

std::string TTextPositionMap::Describe(int64_t Offset) const {
  auto It = std::upper_bound(Entries.begin(), Entries.end(), Offset,
                             [](int64_t O, const TEntry& E) { return O < E.Offset; });
  if (It == Entries.begin()) return Format(SPosLine, {1, 1});
  --It;
  return Format(SPosLine, {It->Line, It->Column});
}

// ---- TReader -------------------------------------------------------------------------------

TReader::TReader(TStream* Stream) : FStream(Stream) {
  // Remembers where the data began, since FPos counts from 0 within FData. Loading everything at
  // once lets later code peek and step back by changing FPos alone. The stream is used again in
  // the destructor, so it must outlive the reader.
  FStart = Stream->Position();
  const int64_t Size = Stream->Size();
  if (Size > FStart) {
    FData.resize(static_cast<size_t>(Size - FStart));
    Stream->ReadBuffer(FData.data(), static_cast<int64_t>(FData.size()));
  }
}

// The constructor took the stream to its end; this puts it just after the bytes that were really
// consumed, so that other data can follow. Starting at 100 and consuming 40 leaves it at 140. A
// failing seek is swallowed because destructors must not throw.
TReader::~TReader() {
  try {
    FStream->SetPosition(FStart + static_cast<int64_t>(FPos));
  } catch (...) {
  }
}

// With a position map, as for data that came from text, the place is a line and column; otherwise
// it is the byte offset. The source name goes in front when there is one.
std::string TReader::DescribePosition(int64_t Offset) const {
  std::string Where = FMap ? FMap->Describe(Offset) : Format(SPosOffset, {Offset});
  return FSourceName.empty() ? Where : FSourceName + ", " + Where;
}

// Reports the place in FValuePos, not the current position, which may already be past the bad
// value. Callers therefore set FValuePos back before calling when other reads have moved it.
void TReader::Error(const std::string& What) const {
  throw EReadError(Format(SReadErrorAt, {DescribePosition(FValuePos), FPath.empty() ? "stream" : FPath, What}));
}

// Compares Count with what is left instead of adding it to FPos, so a huge length cannot wrap
// around. Reading functions call it before they touch FData or allocate. A missing single byte or
// an exhausted stream is an unexpected end; a length of 5000 with 12 bytes left reports both
// numbers.
void TReader::NeedBytes(uint64_t Count) {
  const uint64_t Left = FData.size() - FPos;
  if (Count > Left) {
    if (Count == 1 || Left == 0) Error(SUnexpectedEnd);
    Error(Format(SLengthPastEnd, {Count, Left}));
  }
}

uint8_t TReader::ReadByte() {
  NeedBytes(1);
  return FData[FPos++];
}

void TReader::ReadBytes(void* Buffer, size_t Count) {
  NeedBytes(Count);
  if (Count) std::memcpy(Buffer, FData.data() + FPos, Count);
  FPos += Count;
}

// One length byte and then that many bytes, so 0 to 255. This form has no type byte in front;
// names of classes, components and properties are stored this way.
std::string TReader::ReadStr() {
  const uint8_t Len = ReadByte();
  NeedBytes(Len);
  std::string S(reinterpret_cast<const char*>(FData.data() + FPos), Len);
  FPos += Len;
  return S;
}

std::string TReader::ReadLongBytes() {
  uint8_t B[4];
  ReadBytes(B, 4);
  const int32_t Len = LoadLE<int32_t>(B);
  // The length is signed in the stream. It is tested before the cast to unsigned, which would turn
  // -1 into an enormous count and spoil the message.
  if (Len < 0) Error(Format(SLengthPastEnd, {Len, static_cast<uint64_t>(FData.size() - FPos)}));
  NeedBytes(static_cast<uint64_t>(Len));
  std::string S(reinterpret_cast<const char*>(FData.data() + FPos), static_cast<size_t>(Len));
  FPos += static_cast<size_t>(Len);
  return S;
}

void TReader::ReadSignature() {
  FValuePos = Position();
  char S[4];
  // Tested apart from ReadBytes so that a stream of fewer than four bytes is reported as having a
  // bad signature, not as ending early.
  if (FData.size() - FPos < 4) Error(SBadSignature);
  ReadBytes(S, 4);
  if (std::memcmp(S, Signature, 4) != 0) Error(SBadSignature);
}

TValueType TReader::ReadValue() {
  // Points at the type byte before it is consumed, so a complaint about this value names its
  // start.
  FValuePos = Position();
  const uint8_t V = ReadByte();
  if (V > vaLastKnown) Error(Format(SBadValueType, {V}));
  return static_cast<TValueType>(V);
}

// Looks at the next type without consuming it. Only FPos is put back: FValuePos stays on the
// value, and ReadEvent relies on that. An unknown type byte raises here as well.
TValueType TReader::NextValue() {
  const size_t Save = FPos;
  const TValueType V = ReadValue();
  FPos = Save;
  return V;
}

// Only peeks: after a loop on EndOfList the end mark is still there, and ReadListEnd must consume
// it. Running out of data raises an error, so such a loop cannot run past the end.
bool TReader::EndOfList() {
  FValuePos = Position();
  NeedBytes(1);
  return FData[FPos] == vaNull;
}

void TReader::ReadListBegin() {
  const TValueType V = ReadValue();
  if (V != vaList) Error(Format(SWrongValue, {ValueTypeName(V), "a list"}));
}

void TReader::ReadListEnd() {
  const TValueType V = ReadValue();
  if (V != vaNull) Error(Format(SWrongValue, {ValueTypeName(V), "the end of a list"}));
}

// Takes any of the four stored widths and extends the sign, so a one-byte FF answers -1.
// WriteInteger picks the width by value, so the stored width says nothing about the type of the
// property.
int64_t TReader::ReadInt64() {
  const TValueType V = ReadValue();
  uint8_t B[8];
  switch (V) {
    case vaInt8: ReadBytes(B, 1); return LoadLE<int8_t>(B);
    case vaInt16: ReadBytes(B, 2); return LoadLE<int16_t>(B);
    case vaInt32: ReadBytes(B, 4); return LoadLE<int32_t>(B);
    case vaInt64: ReadBytes(B, 8); return LoadLE<int64_t>(B);
    default: Error(Format(SWrongValue, {ValueTypeName(V), "an integer"}));
  }
}

int32_t TReader::ReadInteger() {
  const int64_t Pos = Position();
  const int64_t V = ReadInt64();
  // The value decides, not the stored width: 5 stored in eight bytes is accepted, 2147483648 is
  // refused.
  if (V < INT32_MIN || V > INT32_MAX) {
    FValuePos = Pos;
    Error(Format(SOutOfRange, {V, INT32_MIN, INT32_MAX}));
  }
  return static_cast<int32_t>(V);
}

bool TReader::ReadBoolean() {
  const TValueType V = ReadValue();
  if (V == vaTrue) return true;
  if (V == vaFalse) return false;
  Error(Format(SWrongValue, {ValueTypeName(V), "a Boolean"}));
}

// Accepts reals, date-times and integers, so a real property may be stored as a plain 3.
double TReader::ReadFloat() {
  const size_t Save = FPos;
  const TValueType V = ReadValue();
  const int64_t Pos = FValuePos;
  uint8_t B[10];
  double D = 0;
  bool Ok = true;
  switch (V) {
    case vaExtended: ReadBytes(B, 10); Ok = ExtendedToDouble(B, D); break;
    case vaSingle: ReadBytes(B, 4); D = LoadLE<float>(B); break;
    case vaDate: ReadBytes(B, 8); D = LoadLE<double>(B); break;
    // Stored as an integer count of ten-thousandths: 12345 gives 1.2345.
    case vaCurrency: ReadBytes(B, 8); D = static_cast<double>(LoadLE<int64_t>(B)) / 10000.0; break;
    case vaInt8:
    case vaInt16:
    case vaInt32:
    // ReadInt64 reads the type byte itself, so the position goes back to it first.
    case vaInt64: FPos = Save; D = static_cast<double>(ReadInt64()); break;
    default: Error(Format(SWrongValue, {ValueTypeName(V), "a real"}));
  }
  // Single and date-time values can hold the bits of a NaN or infinity too, so the test covers
  // every kind, not just the extended one.
  if (!Ok || !std::isfinite(D)) {
    FValuePos = Pos;
    Error(SBadFloat);
  }
  return D;
}

// The short, long and UTF-8 forms answer their bytes unchanged; only the wide form is converted.
std::string TReader::ReadString() {
  const TValueType V = ReadValue();
  switch (V) {
    case vaString: return ReadStr();
    case vaLString:
    case vaUTF8String: return ReadLongBytes();
    case vaWString: {
      uint8_t B[4];
      ReadBytes(B, 4);
      const int32_t Count = LoadLE<int32_t>(B);
      if (Count < 0) Error(Format(SLengthPastEnd, {Count, static_cast<uint64_t>(FData.size() - FPos)}));
      // Count is in 16-bit units, so 3 units need 6 bytes. The product is formed in 64 bits, and
      // the check comes before the vector is allocated, so a false count cannot ask for gigabytes.
      NeedBytes(uint64_t{2} * static_cast<uint64_t>(Count));
      std::vector<uint16_t> Units(static_cast<size_t>(Count));
      for (auto& U : Units) {
        ReadBytes(B, 2);
        U = LoadLE<uint16_t>(B);
      }
      return Utf16ToUtf8(Units);
    }
    default: Error(Format(SWrongValue, {ValueTypeName(V), "a string"}));
  }
}

// The words True, False, nil and Null are stored as bare type bytes with no text, as WriteIdent
// does; here they become text again. Callers that must not accept them test the type first.
std::string TReader::ReadIdent() {
  const TValueType V = ReadValue();
  switch (V) {
    case vaIdent: return ReadStr();
    case vaFalse: return "False";
    case vaTrue: return "True";
    case vaNil: return "nil";
    case vaNull: return "Null";
    default: Error(Format(SWrongValue, {ValueTypeName(V), "an identifier"}));
  }
}

// The stored type decides the type of the variant: up to 32 bits gives an integer, vaInt64 a
// 64-bit one, and currency becomes a real. After the look at the type, FPos returns to it because
// the typed readers expect to read it themselves.
Variant TReader::ReadVariant() {
  const size_t Save = FPos;
  const TValueType V = ReadValue();
  switch (V) {
    case vaNil: return Variant::Empty();
    case vaNull: return Variant::Null();
    case vaFalse: return Variant(false);
    case vaTrue: return Variant(true);
    case vaInt8:
    case vaInt16:
    case vaInt32: FPos = Save; return Variant(ReadInteger());
    case vaInt64: FPos = Save; return Variant(ReadInt64());
    case vaDate: FPos = Save; return Variant::FromDateTime(ReadFloat());
    case vaExtended:
    case vaSingle:
    case vaCurrency: FPos = Save; return Variant(ReadFloat());
    case vaString:
    case vaLString:
    case vaWString:
    case vaUTF8String: FPos = Save; return Variant(ReadString());
    default: Error(Format(SWrongValue, {ValueTypeName(V), "a variant"}));
  }
}

// Counts open collections and components together, which limits how deep a stream can drive the
// recursion. Leave undoes one level on the normal way out.
void TReader::Enter() {
  if (++FDepth > MaxStreamNesting) Error(Format(STooDeep, {MaxStreamNesting}));
}

// Runs code outside the reader, such as setters and factories, and turns its exceptions into an
// EReadError at Pos. An EReadError already carries its place and passes unchanged, so nested
// guards do not wrap it twice. Running out of memory also passes as it is, since it says nothing
// about the data.
void TReader::Guard(int64_t Pos, const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EReadError&) {
    throw;
  } catch (const Exception& E) {
    FValuePos = Pos;
    Error(E.Message());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& E) {
    FValuePos = Pos;
    Error(E.what());
  }
}

// The caller has already consumed the vaCollection byte. The update object lives until the
// function ends, so clearing, adding and filling the items count as one change.
void TReader::ReadCollection(TCollection* Collection) {
  Enter();
  TCollectionUpdate Update(Collection);
  // An empty stored list leaves the items as they are (an owner may have built them from
  // other properties, as a query builds its parameters from its SQL); otherwise the stored
  // items replace them.
  if (!EndOfList()) Guard(Position(), [&] { Collection->Clear(); });
  const std::string Path = FPath;
  int Index = 0;
  while (!EndOfList()) {
    const TValueType V = NextValue();
    // An integer may stand before an item; it is consumed and ignored, and items keep the order of
    // the stream.
    if (V == vaInt8 || V == vaInt16 || V == vaInt32) ReadInteger();  // the item's order
    TCollectionItem* Item = nullptr;
    Guard(Position(), [&] { Item = Collection->Add(); });
    ReadListBegin();
    while (!EndOfList()) {
      // Gives errors a path such as "Query1.Params[0]", to which ReadProperty appends the property
      // name.
      FPath = Path + "[" + std::to_string(Index) + "]";
      ReadProperty(Item);
    }
    ReadListEnd();
    ++Index;
  }
  ReadListEnd();
  FPath = Path;
  Leave();
}

// Called back from the object's DefineProperties, once for each property it declares. The call
// acts only when Name is the one ReadProperty is looking for, ignoring case, and only for the
// first match. Setting FPropHandled tells ReadProperty that the name was known.
void TReader::DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc&,
                             bool) {
  if (FPropHandled || !SameText(Name, FPropName) || !ReadData) return;
  FPropHandled = true;
  ReadData(this);
}

void TReader::DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                   const TStreamProc&, bool) {
  if (FPropHandled || !SameText(Name, FPropName) || !ReadData) return;
  FPropHandled = true;
  const TValueType V = ReadValue();
  if (V != vaBinary) Error(Format(SWrongValue, {ValueTypeName(V), "binary data"}));
  const int64_t Pos = FValuePos;
  // The whole block is taken out of the stream before ReadData sees it, so the reader stands right
  // after it however much ReadData uses.
  std::string Bytes = ReadLongBytes();
  TMemoryStream M;
  M.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // Writing left the position at the end, where ReadData would find nothing.
  M.SetPosition(0);
  Guard(Pos, [&] { ReadData(&M); });
}

// Reads one name and its value. A dotted name leads through published objects first: for
// "SQL.Strings" the loop fetches the object SQL and leaves "Strings" to be found on it. The last
// part is looked up among the published properties and, failing that, offered to DefineProperties.
// FPath is extended on the way and restored at the end.
void TReader::ReadProperty(TPersistent* Instance) {
  const int64_t NamePos = Position();
  FValuePos = NamePos;
  const std::string FullName = ReadStr();
  const std::string Owner = FPath;
  // Walk a path "SQL.Strings" through the object properties.
  TPersistent* Target = Instance;
  std::string_view Rest(FullName);
  std::string Path = Owner;
  for (size_t Dot; (Dot = Rest.find('.')) != std::string_view::npos;) {
    const std::string Part(Rest.substr(0, Dot));
    Path += "." + Part;
    const TClassInfo* Info = Target->ClassInfo();
    const TPropInfo* P = Info ? Info->FindProp(Part) : nullptr;
    FPath = Path;
    FValuePos = NamePos;
    if (!P) Error(Format(SUnknownProperty, {Part}));
    if (P->Kind != pkObject) Error(Format(SNotAnObject, {Part}));
    if (P->Stored == psNever) Error(Format(SNeverStored, {Part}));
    // The object must already exist in its holder; the reader fills it and does not create one.
    TPersistent* Sub = P->GetObj(Target);
    if (!Sub) Error(Format(SNoObject, {Part}));
    Target = Sub;
    Rest.remove_prefix(Dot + 1);
  }
  const std::string Name(Rest);
  FPath = Path + "." + Name;
  FValuePos = NamePos;
  // A name that is empty or ends in a dot leaves nothing to look up.
  if (Name.empty()) Error(Format(SUnknownProperty, {FullName}));
  const TClassInfo* Info = Target->ClassInfo();
  const TPropInfo* Prop = Info ? Info->FindProp(Name) : nullptr;
  if (Prop) {
    if (Prop->Stored == psNever) Error(Format(SNeverStored, {Name}));
    ReadPropValue(Target, Prop);
  } else {
    // A property the object defines itself (DefineProperties).
    const std::string SavedName = FPropName;
    const bool SavedHandled = FPropHandled;
    // FPropName and FPropHandled are the only link to DefineProperty. They are saved and restored
    // because a ReadData procedure may read nested properties, which come through here again.
    FPropName = Name;
    FPropHandled = false;
    Guard(NamePos, [&] { Target->DefineProperties(this); });
    const bool Handled = FPropHandled;
    FPropName = SavedName;
    FPropHandled = SavedHandled;
    if (!Handled) {
      FValuePos = NamePos;
      Error(Format(SUnknownProperty, {Name}));
    }
  }
  FPath = Owner;
}

// Looks at the type first and then puts FPos back, so that each case can refuse a wrong type
// before a typed reader consumes it. Setters run under Guard, which places their exceptions at the
// value.
void TReader::ReadPropValue(TPersistent* Instance, const TPropInfo* Prop) {
  const size_t Save = FPos;
  const TValueType V = ReadValue();
  const int64_t Pos = FValuePos;
  FPos = Save;
  auto Wrong = [&](const char* Expected) {
    FValuePos = Pos;
    Error(Format(SWrongValue, {ValueTypeName(V), Expected}));
  };
  switch (Prop->Kind) {
    case pkInteger: {
      if (V != vaInt8 && V != vaInt16 && V != vaInt32 && V != vaInt64) Wrong("an integer");
      const int64_t I = ReadInt64();
      // Checked before the setter is called, so SetOrd does not see a value outside the declared
      // range.
      if (I < Prop->MinValue || I > Prop->MaxValue) {
        FValuePos = Pos;
        Error(Format(SOutOfRange, {I, Prop->MinValue, Prop->MaxValue}));
      }
      Guard(Pos, [&] { Prop->SetOrd(Instance, I); });
      break;
    }
    case pkBoolean: {
      if (V != vaTrue && V != vaFalse) Wrong("a Boolean");
      const bool B = ReadBoolean();
      Guard(Pos, [&] { Prop->SetOrd(Instance, B ? 1 : 0); });
      break;
    }
    case pkEnum: {
      if (V != vaIdent) Wrong("an identifier");
      const std::string Id = ReadIdent();
      auto It = std::find_if(Prop->Names.begin(), Prop->Names.end(),
                             [&](const std::string& N) { return SameText(N, Id); });
      if (It == Prop->Names.end()) {
        FValuePos = Pos;
        Error(Format(SBadEnum, {Id, Prop->Name}));
      }
      // The ordinal is the place in Names: the third name gives 2.
      const int64_t Ord = It - Prop->Names.begin();
      Guard(Pos, [&] { Prop->SetOrd(Instance, Ord); });
      break;
    }
    case pkSet: {
      if (V != vaSet) Wrong("a set");
      ReadValue();
      // A set is a row of names ended by an empty one, and each name sets the bit of its place in
      // Names. Places 0 and 2 give 5; a repeated name changes nothing. Places from 64 up are
      // refused because Bits has no room for them.
      uint64_t Bits = 0;
      for (;;) {
        // Moves the reported place to this name, so an unknown one is shown itself and not the
        // start of the set.
        FValuePos = Position();
        const std::string Id = ReadStr();
        if (Id.empty()) break;
        auto It = std::find_if(Prop->Names.begin(), Prop->Names.end(),
                               [&](const std::string& N) { return SameText(N, Id); });
        if (It == Prop->Names.end() || It - Prop->Names.begin() >= 64) Error(Format(SBadEnum, {Id, Prop->Name}));
        Bits |= uint64_t{1} << (It - Prop->Names.begin());
      }
      Guard(Pos, [&] { Prop->SetOrd(Instance, static_cast<int64_t>(Bits)); });
      break;
    }
    case pkFloat: {
      const double D = ReadFloat();
      Guard(Pos, [&] { Prop->SetFloat(Instance, D); });
      break;
    }
    case pkString: {
      if (V != vaString && V != vaLString && V != vaWString && V != vaUTF8String) Wrong("a string");
      const std::string S = ReadString();
      Guard(Pos, [&] { Prop->SetStr(Instance, S); });
      break;
    }
    case pkVariant: {
      const Variant Val = ReadVariant();
      Guard(Pos, [&] { Prop->SetVar(Instance, Val); });
      break;
    }
    case pkComponent: {
      // nil needs no lookup, so it is set at once; a name may belong to a component further on in
      // the stream and has to wait.
      if (V == vaNil) {
        ReadValue();
        Guard(Pos, [&] { Prop->SetRef(Instance, nullptr); });
        break;
      }
      if (V != vaIdent) Wrong("a component name");
      // Resolved once the whole root has been read.
      FFixups.push_back({Instance, Prop, ReadIdent(), Pos, FPath});
      break;
    }
    case pkObject: {
      // An object has no value of its own in the stream: its properties are stored under dotted
      // names, which ReadProperty follows.
      FValuePos = Pos;
      Error(Format(SObjectValue, {Prop->Name, Prop->Name}));
    }
    case pkCollection: {
      if (V != vaCollection) Wrong("a collection");
      ReadValue();
      TPersistent* C = Prop->GetObj(Instance);
      // GetObj answers a general object, and a null or one that is not a collection ends in the
      // error below, before any item is read.
      auto* Coll = dynamic_cast<TCollection*>(C);
      if (!Coll) {
        FValuePos = Pos;
        Error(Format(SNoObject, {Prop->Name}));
      }
      ReadCollection(Coll);
      break;
    }
    case pkEvent: ReadEvent(Instance, Prop); break;
  }
}

// A handler name is recorded on the component, which is where the writer finds it again. It is
// bound to real code only when FMethods is set; without it, the name is kept and the event is left
// alone. An instance that is no component has nowhere to record the name.
void TReader::ReadEvent(TPersistent* Instance, const TPropInfo* Prop) {
  const TValueType V = NextValue();
  const int64_t Pos = FValuePos;
  auto* C = dynamic_cast<TComponent*>(Instance);
  if (V == vaNil) {
    ReadValue();
    Guard(Pos, [&] { Prop->SetEvent(Instance, nullptr); });
    if (C) C->SetEventHandlerName(Prop->Name, std::string());
    return;
  }
  if (V != vaIdent) Error(Format(SWrongValue, {ValueTypeName(V), "a handler name"}));
  const std::string Handler = ReadIdent();
  FValuePos = Pos;
  // An identifier from the stream can hold any bytes, so its form is checked before it is looked
  // up or recorded.
  if (!IsIdent(Handler)) Error(Format(SBadIdent, {Handler}));
  if (FMethods) {
    const std::any* H = FMethods->Find(Handler);
    if (!H) Error(Format(SNoHandler, {Handler}));
    Guard(Pos, [&] { Prop->SetEvent(Instance, H); });
  }
  if (C) C->SetEventHandlerName(Prop->Name, Handler);
}

// Reads a header, the properties up to an end mark, then the children up to a second one, calling
// itself for each child. New components are owned by FRoot at every depth, so one FindComponent on
// the root can find any of them by name; Parent matters only for SetParentComponent.
TComponent* TReader::ReadComponent(TComponent* Parent) {
  Enter();
  FValuePos = Position();
  const int64_t HeadPos = FValuePos;
  TFilerFlags Flags;
  NeedBytes(1);
  // A high half of F marks a prefix byte with flags: F1 is the mark the writer gives an inherited
  // component. Without a prefix this byte is the length of the class name, so lengths below 240
  // are not mistaken for one.
  if ((FData[FPos] & 0xF0) == 0xF0) {
    const uint8_t Prefix = ReadByte();
    Flags = TFilerFlags::FromBits(Prefix & 0x07);
    if (Flags.Contains(ffChildPos)) ReadInteger();  // the position among the parent's children
  }
  FValuePos = Position();
  const std::string ClassName = ReadStr();
  const std::string Name = ReadStr();
  const std::string Owner = FPath;
  FPath = (Name.empty() ? "<" + ClassName + ">" : Name);
  FValuePos = HeadPos;
  if (!IsIdent(ClassName)) Error(Format(SBadIdent, {ClassName}));
  TComponent* C = nullptr;
  // An inherited component must already exist in the root; it is updated in place, not created,
  // and its class has to match the stored one.
  if (Flags.Contains(ffInherited)) {
    C = FRoot->FindComponent(Name);
    if (!C) Error(Format(SNoInherited, {Name}));
    if (!SameText(C->ClassName(), ClassName)) Error(Format(SClassMismatch, {Name, C->ClassName(), ClassName}));
  } else {
    const TClassInfo* Info = FindClassInfo(ClassName);
    if (!Info || !Info->Factory()) Error(Format(SClassNotFound, {ClassName}));
    Guard(HeadPos, [&] {
      C = Info->Factory()(FRoot);
      // Recorded before anything else can throw, so that Cleanup deletes the component when, for
      // example, SetName refuses a duplicate name.
      FCreated.push_back(C);
      // The loading states are set before the name, so code that runs on renaming can tell that a
      // stream is being read.
      C->Loading();
      C->IncludeComponentState(csReading);
      C->SetName(Name);
    });
  }
  // An inherited component named twice in one stream would be found twice; the second time stops
  // here.
  if (std::find(FLoaded.begin(), FLoaded.end(), C) != FLoaded.end()) Error(Format(SDuplicateName, {Name}));
  // Repeats the marking for new components, but is the first one for inherited ones.
  C->Loading();
  C->IncludeComponentState(csReading);
  // Entered before its children are read, so a parent precedes them when Loaded is called.
  FLoaded.push_back(C);
  // Direct children of the root need no parent call, since they already belong to it. For deeper
  // ones the default SetParentComponent raises an error, which Guard places at the header.
  if (Parent != FRoot) Guard(HeadPos, [&] { C->SetParentComponent(Parent); });
  while (!EndOfList()) ReadProperty(C);
  ReadListEnd();
  while (!EndOfList()) ReadComponent(C);
  ReadListEnd();
  FPath = Owner;
  Leave();
  return C;
}

// Sets the references that were put off, in the order read. Each fixup brings back its own path
// and position, so an unknown name is reported where it was stored. The root's own name is tried
// before the components it owns; an empty name finds nothing and is an error.
void TReader::ResolveFixups() {
  for (const TFixup& F : FFixups) {
    FPath = F.Path;
    FValuePos = F.Pos;
    TComponent* Target = SameText(F.Name, FRoot->Name()) && !F.Name.empty() ? FRoot : FRoot->FindComponent(F.Name);
    if (!Target) Error(Format(SBadComponentRef, {F.Name, FRoot->Name().empty() ? FRoot->ClassName() : FRoot->Name()}));
    Guard(F.Pos, [&] { F.Prop->SetRef(F.Instance, Target); });
  }
  FFixups.clear();
}

// Undoes a failed read. Fixups go first since they point into objects about to be deleted, then
// the created components, newest first. Components that existed before stay alive and lose their
// reading and loading states; property values already set on them are not restored. The search
// compares pointers alone, because some entries of FLoaded are deleted by then.
void TReader::Cleanup(TComponent* CreatedRoot) noexcept {
  FFixups.clear();
  for (auto It = FCreated.rbegin(); It != FCreated.rend(); ++It) delete *It;
  for (TComponent* C : FLoaded)
    if (std::find(FCreated.begin(), FCreated.end(), C) == FCreated.end() && C != CreatedRoot) {
      C->ExcludeComponentState(csReading);
      C->ExcludeComponentState(csLoading);
    }
  FCreated.clear();
  FLoaded.clear();
  // A root supplied by the caller is not CreatedRoot, so it survives; then this deletes nullptr,
  // which does nothing.
  delete CreatedRoot;
}

// Fills Root, or creates a component of the stored class when Root is nullptr; the caller receives
// the result either way. When reading fails, a created root is deleted and the exception goes on.
TComponent* TReader::ReadRootComponent(TComponent* Root) {
  FPath.clear();
  ReadSignature();
  FValuePos = Position();
  const int64_t HeadPos = FValuePos;
  TFilerFlags Flags;
  // Looks for the byte only when there is one; an empty rest is then reported by ReadStr below.
  if (FData.size() > FPos && (FData[FPos] & 0xF0) == 0xF0) {
    Flags = TFilerFlags::FromBits(ReadByte() & 0x07);
    if (Flags.Contains(ffChildPos)) ReadInteger();
  }
  FValuePos = Position();
  const std::string ClassName = ReadStr();
  const std::string Name = ReadStr();
  FPath = Name.empty() ? "<" + ClassName + ">" : Name;
  FValuePos = HeadPos;
  if (!IsIdent(ClassName)) Error(Format(SBadIdent, {ClassName}));
  TComponent* CreatedRoot = nullptr;
  if (!Root) {
    const TClassInfo* Info = FindClassInfo(ClassName);
    if (!Info || !Info->Factory()) Error(Format(SClassNotFound, {ClassName}));
    Guard(HeadPos, [&] { CreatedRoot = Root = Info->Factory()(nullptr); });
  }
  try {
    FRoot = Root;
    Root->Loading();
    Root->IncludeComponentState(csReading);
    FLoaded.push_back(Root);
    // An empty stored name leaves the root's own name, and an equal one avoids a needless rename.
    if (!Name.empty() && Root->Name() != Name) Guard(HeadPos, [&] { Root->SetName(Name); });
    while (!EndOfList()) ReadProperty(Root);
    ReadListEnd();
    while (!EndOfList()) ReadComponent(Root);
    ReadListEnd();
    FValuePos = Position();
    // Done while the components still carry csReading, so setters that receive a reference can see
    // that reading is not over.
    ResolveFixups();
    // Reading is over: everything read learns that it is complete, in the order read.
    for (TComponent* C : FLoaded) C->ExcludeComponentState(csReading);
    // A second loop on purpose: csReading is gone from every component before the first Loaded
    // runs, so a Loaded that looks at another component does not find it marked as being read.
    for (TComponent* C : FLoaded) {
      FPath = C->Name();
      Guard(Position(), [&] { C->Loaded(); });
    }
  } catch (...) {
    Cleanup(CreatedRoot);
    FRoot = nullptr;
    throw;
  }
  // Success: these lists were kept for Cleanup and for calling Loaded. The components now belong
  // to their owner, so forgetting them here leaks nothing.
  FCreated.clear();
  FLoaded.clear();
  FPath.clear();
  return Root;
}

// ---- TWriter -------------------------------------------------------------------------------

TWriter::TWriter(TStream* Stream) : FStream(Stream) {}

TWriter::~TWriter() = default;

void TWriter::Error(const std::string& What) const {
  throw EWriteError(Format(SWriteErrorIn, {FPath.empty() ? "stream" : FPath, What}));
}

void TWriter::WriteBytes(const void* Buffer, size_t Count) {
  FStream->WriteBuffer(Buffer, static_cast<int64_t>(Count));
}

void TWriter::WriteStr(std::string_view S) {
  // The length has to fit into one byte. The message shows the first 32 characters of a longer
  // name.
  if (S.size() > 255) Error(Format(SLongName, {S.substr(0, 32)}));
  const uint8_t Len = static_cast<uint8_t>(S.size());
  WriteBytes(&Len, 1);
  WriteBytes(S.data(), S.size());
}

void TWriter::WriteSignature() {
  WriteBytes(Signature, 4);
}

void TWriter::WriteValue(TValueType Value) {
  const uint8_t B = Value;
  WriteBytes(&B, 1);
}

// Takes the narrowest form that holds the value: 100 needs a type byte and one more, 200 is
// outside int8_t and is stored in two bytes as C8 00.
void TWriter::WriteInteger(int64_t Value) {
  uint8_t B[8];
  if (Value >= INT8_MIN && Value <= INT8_MAX) {
    WriteValue(vaInt8);
    StoreLE(static_cast<int8_t>(Value), B);
    WriteBytes(B, 1);
  } else if (Value >= INT16_MIN && Value <= INT16_MAX) {
    WriteValue(vaInt16);
    StoreLE(static_cast<int16_t>(Value), B);
    WriteBytes(B, 2);
  } else if (Value >= INT32_MIN && Value <= INT32_MAX) {
    WriteValue(vaInt32);
    StoreLE(static_cast<int32_t>(Value), B);
    WriteBytes(B, 4);
  } else {
    WriteValue(vaInt64);
    StoreLE(Value, B);
    WriteBytes(B, 8);
  }
}

void TWriter::WriteFloat(double Value) {
  // Refused before any byte is written; the encoding handles finite numbers alone, and the reader
  // would reject the rest.
  if (!std::isfinite(Value)) Error(SBadFloat);
  uint8_t B[10];
  DoubleToExtended(Value, B);
  WriteValue(vaExtended);
  WriteBytes(B, 10);
}

// Dates have their own type byte, so ReadVariant gives back a date and not a plain real. They are
// stored as the eight bytes of the double.
void TWriter::WriteDate(TDateTime Value) {
  if (!std::isfinite(Value)) Error(SBadFloat);
  uint8_t B[8];
  StoreLE(static_cast<double>(Value), B);
  WriteValue(vaDate);
  WriteBytes(B, 8);
}

void TWriter::WriteString(std::string_view Value) {
  // Up to 255 bytes fit the one-byte length; longer text gets a type with a four-byte signed
  // length, hence the limit of INT32_MAX below.
  if (Value.size() <= 255) {
    WriteValue(vaString);
    WriteStr(Value);
    return;
  }
  if (Value.size() > static_cast<size_t>(INT32_MAX)) Error(Format(SLengthPastEnd, {Value.size(), 0}));
  WriteValue(vaLString);
  uint8_t B[4];
  StoreLE(static_cast<int32_t>(Value.size()), B);
  WriteBytes(B, 4);
  WriteBytes(Value.data(), Value.size());
}

// Four words have type bytes of their own and are written without text. The comparison ignores
// case, so "TRUE" comes back from ReadIdent as "True".
void TWriter::WriteIdent(std::string_view Value) {
  if (!IsIdent(Value)) Error(Format(SBadIdent, {Value}));
  if (SameText(Value, "True")) return WriteValue(vaTrue);
  if (SameText(Value, "False")) return WriteValue(vaFalse);
  if (SameText(Value, "nil")) return WriteValue(vaNil);
  if (SameText(Value, "Null")) return WriteValue(vaNull);
  WriteValue(vaIdent);
  WriteStr(Value);
}

// Empty and Null remain distinct in the stream, as nil and null. The integer types share one form
// sized by value, and a type not listed raises an error.
void TWriter::WriteVariant(const Variant& Value) {
  switch (Value.VarType()) {
    case varEmpty: return WriteValue(vaNil);
    case varNull: return WriteValue(vaNull);
    case varBoolean: return WriteBoolean(Value.AsBoolean());
    case varSmallint:
    case varInteger:
    case varWord:
    case varInt64: return WriteInteger(Value.AsInt64());
    case varDouble: return WriteFloat(Value.AsFloat());
    case varDate: return WriteDate(Value.AsDateTime());
    case varString: return WriteString(Value.AsString());
    default: Error(SArrayValue);
  }
}

// A null collection is written like an empty one: the type byte and the end mark.
void TWriter::WriteCollection(TCollection* Collection) {
  WriteValue(vaCollection);
  if (Collection) {
    const std::string Path = FPath;
    const std::string Prefix = FPrefix;
    TPersistent* SavedAncestor = FAncestor;
    // Names inside an item start at the item, so a prefix such as "SQL." must not be put before
    // them. FPath keeps the full path for messages.
    FPrefix.clear();
    FAncestor = nullptr;  // items are written whole
    for (int I = 0; I < Collection->Count(); ++I) {
      FPath = Path + "[" + std::to_string(I) + "]";
      WriteListBegin();
      WriteProperties(Collection->Items(I), nullptr);
      WriteListEnd();
    }
    FPath = Path;
    FPrefix = Prefix;
    FAncestor = SavedAncestor;
  }
  WriteListEnd();
}

void TWriter::WritePropName(const std::string& Name) {
  // Inside an object property the prefix gives the dotted name, "SQL." + "Strings", that
  // ReadProperty takes apart again. The combined name has to fit the 255 bytes of WriteStr.
  WriteStr(FPrefix + Name);
}

void TWriter::DefineProperty(const std::string& Name, const TReaderProc&, const TWriterProc& WriteData,
                             bool HasData) {
  if (!HasData || !WriteData) return;
  WritePropName(Name);
  WriteData(this);
}

void TWriter::DefineBinaryProperty(const std::string& Name, const TStreamProc&, const TStreamProc& WriteData,
                                   bool HasData) {
  if (!HasData || !WriteData) return;
  // The length stands before the bytes, so the data is collected in memory first. The name is
  // written after the size check, so a failure up to there leaves no half-written property.
  TMemoryStream M;
  WriteData(&M);
  if (M.Size() > INT32_MAX) Error(Format(SLengthPastEnd, {M.Size(), 0}));
  WritePropName(Name);
  WriteValue(vaBinary);
  uint8_t B[4];
  StoreLE(static_cast<int32_t>(M.Size()), B);
  WriteBytes(B, 4);
  WriteBytes(M.Memory(), static_cast<size_t>(M.Size()));
}

namespace {

// The name under which Root's stream refers to Ref, or "" when it cannot.
std::string RefName(TComponent* Ref, TComponent* Root) {
  if (!Ref) return std::string();
  if (Ref == Root || Ref->Owner() == Root) return Ref->Name();
  return std::string();
}

// Writes both to memory and compares the bytes, so items are equal when they would be stored
// alike. The counts are compared first to avoid that work. Two nulls are equal, one null is not;
// the buffers are not empty, since a collection writes at least its type byte and end mark.
bool CollectionsEqual(TCollection* A, TCollection* B) {
  if (!A || !B) return A == B;
  if (A->Count() != B->Count()) return false;
  TMemoryStream SA, SB;
  TWriter WA(&SA), WB(&SB);
  WA.WriteCollection(A);
  WB.WriteCollection(B);
  return SA.Size() == SB.Size() && std::memcmp(SA.Memory(), SB.Memory(), static_cast<size_t>(SA.Size())) == 0;
}

}  // namespace

// Decides whether a property is worth storing, then writes its name and value. With an ancestor,
// only a difference from it counts: an integer that is 0 where the ancestor has 5 is written even
// if its default is 0, because reading starts from the 5. Without one, the default or an empty
// value is left out unless the property is psAlways.
void TWriter::WriteProperty(TPersistent* Instance, const TPropInfo* Prop, TPersistent* Anc) {
  if (Prop->Stored == psNever) return;
  if (Prop->IsStored && !Prop->IsStored(Instance)) return;
  const bool Always = Prop->Stored == psAlways;
  const std::string Path = FPath;
  FPath = Path + "." + Prop->Name;
  switch (Prop->Kind) {
    case pkInteger:
    case pkBoolean:
    case pkEnum:
    case pkSet: {
      const int64_t V = Prop->GetOrd(Instance);
      bool Write;
      if (Anc)
        Write = V != Prop->GetOrd(Anc);
      else
        Write = Always || !Prop->HasDefault || V != Prop->Default;
      if (!Write) break;
      WritePropName(Prop->Name);
      if (Prop->Kind == pkInteger) {
        WriteInteger(V);
      } else if (Prop->Kind == pkBoolean) {
        WriteBoolean(V != 0);
      } else if (Prop->Kind == pkEnum) {
        // The value serves as an index into Names, so one without a name must stop here.
        if (V < 0 || static_cast<size_t>(V) >= Prop->Names.size()) Error(Format(SOutOfRange, {V, 0, Prop->Names.size()}));
        WriteIdent(Prop->Names[static_cast<size_t>(V)]);
      } else {
        WriteValue(vaSet);
        // Bits become names in the order of Names: 5 writes the first and the third. The empty
        // name afterwards ends the set.
        for (size_t I = 0; I < Prop->Names.size() && I < 64; ++I)
          if (static_cast<uint64_t>(V) >> I & 1) WriteStr(Prop->Names[I]);
        WriteStr("");
      }
      break;
    }
    case pkFloat: {
      const double V = Prop->GetFloat(Instance);
      bool Write;
      if (Anc) {
        const double A = Prop->GetFloat(Anc);
        // Compares the bits, so 0.0 and -0.0 count as different although == calls them equal.
        Write = std::memcmp(&V, &A, sizeof V) != 0;
      } else {
        // -0.0 != 0.0 is false, so the sign is asked for separately; otherwise a negative zero
        // would be lost.
        Write = Always || V != 0.0 || std::signbit(V);
      }
      if (!Write) break;
      WritePropName(Prop->Name);
      WriteFloat(V);
      break;
    }
    case pkString: {
      const std::string V = Prop->GetStr(Instance);
      const bool Write = Anc ? V != Prop->GetStr(Anc) : Always || !V.empty();
      if (!Write) break;
      WritePropName(Prop->Name);
      WriteString(V);
      break;
    }
    case pkVariant: {
      const Variant V = Prop->GetVar(Instance);
      bool Write;
      if (Anc) {
        const Variant A = Prop->GetVar(Anc);
        // The types are compared first, because values of different types, such as an integer and
        // a real, may compare as equal.
        Write = V.VarType() != A.VarType() || VarCompare(V, A) != 0;
      } else {
        Write = Always || !V.IsEmpty();
      }
      if (!Write) break;
      WritePropName(Prop->Name);
      WriteVariant(V);
      break;
    }
    case pkComponent: {
      auto* Ref = dynamic_cast<TComponent*>(Prop->GetObj(Instance));
      const std::string Name = RefName(Ref, FRoot);
      // A reference that cannot be named is an error even when it would not have been written;
      // dropping it silently would lose it.
      if (Ref && Name.empty())
        Error(Ref->Name().empty() ? Format(SRefUnnamed, {Prop->Name})
                                  : Format(SRefOutside, {Prop->Name, Ref->Name(), FRoot->Name()}));
      bool Write;
      if (Anc) {
        auto* ARef = dynamic_cast<TComponent*>(Prop->GetObj(Anc));
        // Names are compared, not pointers: the two roots hold different components that
        // correspond by name.
        Write = !SameText(Name, RefName(ARef, FAncestorRoot));
      } else {
        // Consequently nil is written below only when the ancestor has a reference that this
        // instance lacks.
        Write = Ref != nullptr;
      }
      if (!Write) break;
      WritePropName(Prop->Name);
      if (Ref)
        WriteIdent(Name);
      else
        WriteValue(vaNil);
      break;
    }
    case pkObject: {
      TPersistent* Sub = Prop->GetObj(Instance);
      if (!Sub) break;
      TPersistent* SubAnc = Anc ? Prop->GetObj(Anc) : nullptr;
      const std::string Prefix = FPrefix;
      // The object itself writes nothing; its properties follow under a longer prefix, and nested
      // objects lengthen it further.
      FPrefix = Prefix + Prop->Name + ".";
      if (++FDepth > MaxStreamNesting) Error(Format(STooDeep, {MaxStreamNesting}));
      WriteProperties(Sub, SubAnc);
      --FDepth;
      FPrefix = Prefix;
      break;
    }
    case pkCollection: {
      auto* C = dynamic_cast<TCollection*>(Prop->GetObj(Instance));
      if (!C) break;
      // A collection that differs from its ancestor is written whole, even when it is now empty.
      const bool Write = Anc ? !CollectionsEqual(C, dynamic_cast<TCollection*>(Prop->GetObj(Anc)))
                             : C->Count() > 0 || Always;
      if (!Write) break;
      WritePropName(Prop->Name);
      WriteCollection(C);
      break;
    }
    case pkEvent: {
      auto* C = dynamic_cast<TComponent*>(Instance);
      // The recorded name is what gets stored, so an event bound directly in code, without a name,
      // is treated as having no handler.
      const std::string Handler = C ? C->EventHandlerName(Prop->Name) : std::string();
      bool Write;
      if (Anc) {
        auto* AC = dynamic_cast<TComponent*>(Anc);
        Write = !SameText(Handler, AC ? AC->EventHandlerName(Prop->Name) : std::string());
      } else {
        Write = !Handler.empty();
      }
      if (!Write) break;
      WritePropName(Prop->Name);
      if (Handler.empty())
        WriteValue(vaNil);
      else
        WriteIdent(Handler);
      break;
    }
  }
  FPath = Path;
}

// Writes the published properties and then lets the object write its own. FAncestor is set around
// DefineProperties so that the object can compare itself with its counterpart through the filer;
// it is restored on both ways out because objects nest.
void TWriter::WriteProperties(TPersistent* Instance, TPersistent* AncestorInstance) {
  const TClassInfo* Info = Instance->ClassInfo();
  // An ancestor of another class has nothing to compare with.
  if (AncestorInstance && AncestorInstance->ClassInfo() != Info) AncestorInstance = nullptr;
  if (Info)
    for (const TPropInfo* P : Info->PropList()) WriteProperty(Instance, P, AncestorInstance);
  TPersistent* Saved = FAncestor;
  FAncestor = AncestorInstance;
  try {
    Instance->DefineProperties(this);
  } catch (...) {
    FAncestor = Saved;
    throw;
  }
  FAncestor = Saved;
}

void TWriter::WriteComponent(TComponent* Component, TComponent* Anc, bool IsRoot) {
  if (++FDepth > MaxStreamNesting) Error(Format(STooDeep, {MaxStreamNesting}));
  const std::string Path = FPath;
  FPath = Component->Name().empty() ? std::string("<") + Component->ClassName() + ">" : Component->Name();
  // The reader must create other components from their class name, so theirs must be registered.
  // The root may be unregistered, since it can be read into an existing object.
  if (!IsRoot && !FindClassInfo(Component->ClassName())) Error(Format(SNotRegistered, {Component->ClassName()}));
  // The ancestor is read for the comparison as if it were written too.
  const bool MarkAncestor = Anc && !Anc->ComponentState().Contains(csWriting);
  // The states are set before any property is fetched and removed on both ways out. An ancestor
  // that already carried csWriting keeps it, because whoever set it will clear it.
  Component->IncludeComponentState(csWriting);
  if (MarkAncestor) Anc->IncludeComponentState(csWriting);
  try {
    // The F1 prefix tells the reader to look for an existing component of this name. A root gets
    // none, as the reader receives it or creates it.
    if (Anc && !IsRoot) {
      const uint8_t Prefix = 0xF0 | 0x01;  // inherited
      WriteBytes(&Prefix, 1);
    }
    WriteStr(Component->ClassName());
    WriteStr(Component->Name());
    WriteProperties(Component, Anc);
    WriteListEnd();
    // The end mark before this closed the properties; the children follow, as ReadComponent
    // expects. An ancestor is looked up by name, so an unnamed child has none and is written
    // whole.
    Component->GetChildren(
        [&](TComponent* Child) {
          TComponent* ChildAnc = nullptr;
          if (FAncestorRoot && !Child->Name().empty()) ChildAnc = FAncestorRoot->FindComponent(Child->Name());
          WriteComponent(Child, ChildAnc, false);
        },
        FRoot);
    WriteListEnd();
  } catch (...) {
    Component->ExcludeComponentState(csWriting);
    if (MarkAncestor) Anc->ExcludeComponentState(csWriting);
    throw;
  }
  Component->ExcludeComponentState(csWriting);
  if (MarkAncestor) Anc->ExcludeComponentState(csWriting);
  FPath = Path;
  --FDepth;
}

void TWriter::WriteRootComponent(TComponent* Root) {
  WriteDescendent(Root, nullptr);
}

// With an AncestorRoot only the differences are stored, so the result has to be read into a root
// that already holds what the ancestor holds; with nullptr everything is stored. FDepth starts
// anew because a write that threw did not count back down.
void TWriter::WriteDescendent(TComponent* Root, TComponent* AncestorRoot) {
  FRoot = Root;
  FAncestorRoot = AncestorRoot;
  FDepth = 0;
  WriteSignature();
  WriteComponent(Root, AncestorRoot, true);
}

// ---- TStrings --------------------------------------------------------------------------------

void TStrings::DefineProperties(TFiler* Filer) {
  bool HasData = Count() > 0;
  // An ancestor's lines replace the simple test for content. If it has two lines and this list
  // none, the empty list is written, so that reading it clears the inherited lines.
  if (auto* Anc = dynamic_cast<TStrings*>(Filer->Ancestor())) HasData = !Equals(Anc);
  Filer->DefineProperty(
      "Strings",
      [this](TReader* R) {
        // Checked before the update begins and the old lines go, so a value of the wrong type
        // leaves the list as it was.
        R->ReadListBegin();
        BeginUpdate();
        try {
          Clear();
          while (!R->EndOfList()) Add(R->ReadString());
          R->ReadListEnd();
        } catch (...) {
          // Keeps BeginUpdate and EndUpdate paired when a line cannot be read; otherwise the list
          // would collect its changes without ever announcing them. Lines added so far stay.
          EndUpdate();
          throw;
        }
        EndUpdate();
      },
      [this](TWriter* W) {
        // Writes the list form that the reading procedure above takes back, empty lines included.
        W->WriteListBegin();
        for (int I = 0; I < Count(); ++I) W->WriteString(Get(I));
        W->WriteListEnd();
      },
      HasData);
}

}  // namespace ostrel
