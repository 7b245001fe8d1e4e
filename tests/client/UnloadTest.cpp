// Unloading: a module holding the binding loads Client-Library at its start-up and closes it
// when the module is unloaded, leaving nothing behind; libostrel.so binds when opened and
// closes cleanly. This program itself never loads libct.so.4 (it links no binding), so
// whether the file is resident shows who holds it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The binding's symbols as the C++ compiler names them (namespace ostrel).
constexpr const char* CsLoaded = "_ZN6ostrel11csDLLLoadedE";
constexpr const char* CtLoaded = "_ZN6ostrel11ctDLLLoadedE";
constexpr const char* CtInit = "_ZN6ostrel7ct_initE";
constexpr const char* LibraryError = "_ZN6ostrel18ClientLibraryErrorB5cxx11Ev";

bool Resident(const char* File) {
  void* H = dlopen(File, RTLD_NOW | RTLD_NOLOAD);
  if (!H) return false;
  dlclose(H);
  return true;
}

// Opens Module, checks that it bound Client-Library, and closes it again.
void OpenCheckAndClose(const char* Module) {
  void* M = dlopen(Module, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(M, nullptr) << dlerror();
  const auto* Cs = static_cast<const bool*>(dlsym(M, CsLoaded));
  const auto* Ct = static_cast<const bool*>(dlsym(M, CtLoaded));
  const void* InitVariable = dlsym(M, CtInit);
  auto Error = reinterpret_cast<std::string (*)()>(dlsym(M, LibraryError));
  ASSERT_TRUE(Cs && Ct && InitVariable && Error) << "binding symbols not found in " << Module;
  EXPECT_TRUE(*Cs);
  EXPECT_TRUE(*Ct);
  void* Init = nullptr;
  std::memcpy(&Init, InitVariable, sizeof Init);  // the value of ostrel::ct_init
  EXPECT_NE(Init, nullptr);
  EXPECT_EQ(Error(), "");
  EXPECT_TRUE(Resident("libct.so.4"));
  EXPECT_EQ(dlclose(M), 0) << dlerror();
}

TEST(ClientUnload, ModuleUnloadClosesClientLibrary) {
  ASSERT_FALSE(Resident("libct.so.4"));
  for (int Round = 1; Round <= 2; ++Round) {  // a module loaded again binds again
    SCOPED_TRACE("round " + std::to_string(Round));
    OpenCheckAndClose(OSTREL_TEST_MODULE);
    EXPECT_FALSE(Resident(OSTREL_TEST_MODULE));
    EXPECT_FALSE(Resident("libct.so.4"));
  }
}

TEST(ClientUnload, SharedLibraryBindsAndClosesCleanly) {
  ASSERT_FALSE(Resident("libct.so.4"));
  OpenCheckAndClose(OSTREL_TEST_SHARED_LIBRARY);
  if (Resident(OSTREL_TEST_SHARED_LIBRARY)) {
    // The dynamic loader keeps a library that defines unique (STB_GNU_UNIQUE) symbols; then
    // the binding stays whole until the process ends.
    EXPECT_TRUE(Resident("libct.so.4"));
    std::printf("note: %s stays loaded after dlclose (unique symbols)\n",
                OSTREL_TEST_SHARED_LIBRARY);
  } else {
    EXPECT_FALSE(Resident("libct.so.4"));
  }
}

}  // namespace
