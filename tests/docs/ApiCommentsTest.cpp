// The API comments of the public headers as a doc generator reads them: doxygen (when it is
// installed) runs over docs/Doxyfile's headers without a warning about a malformed comment
// (undocumented members are not warned about), and the pages carry the comments' text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

}  // namespace

TEST(ApiComments, DoxygenReadsThemWithoutWarnings) {
  if (std::system("command -v doxygen >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "doxygen is not installed";
  const std::string dir =
      std::filesystem::temp_directory_path() / ("ostrel-apidoc-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string cmd = "cd '" OSTREL_SOURCE_DIR "' && { cat docs/Doxyfile; echo 'OUTPUT_DIRECTORY = " +
                          dir + "'; echo 'WARN_LOGFILE = " + dir + "/warnings.txt'; } | doxygen - >'" +
                          dir + "/output.txt' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir + "/output.txt");
  EXPECT_EQ(ReadFile(dir + "/warnings.txt"), "");
  // The /// comments are the pages' text: a class's and a property's.
  const std::string page = ReadFile(dir + "/html/classostrel_1_1TSybConnect.html");
  EXPECT_NE(page.find("packet size asked for at login"), std::string::npos);
  EXPECT_NE(ReadFile(dir + "/html/classostrel_1_1TDataSource.html")
                .find("The connection between one dataset and any number of data links"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}
