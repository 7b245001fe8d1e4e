// The README against the tree: every file and folder it names exists, and every option of
// the SQL tool's synopsis is one the tool knows.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// text.
std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Read on the first call and kept, so both tests search the same string and the reference stays
// valid.
const std::string& Readme() {
  static const std::string text = ReadFile(OSTREL_SOURCE_DIR "/README.md");
  return text;
}

bool PathChar(char c) {
  // The cast is needed because isalnum is undefined for negative values, which bytes of UTF-8 text
  // can be where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '/' ||
         c == '-';
}

// The run of characters at At for which Keep holds.
template <typename F>
std::string RunAt(const std::string& Text, size_t At, F Keep) {
  size_t End = At;
  while (End < Text.size() && Keep(Text[End])) ++End;
  return Text.substr(At, End - At);
}

}  // namespace

TEST(Readme, EveryPathItNamesExists) {
  ASSERT_FALSE(Readme().empty());
  // A path starts the word it is in: "build/server/ostrel-server" names a build product.
  const std::string& text = Readme();
  std::set<std::string> named;
  for (size_t at = 0; at < text.size(); ++at) {
    // Skips places inside a word: in "build/server/ostrel-server" the "server/" follows a slash
    // and is not taken for a top folder.
    if (at > 0 && PathChar(text[at - 1])) continue;
    for (const char* folder : {"src/", "scripts/", "examples/", "docs/", "tests/", "tools/",
                               "server/", "fuzz/", "bench/", "cmake/", ".ci/"}) {
      if (text.compare(at, std::strlen(folder), folder) != 0) continue;
      // The run can take in a sentence's full stop or a closing slash, which the next loop strips:
      // "src/db/." becomes "src/db".
      std::string p = RunAt(text, at, PathChar);
      while (!p.empty() && (p.back() == '.' || p.back() == '/')) p.pop_back();
      named.insert(p);
    }
  }
  // Without this floor, a scan that found nothing would pass, as the loop below would have nothing
  // to check.
  EXPECT_GT(named.size(), 10u);
  for (const std::string& p : named)
    EXPECT_TRUE(std::filesystem::exists(std::string(OSTREL_SOURCE_DIR "/") + p)) << p;
}

TEST(Readme, TheSqlToolsSynopsisListsOnlyItsOptions) {
  const size_t start = Readme().find("ostrel-sql -S ");
  ASSERT_NE(start, std::string::npos);
  // With no closing fence, npos - start still exceeds what is left, and substr takes the text to
  // its end.
  const std::string synopsis = Readme().substr(start, Readme().find("```", start) - start);
  FILE* p = popen(OSTREL_SQL_PATH " --help", "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) help.append(buf.data(), n);
  EXPECT_EQ(pclose(p), 0);
  int seen = 0;
  for (size_t at = 0; at + 1 < synopsis.size(); ++at) {
    // The hyphen in "ostrel-sql" follows a letter and is passed over; the one in "[-U" follows a
    // bracket and starts an option.
    const bool starts = at == 0 || std::strchr(" \t\n[", synopsis[at - 1]) != nullptr;
    const char next = synopsis[at + 1];
    if (!starts || synopsis[at] != '-' || !(std::isalpha(static_cast<unsigned char>(next)) || next == '-'))
      continue;
    const std::string o = RunAt(synopsis, at, [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) || c == '-';
    });
    ++seen;
    // The blanks on both sides demand the whole option, so a longer one that merely begins with
    // the same letters does not count.
    EXPECT_NE(help.find("  " + o + " "), std::string::npos) << o << "\n" << help;
  }
  EXPECT_GT(seen, 15);
}
