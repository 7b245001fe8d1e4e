// The binding on the installed FreeTDS libct.so.4: what start-up bound, calls made only
// through our variables, cs_dt_crack on hand-built values, a second initialisation, and
// the loader re-run with other file names (missing files, a library without the entry
// points, fallbacks, several files of one installation).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/Csconfig.h"
#include "client/Cspublic.h"
#include "client/Ctpublic.h"
#include "rtl/SysUtils.h"

namespace ostrel {
namespace {

// The Cs table comes first and the Ct table after it, in the same order on each call, so
// SecondInitialisationLoadsNothing can compare two address lists element by element.
std::vector<TClientEntryPoint> AllEntryPoints() {
  std::vector<TClientEntryPoint> All(CsEntryPoints().begin(), CsEntryPoints().end());
  All.insert(All.end(), CtEntryPoints().begin(), CtEntryPoints().end());
  return All;
}

bool Bound() {
  return csDLLLoaded && ctDLLLoaded;
}

// ---- What start-up bound ------------------------------------------------------------------

TEST(ClientBinding, StartUpBoundTheInstalledLibrary) {
  EXPECT_TRUE(csDLLLoaded);
  EXPECT_TRUE(ctDLLLoaded);
  EXPECT_EQ(ClientLibraryError(), "");
  EXPECT_EQ(ClientLibraryFiles(), "libct.so.4");
  EXPECT_NO_THROW(CheckClientLibrary());
}

TEST(ClientBinding, EveryExportedEntryPointIsBound) {
  // The binding has the file open already; this only takes another reference to it.
  void* Lib = dlopen("libct.so.4", RTLD_NOW | RTLD_NOLOAD);
  // With RTLD_NOLOAD, dlopen answers null for a file that is not resident, so null here means the
  // binding does not hold the library.
  ASSERT_NE(Lib, nullptr) << "start-up did not load libct.so.4";
  // The two counts pin the table sizes: 70 entries, of which the 16 names listed below are absent
  // from the library, leaving 54 bound.
  ASSERT_EQ(CsEntryPoints().size(), 22u);
  ASSERT_EQ(CtEntryPoints().size(), 48u);
  std::set<std::string> Missing;
  for (const TClientEntryPoint& E : AllEntryPoints()) {
    void* Exported = dlsym(Lib, E.Name);
    // The comparison works both ways: an exported function must be bound to exactly that address,
    // and a name the library lacks must have a null variable.
    EXPECT_EQ(E.Address(), Exported) << E.Name;
    if (!Exported) Missing.insert(E.Name);
  }
  // Gives back only the reference taken above; the binding's own reference keeps the library
  // loaded for later tests.
  dlclose(Lib);
  const std::set<std::string> NotInFreeTDS = {
      "ct_debug",        "ct_br_column",    "ct_br_table",   "ct_dyndesc",
      "ct_getformat",    "ct_keydata",      "ct_getloginfo", "ct_setloginfo",
      "ct_recvpassthru", "ct_sendpassthru", "ct_remote_pwd", "ct_wakeup",
      "ct_labels",       "ct_ds_lookup",    "ct_ds_dropobj", "ct_ds_objinfo"};
  EXPECT_EQ(Missing, NotInFreeTDS);
  EXPECT_EQ(ct_debug, nullptr);
  EXPECT_EQ(ct_ds_objinfo, nullptr);
}

TEST(ClientBinding, TheComponentsEntryPointsAreTheRequiredOnes) {
  // Comparing whole sets fails both when one of these 23 loses its Required flag and when another
  // entry gains it. The flag matters to the loader: OtherFileNames expects a file without
  // cs_ctx_alloc to be rejected.
  const std::set<std::string> Called = {
      "cs_ctx_alloc", "cs_ctx_drop", "cs_dt_crack", "ct_bind",      "ct_cancel",   "ct_close",
      "ct_cmd_alloc", "ct_cmd_drop", "ct_command",  "ct_con_alloc", "ct_con_drop", "ct_con_props",
      "ct_config",    "ct_connect",  "ct_describe", "ct_diag",      "ct_exit",     "ct_fetch",
      "ct_init",      "ct_options",  "ct_res_info", "ct_results",   "ct_send"};
  std::set<std::string> Required;
  for (const TClientEntryPoint& E : AllEntryPoints()) {
    if (E.Required) Required.insert(E.Name);
  }
  EXPECT_EQ(Required, Called);
}

// ---- Calls through our variables -----------------------------------------------------------

// A context for the calls; released in the order connection, context on every path.
class ClientCalls : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the two pointers and Initialised must tell how far the
  // test got. A test that releases something itself has to reset the matching member, or it would
  // be released twice.
  void TearDown() override {
    if (Con) ct_con_drop(Con);
    if (Ctx) {
      if (Initialised) ct_exit(Ctx, CS_FORCE_EXIT);
      cs_ctx_drop(Ctx);
    }
  }
  void OpenContext() {
    // Checked before the first call because an unbound variable is a null function pointer, and
    // calling through it would crash the test program.
    ASSERT_TRUE(Bound()) << ClientLibraryError();
    ASSERT_EQ(cs_ctx_alloc(CS_VERSION_100, &Ctx), CS_SUCCEED);
    ASSERT_NE(Ctx, nullptr);
  }
  CS_CONTEXT* Ctx = nullptr;
  CS_CONNECTION* Con = nullptr;
  // True only between a successful ct_init and its ct_exit, so TearDown does not call ct_exit on a
  // context that was merely allocated.
  bool Initialised = false;
};

TEST_F(ClientCalls, ContextAndConnectionLifecycle) {
  OpenContext();
  ASSERT_EQ(ct_init(Ctx, CS_VERSION_100), CS_SUCCEED);
  Initialised = true;
  ASSERT_EQ(ct_con_alloc(Ctx, &Con), CS_SUCCEED);
  ASSERT_NE(Con, nullptr);
  EXPECT_EQ(ct_con_drop(Con), CS_SUCCEED);
  Con = nullptr;
  EXPECT_EQ(ct_exit(Ctx, CS_FORCE_EXIT), CS_SUCCEED);
  Initialised = false;
  EXPECT_EQ(cs_ctx_drop(Ctx), CS_SUCCEED);
  Ctx = nullptr;
}

struct TCrackCase {
  const char* Text;
  CS_INT Type;  // CS_DATETIME_TYPE or CS_DATETIME4_TYPE
  CS_INT Days;  // since 1900-01-01
  CS_INT Time;  // 1/300 s (DATETIME) or minutes (DATETIME4) since midnight
  // Month counts from 0, DayOfYear from 1, and DayOfWeek from 0 for Sunday. Friday 2023-03-17
  // therefore has month 2, day of year 31 + 28 + 17 = 76 and weekday 5.
  CS_INT Year, Month, DayOfMonth, DayOfYear, DayOfWeek, Hour, Minute, Second, Millisecond;
};

TEST_F(ClientCalls, DtCrackBreaksHandBuiltValues) {
  OpenContext();
  // The first time is 15580950 / 300 = 51936.5 s, which is 14 h, 25 min and 36.5 s. 25919999 is
  // the last tick of a day (86400 * 300 - 1), and its 299/300 s comes out as 997 ms. In the small
  // type 865 is 14 * 60 + 25 minutes. Negative days reach back before 1900.
  const TCrackCase Cases[] = {
      {"2023-03-17 14:25:36.500", CS_DATETIME_TYPE, 45000, 15580950, 2023, 2, 17, 76, 5, 14, 25, 36,
       500},
      {"1900-01-01 00:00", CS_DATETIME_TYPE, 0, 0, 1900, 0, 1, 1, 1, 0, 0, 0, 0},
      {"1899-12-31 00:00", CS_DATETIME_TYPE, -1, 0, 1899, 11, 31, 365, 0, 0, 0, 0, 0},
      {"2000-02-29 23:59:59.997", CS_DATETIME_TYPE, 36583, 25919999, 2000, 1, 29, 60, 2, 23, 59, 59,
       997},
      {"1753-01-01 00:00", CS_DATETIME_TYPE, -53690, 0, 1753, 0, 1, 1, 1, 0, 0, 0, 0},
      {"9999-12-31 00:00", CS_DATETIME_TYPE, 2958463, 0, 9999, 11, 31, 365, 5, 0, 0, 0, 0},
      {"2023-03-17 14:25 (small)", CS_DATETIME4_TYPE, 45000, 865, 2023, 2, 17, 76, 5, 14, 25, 0, 0},
      {"2079-06-06 23:59 (small)", CS_DATETIME4_TYPE, 65535, 1439, 2079, 5, 6, 157, 2, 23, 59, 0,
       0},
  };
  for (const TCrackCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    CS_DATETIME Long{C.Days, C.Time};
    // Both values are built for each case, but only the one matching Type is passed on. For the
    // long cases these casts may wrap, which does not matter; 65535 is the last day the small type
    // can hold.
    CS_DATETIME4 Short{static_cast<CS_USHORT>(C.Days), static_cast<CS_USHORT>(C.Time)};
    void* Value = C.Type == CS_DATETIME_TYPE ? static_cast<void*>(&Long) : &Short;
    CS_DATEREC Rec;
    // A zero fill would hide an unwritten part wherever the expected value is 0.
    std::memset(&Rec, 0x5A, sizeof Rec);  // every part must be written
    ASSERT_EQ(cs_dt_crack(Ctx, C.Type, Value, &Rec), CS_SUCCEED);
    EXPECT_EQ(Rec.dateyear, C.Year);
    EXPECT_EQ(Rec.datemonth, C.Month);
    EXPECT_EQ(Rec.datedmonth, C.DayOfMonth);
    EXPECT_EQ(Rec.datedyear, C.DayOfYear);
    EXPECT_EQ(Rec.datedweek, C.DayOfWeek);
    EXPECT_EQ(Rec.datehour, C.Hour);
    EXPECT_EQ(Rec.dateminute, C.Minute);
    EXPECT_EQ(Rec.datesecond, C.Second);
    EXPECT_EQ(Rec.datemsecond, C.Millisecond);
    EXPECT_EQ(Rec.datetzone, 0);
  }
}

// ---- A second initialisation ------------------------------------------------------------

TEST(ClientBinding, SecondInitialisationLoadsNothing) {
  ASSERT_TRUE(Bound());
  std::vector<void*> Before;
  for (const TClientEntryPoint& E : AllEntryPoints()) Before.push_back(E.Address());
  // The counters run for the whole process, so the test compares differences and does not depend
  // on what ran before it.
  const int Loads = ClientLibraryLoadCount();
  const int Inits = ClientLibraryInitCount();
  // A lower bound, because this test adds an initialisation of its own each time it runs.
  EXPECT_GE(Inits, 2);  // the initialisations of Cspublic and Ctpublic

  InitClientLibraries();

  EXPECT_EQ(ClientLibraryLoadCount(), Loads);
  EXPECT_EQ(ClientLibraryInitCount(), Inits + 1);
  EXPECT_TRUE(Bound());
  std::vector<void*> After;
  for (const TClientEntryPoint& E : AllEntryPoints()) After.push_back(E.Address());
  // Equal addresses show that the second call neither cleared nor rebound a variable.
  EXPECT_EQ(After, Before);
}

// ---- The loader with other file names -------------------------------------------------------

struct TLoadCase {
  // A semicolon separates candidates, tried from left to right until one binds; a plus sign joins
  // the files of one candidate. Blanks around names are dropped, and so are empty parts.
  const char* Names;
  bool Bound;
  const char* Files;                   // the candidate bound
  std::vector<std::string> ReasonHas;  // parts of ClientLibraryError()
  std::vector<std::string> ReasonHasNot;
};

// The loader changes variables shared by the whole process, so each test here must leave the
// configured library bound again.
class ClientLoader : public ::testing::Test {
 protected:
  // Back to the configured installation for the tests that follow.
  void TearDown() override {
    EXPECT_TRUE(LoadClientLibraries(ClientLibraryNames())) << ClientLibraryError();
  }
};

TEST_F(ClientLoader, OtherFileNames) {
  // libm.so.6 serves as a file that opens but lacks the entry points. Alone it fails with a
  // reason, before a semicolon it is passed over for the next candidate, and joined by a plus sign
  // it stays in the bound set while libct.so.4 supplies the functions.
  const TLoadCase Cases[] = {
      {"libostrel-absent-cs.so+libostrel-absent-ct.so;/nonexistent/dir/libct.so.4",
       false,
       "",
       {"libostrel-absent-cs.so: cannot open shared object file", "; ",
        "/nonexistent/dir/libct.so.4: cannot open shared object file"},
       {"libostrel-absent-ct.so"}},  // not tried: the first file of its installation failed
      {"", false, "", {"no Client-Library file names are configured"}, {}},
      {" ; + ;;", false, "", {"no Client-Library file names are configured"}, {}},
      {"libm.so.6", false, "", {"libm.so.6: entry point cs_ctx_alloc not found"}, {}},
      {"libostrel-absent.so; libct.so.4 ", true, "libct.so.4", {}, {}},
      {"libm.so.6;libct.so.4", true, "libct.so.4", {}, {}},
      {" libm.so.6 + libct.so.4", true, "libm.so.6+libct.so.4", {}, {}},
  };
  for (const TLoadCase& C : Cases) {
    SCOPED_TRACE(std::string("names \"") + C.Names + "\"");
    const int Loads = ClientLibraryLoadCount();
    EXPECT_EQ(LoadClientLibraries(C.Names), C.Bound);
    // One call counts as one load, however many candidates it tries and even when the list holds
    // no name.
    EXPECT_EQ(ClientLibraryLoadCount(), Loads + 1);
    EXPECT_EQ(csDLLLoaded, C.Bound);
    EXPECT_EQ(ctDLLLoaded, C.Bound);
    EXPECT_EQ(ClientLibraryFiles(), C.Files);
    const std::string Reason = ClientLibraryError();
    for (const std::string& Part : C.ReasonHas) {
      EXPECT_NE(Reason.find(Part), std::string::npos) << Reason;
    }
    for (const std::string& Part : C.ReasonHasNot) {
      EXPECT_EQ(Reason.find(Part), std::string::npos) << Reason;
    }
    if (C.Bound) {
      // Once a later candidate binds, the reasons of those that failed before it are gone.
      EXPECT_EQ(Reason, "");
      for (const TClientEntryPoint& E : AllEntryPoints()) {
        // Optional entries may be null even after a successful load, as the names missing from
        // FreeTDS are.
        if (E.Required) {
          EXPECT_NE(E.Address(), nullptr) << E.Name;
        }
      }
      EXPECT_NO_THROW(CheckClientLibrary());
    } else {
      // The first case runs while the configured library is still bound, so this also shows that a
      // failed load clears the addresses of the previous one.
      for (const TClientEntryPoint& E : AllEntryPoints()) {
        EXPECT_EQ(E.Address(), nullptr) << E.Name;
      }
      try {
        CheckClientLibrary();
        // Reached only when nothing was thrown; without it a silent return would pass the test.
        ADD_FAILURE() << "CheckClientLibrary did not raise";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "Client-Library not loaded: " + Reason);
      }
    }
  }
}

// An unbound library is never called: the components ask CheckClientLibrary first, and the
// variables are plain nullptr for applications that test them.
TEST_F(ClientLoader, MissingFilesLeaveEveryVariableNull) {
  ASSERT_FALSE(LoadClientLibraries("libostrel-absent.so.9"));
  EXPECT_EQ(cs_ctx_alloc, nullptr);
  EXPECT_EQ(cs_dt_crack, nullptr);
  EXPECT_EQ(ct_init, nullptr);
  EXPECT_EQ(ct_connect, nullptr);
  // ct_setparam is not among the required entry points, so this covers the clearing of an optional
  // variable as well.
  EXPECT_EQ(ct_setparam, nullptr);
  EXPECT_NE(ClientLibraryError().find("libostrel-absent.so.9"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
