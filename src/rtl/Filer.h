// Component streaming: TFiler, TReader and TWriter over the binary component stream, its
// text form with conversion both ways, and the functions that write a root component with
// the components it owns to a stream or file and read it back.
//
// The binary stream (all integers little-endian):
//   stream    := "TPF0" component
//   component := [prefix] ClassName:shortstr Name:shortstr property* 00 component* 00
//   prefix    := byte F0|flags (1 inherited, 2 child position, 4 inline)
//                [integer value, when flags has 2]
//   property  := Name:shortstr value   (Name may be a path: "SQL.Strings")
//   shortstr  := length byte, that many bytes
//   value     := a value-type byte (TValueType), then
//     vaNull, vaNil, vaFalse, vaTrue    nothing
//     vaInt8 / vaInt16 / vaInt32 / vaInt64   1 / 2 / 4 / 8 bytes, signed
//     vaExtended                        10 bytes, an 80-bit extended real
//     vaSingle 4 bytes float, vaDate 8 bytes double (TDateTime),
//     vaCurrency                        8 bytes, signed, in units of 1/10000
//     vaString, vaIdent                 shortstr
//     vaLString, vaUTF8String           int32 length, bytes
//     vaWString                         int32 count, UTF-16LE code units
//     vaBinary                          int32 length, bytes
//     vaSet                             shortstr* then an empty shortstr
//     vaList                            value* then vaNull
//     vaCollection                      ([integer value] vaList property* vaNull)* vaNull
// The writer uses the smallest integer type that holds a value, vaString up to 255 bytes
// and vaLString beyond, vaExtended for reals and vaDate for date-times; so a stream written
// here and converted to text and back is byte for byte the same.
//
// The text form:
//   object Name: TClass            ("inherited" for a component of the ancestor,
//     Prop = 12                     "inline" for an inline one; "[n]" after the class
//     Sub.Prop = 'text'#13#10'more' for the child position)
//     Flag = True
//     Kind = ftInteger              identifiers, nil, Null
//     Options = [foCaseInsensitive]
//     Real = 1.5 (suffix s: single, c: currency, d: date-time)
//     Lines = ('one' 'two')         lists; {0A1B} binary; < item ... end > collections
//     object Child: TOther
//     end
//   end
// A text may be laid out with any indentation and line breaks; a string may be split into
// parts joined by "+". Text strings hold printable ASCII as it is, valid UTF-8 as it is,
// and every other byte as #n.
//
// Reading is safe on any input: every length is checked against the bytes that remain
// before anything is allocated, nesting is limited to MaxStreamNesting levels, and every
// failure raises EReadError naming the position (byte offset, or line and column of a text)
// and the component or property being read. A failed read frees the components it created
// and leaves references unset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "SysUtils.h"
#include "TypInfo.h"
#include "Variants.h"

namespace ostrel {

// A stream that is not a valid component stream, or a value that cannot be streamed.
OSTREL_DECLARE_EXCEPTION(EFilerError, EStreamError);
OSTREL_DECLARE_EXCEPTION(EReadError, EFilerError);
OSTREL_DECLARE_EXCEPTION(EWriteError, EFilerError);

enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};
// The highest value type this reader knows; every higher byte is refused.
constexpr uint8_t vaLastKnown = vaUTF8String;

enum TFilerFlag { ffInherited = 0, ffChildPos = 1, ffInline = 2 };
using TFilerFlags = TSet<TFilerFlag>;

// Components, lists, collections and nested object properties may nest this deep.
constexpr int MaxStreamNesting = 200;

class TReader;
class TWriter;
using TReaderProc = std::function<void(TReader* Reader)>;
using TWriterProc = std::function<void(TWriter* Writer)>;
using TStreamProc = std::function<void(TStream* Stream)>;

// What TReader and TWriter share: the root being streamed, the ancestor of the object
// being written, and DefineProperty, through which an object streams data of its own.
class TFiler : public TObject {
 public:
  const char* ClassName() const override { return "TFiler"; }
  TComponent* Root() const { return FRoot; }
  // The object of the ancestor that corresponds to the one being written (nullptr when
  // there is none, and always while reading).
  TPersistent* Ancestor() const { return FAncestor; }
  // A property named Name, read by ReadData and written by WriteData when HasData.
  virtual void DefineProperty(const std::string& Name, const TReaderProc& ReadData,
                              const TWriterProc& WriteData, bool HasData) = 0;
  // The same for a block of bytes, streamed as a vaBinary value.
  virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                                    const TStreamProc& WriteData, bool HasData) = 0;

 protected:
  TComponent* FRoot = nullptr;
  TPersistent* FAncestor = nullptr;
};

// Maps byte offsets of a binary stream converted from text back to lines and columns, so
// that a reader names the place in the text.
struct TTextPositionMap {
  struct TEntry {
    int64_t Offset;
    int Line;
    int Column;
  };
  std::vector<TEntry> Entries;  // ascending offsets
  std::string Describe(int64_t Offset) const;
};

// Reads a binary component stream from its current position. The destructor leaves the
// stream positioned after the bytes read.
class TReader : public TFiler {
 public:
  explicit TReader(TStream* Stream);
  ~TReader() override;
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;
  const char* ClassName() const override { return "TReader"; }

  // ---- configuration
  // Handlers that event properties name; without a table the names are recorded on the
  // components and the events stay unassigned.
  void SetMethods(const TMethodTable* Methods) { FMethods = Methods; }
  // Positions in messages as lines and columns of the text the stream came from.
  void SetPositionMap(const TTextPositionMap* Map) { FMap = Map; }
  // Prefixed to positions in messages (a file name).
  void SetSourceName(std::string Name) { FSourceName = std::move(Name); }

  // ---- components
  // Reads the signature and one root component with everything in it. Root nullptr: the
  // root is created from the class registry and returned (the caller owns it). On any
  // failure the components created are freed, references read are not set, and EReadError
  // is raised.
  TComponent* ReadRootComponent(TComponent* Root);

  // ---- values
  void ReadSignature();
  // The next value type, consumed / not consumed.
  TValueType ReadValue();
  TValueType NextValue();
  // The next byte is the vaNull that ends a list.
  bool EndOfList();
  void ReadListBegin();
  void ReadListEnd();
  int32_t ReadInteger();
  int64_t ReadInt64();
  bool ReadBoolean();
  // vaExtended, vaSingle, vaCurrency, vaDate or an integer; NaN and infinities
  // are refused.
  double ReadFloat();
  std::string ReadString();
  std::string ReadIdent();
  Variant ReadVariant();
  // The items of a collection (after the caller consumed its vaCollection with ReadValue):
  // replaces the items of Collection by new items with the stored properties. An empty
  // stored list changes nothing.
  void ReadCollection(TCollection* Collection);

  // ---- position and errors
  int64_t Position() const { return static_cast<int64_t>(FPos); }
  // "offset N" or "line L, column C", with the source name in front when set.
  std::string DescribePosition(int64_t Offset) const;
  // EReadError: the position of the value being read, the property or component being
  // read, and What.
  [[noreturn]] void Error(const std::string& What) const;

  // ---- TFiler
  void DefineProperty(const std::string& Name, const TReaderProc& ReadData,
                      const TWriterProc& WriteData, bool HasData) override;
  void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                            const TStreamProc& WriteData, bool HasData) override;

 private:
  struct TFixup {
    TPersistent* Instance;
    const TPropInfo* Prop;
    std::string Name;
    int64_t Pos;
    std::string Path;
  };
  uint8_t ReadByte();
  void ReadBytes(void* Buffer, size_t Count);
  // Checks that Count bytes remain before anything of that size is allocated.
  void NeedBytes(uint64_t Count);
  std::string ReadStr();
  std::string ReadLongBytes();
  TComponent* ReadComponent(TComponent* Parent);
  void ReadProperty(TPersistent* Instance);
  void ReadPropValue(TPersistent* Instance, const TPropInfo* Prop);
  void ReadEvent(TPersistent* Instance, const TPropInfo* Prop);
  void Enter();
  void Leave() { --FDepth; }
  // Runs Action; an exception other than EReadError becomes one at Pos.
  void Guard(int64_t Pos, const std::function<void()>& Action);
  void ResolveFixups();
  void Cleanup(TComponent* CreatedRoot) noexcept;

  TStream* FStream;
  int64_t FStart;
  std::vector<uint8_t> FData;
  size_t FPos = 0;
  int64_t FValuePos = 0;  // where the item being read starts
  int FDepth = 0;
  const TMethodTable* FMethods = nullptr;
  const TTextPositionMap* FMap = nullptr;
  std::string FSourceName;
  std::string FPath;      // the component or property being read, for messages
  std::string FPropName;  // the defined property being looked for
  bool FPropHandled = false;
  std::vector<TComponent*> FCreated;  // by this read, in creation order
  std::vector<TComponent*> FLoaded;   // every component read, in order
  std::vector<TFixup> FFixups;
};

// Writes a binary component stream at the stream's position.
class TWriter : public TFiler {
 public:
  explicit TWriter(TStream* Stream);
  ~TWriter() override;
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;
  const char* ClassName() const override { return "TWriter"; }

  // ---- components
  // The signature and Root with its children (the components Root->GetChildren names).
  void WriteRootComponent(TComponent* Root);
  // The same, writing of every object only what differs from the corresponding object of
  // AncestorRoot (a component of the same name, or the ancestor root itself); components
  // found in the ancestor are marked inherited.
  void WriteDescendent(TComponent* Root, TComponent* AncestorRoot);

  // ---- values
  void WriteSignature();
  void WriteValue(TValueType Value);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // The smallest of vaInt8, vaInt16, vaInt32, vaInt64 that holds Value.
  void WriteInteger(int64_t Value);
  void WriteBoolean(bool Value) { WriteValue(Value ? vaTrue : vaFalse); }
  // NaN and infinities raise EWriteError.
  void WriteFloat(double Value);
  void WriteDate(TDateTime Value);
  void WriteString(std::string_view Value);
  // An identifier (EWriteError for anything else).
  void WriteIdent(std::string_view Value);
  // Empty, Null, Boolean, integers, reals, date-times and texts; an array raises
  // EWriteError.
  void WriteVariant(const Variant& Value);
  // vaCollection, the items with their published properties, the end of the list.
  void WriteCollection(TCollection* Collection);

  // ---- TFiler
  void DefineProperty(const std::string& Name, const TReaderProc& ReadData,
                      const TWriterProc& WriteData, bool HasData) override;
  void DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData,
                            const TStreamProc& WriteData, bool HasData) override;

 private:
  void WriteBytes(const void* Buffer, size_t Count);
  void WriteStr(std::string_view S);
  void WritePropName(const std::string& Name);
  void WriteComponent(TComponent* Component, TComponent* AncestorComponent, bool IsRoot);
  void WriteProperties(TPersistent* Instance, TPersistent* AncestorInstance);
  void WriteProperty(TPersistent* Instance, const TPropInfo* Prop, TPersistent* AncestorInstance);
  [[noreturn]] void Error(const std::string& What) const;

  TStream* FStream;
  TComponent* FAncestorRoot = nullptr;
  std::string FPrefix;  // of nested property names ("SQL.")
  std::string FPath;    // the object being written, for messages
  int FDepth = 0;
};

// ---- Text form and whole streams -----------------------------------------------------------

enum TStreamOriginalFormat { sofUnknown, sofBinary, sofText };

// Binary from Input's position to text at Output's position; a malformed binary raises
// EReadError, a value the text cannot hold (an identifier that is not one) EWriteError.
void ObjectBinaryToText(TStream* Input, TStream* Output);
// Text to binary; a malformed text raises EReadError naming line and column. Map, when
// given, receives the positions for a reader of the binary.
void ObjectTextToBinary(TStream* Input, TStream* Output, TTextPositionMap* Map = nullptr);
// Which encoding the stream holds at its position (the position does not change).
TStreamOriginalFormat TestStreamFormat(TStream* Stream);

// Writes Root with its children to Stream, as text or binary, against AncestorRoot when
// given.
void WriteComponentStream(TStream* Stream, TComponent* Root, TStreamOriginalFormat Format = sofText,
                          TComponent* AncestorRoot = nullptr);
// Reads a root component from Stream in either encoding (see TReader::ReadRootComponent).
TComponent* ReadComponentStream(TStream* Stream, TComponent* Root,
                                const TMethodTable* Methods = nullptr,
                                const std::string& SourceName = std::string());
// The same with a file. Writing goes to a new file beside FileName that then replaces it,
// so a failed write leaves the old file as it was.
void WriteComponentFile(const std::string& FileName, TComponent* Root,
                        TStreamOriginalFormat Format = sofText, TComponent* AncestorRoot = nullptr);
TComponent* ReadComponentFile(const std::string& FileName, TComponent* Root,
                              const TMethodTable* Methods = nullptr);

}  // namespace ostrel
