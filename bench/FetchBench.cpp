// The fetch benchmark: a result of int, varchar(30), datetime, money, numeric(12,2) and
// float rows from the project's server, read (a) by TSybQuery::Open into the record store
// and (b) by a plain Client-Library loop that binds the same columns and fetches without
// storing, the floor that the library and the server set. Both run in one process against
// one server; the report gives rows per second of each, their ratio, and the heap that the
// open query holds per stored row against the bytes of the row's values.
//
// Two modes, one after the other: "server-bound", the rows read from SQLite by the server
// as usual, and "client-bound", the same shape replayed by the server's scripted replies
// from bytes encoded once, so that the server's cost per row is near nothing and the
// client is what the figures measure. Each mode also gives the rows per second of the
// server alone: the reply read by a bare socket that only walks the packet headers.
//
//   bench_fetch [--rows N] [--repeat K] [--packet-size BYTES] [--mode both|server|client]
//               [--pool-delay MS]
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Convert.h"
#include "Packet.h"
#include "RawTds.h"
#include "TestServer.h"
#include "Tokens.h"
#include "Values.h"
#include "Wire.h"
#include "client/Csconfig.h"
#include "client/Cspublic.h"
#include "client/Cstypes.h"
#include "client/Ctpublic.h"
#include "connect/SybConnect.h"

namespace ostrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSelect = "select id, name, stamp, amount, price, ratio from fetch_rows";

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator is not the one mallinfo2 describes: no heap figure.
constexpr bool kHeapMeasured = false;
#else
constexpr bool kHeapMeasured = true;
#endif

struct TOptions {
  int Rows = 200'000;
  int Repeat = 5;
  // The packet sizes asked for at login, each a run of every mode; 0: the library's default.
  std::vector<int> PacketSizes = {0, 8192};
  bool ServerBound = true, ClientBound = true;
  // The record blocks' pool delay in milliseconds; -1: the library's.
  int PoolDelay = -1;
};

void Usage(std::FILE* To) {
  std::fprintf(To,
               "usage: bench_fetch [--rows N] [--repeat K] [--packet-size BYTES] [--mode M]\n"
               "  --rows N            rows in the result (default 200000)\n"
               "  --repeat K          measured runs of each way of fetching (default 5), after\n"
               "                      one warm-up run of each\n"
               "  --packet-size BYTES packet size asked for at login, 512 to 32767 (default:\n"
               "                      both the library's, 512, and 8192, one after the other)\n"
               "  --mode M            both (default), server (rows from SQLite) or client (the\n"
               "                      result replayed from memory)\n"
               "  --pool-delay MS     how long the record store's pooled blocks keep their\n"
               "                      pages after Close, 0 to 3600000 (default: the library's)\n");
}

// A whole positive decimal number no larger than Max; false for anything else.
bool ParseCount(std::string_view Text, int Max, int& Out) {
  if (Text.empty() || Text.size() > 10) return false;
  int64_t V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + (C - '0');
  }
  if (V < 1 || V > Max) return false;
  Out = static_cast<int>(V);
  return true;
}

// Reads the command line: -1 to go on, else the exit status (0 after --help).
int ParseOptions(int Argc, char** Argv, TOptions& O) {
  // Every option but --help takes a value.
  for (int I = 1; I < Argc; I += 2) {
    const std::string_view A = Argv[I];
    if (A == "--help" || A == "-h") {
      Usage(stdout);
      return 0;
    }
    if (A == "--mode") {
      const std::string_view M = I + 1 < Argc ? std::string_view(Argv[I + 1]) : "";
      if (M != "both" && M != "server" && M != "client") {
        std::fprintf(stderr, "bench_fetch: --mode needs both, server or client\n");
        return 2;
      }
      O.ServerBound = M != "client";
      O.ClientBound = M != "server";
      continue;
    }
    if (A == "--pool-delay") {
      const std::string_view V = I + 1 < Argc ? std::string_view(Argv[I + 1]) : "";
      if (V == "0") {
        O.PoolDelay = 0;
      } else if (!ParseCount(V, 3'600'000, O.PoolDelay)) {
        std::fprintf(stderr, "bench_fetch: --pool-delay needs milliseconds from 0 to 3600000\n");
        return 2;
      }
      continue;
    }
    int PacketSize = 0;
    int* Target = A == "--rows"          ? &O.Rows
                  : A == "--repeat"      ? &O.Repeat
                  : A == "--packet-size" ? &PacketSize
                                         : nullptr;
    const int Max = A == "--rows" ? 100'000'000 : A == "--repeat" ? 1000 : 32767;
    if (Target == nullptr) {
      std::fprintf(stderr, "bench_fetch: unknown option '%s'\n", Argv[I]);
      Usage(stderr);
      return 2;
    }
    if (I + 1 >= Argc || !ParseCount(Argv[I + 1], Max, *Target)) {
      std::fprintf(stderr, "bench_fetch: %s needs a whole number from 1 to %d\n", Argv[I], Max);
      return 2;
    }
    if (Target == &PacketSize) {
      if (PacketSize < 512) {
        std::fprintf(stderr, "bench_fetch: --packet-size needs 512 to 32767 bytes\n");
        return 2;
      }
      O.PacketSizes = {PacketSize};
    }
  }
  return -1;
}

// The table and its rows, made by one recursive INSERT when the server's database is
// created. The name runs from 8 to 30 characters; money and numeric values are written as
// exact decimal text, so that the server sends them unrounded.
std::string SeedSql(int Rows) {
  return "create table fetch_rows (id int not null, name varchar(30) not null,\n"
         "  stamp datetime not null, amount money not null, price numeric(12,2) not null,\n"
         "  ratio float not null);\n"
         "insert into fetch_rows (id, name, stamp, amount, price, ratio)\n"
         "  with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
         std::to_string(Rows) +
         ")\n"
         "  select i, substr(printf('row %08d ', i) || 'abcdefghijklmnopqrstuvwxyz', 1, 8 + i % "
         "23),\n"
         "    strftime('%Y-%m-%d %H:%M:%f', 946684800 + i * 61.5, 'unixepoch'),\n"
         "    printf('%d.%04d', (i * 7919) % 100000000, i % 10000),\n"
         "    printf('%d.%02d', (i * 104729) % 1000000000, i % 100),\n"
         "    i / 7.0\n"
         "  from n;\n";
}

// Bytes the allocator has handed out and not taken back (small blocks from its arenas and
// large ones that it maps on their own), and the record store's blocks that it maps itself
// (the ones in its pool, which no store holds, not counted).
size_t HeapInUse() {
  const struct mallinfo2 M = ::mallinfo2();
  return M.uordblks + M.hblkhd + TRecordArena::MappedBytes();
}

double Seconds(Clock::duration D) {
  return std::chrono::duration<double>(D).count();
}

// CPU seconds this process used so far (user and system). The server is another process:
// this is the client's share of a run, which the wall-clock rate hides when the server is
// the slower side.
double CpuSeconds() {
  timespec T{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

// The wall-clock and CPU seconds of one run.
struct TTimes {
  double Wall = 0, Cpu = 0;
};
class TStopwatch {
 public:
  TStopwatch() : FWall(Clock::now()), FCpu(CpuSeconds()) {}
  TTimes Elapsed() const { return {Seconds(Clock::now() - FWall), CpuSeconds() - FCpu}; }

 private:
  Clock::time_point FWall;
  double FCpu;
};

// The bytes a value of the described column takes in its native form: the Client-Library
// type's size, a numeric's sign byte and the magnitude bytes of its precision (as the
// server stores it), a character value's length.
double ValueBytes(const CS_DATAFMT& Fmt, CS_INT Copied) {
  if (Fmt.datatype == CS_NUMERIC_TYPE || Fmt.datatype == CS_DECIMAL_TYPE) {
    // 10^precision - 1 needs this many bytes.
    unsigned __int128 Max = 1;
    for (int I = 0; I < Fmt.precision && I < 38; ++I) Max *= 10;
    Max -= 1;
    int Bytes = 0;
    for (; Max != 0; Max >>= 8) ++Bytes;
    return 1 + std::max(Bytes, 1);
  }
  return Copied;
}

std::string TypeName(const CS_DATAFMT& Fmt) {
  switch (Fmt.datatype) {
    case CS_INT_TYPE:
      return "int";
    case CS_CHAR_TYPE:
      return "varchar(" + std::to_string(Fmt.maxlength) + ")";
    case CS_DATETIME_TYPE:
      return "datetime";
    case CS_MONEY_TYPE:
      return "money";
    case CS_FLOAT_TYPE:
      return "float";
    case CS_NUMERIC_TYPE:
      return "numeric(" + std::to_string(Fmt.precision) + "," + std::to_string(Fmt.scale) + ")";
    default:
      return "type " + std::to_string(Fmt.datatype);
  }
}

// ---- (b): the plain Client-Library loop ------------------------------------------------

// The last error that the library or the server reported through the callbacks (the
// program has one thread).
std::string LastMessage;

CS_RETCODE ClientMessage(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG* M) {
  if (M != nullptr) {
    const size_t N = static_cast<size_t>(std::clamp<CS_INT>(M->msgstringlen, 0, CS_MAX_MSG));
    LastMessage = "client message " + std::to_string(CS_NUMBER(M->msgnumber)) + ": " +
                  std::string(M->msgstring, N);
  }
  return CS_SUCCEED;
}

CS_RETCODE ServerMessage(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG* M) {
  if (M != nullptr && M->severity > 10) {
    const size_t N = static_cast<size_t>(std::clamp<CS_INT>(M->textlen, 0, CS_MAX_MSG));
    LastMessage = "server message " + std::to_string(M->msgnumber) + ": " + std::string(M->text, N);
  }
  return CS_SUCCEED;
}

// What one run of the loop saw.
struct TLoopResult {
  int64_t Rows = 0;
  std::vector<CS_DATAFMT> Formats;
  // Per column: the value bytes summed over the rows (ValueBytes).
  std::vector<double> Bytes;
};

// One connection of its own, with the handles released in the order command, connection,
// context on every path.
class TPlainClient {
 public:
  TPlainClient(const test::TestServer& Server, int PacketSize) {
    try {
      Check(cs_ctx_alloc(CS_VERSION_100, &Context), "cs_ctx_alloc");
      Check(ct_init(Context, CS_VERSION_100), "ct_init");
      Inited = true;
      Check(ct_callback(Context, nullptr, CS_SET, CS_CLIENTMSG_CB,
                        reinterpret_cast<CS_VOID*>(&ClientMessage)),
            "ct_callback(CS_CLIENTMSG_CB)");
      Check(ct_callback(Context, nullptr, CS_SET, CS_SERVERMSG_CB,
                        reinterpret_cast<CS_VOID*>(&ServerMessage)),
            "ct_callback(CS_SERVERMSG_CB)");
      Check(ct_con_alloc(Context, &Connection), "ct_con_alloc");
      SetProperty(CS_USERNAME, Server.User(), "ct_con_props(CS_USERNAME)");
      SetProperty(CS_PASSWORD, Server.Password(), "ct_con_props(CS_PASSWORD)");
      SetProperty(CS_APPNAME, "bench_fetch", "ct_con_props(CS_APPNAME)");
      if (PacketSize != 0) {
        CS_INT Size = PacketSize;
        Check(ct_con_props(Connection, CS_SET, CS_PACKETSIZE, &Size, CS_UNUSED, nullptr),
              "ct_con_props(CS_PACKETSIZE)");
      }
      std::string Name = Server.ServerName();
      Check(ct_connect(Connection, Name.data(), CS_NULLTERM), "ct_connect");
      Connected = true;
      Check(ct_cmd_alloc(Connection, &Command), "ct_cmd_alloc");
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TPlainClient() { Release(); }
  TPlainClient(const TPlainClient&) = delete;
  TPlainClient& operator=(const TPlainClient&) = delete;

  // Sends Sql and walks all its results; the rows of a row result are fetched one at a
  // time into buffers bound to each column's own type, and only counted.
  TLoopResult Run(const std::string& Sql) {
    TLoopResult R;
    LastMessage.clear();
    try {
      Check(
          ct_command(Command, CS_LANG_CMD, Sql.data(), static_cast<CS_INT>(Sql.size()), CS_UNUSED),
          "ct_command");
      Check(ct_send(Command), "ct_send");
      CS_INT Type = 0;
      CS_RETCODE Ret;
      bool Failed = false;
      while ((Ret = ct_results(Command, &Type)) == CS_SUCCEED) {
        if (Type == CS_ROW_RESULT)
          FetchRows(R);
        else if (Type == CS_CMD_FAIL)
          Failed = true;
        else if (Type != CS_CMD_SUCCEED && Type != CS_CMD_DONE)
          Check(ct_cancel(nullptr, Command, CS_CANCEL_CURRENT), "ct_cancel");
      }
      if (Ret != CS_END_RESULTS) Fail("ct_results");
      if (Failed) Fail("the command");
    } catch (...) {
      ct_cancel(nullptr, Command, CS_CANCEL_ALL);
      throw;
    }
    return R;
  }

 private:
  struct TColumn {
    CS_DATAFMT Fmt{};
    std::vector<double> Buffer;  // 8-aligned storage for any native value
    CS_INT Copied = 0;
    CS_SMALLINT Indicator = 0;
  };

  void FetchRows(TLoopResult& R) {
    CS_INT Count = 0;
    Check(ct_res_info(Command, CS_NUMDATA, &Count, CS_SIZEOF(Count), nullptr),
          "ct_res_info(CS_NUMDATA)");
    if (Count < 1)
      throw std::runtime_error("ct_res_info(CS_NUMDATA) gave " + std::to_string(Count) +
                               " columns");
    std::vector<TColumn> Columns(static_cast<size_t>(Count));
    for (CS_INT I = 0; I < Count; ++I) {
      TColumn& C = Columns[static_cast<size_t>(I)];
      Check(ct_describe(Command, I + 1, &C.Fmt), "ct_describe");
      if (C.Fmt.maxlength < 0 || C.Fmt.maxlength > (1 << 20))
        throw std::runtime_error("column " + std::to_string(I + 1) + " declares " +
                                 std::to_string(C.Fmt.maxlength) +
                                 " bytes; this loop binds columns of at most 1 MiB");
      C.Fmt.format = CS_FMT_UNUSED;
      C.Fmt.count = 1;
      // Never smaller than the largest fixed-size record a bind of the column's own type
      // writes (CS_NUMERIC), whatever maxlength says.
      const size_t Size =
          std::max<size_t>(static_cast<size_t>(C.Fmt.maxlength), sizeof(CS_NUMERIC));
      C.Buffer.assign((Size + sizeof(double) - 1) / sizeof(double), 0.0);
      Check(ct_bind(Command, I + 1, &C.Fmt, C.Buffer.data(), &C.Copied, &C.Indicator), "ct_bind");
    }
    R.Formats.clear();
    for (const TColumn& C : Columns) R.Formats.push_back(C.Fmt);
    R.Bytes.assign(Columns.size(), 0.0);
    CS_RETCODE Ret;
    CS_INT Read = 0;
    while ((Ret = ct_fetch(Command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &Read)) == CS_SUCCEED) {
      ++R.Rows;
      for (size_t I = 0; I < Columns.size(); ++I)
        if (Columns[I].Indicator != -1) R.Bytes[I] += ValueBytes(Columns[I].Fmt, Columns[I].Copied);
    }
    if (Ret != CS_END_DATA) Fail("ct_fetch");
  }

  void SetProperty(CS_INT Property, const std::string& Value, const char* Call) {
    Check(ct_con_props(Connection, CS_SET, Property, const_cast<char*>(Value.c_str()), CS_NULLTERM,
                       nullptr),
          Call);
  }

  static void Check(CS_RETCODE Ret, const char* Call) {
    if (Ret != CS_SUCCEED) Fail(Call);
  }

  [[noreturn]] static void Fail(const char* Call) {
    std::string Why = LastMessage.empty() ? "no message was reported" : LastMessage;
    LastMessage.clear();
    throw std::runtime_error(std::string("plain Client-Library loop: ") + Call + " failed: " + Why);
  }

  void Release() noexcept {
    if (Command != nullptr) ct_cmd_drop(Command);
    Command = nullptr;
    if (Connection != nullptr) {
      if (Connected && ct_close(Connection, CS_UNUSED) != CS_SUCCEED)
        ct_close(Connection, CS_FORCE_CLOSE);
      ct_con_drop(Connection);
    }
    Connection = nullptr;
    if (Context != nullptr) {
      if (Inited) ct_exit(Context, CS_FORCE_EXIT);
      cs_ctx_drop(Context);
    }
    Context = nullptr;
  }

  CS_CONTEXT* Context = nullptr;
  CS_CONNECTION* Connection = nullptr;
  CS_COMMAND* Command = nullptr;
  bool Inited = false;
  bool Connected = false;
};

// ---- the client-bound mode: the result replayed from memory -----------------------------

namespace srv = ostrel::server;

std::string Hex(const srv::Bytes& B) {
  static const char* kDigits = "0123456789abcdef";
  std::string H;
  H.reserve(B.size() * 2);
  for (unsigned char C : B) {
    H += kDigits[C >> 4];
    H += kDigits[C & 15];
  }
  return H;
}

// The values of row I as SeedSql makes them, in the text (and numbers) that SQLite hands
// the server.
struct TSeedRow {
  int64_t Id;
  std::string Name, Stamp, Amount, Price;
  double Ratio;
};
TSeedRow SeedRow(int64_t I) {
  TSeedRow R;
  R.Id = I;
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "row %08lld ", static_cast<long long>(I));
  R.Name = (std::string(Buf) + "abcdefghijklmnopqrstuvwxyz").substr(0, 8 + I % 23);
  // strftime('%Y-%m-%d %H:%M:%f', 946684800 + i * 61.5, 'unixepoch')
  const int64_t HalfSeconds = 946684800LL * 2 + I * 123;
  const time_t Whole = static_cast<time_t>(HalfSeconds / 2);
  tm T{};
  gmtime_r(&Whole, &T);
  std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", T.tm_year + 1900,
                T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec,
                HalfSeconds % 2 ? 500 : 0);
  R.Stamp = Buf;
  std::snprintf(Buf, sizeof Buf, "%lld.%04lld", static_cast<long long>((I * 7919) % 100000000),
                static_cast<long long>(I % 10000));
  R.Amount = Buf;
  std::snprintf(Buf, sizeof Buf, "%lld.%02lld", static_cast<long long>((I * 104729) % 1000000000),
                static_cast<long long>(I % 100));
  R.Price = Buf;
  R.Ratio = static_cast<double>(I) / 7.0;
  return R;
}

// A scripted reply to kSelect of Rows rows of the benchmark's shape: the format and a block
// of up to 1000 rows encoded once by the server's own conversions, the block sent as many
// times as it takes, then the final DONE with the count.
std::string ReplayScript(int Rows) {
  auto Column = [](const char* Name, uint8_t Type, uint32_t Length, int32_t UserType) {
    srv::ColumnFormat C;
    C.name = Name;
    C.type = Type;
    C.maxLength = Length;
    C.userType = UserType;
    return C;
  };
  std::vector<srv::ColumnFormat> Cols = {
      Column("id", srv::kTypeIntN, 4, 7),         Column("name", srv::kTypeVarChar, 30, 2),
      Column("stamp", srv::kTypeDateTimeN, 8, 12), Column("amount", srv::kTypeMoneyN, 8, 11),
      Column("price", srv::kTypeNumN, static_cast<uint32_t>(srv::NumericBytes(12)), 10),
      Column("ratio", srv::kTypeFltN, 8, 8)};
  Cols[4].precision = 12;
  Cols[4].scale = 2;
  srv::Bytes Format;
  srv::WriteRowFormat(Format, Cols);
  auto EncodeRows = [&](int First, int Count) {
    srv::Bytes B;
    std::optional<srv::Bytes> Data;
    srv::ConvertError Err;
    for (int I = First; I < First + Count; ++I) {
      const TSeedRow R = SeedRow(I);
      const srv::Scalar Values[] = {srv::Scalar::Int(R.Id),       srv::Scalar::Text(R.Name),
                                    srv::Scalar::Text(R.Stamp),   srv::Scalar::Text(R.Amount),
                                    srv::Scalar::Text(R.Price),   srv::Scalar::Real(R.Ratio)};
      srv::PutU8(B, srv::kTokenRow);
      for (size_t K = 0; K < Cols.size(); ++K) {
        if (!srv::ToWire(Cols[K], Values[K], srv::DateOrder::kMdy, Data, Err))
          throw std::runtime_error("replayed row " + std::to_string(I) + ": " + Err.text);
        srv::WriteValue(B, Cols[K], Data);
      }
    }
    return B;
  };
  constexpr int kBlock = 1000;
  const int Block = std::min(Rows, kBlock);
  const int Full = Rows / Block, Rest = Rows % Block;
  std::string Reply = "[{\"raw\": \"" + Hex(Format) + "\"}, {\"repeat\": " + std::to_string(Full) +
                      ", \"tokens\": [{\"raw\": \"" + Hex(EncodeRows(1, Block)) + "\"}]}";
  if (Rest > 0) Reply += ", {\"raw\": \"" + Hex(EncodeRows(1, Rest)) + "\"}";
  Reply += ", {\"done\": {\"count\": " + std::to_string(Rows) + "}}]";
  return std::string("{\"rules\": [{\"match\": \"") + kSelect + "\", \"reply\": " + Reply + "}]}";
}

// ---- the server alone: a bare socket that walks the packet headers ----------------------

class TBareReader {
 public:
  TBareReader(const test::TestServer& Server, int PacketSize) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(Server.Port()));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FSocket < 0 || ::connect(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0)
      throw std::runtime_error("bare reader: cannot connect to the server");
    Send(srv::kPacketLogin,
         test::BuildLoginPayload(Server.User(), Server.Password(),
                                 std::to_string(PacketSize == 0 ? 512 : PacketSize)));
    ReadReply();
  }
  ~TBareReader() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TBareReader(const TBareReader&) = delete;
  TBareReader& operator=(const TBareReader&) = delete;

  // Sends Sql and reads its whole reply; answers the bytes read.
  uint64_t Run(const std::string& Sql) {
    Send(srv::kPacketNormal, test::LanguageToken(Sql));
    return ReadReply();
  }

 private:
  void Send(uint8_t Type, std::string_view Payload) {
    srv::Bytes Out;
    do {
      const std::string_view Part = Payload.substr(0, 504);
      Payload.remove_prefix(Part.size());
      srv::AppendPacket(Out, Type, Payload.empty(), Part);
    } while (!Payload.empty());
    for (size_t Off = 0; Off < Out.size();) {
      const ssize_t N = ::send(FSocket, Out.data() + Off, Out.size() - Off, MSG_NOSIGNAL);
      if (N <= 0) throw std::runtime_error("bare reader: send failed");
      Off += static_cast<size_t>(N);
    }
  }

  // Reads packets up to the one with the end-of-message bit.
  uint64_t ReadReply() {
    uint64_t Total = 0;
    size_t Left = 0;  // body bytes of the current packet still to come
    bool Last = false;
    unsigned char Header[8];
    size_t HeaderHave = 0;
    for (;;) {
      pollfd P{FSocket, POLLIN, 0};
      if (::poll(&P, 1, 600000) <= 0) throw std::runtime_error("bare reader: no reply in time");
      const ssize_t N = ::recv(FSocket, FChunk.data(), FChunk.size(), 0);
      if (N <= 0) throw std::runtime_error("bare reader: the server closed the connection");
      Total += static_cast<uint64_t>(N);
      for (size_t At = 0; At < static_cast<size_t>(N);) {
        if (Left > 0) {
          const size_t Take = std::min(Left, static_cast<size_t>(N) - At);
          At += Take;
          Left -= Take;
        } else {
          Header[HeaderHave++] = static_cast<unsigned char>(FChunk[At++]);
          if (HeaderHave < 8) continue;
          HeaderHave = 0;
          const size_t Length = (static_cast<size_t>(Header[2]) << 8) | Header[3];
          if (Length < 8) throw std::runtime_error("bare reader: bad packet length");
          Last = (Header[1] & 1) != 0;
          Left = Length - 8;
        }
        if (Left == 0 && HeaderHave == 0 && Last) return Total;
      }
    }
  }

  int FSocket = -1;
  std::vector<char> FChunk = std::vector<char>(1 << 18);
};

// ---- the report ------------------------------------------------------------------------

struct TFigures {
  double Best = 0, Median = 0, Worst = 0;
};

// Best is the smallest value (the fastest run, the least heap), Worst the largest.
TFigures Summarise(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return {V.front(), N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2, V.back()};
}

// A[k] / B[k] for each pair of runs made one after the other, summarised: the spread of
// the ratio itself, which the ratio of the medians does not show.
TFigures PairedRatios(const std::vector<double>& A, const std::vector<double>& B) {
  std::vector<double> R;
  for (size_t K = 0; K < A.size() && K < B.size(); ++K) R.push_back(A[K] / B[K]);
  return Summarise(std::move(R));
}

void CheckRows(const char* Who, int64_t Got, int Expected) {
  if (Got != Expected)
    throw std::runtime_error(std::string(Who) + " read " + std::to_string(Got) +
                             " rows, the table holds " + std::to_string(Expected));
}

// One mode: a server started with ServerOptions, the interleaved runs of (a), (b) and the
// server alone, and the report.
void RunMode(const TOptions& O, int PacketSize, const char* Title,
             test::TestServerOptions ServerOptions) {
  const Clock::time_point StartTime = Clock::now();
  test::TestServer Server(ServerOptions);
  const double StartSeconds = Seconds(Clock::now() - StartTime);

  TLoopResult Shape;
  std::vector<double> QueryWall, QueryCpu, LoopWall, LoopCpu, HeapPerRow, BareWall;
  size_t PooledAfterClose = 0;  // the most the record blocks' pool held after a Close
  {
    TSybConnect Conn(nullptr);
    Conn.SetServerName(Server.ServerName());
    Conn.SetUserName(Server.User());
    Conn.SetPassword(Server.Password());
    Conn.SetApplicationName("bench_fetch");
    Conn.SetPacketSize(PacketSize);
    Conn.Connect();
    TSybQuery Query(nullptr);
    Query.SetDatabaseName(Conn.DatabaseName());
    Query.SQL()->SetText(kSelect);
    TPlainClient Plain(Server, PacketSize);
    TBareReader Bare(Server, PacketSize);

    auto RunLoop = [&](bool Measured) {
      const TStopwatch Watch;
      TLoopResult R = Plain.Run(kSelect);
      const TTimes T = Watch.Elapsed();
      CheckRows("the plain loop", R.Rows, O.Rows);
      if (Measured) {
        LoopWall.push_back(T.Wall);
        LoopCpu.push_back(T.Cpu);
      } else {
        Shape = std::move(R);
      }
    };
    auto RunQuery = [&](bool Measured) {
      const size_t Before = HeapInUse();
      const TStopwatch Watch;
      Query.Open();
      const TTimes T = Watch.Elapsed();
      const size_t After = HeapInUse();
      CheckRows("TSybQuery::Open", Query.RecordCount(), O.Rows);
      Query.Close();
      PooledAfterClose = std::max(PooledAfterClose, TRecordArena::PooledBytes());
      if (!Measured) return;
      QueryWall.push_back(T.Wall);
      QueryCpu.push_back(T.Cpu);
      HeapPerRow.push_back(After > Before ? static_cast<double>(After - Before) / O.Rows : 0.0);
    };
    auto RunBare = [&](bool Measured) {
      const TStopwatch Watch;
      Bare.Run(kSelect);
      const TTimes T = Watch.Elapsed();
      if (Measured) BareWall.push_back(T.Wall);
    };
    // One warm-up run of each (the server's page cache, the allocator's arenas), then the
    // measured runs, interleaved and in alternating order so that all see the same
    // conditions.
    for (int Run = 0; Run <= O.Repeat; ++Run) {
      if (Run % 2 == 0) {
        RunLoop(Run > 0);
        RunQuery(Run > 0);
        RunBare(Run > 0);
      } else {
        RunBare(true);
        RunQuery(true);
        RunLoop(true);
      }
    }
    Conn.Disconnect();
  }
  const int Status = Server.Stop();
  if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0))
    throw std::runtime_error("ostrel-server ended abnormally (status " + std::to_string(Status) +
                             "); its log:\n" + Server.Log());

  const TFigures QueryW = Summarise(QueryWall), LoopW = Summarise(LoopWall);
  const TFigures BareW = Summarise(BareWall);
  const TFigures QueryC = Summarise(QueryCpu), LoopC = Summarise(LoopCpu);
  const double Rows = O.Rows;
  std::printf("==== %s\n", Title);
  std::printf("fetch benchmark: %d rows of", O.Rows);
  for (size_t I = 0; I < Shape.Formats.size(); ++I)
    std::printf("%s %s", I ? "," : "", TypeName(Shape.Formats[I]).c_str());
  std::printf("\nserver %s on 127.0.0.1:%d, started (and seeded) in %.2f s; packet size %s\n",
              Server.ServerName().c_str(), Server.Port(), StartSeconds,
              PacketSize == 0 ? "the library's default (512)"
                              : std::to_string(PacketSize).c_str());
  std::printf("%d measured runs of each after one warm-up run, interleaved\n\n", O.Repeat);
  // Rows per second: the best run is the shortest, the worst the longest. A ratio's "run by
  // run" line takes run k of (a) against run k of (b), which ran next to it, and gives the
  // best, the median and the worst of those ratios.
  const TFigures PairW = PairedRatios(LoopWall, QueryWall);
  const TFigures PairC = PairedRatios(QueryCpu, LoopCpu);
  std::printf("%-40s %12s %12s %12s\n", "rows per second (wall clock)", "best", "median",
              "worst");
  std::printf("%-40s %12.0f %12.0f %12.0f\n", "(a) TSybQuery::Open into the store",
              Rows / QueryW.Best, Rows / QueryW.Median, Rows / QueryW.Worst);
  std::printf("%-40s %12.0f %12.0f %12.0f\n", "(b) ct_fetch loop, nothing stored",
              Rows / LoopW.Best, Rows / LoopW.Median, Rows / LoopW.Worst);
  std::printf("%-40s %12.3f %12.3f %12.3f\n", "ratio (a) / (b)", LoopW.Best / QueryW.Best,
              LoopW.Median / QueryW.Median, LoopW.Worst / QueryW.Worst);
  std::printf("%-40s %12.3f %12.3f %12.3f\n", "ratio (a) / (b), run by run",
              PairW.Worst, PairW.Median, PairW.Best);
  std::printf("%-40s %12.0f %12.0f %12.0f\n", "(c) the server alone, bare socket",
              Rows / BareW.Best, Rows / BareW.Median, Rows / BareW.Worst);
  std::printf("\n%-40s %12s %12s %12s\n", "client CPU per row (microseconds)", "best", "median",
              "worst");
  std::printf("%-40s %12.3f %12.3f %12.3f\n", "(a) TSybQuery::Open into the store",
              QueryC.Best / Rows * 1e6, QueryC.Median / Rows * 1e6, QueryC.Worst / Rows * 1e6);
  std::printf("%-40s %12.3f %12.3f %12.3f\n", "(b) ct_fetch loop, nothing stored",
              LoopC.Best / Rows * 1e6, LoopC.Median / Rows * 1e6, LoopC.Worst / Rows * 1e6);
  std::printf("%-40s %12.3f %12.3f %12.3f\n", "ratio (a) / (b)", QueryC.Best / LoopC.Best,
              QueryC.Median / LoopC.Median, QueryC.Worst / LoopC.Worst);
  std::printf("%-40s %12.3f %12.3f %12.3f\n", "ratio (a) / (b), run by run",
              PairC.Best, PairC.Median, PairC.Worst);

  // The values of an average row, by column.
  double ValueTotal = 0;
  std::string Parts;
  for (size_t I = 0; I < Shape.Formats.size(); ++I) {
    const double B = Shape.Bytes[I] / Rows;
    ValueTotal += B;
    char Number[32];
    std::snprintf(Number, sizeof Number, " %.1f", B);
    Parts += (I ? " + " : "") + TypeName(Shape.Formats[I]) + Number;
  }
  std::printf("\nvalues of an average row: %.1f bytes (%s)\n", ValueTotal, Parts.c_str());
  if (kHeapMeasured) {
    const TFigures Heap = Summarise(HeapPerRow);
    std::printf(
        "heap held per stored row, query open: best %.1f bytes, median %.1f bytes, worst %.1f "
        "bytes (%.2f x the values)\n",
        Heap.Best, Heap.Median, Heap.Worst, Heap.Median / ValueTotal);
    std::printf(
        "record blocks pooled for reuse after Close: at most %.1f MB (%.1f bytes per row; "
        "the pool's limit %.0f MB, its delay %lld ms)\n",
        static_cast<double>(PooledAfterClose) / (1 << 20),
        static_cast<double>(PooledAfterClose) / Rows,
        static_cast<double>(TRecordArena::BlockPoolLimit()) / (1 << 20),
        static_cast<long long>(TRecordArena::BlockPoolDelay().count()));
  } else {
    std::printf(
        "heap held per stored row: not measured (sanitizer build: mallinfo2 does not see its "
        "allocator)\n"
        "(sanitizer build: the speeds above are not representative)\n");
  }
  std::printf("\n");
}

int Run(const TOptions& O) {
  CheckClientLibrary();
  if (O.PoolDelay >= 0) TRecordArena::SetBlockPoolDelay(std::chrono::milliseconds(O.PoolDelay));
  for (const int PacketSize : O.PacketSizes) {
    if (O.ServerBound) {
      test::TestServerOptions Options;
      Options.SeedSql = SeedSql(O.Rows);
      RunMode(O, PacketSize, "server-bound: the rows read from SQLite by the server", Options);
    }
    if (O.ClientBound) {
      test::TestServerOptions Options;
      Options.ScriptJson = ReplayScript(O.Rows);
      RunMode(O, PacketSize, "client-bound: the result encoded once and replayed from memory",
              Options);
    }
  }
  return 0;
}

}  // namespace
}  // namespace ostrel::bench

int main(int Argc, char** Argv) {
  ostrel::bench::TOptions O;
  if (const int Status = ostrel::bench::ParseOptions(Argc, Argv, O); Status >= 0) return Status;
  try {
    return ostrel::bench::Run(O);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_fetch: %s\n", E.what());
    return 1;
  }
}
