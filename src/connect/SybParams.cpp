// Parameter markers and literal substitution: the scanner of the marker grammar, the parse
// into mappings and a tail, the rebuild of Params by name, and the value texts.
#include "connect/SybParams.h"
#include "client/ClientLibrary.h"
#include "connect/SybConsts.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "rtl/Classes.h"

namespace ostrel {

using namespace sybconsts;

namespace {

// The state machine documented in the header. OnMarker(S, P) is called for each marker
// whose name occupies the bytes S..P-1; OnRead(I, State) after each byte I is read, with
// the state that follows it.
template <typename TOnMarker, typename TOnRead>
void RunScanner(std::string_view SQL, TOnMarker&& OnMarker, TOnRead&& OnRead) {
  const size_t N = SQL.size();
  size_t I = 0;
  size_t S = 0;  // first byte of the current name
  TSQLScanState State = ssNormal;
  auto NextIs = [&](char C) { return I + 1 < N && SQL[I + 1] == C; };
  auto Read = [&](size_t Count, TSQLScanState NewState) {
    State = NewState;
    for (size_t K = 0; K < Count; ++K) OnRead(I + K, State);
    I += Count;
  };
  while (I < N) {
    const char C = SQL[I];
    switch (State) {
      case ssNormal:
        if (C == '"') {
          Read(1, ssDoubleQuoted);
        } else if (C == '\'') {
          Read(1, ssSingleQuoted);
        } else if (C == '[') {
          Read(1, ssBracketed);
        } else if (C == '`') {
          Read(1, ssBackQuoted);
        } else if (C == '-' && NextIs('-')) {
          Read(2, ssLineComment);
        } else if (C == '/' && NextIs('*')) {
          Read(2, ssBlockComment);
        } else if (C == ':') {
          S = I + 1;
          Read(1, ssName);
        } else {
          Read(1, ssNormal);
        }
        break;
      case ssName:
        if (IsParamNameChar(static_cast<unsigned char>(C))) {
          Read(1, ssName);
        } else {
          // The byte that ends the name is read again in Normal.
          if (I > S) OnMarker(S, I);
          State = ssNormal;
        }
        break;
      case ssSingleQuoted:
      case ssDoubleQuoted:
      case ssBackQuoted: {
        // A doubled quote is a quote inside the text; a single one ends it.
        const char Quote = State == ssSingleQuoted ? '\'' : State == ssDoubleQuoted ? '"' : '`';
        if (C != Quote)
          Read(1, State);
        else if (NextIs(Quote))
          Read(2, State);
        else
          Read(1, ssNormal);
        break;
      }
      case ssBracketed:
        Read(1, C == ']' ? ssNormal : ssBracketed);
        break;
      case ssLineComment:
        Read(1, C == '\n' ? ssNormal : ssLineComment);
        break;
      case ssBlockComment:
        if (C == '*' && NextIs('/'))
          Read(2, ssNormal);
        else
          Read(1, ssBlockComment);
        break;
    }
  }
}

// Raises Exception with Msg, prefixed "Name: " by the name of the component that owns the
// parameter's collection, when it has one.
[[noreturn]] void ParamError(const TParam& Param, std::string Msg) {
  const TParams* List = Param.Params();
  const TComponent* Owner = List ? List->Owner() : nullptr;
  if (Owner && !Owner->Name().empty()) Msg = Owner->Name() + ": " + Msg;
  SybError(std::move(Msg));
}

// General format in the fewest digits that read back as the same double, always with '.'.
// std::to_chars never consults a locale or DecimalSeparator, so nothing global is changed
// for the call (which another thread could observe or restore wrongly).
std::string FloatLiteral(const TParam& Param) {
  const double V = Param.AsFloat();
  if (!std::isfinite(V))
    ParamError(Param, Format(SParamNotFinite,
                             {Param.Name(), std::isnan(V) ? "NaN" : (V > 0 ? "+Inf" : "-Inf")}));
  char Buf[64];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::general);
  return std::string(Buf, R.ptr);
}

}  // namespace

bool IsParamNameChar(unsigned char C) {
  return (C >= 65 && C <= 122) || (C >= '0' && C <= '9') || C >= 192;
}

std::vector<TSQLScanState> SQLScanStates(std::string_view SQL) {
  std::vector<TSQLScanState> States(SQL.size(), ssNormal);
  RunScanner(
      SQL, [](size_t, size_t) {}, [&](size_t I, TSQLScanState State) { States[I] = State; });
  return States;
}

void ParseSQLText(TParams* Params, std::string_view SQL, TParamMappingList& Mappings,
                  std::string& Tail) {
  Mappings.clear();
  if (!Params) SybError(SParseNoParams, {"ParseSQL"});
  const int CountBefore = Params->Count();
  TParamMappingList NewMappings;
  size_t B = 0;  // start of the current segment
  try {
    RunScanner(
        SQL,
        [&](size_t S, size_t P) {
          Params->CreateParam(ftUnknown, std::string(SQL.substr(S, P - S)), ptUnknown);
          // The segment runs up to the colon at S - 1; the byte at P opens the next one.
          NewMappings.push_back(TParamMapping{std::string(SQL.substr(B, S - 1 - B))});
          B = P;
        },
        [](size_t, TSQLScanState) {});
  } catch (...) {
    while (Params->Count() > CountBefore) Params->Delete(Params->Count() - 1);
    throw;
  }
  Tail.assign(SQL.substr(B));
  Mappings.swap(NewMappings);
}

void RebuildParams(TParams* Params, std::string_view SQLText, TParamMappingList& Mappings,
                   std::string& Tail) {
  if (!Params) SybError(SParseNoParams, {"QueryChanged"});
  TParams NewParams(Params->Owner());
  TParamMappingList NewMappings;
  std::string NewTail;
  ParseSQLText(&NewParams, SQLText, NewMappings, NewTail);
  NewParams.AssignValues(Params);
  try {
    Params->Clear();
    Params->Assign(&NewParams);
  } catch (...) {
    // Params is half filled: leave no mapping that could pair with a wrong item.
    Params->Clear();
    Mappings.clear();
    Tail.assign(SQLText);
    throw;
  }
  Mappings.swap(NewMappings);
  Tail.swap(NewTail);
}

void ParseParamNames(TParams* Params, std::string_view SQL) {
  if (!Params) SybError(SParseNoParams, {"ParseParams"});
  Params->Clear();
  size_t Pos = 0;
  while ((Pos = SQL.find(':', Pos)) != std::string_view::npos) {
    const size_t Start = Pos + 1;
    size_t End = Start;
    while (End < SQL.size() && IsParamNameChar(static_cast<unsigned char>(SQL[End]))) ++End;
    if (End > Start) {
      std::string Name(SQL.substr(Start, End - Start));
      if (!Params->FindParam(Name)) Params->CreateParam(ftUnknown, Name, ptUnknown);
    }
    Pos = End;
  }
}

std::string PrepareStringValue(std::string_view Value) {
  std::string R;
  R.reserve(Value.size() + 8);
  for (char C : Value) {
    R += C;
    if (C == '\'') R += '\'';
  }
  return R;
}

std::string PrepareBinaryValue(std::string_view Value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string R;
  R.reserve(2 + 2 * Value.size());
  R += "0x";
  for (char C : Value) {
    const auto B = static_cast<unsigned char>(C);
    R += Digits[B >> 4];
    R += Digits[B & 0x0F];
  }
  return R;
}

std::string DateTimeAsString(TDateTime Value, int DateFormat) {
  const char* Pattern;
  switch (DateFormat) {
    case 2:
      Pattern = "dd.mm.yyyy hh:nn:ss:";
      break;
    case 3:
      Pattern = "yyyy.mm.dd hh:nn:ss:";
      break;
    case 4:
      Pattern = "yyyy.dd.mm hh:nn:ss:";
      break;
    case 5:
      Pattern = "mm.yyyy.dd hh:nn:ss:";
      break;
    case 6:
      Pattern = "dd.yyyy.mm hh:nn:ss:";
      break;
    default:
      Pattern = "mm.dd.yyyy hh:nn:ss:";
      break;
  }
  uint16_t Hour, Min, Sec, MSec;
  DecodeTime(Value, Hour, Min, Sec, MSec);
  return FormatDateTime(Pattern, Value) + IntToStr(MSec);
}

std::string ParamStrValue(const TParam& Param, int DateFormat) {
  if (Param.IsNull()) return "NULL";
  switch (Param.DataType()) {
    case ftString:
    case ftBytes:
    case ftMemo:
      return '\'' + PrepareStringValue(Param.AsString()) + '\'';
    case ftSmallint:
    case ftInteger:
    case ftBoolean:
      return IntToStr(Param.AsInteger());
    case ftFloat:
    case ftCurrency:
      return FloatLiteral(Param);
    case ftDateTime:
      return '"' + DateTimeAsString(Param.AsDateTime(), DateFormat) + '"';
    case ftBlob: {
      const int32_t Size = Param.GetDataSize();
      std::string Raw(Size > 0 ? static_cast<size_t>(Size) : 0, '\0');
      if (Size > 0) Param.GetData(Raw.data(), Size);
      return PrepareBinaryValue(Raw);
    }
    default:
      SybError(SParamDatatypeUnsupported);
  }
}

std::string BuildSQLText(const TParamMappingList& Mappings, const TParams& Params,
                         std::string_view Tail, int DateFormat) {
  std::string Out;
  // Client-Library copies the text up to its first NUL byte, whatever length it is given,
  // so a text with one would reach the server cut short: refuse it here.
  auto CheckText = [&Out](std::string_view Part) {
    const size_t At = Part.find('\0');
    if (At != std::string_view::npos)
      SybError(SSQLTextNulByte, {static_cast<int64_t>(Out.size() + At)});
  };
  for (size_t I = 0; I < Mappings.size(); ++I) {
    CheckText(Mappings[I].Segment);
    Out += Mappings[I].Segment;
    const TParam* Param = Params.Items(static_cast<int>(I));
    const std::string Value = ParamStrValue(*Param, DateFormat);
    if (Value.find('\0') != std::string::npos)
      ParamError(*Param, Format(SParamNulByte, {Param->Name()}));
    // "5-:x" with x = -3 must not become "5--3", the start of a line comment.
    if (!Value.empty() && Value.front() == '-' && !Out.empty() && Out.back() == '-') Out += ' ';
    Out += Value;
  }
  CheckText(Tail);
  Out += Tail;
  return Out;
}

}  // namespace ostrel
