// The README against the tree: every file and folder it names exists, and every option of
// the SQL tool's synopsis is one the tool knows.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

const std::string& Readme() {
  static const std::string text = ReadFile(OSTREL_SOURCE_DIR "/README.md");
  return text;
}

}  // namespace

TEST(Readme, EveryPathItNamesExists) {
  ASSERT_FALSE(Readme().empty());
  // A path starts the word it is in: "build/server/ostrel-server" names a build product.
  const std::regex path(
      R"((^|[^A-Za-z0-9_./-])((src|scripts|examples|docs|tests|tools|server|fuzz|bench|cmake|\.ci)/[A-Za-z0-9_./-]*))");
  std::set<std::string> named;
  for (std::sregex_iterator m(Readme().begin(), Readme().end(), path), end; m != end; ++m) {
    std::string p = (*m)[2].str();
    while (!p.empty() && (p.back() == '.' || p.back() == '/')) p.pop_back();
    named.insert(p);
  }
  EXPECT_GT(named.size(), 10u);
  for (const std::string& p : named)
    EXPECT_TRUE(std::filesystem::exists(std::string(OSTREL_SOURCE_DIR "/") + p)) << p;
}

TEST(Readme, TheSqlToolsSynopsisListsOnlyItsOptions) {
  const size_t start = Readme().find("ostrel-sql -S ");
  ASSERT_NE(start, std::string::npos);
  const std::string synopsis = Readme().substr(start, Readme().find("```", start) - start);
  FILE* p = popen(OSTREL_SQL_PATH " --help", "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) help.append(buf.data(), n);
  EXPECT_EQ(pclose(p), 0);
  const std::regex option(R"((^|[\s\[])(--?[A-Za-z][A-Za-z-]*))");
  int seen = 0;
  for (std::sregex_iterator m(synopsis.begin(), synopsis.end(), option), end; m != end; ++m) {
    ++seen;
    const std::string o = (*m)[2].str();
    EXPECT_NE(help.find("  " + o + " "), std::string::npos) << o << "\n" << help;
  }
  EXPECT_GT(seen, 15);
}
