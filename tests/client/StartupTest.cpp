// The start-up binding in a fresh process, with file names compiled in the way the CMake
// option sets them. Built twice: with names of files that do not exist (nothing is bound,
// nothing is raised, the reason names the files), and with a name that only LD_LIBRARY_PATH
// finds, behind a missing one (the second candidate is bound).
#include <gtest/gtest.h>

#include <string>

#include "client/Csconfig.h"
#include "client/Cspublic.h"
#include "client/Ctpublic.h"
#include "rtl/SysUtils.h"

namespace ostrel {
namespace {

TEST(ClientStartup, BindingRanOnceBeforeMain) {
  EXPECT_STREQ(ClientLibraryNames(), OSTREL_CLIENT_LIBS);
  // The initialisations of Cspublic and Ctpublic ran; only the first loaded.
  EXPECT_EQ(ClientLibraryInitCount(), 2);
  EXPECT_EQ(ClientLibraryLoadCount(), 1);
}

#if OSTREL_TEST_EXPECT_BOUND

TEST(ClientStartup, SecondCandidateFoundThroughLibraryPath) {
  EXPECT_TRUE(csDLLLoaded);
  EXPECT_TRUE(ctDLLLoaded);
  EXPECT_EQ(ClientLibraryFiles(), OSTREL_TEST_EXPECT_FILES);
  EXPECT_EQ(ClientLibraryError(), "");
  EXPECT_NE(cs_ctx_alloc, nullptr);
  EXPECT_NE(ct_connect, nullptr);
}

#else

TEST(ClientStartup, MissingFilesBindNothingAndRaiseNothing) {
  EXPECT_FALSE(csDLLLoaded);
  EXPECT_FALSE(ctDLLLoaded);
  for (auto Table : {CsEntryPoints(), CtEntryPoints()}) {
    for (const TClientEntryPoint& E : Table) EXPECT_EQ(E.Address(), nullptr) << E.Name;
  }
  EXPECT_EQ(cs_ctx_alloc, nullptr);
  EXPECT_EQ(ClientLibraryFiles(), "");
  const std::string Reason = ClientLibraryError();
  EXPECT_NE(Reason.find("libostrel-absent-cs.so"), std::string::npos) << Reason;
  EXPECT_NE(Reason.find("/nonexistent/libct.so.4"), std::string::npos) << Reason;
  EXPECT_THROW(CheckClientLibrary(), Exception);
  // Asking again loads nothing again.
  EXPECT_EQ(ClientLibraryLoadCount(), 1);
}

#endif

}  // namespace
}  // namespace ostrel
