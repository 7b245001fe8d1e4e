// The server's parts on their own: packet assembly, the login record, the users file,
// exact decimal and date-time conversion, wire encodings of values, batch splitting and
// rewriting, token layouts, and the script file's checks.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Convert.h"
#include "Login.h"
#include "Packet.h"
#include "RawTds.h"
#include "Reply.h"
#include "Script.h"
#include "SqlEngine.h"
#include "SqlText.h"
#include "Tokens.h"
#include "Users.h"
#include "Values.h"

namespace ostrel::server {
namespace {

std::string Hex(std::string_view b) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

Bytes Packet(uint8_t type, bool eom, std::string_view payload) {
  Bytes b;
  AppendPacket(b, type, eom, payload);
  return b;
}

// --- packets ---------------------------------------------------------------------------

TEST(MessageAssembler, JoinsPacketsInAnySplitAndKeepsAttentionsApart) {
  Bytes stream = Packet(kPacketNormal, false, "abc") + Packet(kPacketNormal, true, "de") +
                 Packet(kPacketAttention, true, "") + Packet(kPacketNormal, true, "x");
  for (size_t chunk : {1u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(chunk);
    MessageAssembler a(1024);
    for (size_t i = 0; i < stream.size(); i += chunk)
      a.Feed(std::string_view(stream).substr(i, chunk));
    Message m;
    ASSERT_TRUE(a.Next(m));
    EXPECT_EQ(m.type, kPacketNormal);
    EXPECT_EQ(m.payload, "abcde");
    ASSERT_TRUE(a.Next(m));
    EXPECT_EQ(m.type, kPacketAttention);
    ASSERT_TRUE(a.Next(m));
    EXPECT_EQ(m.payload, "x");
    EXPECT_FALSE(a.Next(m));
    EXPECT_FALSE(a.InMessage());
  }
}

TEST(MessageAssembler, RejectsImpossiblePackets) {
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case cases[] = {
      {"length below the header", Bytes("\x0f\x01\x00\x07\x00\x00\x00\x00", 8)},
      {"type changes inside a message",
       Packet(kPacketNormal, false, "a") + Packet(kPacketLogin, true, "b")},
      {"attention inside a message",
       Packet(kPacketNormal, false, "a") + Packet(kPacketAttention, true, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageAssembler a(1024);
    EXPECT_THROW(a.Feed(c.stream), ProtocolError);
  }
}

TEST(MessageAssembler, FlagsAndDropsAMessageOverTheLimit) {
  MessageAssembler a(10);
  a.Feed(Packet(kPacketNormal, false, "123456") + Packet(kPacketNormal, true, "789012"));
  Message m;
  ASSERT_TRUE(a.Next(m));
  EXPECT_TRUE(m.oversized);
  EXPECT_TRUE(m.payload.empty());
  a.Feed(Packet(kPacketNormal, true, "ok"));
  ASSERT_TRUE(a.Next(m));
  EXPECT_FALSE(m.oversized);
  EXPECT_EQ(m.payload, "ok");
}

// --- login -----------------------------------------------------------------------------

TEST(ParseLogin, ReadsTheFieldsFreeTdsSends) {
  LoginRecord r = ParseLogin(test::BuildLoginPayload("alice", "pw", "2048"));
  EXPECT_EQ(r.userName, "alice");
  EXPECT_EQ(r.password.View(), "pw");
  EXPECT_EQ(r.hostName, "testhost");
  EXPECT_EQ(r.appName, "rawtest");
  EXPECT_EQ(r.libraryName, "CT-Library");
  EXPECT_EQ(r.packetSize, 2048u);
  EXPECT_TRUE(r.littleEndian);
  EXPECT_EQ(r.requestCaps.size(), 14u);
  EXPECT_EQ(r.responseCaps.size(), 14u);
}

TEST(ParseLogin, TakesALongPasswordFromTheRemotePasswordArea) {
  std::string pw(60, 'p');
  pw[59] = 'Z';
  EXPECT_EQ(ParseLogin(test::BuildLoginPayload("bob", pw)).password.View(), pw);
}

TEST(ParseLogin, RejectsShortRecordsAndBadCapabilities) {
  std::string p = test::BuildLoginPayload("a", "b");
  EXPECT_THROW(ParseLogin(p.substr(0, 567)), ProtocolError);
  EXPECT_THROW(ParseLogin(p.substr(0, 580)), ProtocolError) << "capability token cut short";
  std::string badLen = p;
  badLen[31 + 30] = static_cast<char>(200);  // user length beyond the field: clamped, not trusted
  EXPECT_EQ(ParseLogin(badLen).userName.size(), 30u);
}

TEST(ReplyCapability, ClearsWhatTheServerDoesNotSend) {
  LoginRecord r = ParseLogin(test::BuildLoginPayload("a", "b"));
  Bytes cap = ReplyCapability(r);
  ASSERT_EQ(cap.size(), 35u);
  // Request mask bytes are cap[5..18]; bit N lives in byte 13 - N/8.
  auto bit = [&](unsigned n) { return (static_cast<uint8_t>(cap[5 + 13 - n / 8]) >> (n % 8)) & 1; };
  EXPECT_EQ(bit(1), 1) << "language requests stay";
  EXPECT_EQ(bit(59), 0) << "wide tables";
  EXPECT_EQ(bit(71), 0) << "date";
  EXPECT_EQ(bit(93), 0) << "bigdatetime";
  for (unsigned n : {53u, 65u, 86u})
    EXPECT_EQ(bit(n), 0) << "data-only-locked bulk rows and cursors: bit " << n;
  for (unsigned n : {6u, 33u, 34u, 35u, 36u, 37u, 38u})
    EXPECT_EQ(bit(n), 1) << "cursors and their fetch types: bit " << n;
  EXPECT_EQ(bit(5), 1) << "bulk copy";
  EXPECT_EQ(bit(43), 1) << "bulk copy's protocol";
  EXPECT_EQ(bit(7), 1) << "dynamic SQL";
  EXPECT_EQ(bit(48), 1) << "dynamic SQL as procedures";
  EXPECT_EQ(bit(2), 1) << "RPC stays";
}

// --- users -----------------------------------------------------------------------------

TEST(UserTable, ChecksPlainAndCryptPasswords) {
  crypt_data data{};
  std::string hash = crypt_r("s3cret", "$6$abcdefgh$", &data);
  UserTable t = UserTable::Parse("# accounts\nplain:pa:ss\n\nhashed:" + hash + "\r\n", "test");
  EXPECT_EQ(t.Size(), 2u);
  EXPECT_TRUE(t.Check("plain", "pa:ss"));
  EXPECT_FALSE(t.Check("plain", "pa:s"));
  EXPECT_FALSE(t.Check("plain", "pa:sss"));
  EXPECT_TRUE(t.Check("hashed", "s3cret"));
  EXPECT_FALSE(t.Check("hashed", hash)) << "the hash itself is not the password";
  EXPECT_FALSE(t.Check("nobody", "pa:ss"));
  EXPECT_FALSE(t.Check("", ""));
}

TEST(UserTable, RejectsMalformedFiles) {
  const std::string bad[] = {"nocolon\n", ":pw\n", "user:\n", "user:   \n", "a:1\na:2\n",
                             "abcdefghijabcdefghijabcdefghijX:pw\n",
                             // More than a login record carries, or what none can carry.
                             "long:" + std::string(254, 'p') + "\n",
                             std::string("nul:pass\0word\n", 15),
                             std::string("n\0ul:password\n", 15)};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(UserTable::Parse(text, "f"), std::runtime_error);
  }
  EXPECT_TRUE(
      UserTable::Parse("long:" + std::string(253, 'p'), "f").Check("long", std::string(253, 'p')));
  try {
    UserTable::Parse("ok:1\nbroken\n", "users.txt");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "users file users.txt line 2: expected name:password");
  }
}

TEST(UserTable, BlanksAtTheEndOfALineAreNotPartOfThePassword) {
  UserTable t = UserTable::Parse("a:secret  \t\nb:two words \r\n", "f");
  EXPECT_TRUE(t.Check("a", "secret"));
  EXPECT_FALSE(t.Check("a", "secret  \t"));
  EXPECT_TRUE(t.Check("b", "two words"));
}

// The file as the server finds it: only a regular file no other user may access.
TEST(UserTable, LoadRefusesAFileOthersCanReadAndWhatIsNoFile) {
  char dirTemplate[] = "/tmp/ostrel-users-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate, file = dir + "/users";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("alice:secret\n", f);
    std::fclose(f);
  }
  struct Case {
    std::string path;
    mode_t mode;        // given to the file first
    std::string error;  // empty: it loads
  };
  const Case cases[] = {
      {file, 0600, ""},
      {file, 0400, ""},
      {file, 0644,
       "users file " + file +
           ": permissions 0644 are too open: a file of passwords must not be accessible by "
           "other users (chmod 600 " +
           file + ")"},
      {file, 0640, "users file " + file + ": permissions 0640 are too open"},
      {file, 0602, "users file " + file + ": permissions 0602 are too open"},
      {dir, 0600, "users file " + dir + ": is a directory"},
      {"/dev/null", 0600, "users file /dev/null: is not a regular file"},
      {dir + "/missing", 0600, "users file " + dir + "/missing: No such file or directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path + " " + std::to_string(k.mode));
    ::chmod(file.c_str(), k.mode);
    if (k.error.empty()) {
      EXPECT_TRUE(UserTable::Load(k.path).Check("alice", "secret"));
      continue;
    }
    try {
      UserTable::Load(k.path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, k.error.size()), k.error);
    }
  }
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

// An unknown name costs what the file's dearest entry costs: it is checked against it.
TEST(UserTable, UnknownUsersAreCheckedAgainstTheCostliestEntry) {
  crypt_data data{};
  std::string cheap = crypt_r("a", "$6$saltsalt$", &data);
  std::string dear = crypt_r("b", "$6$rounds=200000$saltsalt$", &data);
  UserTable t = UserTable::Parse(
      "plain:pw\ncheap:" + cheap + "\ndear:" + dear + "\nalso:" + cheap + "\n", "f");
  EXPECT_EQ(t.Decoy(), dear);
  EXPECT_FALSE(t.Check("nobody", "b")) << "the decoy's password is no way in";
  EXPECT_TRUE(t.Check("dear", "b"));
  UserTable plain = UserTable::Parse("a:short\nb:a-longer-one\n", "f");
  EXPECT_EQ(plain.Decoy().size(), std::string("a-longer-one").size());
  EXPECT_FALSE(plain.Check("nobody", plain.Decoy()));
}

TEST(LoginThrottle, BacksOffAnAddressAfterFailedLogins) {
  using ms = std::chrono::milliseconds;
  const LoginThrottle::Clock::time_point t0{};
  auto at = [&](int m) { return t0 + ms(m); };
  LoginThrottle th;
  auto wait = [&](const char* a, int m) -> long {
    auto w = th.Admit(a, at(m));
    return w ? static_cast<long>(std::chrono::duration_cast<ms>(*w).count()) : -1;
  };
  // Three failures are free.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(wait("a", i), 0);
    th.Failed("a", at(i));
  }
  EXPECT_EQ(wait("b", 3), 0) << "another address is not held up";
  // From then on each attempt waits its turn; parallel attempts queue behind each other.
  EXPECT_EQ(wait("a", 3), 249);   // the turn 250 ms after the last failure
  EXPECT_EQ(wait("a", 10), 492);  // queued after the first
  th.Failed("a", at(252));
  th.Failed("a", at(502));  // five failures: turns are 1 s apart now
  EXPECT_EQ(wait("a", 600), 902);
  // Past the longest wait an attempt fails unchecked, and the turns stay as they were.
  for (int i = 0; i < 40; ++i) th.Admit("a", at(700));
  EXPECT_EQ(wait("a", 700), -1);
  // Many failures: the delay stops growing at kMaxDelay.
  for (int i = 0; i < 30; ++i) th.Failed("c", at(0));
  EXPECT_EQ(th.Admit("c", at(0)).value(), LoginThrottle::kMaxDelay);
  // A success forgets the address; so does a quiet spell.
  th.Succeeded("c");
  EXPECT_EQ(wait("c", 1), 0);
  EXPECT_EQ(th.Failures("a", at(700)), 5u);
  EXPECT_EQ(th.Failures("a", at(700) + LoginThrottle::kForget + std::chrono::seconds(30)), 0u);
}

TEST(ConstantTimeEquals, ComparesWholeStrings) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0", 2), "a"));
}

// --- exact values ----------------------------------------------------------------------

std::string Scaled(std::string_view text, int scale, int digits) {
  bool neg;
  UInt128 mag;
  ConvStatus st = ParseScaled(text, scale, digits, neg, mag);
  if (st == ConvStatus::kSyntax) return "syntax";
  if (st == ConvStatus::kOverflow) return "overflow";
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  } while (mag);
  return (neg ? "-" : "") + s;
}

TEST(ParseScaled, ScalesExactlyAndRoundsHalfAwayFromZero) {
  struct Case {
    const char* text;
    int scale, digits;
    const char* want;
  };
  const Case cases[] = {
      {"12345.6789", 4, 19, "123456789"},
      {"922337203685477.5807", 4, 19, "9223372036854775807"},
      {"-0.00005", 4, 19, "-1"},
      {"0.00004", 4, 19, "0"},
      {"-0.00004", 4, 19, "0"},
      {"1.5e3", 2, 10, "150000"},
      {"  7 ", 0, 1, "7"},
      {"+.5", 0, 2, "1"},
      {"99999999999999999999999999999999999999", 0, 38, "99999999999999999999999999999999999999"},
      {"999.995", 2, 5, "overflow"},
      {"1e400", 0, 38, "overflow"},
      {"1e-400", 2, 38, "0"},
      {"12a", 0, 10, "syntax"},
      {"", 0, 10, "syntax"},
      {"1e", 0, 10, "syntax"},
      {"-", 0, 10, "syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scaled(c.text, c.scale, c.digits), c.want) << c.text;
}

TEST(ShortestDouble, ReadsBackExactly) {
  for (double v : {0.1, 12345.6789, 1e300, -2.5, 3.141592653589793, 1.0 / 3})
    EXPECT_EQ(std::strtod(ShortestDouble(v).c_str(), nullptr), v);
  EXPECT_EQ(ShortestDouble(0.1), "0.1");
}

TEST(CompareDecimalText, OrdersNumbersByValue) {
  struct Case {
    const char *a, *b;
    int want;
  };
  const Case cases[] = {
      {"100", "20", 1},      {"-5", "3", -1},
      {"1.50", "1.5", 0},    {"0", "-0.0", 0},
      {"1e2", "99.9", 1},    {"-10", "-9", -1},
      {"abc", "5", 1},       {"abc", "abd", -1},
      {"0.001", "0.01", -1}, {"12345678901234567890.5", "12345678901234567890.4", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(CompareDecimalText(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ParseDateTime, ReadsIsoFormsAndTheSessionOrder) {
  struct Case {
    const char* text;
    DateOrder order;
    int y, m, d;
    int64_t ms;  // milliseconds into the day, -1 for a syntax error
  };
  const int64_t t131415500 = ((13 * 60 + 14) * 60 + 15) * 1000 + 500;
  const Case cases[] = {
      {"2023-03-17", DateOrder::kDmy, 2023, 3, 17, 0},
      {"2023-03-17 13:14:15.5", DateOrder::kMdy, 2023, 3, 17, t131415500},
      {"2023-03-17T13:14:15.500Z", DateOrder::kMdy, 2023, 3, 17, t131415500},
      {"20230317 13:14", DateOrder::kMdy, 2023, 3, 17, (13 * 60 + 14) * 60000},
      {"03/17/2023", DateOrder::kMdy, 2023, 3, 17, 0},
      {"17/03/2023", DateOrder::kDmy, 2023, 3, 17, 0},
      {"17.03.2023 13:14:15:500", DateOrder::kDmy, 2023, 3, 17, t131415500},
      {"2023.17.03", DateOrder::kYdm, 2023, 3, 17, 0},
      {"2023-03-17", DateOrder::kYdm, 2023, 3, 17, 0},
      {"03.2023.17", DateOrder::kMyd, 2023, 3, 17, 0},
      {"17.2023.03", DateOrder::kDym, 2023, 3, 17, 0},
      {"03/17/23", DateOrder::kMdy, 2023, 3, 17, 0},
      {"03/17/51", DateOrder::kMdy, 1951, 3, 17, 0},
      {"Mar 17 2023 1:14PM", DateOrder::kMdy, 2023, 3, 17, (13 * 60 + 14) * 60000},
      {"17 March 2023", DateOrder::kMdy, 2023, 3, 17, 0},
      {"12:00AM", DateOrder::kMdy, 1900, 1, 1, 0},
      {"12:30 pm", DateOrder::kMdy, 1900, 1, 1, (12 * 60 + 30) * 60000},
      {"2024-02-29", DateOrder::kMdy, 2024, 2, 29, 0},
      {"2023-02-29", DateOrder::kMdy, 0, 0, 0, -1},
      {"13/17/2023", DateOrder::kMdy, 0, 0, 0, -1},
      {"2023-03-17 24:00", DateOrder::kMdy, 0, 0, 0, -1},
      {"13:00PM", DateOrder::kMdy, 0, 0, 0, -1},
      {"yesterday", DateOrder::kMdy, 0, 0, 0, -1},
      {"", DateOrder::kMdy, 0, 0, 0, -1},
      {"2023-03-17 13:14:15 junk", DateOrder::kMdy, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CivilTime t;
    ConvStatus st = ParseDateTime(c.text, c.order, t);
    if (c.ms < 0) {
      EXPECT_EQ(st, ConvStatus::kSyntax);
      continue;
    }
    ASSERT_EQ(st, ConvStatus::kOk);
    EXPECT_EQ(t.days, DaysFrom1900(c.y, static_cast<unsigned>(c.m), static_cast<unsigned>(c.d)));
    EXPECT_EQ(t.nanos, c.ms * 1000000);
  }
  EXPECT_EQ(DaysFrom1900(1900, 1, 1), 0);
  EXPECT_EQ(DaysFrom1900(2023, 3, 17), 45000);
  EXPECT_EQ(DaysFrom1900(1753, 1, 1), -53690);
  EXPECT_EQ(DaysFrom1900(9999, 12, 31), 2958463);
}

// The plain forms are read at fixed places before the general reader is tried: for every
// text both must give the same answer. Random texts of the plain forms and their near
// misses (a digit too many or too few, a field out of range, blanks, signs), each compared
// with the general reader.
TEST(PlainForms, ReadAsTheGeneralReaderDoes) {
  const unsigned seed = std::random_device{}();
  std::printf("plain forms: seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto digits = [&](int n) {
    std::string d;
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + pick(10));
    return d;
  };
  auto twoDigits = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };

  // Decimal text: [-]digits[.digits] in every length around the 18 digits read fast.
  const char* extras[] = {"", "", "", "", " ", "+", "e2", "x", "."};
  for (int i = 0; i < 20000; ++i) {
    std::string text = pick(3) == 0 ? "-" : "";
    text += digits(pick(21));
    if (pick(2)) text += "." + digits(pick(12));
    const char* extra = extras[pick(9)];
    if (pick(2))
      text += extra;
    else
      text = extra + text;
    const int scale = pick(21), maxDigits = 1 + pick(38);
    bool n1 = false, n2 = false;
    UInt128 m1 = 0, m2 = 0;
    const ConvStatus s1 = ParseScaled(text, scale, maxDigits, n1, m1);
    const ConvStatus s2 = ParseScaledGeneral(text, scale, maxDigits, n2, m2);
    ASSERT_EQ(s1, s2) << "'" << text << "' scale " << scale << " digits " << maxDigits;
    if (s1 != ConvStatus::kOk) continue;
    ASSERT_EQ(n1, n2) << "'" << text << "' scale " << scale;
    ASSERT_TRUE(m1 == m2) << "'" << text << "' scale " << scale;
  }

  // Date-time text: yyyy-mm-dd[ hh:mm:ss[.f...]] with fields in and out of range.
  const DateOrder orders[] = {DateOrder::kMdy, DateOrder::kDmy, DateOrder::kYmd,
                              DateOrder::kYdm, DateOrder::kMyd, DateOrder::kDym};
  for (int i = 0; i < 20000; ++i) {
    const int year = pick(10) == 0 ? pick(10000) : 1753 + pick(8247);
    char y[8];
    std::snprintf(y, sizeof y, "%04d", year);
    std::string text = std::string(y) + "-" + twoDigits(pick(14)) + "-" + twoDigits(pick(33));
    if (pick(4)) {
      text += (pick(20) ? " " : "T") + twoDigits(pick(26)) + ":" + twoDigits(pick(62)) + ":" +
              twoDigits(pick(62));
      if (pick(2)) text += "." + digits(pick(11));
    }
    switch (pick(12)) {
      case 0:
        text += " ";
        break;
      case 1:
        text.erase(static_cast<size_t>(pick(static_cast<int>(text.size()))), 1);
        break;
      case 2:
        text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()))), "1");
        break;
      default:
        break;
    }
    const DateOrder order = orders[pick(6)];
    CivilTime t1, t2;
    const ConvStatus s1 = ParseDateTime(text, order, t1);
    const ConvStatus s2 = ParseDateTimeGeneral(text, order, t2);
    ASSERT_EQ(s1, s2) << "'" << text << "'";
    if (s1 != ConvStatus::kOk) continue;
    ASSERT_EQ(t1.days, t2.days) << "'" << text << "'";
    ASSERT_EQ(t1.nanos, t2.nanos) << "'" << text << "'";
  }
}

// A reply of many packets goes out in a few sends, byte for byte the packets it would have
// sent one at a time; Flush and Delay send what is queued, and a scripted drop still cuts
// the stream at its exact byte.
TEST(Reply, QueuesPacketsAndSendsThemSeveralAtATime) {
  struct Recorder : Transport {
    std::vector<std::string> sends;
    bool dropped = false;
    void Send(std::string_view packets) override { sends.emplace_back(packets); }
    bool Attention(bool) override { return false; }
    void ClearAttention() override {}
    bool Wait(int) override { return false; }
    void Drop() override { dropped = true; }
    std::string All() const {
      std::string a;
      for (const std::string& s : sends) a += s;
      return a;
    }
  };
  const std::string row(100, 'r');
  // The packets of 3000 tokens of 100 bytes in 512-byte packets, made one at a time.
  std::string tokens;
  for (int i = 0; i < 3000; ++i) tokens += row;
  Bytes done;
  WriteDone(done, kTokenDone, kDoneFinal, 0);
  tokens += done;
  std::string expected;
  for (size_t at = 0; at < tokens.size(); at += 504) {
    const size_t n = std::min<size_t>(504, tokens.size() - at);
    AppendPacket(expected, kPacketReply, at + n == tokens.size(), tokens.substr(at, n));
  }
  {
    Recorder t;
    Reply r(t, 512);
    for (int i = 0; i < 3000; ++i) r.Token(row);
    r.Finish();
    EXPECT_EQ(t.All(), expected);
    EXPECT_LE(t.sends.size(), expected.size() / (32 * 1024) + 1);
  }
  {
    Recorder t;
    Reply r(t, 512);
    for (int i = 0; i < 10; ++i) r.Token(row);
    EXPECT_TRUE(t.sends.empty());
    r.Flush();
    ASSERT_EQ(t.sends.size(), 1u);
    EXPECT_EQ(t.All().size(), 10 * row.size() + 2 * kHeaderSize);
    r.Token(row);
    r.Delay(1);
    EXPECT_EQ(t.sends.size(), 1u);  // a token that fills no packet waits in the buffer
    r.Finish();
  }
  {
    // While a statement runs, full packets that have waited go out at its next check for
    // an attention; the partly filled one stays until the reply ends.
    Recorder t;
    Reply r(t, 512);
    for (int i = 0; i < 12; ++i) r.Token(row);  // two full packets and a part
    EXPECT_TRUE(t.sends.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(r.Cancelled());
    ASSERT_EQ(t.sends.size(), 1u);
    EXPECT_EQ(t.All(), expected.substr(0, 2 * 512));
    r.Finish();
  }
  {
    Recorder t;
    Reply r(t, 512);
    r.DropAfterBytes(1300);
    EXPECT_THROW(
        {
          for (int i = 0; i < 3000; ++i) r.Token(row);
        },
        ConnectionLost);
    EXPECT_TRUE(t.dropped);
    EXPECT_EQ(t.All(), expected.substr(0, 1300));
  }
}

// --- value encodings -------------------------------------------------------------------

ColumnFormat Col(uint8_t type, uint32_t len, uint8_t prec = 0, uint8_t scale = 0) {
  ColumnFormat c;
  c.name = "c";
  c.type = type;
  c.maxLength = len;
  c.precision = prec;
  c.scale = scale;
  return c;
}

TEST(ToWire, EncodesEachTypeExactly) {
  struct Case {
    const char* what;
    ColumnFormat col;
    Scalar value;
    const char* hex;  // expected value bytes, "NULL", or "error NNN"
  };
  const Case cases[] = {
      {"int", Col(kTypeIntN, 4), Scalar::Int(-2), "fe ff ff ff"},
      {"int from text", Col(kTypeIntN, 4), Scalar::Text(" 17 "), "11 00 00 00"},
      {"int overflow", Col(kTypeIntN, 4), Scalar::Int(2147483648LL), "error 247"},
      {"smallint overflow", Col(kTypeIntN, 2), Scalar::Int(-32769), "error 247"},
      {"tinyint is unsigned", Col(kTypeIntN, 1), Scalar::Int(-1), "error 247"},
      {"int from bad text", Col(kTypeIntN, 4), Scalar::Text("12x"), "error 249"},
      {"int from real truncates", Col(kTypeIntN, 4), Scalar::Real(-7.9), "f9 ff ff ff"},
      {"bigint", Col(kTypeIntN, 8), Scalar::Int(INT64_MIN), "00 00 00 00 00 00 00 80"},
      {"bit", Col(kTypeBitN, 1), Scalar::Int(5), "01"},
      {"real", Col(kTypeFltN, 4), Scalar::Real(2.5), "00 00 20 40"},
      {"float", Col(kTypeFltN, 8), Scalar::Int(1), "00 00 00 00 00 00 f0 3f"},
      {"money", Col(kTypeMoneyN, 8), Scalar::Text("12345.6789"), "00 00 00 00 15 cd 5b 07"},
      {"money -1", Col(kTypeMoneyN, 8), Scalar::Int(-1), "ff ff ff ff f0 d8 ff ff"},
      {"money max", Col(kTypeMoneyN, 8), Scalar::Text("922337203685477.5807"),
       "ff ff ff 7f ff ff ff ff"},
      {"money min", Col(kTypeMoneyN, 8), Scalar::Text("-922337203685477.5808"),
       "00 00 00 80 00 00 00 00"},
      {"money over max", Col(kTypeMoneyN, 8), Scalar::Text("922337203685477.5808"), "error 247"},
      {"money from real", Col(kTypeMoneyN, 8), Scalar::Real(12345.6789), "00 00 00 00 15 cd 5b 07"},
      {"smallmoney", Col(kTypeMoneyN, 4), Scalar::Text("-0.0005"), "fb ff ff ff"},
      {"smallmoney min", Col(kTypeMoneyN, 4), Scalar::Text("-214748.3648"), "00 00 00 80"},
      {"smallmoney over", Col(kTypeMoneyN, 4), Scalar::Text("214748.3648"), "error 247"},
      {"numeric(10,2)", Col(kTypeNumN, 6, 10, 2), Scalar::Text("-12345678.90"),
       "01 00 49 96 02 d2"},
      {"numeric rounds to scale", Col(kTypeNumN, 3, 4, 1), Scalar::Text("12.35"), "00 00 7c"},
      {"numeric overflow", Col(kTypeNumN, 3, 4, 1), Scalar::Text("1000"), "error 247"},
      {"numeric(38,0) max", Col(kTypeNumN, 17, 38, 0),
       Scalar::Text("99999999999999999999999999999999999999"),
       "00 4b 3b 4c a8 5a 86 c4 7a 09 8a 22 3f ff ff ff ff"},
      {"datetime", Col(kTypeDateTimeN, 8), Scalar::Text("2023-03-17 13:14:15.500"),
       "c8 af 00 00 4a 26 da 00"},
      {"datetime before 1900", Col(kTypeDateTimeN, 8), Scalar::Text("1899-12-31"),
       "ff ff ff ff 00 00 00 00"},
      {"datetime tick rounding", Col(kTypeDateTimeN, 8), Scalar::Text("1900-01-01 00:00:00.002"),
       "00 00 00 00 01 00 00 00"},
      {"datetime carries to the next day", Col(kTypeDateTimeN, 8),
       Scalar::Text("1900-01-01 23:59:59.999"), "01 00 00 00 00 00 00 00"},
      {"datetime before 1753", Col(kTypeDateTimeN, 8), Scalar::Text("1752-12-31"), "error 247"},
      {"smalldatetime", Col(kTypeDateTimeN, 4), Scalar::Text("2023-03-17 13:14:29.998"),
       "c8 af 1a 03"},
      {"smalldatetime rounds up", Col(kTypeDateTimeN, 4), Scalar::Text("2023-03-17 13:14:30"),
       "c8 af 1b 03"},
      {"smalldatetime range", Col(kTypeDateTimeN, 4), Scalar::Text("2079-06-07"), "error 247"},
      {"datetime from a number", Col(kTypeDateTimeN, 8), Scalar::Int(5), "error 257"},
      {"datetime syntax", Col(kTypeDateTimeN, 8), Scalar::Text("soon"), "error 249"},
      {"char pads", Col(kTypeChar, 4), Scalar::Text("ab"), "61 62 20 20"},
      {"char cuts", Col(kTypeChar, 2), Scalar::Text("abc"), "61 62"},
      {"varchar empty is a blank", Col(kTypeVarChar, 10), Scalar::Text(""), "20"},
      {"varchar cuts at a character", Col(kTypeVarChar, 2), Scalar::Text("a\xc3\xa9"), "61"},
      {"varchar from a number", Col(kTypeVarChar, 10), Scalar::Int(42), "34 32"},
      {"binary pads", Col(kTypeBinary, 3), Scalar::Blob("\x01"), "01 00 00"},
      {"varbinary empty is a zero byte", Col(kTypeVarBinary, 3), Scalar::Blob(""), "00"},
      {"empty text is one blank, as ASE sends it", Col(kTypeText, 100), Scalar::Text(""), "20"},
      {"text cut to its maximum", Col(kTypeText, 3), Scalar::Text("abcdef"), "61 62 63"},
      {"longchar", Col(kTypeLongChar, 300), Scalar::Text("x"), "78"},
      {"NULL", Col(kTypeIntN, 4), Scalar::Null(), "NULL"},
      {"NULL of a fixed type", Col(kTypeInt4, 4), Scalar::Null(), "error 515"},
      {"fixed int4", Col(kTypeInt4, 4), Scalar::Int(1), "01 00 00 00"},
      {"date", Col(kTypeDateN, 4), Scalar::Text("1900-01-02"), "01 00 00 00"},
      {"time", Col(kTypeTimeN, 4), Scalar::Text("00:00:01"), "2c 01 00 00"},
      {"bigdatetime", Col(kTypeBigDateTimeN, 8), Scalar::Text("1900-01-01 00:00:00.000001"),
       "01 60 5a 60 b1 03 d5 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Bytes> out;
    ConvertError err;
    bool ok = ToWire(c.col, c.value, DateOrder::kMdy, out, err);
    std::string got = !ok ? "error " + std::to_string(err.number) : out ? Hex(*out) : "NULL";
    EXPECT_EQ(got, c.hex) << err.text;
  }
}

TEST(ToWire, AConversionThatNeedsConvertSaysSoAsAseDoes) {
  std::optional<Bytes> out;
  ConvertError err;
  ASSERT_FALSE(ToWire(Col(kTypeDateTimeN, 8), Scalar::Blob("\x01"), DateOrder::kMdy, out, err));
  EXPECT_EQ(err.number, 257);
  EXPECT_EQ(err.text,
            "Implicit conversion from datatype 'VARBINARY' to 'DATETIME' is not allowed.  Use the "
            "CONVERT function to run this query.");
}

TEST(ToWire, UnicharIsUtf16) {
  ColumnFormat c = Col(kTypeLongBinary, 8);
  c.userType = 34;
  std::optional<Bytes> out;
  ConvertError err;
  ASSERT_TRUE(ToWire(c, Scalar::Text("h\xc3\xa9"), DateOrder::kMdy, out, err));
  EXPECT_EQ(Hex(*out), "68 00 e9 00 20 00 20 00");
}

// --- tokens ----------------------------------------------------------------------------

TEST(Tokens, LayoutsMatchWhatFreeTdsReads) {
  Bytes b;
  ServerMessage m;
  m.number = 4002;
  m.severity = 14;
  m.sqlState = "28000";
  m.text = "Login failed.";
  m.server = "MOCKSRV";
  WriteEed(b, m);
  EXPECT_EQ(Hex(b),
            "e5 29 00 a2 0f 00 00 01 0e 05 32 38 30 30 30 00 00 00 0d 00 4c 6f 67 69 6e 20 66 61 "
            "69 6c 65 "
            "64 2e 07 4d 4f 43 4b 53 52 56 00 01 00");
  b.clear();
  const uint8_t version[4] = {15, 7, 0, 0};
  WriteLoginAck(b, 5, "MockASE", version);
  EXPECT_EQ(Hex(b), "ad 11 00 05 05 00 00 00 07 4d 6f 63 6b 41 53 45 0f 07 00 00");
  b.clear();
  WriteEnvChange(b, 4, "2048", "512");
  EXPECT_EQ(Hex(b), "e3 0a 00 04 04 32 30 34 38 03 35 31 32");
  b.clear();
  ColumnFormat spid = Col(kTypeIntN, 4);
  spid.name = "spid";
  spid.status = 0;
  WriteRowFormat(b, {spid});
  EXPECT_EQ(Hex(b), "ee 0f 00 01 00 04 73 70 69 64 00 00 00 00 00 26 04 00");
  b.clear();
  WriteOptionInfo(b, 7, "\x01");
  WriteDone(b, kTokenDone, kDoneMore | kDoneCount, 3);
  EXPECT_EQ(Hex(b), "a6 04 00 04 07 01 01 fd 11 00 00 00 03 00 00 00");
}

TEST(Tokens, TextValuesCarryATextPointerAndNullsAreOneByte) {
  Bytes b;
  ColumnFormat t = Col(kTypeText, 10);
  WriteValue(b, t, Bytes("ab"));
  ASSERT_EQ(b.size(), 1u + 16 + 8 + 4 + 2);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 16);
  EXPECT_EQ(b.substr(25, 6), Bytes("\x02\0\0\0ab", 6));
  b.clear();
  WriteValue(b, t, std::nullopt);
  EXPECT_EQ(b, Bytes(1, '\0'));
  EXPECT_THROW(WriteValue(b, Col(kTypeInt4, 4), std::nullopt), std::invalid_argument);
}

TEST(Tokens, WideFormatsAreUsedWhenTheShortLengthCannotHoldThem) {
  std::vector<ColumnFormat> cols(300, Col(kTypeVarChar, 10));
  for (auto& c : cols) c.name = std::string(250, 'n');
  Bytes b;
  WriteRowFormat(b, cols);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x61);
  uint32_t len = static_cast<uint8_t>(b[1]) | static_cast<uint8_t>(b[2]) << 8 |
                 static_cast<uint8_t>(b[3]) << 16;
  EXPECT_EQ(len + 5, b.size());
}

// --- batches ---------------------------------------------------------------------------

std::string Describe(const std::vector<Statement>& v) {
  std::string s;
  for (const Statement& st : v) {
    static const char* kKinds[] = {"sql", "use", "set", "print", "raiserror", "tran"};
    s += std::string(kKinds[static_cast<int>(st.kind)]) + "@" + std::to_string(st.line) + "[" +
         std::string(st.text) + "]";
  }
  return s;
}

TEST(SplitBatch, SplitsAtSemicolonsAndBeforeTheServersOwnStatements) {
  struct Case {
    const char* batch;
    const char* want;
  };
  const Case cases[] = {
      {"select @@spid ", "sql@1[select @@spid]"},
      {"set textsize 64512 select @@spid ", "set@1[set textsize 64512]sql@1[select @@spid]"},
      {"select @@spid use [mydb]", "sql@1[select @@spid]use@1[use [mydb]]"},
      {"select 1; select 2", "sql@1[select 1]sql@1[select 2]"},
      {"select 1\nselect 2", "sql@1[select 1]sql@2[select 2]"},
      {"select 'a;b' -- x;y\n; select \"c;d\"", "sql@1[select 'a;b']sql@2[select \"c;d\"]"},
      {"update t set a = 1 where b = 2", "sql@1[update t set a = 1 where b = 2]"},
      {"update t\nset a = 1\nset nocount on", "sql@1[update t\nset a = 1\nset nocount on]"},
      {"insert into t\nselect * from u", "sql@1[insert into t\nselect * from u]"},
      {"select 1 union\nselect 2", "sql@1[select 1 union\nselect 2]"},
      {"create trigger tr after insert on t begin update u set x = 1; delete from v; end; select 3",
       "sql@1[create trigger tr after insert on t begin update u set x = 1; delete from v; "
       "end]sql@1[select 3]"},
      {"print 'hello' select 1", "print@1[print 'hello']sql@1[select 1]"},
      {"print 'a', 1\nraiserror 20001 'b'",
       "print@1[print 'a', 1]raiserror@2[raiserror 20001 'b']"},
      {"begin tran\ninsert into t values (1)\ncommit tran",
       "tran@1[begin tran]sql@2[insert into t values (1)]tran@3[commit tran]"},
      {"begin transaction t1 select 1", "tran@1[begin transaction t1]sql@1[select 1]"},
      {"set dateformat dmy;set nocount on", "set@1[set dateformat dmy]set@1[set nocount on]"},
      {"  \n -- only a comment\n ;; ", ""},
      {"select 'unterminated", "sql@1[select 'unterminated]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(SplitBatch(c.batch)), c.want) << c.batch;
}

TEST(RewriteSql, MakesTsqlTextRunOnSqliteWithExactValues) {
  struct Case {
    const char* sql;
    bool quoted;
    const char* want;
  };
  auto resolve = [](const std::string& n) -> std::optional<std::string> {
    if (n == "spid") return "17";
    return std::nullopt;
  };
  const Case cases[] = {
      {"select 0x0102, 0xABC, 0x", false, "select X'0102', X'0ABC', X''"},
      {"select 12345678901234.5, 123456789012345.5", false,
       "select 12345678901234.5, '123456789012345.5'/*n*/"},
      {"values (-922337203685477.5808, 5 -1234567890123456789.5)", false,
       "values ('-922337203685477.5808'/*n*/, 5 -'1234567890123456789.5'/*n*/)"},
      {"select - /* a sign */ 1234567890123456789012, (1) - 1234567890123456789012", false,
       "select  /* a sign */ '-1234567890123456789012'/*n*/, (1) - '1234567890123456789012'/*n*/"},
      {"select 9223372036854775807, 99999999999999999999", false,
       "select 9223372036854775807, '99999999999999999999'/*n*/"},
      {"select \"it's\" from t", false, "select 'it''s' from t"},
      {"select \"col\" from t", true, "select \"col\" from t"},
      {"select @@spid, '@@spid'", false, "select 17, '@@spid'"},
      {"create table t (a int, m money not null, n numeric(10,2), d decimal, s smallmoney default "
       "0)",
       false,
       "create table t (a int, m money text collate ostrel_decimal not null, n numeric text(10,2) "
       "collate "
       "ostrel_decimal, d decimal text collate ostrel_decimal, s smallmoney text collate "
       "ostrel_decimal default 0)"},
      {"create table t (money money, primary key (money))", false,
       "create table t (money money text collate ostrel_decimal, primary key (money))"},
      {"alter table t add column p numeric(5,1)", false,
       "alter table t add column p numeric text(5,1) collate ostrel_decimal"},
      {"create table t as select 1.5 as money", false, "create table t as select 1.5 as money"},
      {"create table t (n numeric collate binary)", false,
       "create table t (n numeric collate binary)"},
      // An identity column's word joins its type; its null or not null goes.
      {"create table #t (id numeric identity not null, v int not null)", false,
       "create table \"#t\" (id numeric identity text collate ostrel_decimal  , v int not null)"},
      {"create table t (id numeric(10,0) null identity primary key, d int default null)", false,
       "create table t (id numeric identity text(10,0) collate ostrel_decimal   primary key, d int "
       "default null)"},
      {"create table t (n int identity, identity int)", false,
       "create table t (n int identity , identity int)"},
      // ASE's top N becomes SQLite's limit, after the last token of the statement.
      {"select top 3 a from t order by a", false, "select   a from t order by a limit 3"},
      {"SELECT DISTINCT TOP 10 a from t;", false, "SELECT DISTINCT   a from t limit 10;"},
      {"select top 2 * from t -- two rows", false, "select   * from t limit 2 -- two rows"},
      {"select top 2 a from t limit 5", false, "select top 2 a from t limit 5"},
      {"select a from t where a in (select top 1 b from u)", false,
       "select a from t where a in (select top 1 b from u)"},
      {"select top n from t", false, "select top n from t"},
      // T-SQL forms: cast and convert for SQLite, name = expr, insert and delete without
      // their second word, names SQLite reserves.
      {"select cast(a as varchar(7)), convert(numeric(10,2), b), cast(c as datetime) from t",
       false,
       "select cast(a as text/*varchar(7)*/), cast( b as numeric/*numeric(10,2)*/),"
       " cast(c as text/*datetime*/) from t"},
      {"select convert(varchar(20), d, 112), convert(int, cast(e as double precision), 1)", false,
       "select cast(ostrel_datetime_style( d, 112) as text/*varchar(20)*/),"
       " cast( cast(e as real/*double precision*/) as integer/*int*/)"},
      {"select n = count(*), [x y] = 1, a from t", false,
       "select  count(*) as \"n\",  1 as [x y], a from t"},
      {"select a from t where b = 1", false, "select a from t where b = 1"},
      {"insert t values (1)", false, "insert into t values (1)"},
      {"insert or replace into t values (1)", false, "insert or replace into t values (1)"},
      {"delete t where a = 1", false, "delete from t where a = 1"},
      {"select null as nothing, t.limit from t limit 5 offset 1", false,
       "select null as \"nothing\", t.\"limit\" from t limit 5 offset 1"},
  };
  for (const Case& c : cases) {
    std::string unknown;
    EXPECT_EQ(RewriteSql(c.sql, c.quoted, resolve, unknown), c.want) << c.sql;
    EXPECT_EQ(unknown, "");
  }
  std::string unknown;
  EXPECT_EQ(RewriteSql("select @@nosuch", false, resolve, unknown), "");
  EXPECT_EQ(unknown, "@@nosuch");
}

// Each exact-numeric column takes two insertions at one offset; however many columns a
// table has, every one keeps them in order.
TEST(RewriteDateLiterals, DateTimeTextComparesAndIsStoredAsTheDateOrderReadsIt) {
  struct Case {
    const char* sql;
    const char* want;  // "" when the statement is left as it is
  };
  auto columns = [](const std::string& table) -> ColumnTypes {
    if (table == "t") return {{"id", "int"}, {"d", "datetime"}, {"v", "varchar(20)"}};
    return {};
  };
  const Case cases[] = {
      {"select * from t where id = 1 and v = 'abc'", ""},
      {"select * from t where d >= '03.02.2001 13:45:10:250'",
       "select * from t where d >= ('03.02.2001 13:45:10:250' collate ostrel_datetime)"},
      {"select '03.02.2001', v from t", "select ('03.02.2001' collate ostrel_datetime), v from t"},
      {"select * from t where d between '1/2/2001' and '3/2/2001'",
       "select * from t where d between ('1/2/2001' collate ostrel_datetime) and ('3/2/2001' "
       "collate ostrel_datetime)"},
      // IN compares under its left operand's collation.
      {"select * from t where t.d not in ('1/2/2001', '3/2/2001')",
       "select * from t where t.d collate ostrel_datetime not in (('1/2/2001' collate "
       "ostrel_datetime), ('3/2/2001' collate ostrel_datetime))"},
      {"select * from t where d in (select d from t where v = '1/2/2001')",
       "select * from t where d in (select d from t where v = ('1/2/2001' collate "
       "ostrel_datetime))"},
      // Digits alone are a number unless a date-time column takes them.
      {"select * from t where v = '20010203'", ""},
      {"insert into t values (1, '03.02.2001 13:45:10:250', '03.02.2001')",
       "insert into t values (1, '2001-02-03 13:45:10.250', ('03.02.2001' collate "
       "ostrel_datetime))"},
      {"insert t (v, d) values ('x', '20010204'), ('y', '1/2/2001' || '')",
       "insert t (v, d) values ('x', '2001-02-04 00:00:00.000'), ('y', ('1/2/2001' collate "
       "ostrel_datetime) || '')"},
      {"update t set d = '5/2/2001', v = '5/2/2001' where d < '6/2/2001'",
       "update t set d = '2001-02-05 00:00:00.000', v = ('5/2/2001' collate ostrel_datetime) "
       "where d < ('6/2/2001' collate ostrel_datetime)"},
      {"update nosuch set d = '5/2/2001'",
       "update nosuch set d = ('5/2/2001' collate ostrel_datetime)"},
      {"create view w as select * from t where d > '1/2/2001'", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = RewriteDateLiterals(c.sql, DateOrder::kDmy, columns);
    EXPECT_EQ(got.value_or(""), c.want) << c.sql;
  }
}

TEST(CompareDateTimeText, OrdersByTheTimeTheTextMeans) {
  EXPECT_EQ(CompareDateTimeText("2001-02-03", "2001-02-03 00:00:00.000", DateOrder::kMdy), 0);
  EXPECT_EQ(CompareDateTimeText("03.02.2001", "2001-02-03", DateOrder::kDmy), 0);
  EXPECT_GT(CompareDateTimeText("03.02.2001", "2001-02-03", DateOrder::kMdy), 0);  // March
  EXPECT_LT(CompareDateTimeText("2001-02-03 9:00", "2001-02-03 10:00", DateOrder::kMdy), 0);
  EXPECT_LT(CompareDateTimeText("2001-02-03", "not a date", DateOrder::kMdy), 0);
  EXPECT_GT(CompareDateTimeText("zz", "not a date", DateOrder::kMdy), 0);
  CivilTime t;
  ASSERT_EQ(ParseDateTime("1899-12-31 23:59:59.5", DateOrder::kMdy, t), ConvStatus::kOk);
  EXPECT_EQ(StoredDateTimeText(t), "1899-12-31 23:59:59.500");
  ASSERT_EQ(ParseDateTime("9999-12-31 00:00:00.000000001", DateOrder::kMdy, t), ConvStatus::kOk);
  EXPECT_EQ(StoredDateTimeText(t), "9999-12-31 00:00:00.000000001");
}

TEST(RewriteSql, ManyExactNumericColumnsAreEachDeclaredAsText) {
  for (int columns : {1, 8, 9, 40}) {
    std::string sql = "create table t (", want = sql;
    for (int i = 0; i < columns; ++i) {
      const std::string type = i % 2 ? "money" : "numeric";
      const std::string sep = i + 1 < columns ? ", " : ")";
      sql += "c" + std::to_string(i) + " " + type + sep;
      want += "c" + std::to_string(i) + " " + type + " text collate ostrel_decimal" + sep;
    }
    std::string unknown;
    EXPECT_EQ(RewriteSql(
                  sql, false, [](const std::string&) { return std::nullopt; }, unknown),
              want)
        << columns << " columns";
  }
}

TEST(FormatFromDeclaredType, MapsTheDeclaredTypes) {
  struct Case {
    const char* decl;
    uint8_t type;
    uint32_t len;
  };
  const Case cases[] = {
      {"int", kTypeIntN, 4},
      {"INTEGER", kTypeIntN, 4},
      {"smallint", kTypeIntN, 2},
      {"tinyint", kTypeIntN, 1},
      {"bit", kTypeBitN, 1},
      {"real", kTypeFltN, 4},
      {"float", kTypeFltN, 8},
      {"double precision", kTypeFltN, 8},
      {"money text", kTypeMoneyN, 8},
      {"smallmoney", kTypeMoneyN, 4},
      {"numeric text(10,2)", kTypeNumN, 6},
      {"decimal(38, 10)", kTypeDecN, 17},
      {"datetime", kTypeDateTimeN, 8},
      {"smalldatetime", kTypeDateTimeN, 4},
      {"char(10)", kTypeChar, 10},
      {"char", kTypeChar, 1},
      {"varchar(300)", kTypeLongChar, 300},
      {"binary(4)", kTypeBinary, 4},
      {"varbinary(20)", kTypeVarBinary, 20},
      {"text", kTypeText, 1000},
      {"image", kTypeImage, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decl);
    auto f = FormatFromDeclaredType(c.decl, 1000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, c.type);
    EXPECT_EQ(f->maxLength, c.len);
  }
  auto n = FormatFromDeclaredType("numeric text(10,2)", 1000);
  EXPECT_EQ(n->precision, 10);
  EXPECT_EQ(n->scale, 2);
  for (const char* bad :
       {"numeric(39)", "numeric(5,6)", "char(0)", "varchar(x)", "geometry", "", "char(5"})
    EXPECT_FALSE(FormatFromDeclaredType(bad, 1000)) << bad;
}

// --- scripts ---------------------------------------------------------------------------

TEST(Script, ChecksTheFileWhenItIsRead) {
  struct Case {
    const char* json;
    const char* error;  // part of the message
  };
  const Case cases[] = {
      {"not json", "not valid JSON"},
      {"{\"rules\": 1}", "expected {\"rules\""},
      {"{\"rules\": [{\"reply\": []}]}", "needs \"match\" or \"regex\""},
      {"{\"rules\": [{\"regex\": \"(\", \"reply\": []}]}", "bad regular expression"},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"row\": [1]}]}]}", "rows need a \"rowfmt\""},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"rowfmt\": [{\"type\": \"intn\"}]}, "
       "{\"row\": [1, 2]}]}]}",
       "row has 2 values for 1 columns"},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"rowfmt\": [{\"type\": \"nosuch\"}]}]}]}",
       "unknown type"},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"rowfmt\": [{\"type\": 200}]}]}]}",
       "give its \"info\""},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"bogus\": 1}]}]}", "unknown token"},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"raw\": \"abc\"}]}]}",
       "odd number of hex digits"},
      {"{\"rules\": [{\"match\": \"x\", \"reply\": [{\"rowfmt\": [{\"type\": \"numn\", "
       "\"precision\": 5, \"scale\": 6}]}]}]}",
       "scale above precision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      Script::Parse(c.json, "t.json");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(Script, MatchesExactTextOrARegex) {
  auto s = Script::Parse(R"({"rules": [
      {"match": " exec p1 ", "reply": []},
      {"regex": "^select +42$", "reply": []}]})",
                         "t.json");
  EXPECT_NE(s->Match("\n exec p1\t"), nullptr);
  EXPECT_EQ(s->Match("exec p1 x"), nullptr);
  EXPECT_NE(s->Match("select   42"), nullptr);
  EXPECT_EQ(s->Match("select 43"), nullptr);
  EXPECT_EQ(s->Match(std::string(200000, 'a')), nullptr);
}

}  // namespace
}  // namespace ostrel::server

namespace ostrel::server {
namespace {

TEST(RewriteArithmetic, CallsTheCheckedFunctionsWithSqlitesPrecedence) {
  auto textual = [](std::string_view name) -> std::string { return name == "@s" ? "varchar(10)" : ""; };
  struct Case {
    const char* in;
    const char* out;  // nullptr: unchanged
  };
  const Case cases[] = {
      {"select 1/0", "select ostrel_div(1, 0, 'i4')"},
      {"select a + b * c - d", "select ostrel_sub(ostrel_add(a, ostrel_mul(b, c)), d)"},
      {"select a * b / c % d", "select ostrel_mod(ostrel_div(ostrel_mul(a, b), c), d)"},
      {"select -a - -1, x = -1", "select ostrel_sub(-a, -1), x = -1"},
      {"select (a + 1) * 2 from t where t.x - 1 > 0",
       "select ostrel_mul((ostrel_add(a, 1)), 2) from t where ostrel_sub(t.x, 1) > 0"},
      {"select count(*) + 1, f(a, b - 1), t.* from t",
       "select ostrel_add(count(*), 1, 'i4'), f(a, ostrel_sub(b, 1)), t.* from t"},
      {"select case when a > 1 then a - 1 else 0 end + 2",
       "select ostrel_add(case when a > 1 then ostrel_sub(a, 1) else 0 end, 2)"},
      {"select 'a' + b, @s + @n, @n + @n, a || b + c",
       "select ostrel_concat('a', b), ostrel_concat(@s, @n), ostrel_add(@n, @n), "
       "ostrel_concat(a || b, c)"},
      {"select replace(a, 'x', 'y') + 'z'", "select ostrel_concat(replace(a, 'x', 'y'), 'z')"},
      {"select X'01' + X'02'", "select ostrel_add(X'01', X'02')"},
      {"select * from t where a in (1, 2) and not b + 1 = 2",
       "select * from t where a in (1, 2) and not ostrel_add(b, 1) = 2"},
      {"select 1 /* - */ + 2 -- + 3\n", "select ostrel_add(1, 2, 'i4') -- + 3\n"},
      {"select *, count(*) from t", nullptr},
      {"select a - from t", nullptr},
      {"create table t (a int check (a + 1 > 0))", nullptr},
      {"select 'a-b', -1", nullptr},
  };
  // Nesting past the rewriter's bound is left to SQLite as written, without deep recursion.
  std::string deep = "select " + std::string(100000, '(') + "1 + 1" + std::string(100000, ')');
  EXPECT_FALSE(RewriteArithmetic(deep, textual));
  std::string cases_, ends;
  for (int i = 0; i < 50000; ++i) {
    cases_ += "case when 1 = 1 then ";
    ends += " end";
  }
  EXPECT_FALSE(RewriteArithmetic("select " + cases_ + "1 + 1" + ends, textual));
  // CASEs without their END: read once each, not once for every later one.
  EXPECT_TRUE(RewriteArithmetic("select " + cases_ + "1 + 1", textual));
  for (const Case& k : cases) {
    std::optional<std::string> got = RewriteArithmetic(k.in, textual);
    if (k.out == nullptr)
      EXPECT_FALSE(got) << k.in << " -> " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("(unchanged)"), k.out) << k.in;
  }
}

TEST(RewriteArithmetic, CallsCarryTheResultTypeWhereTheOperandsTell) {
  OperandTypes types = [](std::string_view name) -> std::string {
    if (name == "@i") return "int";
    if (name == "@n") return "numeric(38,10)";
    if (name == "@s") return "varchar(10)";
    if (name == "t.m") return "money";
    return "";
  };
  struct Case {
    const char* in;
    const char* out;
    const char* columns;  // the select list's types, joined by '|'
  };
  const Case cases[] = {
      {"select @i + 1, @i * @n, 1.5 * 2", "select ostrel_add(@i, 1, 'i4'), ostrel_mul(@i, @n, 'n38.10'), "
       "ostrel_mul(1.5, 2, 'n13.1')", "int|numeric(38,10)|numeric(13,1)"},
      {"select -@i, -@n as x, - 5 + 1 y", "select ostrel_neg(@i, 'i4'), ostrel_neg(@n, 'n38.10') as x, "
       "ostrel_add(-5, 1, 'i4') y", "int|numeric(38,10)|int"},
      {"select sum(@i), sum(t.m) from t", "select ostrel_sum(@i, 'i4'), ostrel_sum(t.m, 'm8') from t",
       "int|money"},
      {"select @s + 1, 'a' - 'b', @s + 'x'",
       "select ostrel_add(@s, 1, 'e257:VARCHAR:INT'), ostrel_sub('a', 'b', 'e403:MINUS:VARCHAR'), "
       "ostrel_concat(@s, 'x')", "||"},
      {"select cast(@s as integer/*bigint*/) + 1, a + 1, count(*)",
       "select ostrel_add(cast(@s as integer/*bigint*/), 1, 'i8'), ostrel_add(a, 1), count(*)", "bigint||"},
      {"select 2147483648 + 1, 1e3 * 2", "select ostrel_add(2147483648, 1, 'n11.0'), ostrel_mul(1e3, 2)",
       "numeric(11,0)|float"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> columns;
    std::optional<std::string> got = RewriteArithmetic(k.in, types, &columns);
    EXPECT_EQ(got.value_or("(unchanged)"), k.out) << k.in;
    std::string joined;
    for (size_t i = 0; i < columns.size(); ++i) joined += (i ? "|" : "") + columns[i];
    EXPECT_EQ(joined, k.columns) << k.in;
  }
}

TEST(ArithResultType, FollowsAsesHierarchyAndItsPrecisionAndScale) {
  struct Case {
    char op;
    const char* a;
    const char* b;
    const char* result;
  };
  const Case cases[] = {
      {'+', "int", "int", "int"},
      {'+', "smallint", "smallint", "smallint"},
      {'*', "tinyint", "smallint", "smallint"},
      {'-', "bigint", "int", "bigint"},
      {'+', "int", "money", "money"},
      {'+', "smallmoney", "smallmoney", "smallmoney"},
      {'+', "money", "numeric(10,2)", "numeric(20,4)"},  // money as numeric(19,4)
      {'*', "float", "numeric(10,2)", "float"},
      {'+', "numeric(10,2)", "numeric(5,4)", "numeric(13,4)"},
      {'-', "numeric(10,2)", "int", "numeric(13,2)"},
      {'*', "numeric(10,2)", "numeric(5,4)", "numeric(16,6)"},
      {'/', "numeric(10,2)", "numeric(5,4)", "numeric(21,6)"},
      {'/', "numeric(2,1)", "int", "numeric(23,12)"},
      {'+', "numeric(38,10)", "numeric(38,10)", "numeric(38,10)"},  // capped at 38 digits
      {'*', "numeric(38,10)", "int", "numeric(38,10)"},
      {'/', "numeric(38,10)", "numeric(38,10)", "numeric(38,6)"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ArithTypeName(ArithResultType(k.op, ArithTypeOf(k.a), ArithTypeOf(k.b))), k.result)
        << k.a << " " << k.op << " " << k.b;
  EXPECT_EQ(ArithTypeOf("numeric text(12,2)").precision, 12);  // as the server declares columns
  EXPECT_EQ(ArithTypeFromCode(ArithTypeCode(ArithTypeOf("decimal(9,3)"))).scale, 3);
}

TEST(Decimal, ComputesExactlyAtEveryLength) {
  auto d = [](const char* t) {
    Decimal x;
    EXPECT_TRUE(ParseDecimal(t, x)) << t;
    return x;
  };
  EXPECT_EQ(DecimalText(AddDecimal(d("12345678901234567890.1234567891"), d("1"))),
            "12345678901234567891.1234567891");
  EXPECT_EQ(DecimalText(SubtractDecimal(d("0.1"), d("0.25"))), "-0.15");
  EXPECT_EQ(DecimalText(MultiplyDecimal(d("99999999999999999999.99"), d("-99999999999999999999.99"))),
            "-9999999999999999999998000000000000000000.0001");
  EXPECT_EQ(DecimalText(DivideDecimal(d("2"), d("3"), 6)), "0.666666");  // cut, not rounded
  EXPECT_EQ(DecimalText(DivideDecimal(d("-1"), d("8"), 2)), "-0.12");
  EXPECT_EQ(DecimalText(ModuloDecimal(d("-7.5"), d("2"))), "-1.5");
  EXPECT_EQ(DecimalText(d("1.5e3")), "1500");
  Decimal r = d("2.345");
  EXPECT_TRUE(FitDecimal(r, 5, 2));
  EXPECT_EQ(DecimalText(r), "2.35");  // half away from zero
  r = d("-999.995");
  EXPECT_FALSE(FitDecimal(r, 5, 2));  // rounds to -1000.00: six digits
  r = d("0.5");
  EXPECT_TRUE(FitDecimal(r, 5, 3));
  EXPECT_EQ(DecimalText(r), "0.500");
  Decimal x;
  EXPECT_FALSE(ParseDecimal("1e100", x));
  EXPECT_FALSE(ParseDecimal("12a", x));
  EXPECT_TRUE(ParseDecimal("1e-100", x));
  EXPECT_TRUE(x.IsZero());
}

TEST(BatchSplitter, ControlFlowStatementsStandAlone) {
  auto describe = [](const char* batch) {
    static const char* kKinds[] = {"sql",   "use",   "set",   "print", "raiserror", "tran",
                                   "declare", "setvar", "if", "else", "while",     "begin",
                                   "end",   "break", "continue", "return", "waitfor", "exec",
                                   "goto",  "label", "text", "cursor"};
    std::string s;
    for (const Statement& st : SplitBatch(batch, true))
      s += std::string(kKinds[static_cast<int>(st.kind)]) + "[" + std::string(st.text) + "]";
    return s;
  };
  struct Case {
    const char* batch;
    const char* split;
  };
  const Case cases[] = {
      {"declare @a int, @b varchar(10)\nselect @a = 1 if @a = 1 print 'x' else select 2",
       "declare[declare @a int, @b varchar(10)]sql[select @a = 1]if[if @a = 1]print[print 'x']"
       "else[else]sql[select 2]"},
      {"while @i < 3 begin set @i = @i + 1 if @i = 2 continue end",
       "while[while @i < 3]begin[begin]setvar[set @i = @i + 1]if[if @i = 2]continue[continue]"
       "end[end]"},
      {"if exists (select 1 from t where a = 1) return 5\nselect 1",
       "if[if exists (select 1 from t where a = 1)]return[return 5]sql[select 1]"},
      // the else and end of a CASE, and CREATE TABLE IF NOT EXISTS, belong to the statement
      {"set @s = case when @a = 1 then 'a' else 'b' end select @s",
       "setvar[set @s = case when @a = 1 then 'a' else 'b' end]sql[select @s]"},
      {"select case when a = 1 then 2 else 3 end from t end",
       "sql[select case when a = 1 then 2 else 3 end from t]end[end]"},
      {"create table if not exists t (a int) drop table if exists t",
       "sql[create table if not exists t (a int)]sql[drop table if exists t]"},
      {"create trigger g after insert on t begin update x set a = 1; end; begin tran",
       "sql[create trigger g after insert on t begin update x set a = 1; end]tran[begin tran]"},
      // writetext's value may stand on a line of its own, after "with log"
      {"writetext t.c @p with log\n  'x' readtext t.c @p 0 1 select 1",
       "text[writetext t.c @p with log\n  'x']text[readtext t.c @p 0 1]sql[select 1]"},
      {"exec('select ' + @c) execute p @a = 1, @b = @x output\nwaitfor delay '00:00:01'\nbreak",
       "exec[exec('select ' + @c)]exec[execute p @a = 1, @b = @x output]"
       "waitfor[waitfor delay '00:00:01']break[break]"},
      // a label is a word with a ':' right after it; goto takes one word
      {"top: select 1 goto top\nselect 'a:b', x :y from t",
       "label[top:]sql[select 1]goto[goto top]sql[select 'a:b', x :y from t]"},
  };
  for (const Case& k : cases) EXPECT_EQ(describe(k.batch), k.split) << k.batch;
}

}  // namespace
}  // namespace ostrel::server
