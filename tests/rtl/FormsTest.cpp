// The application's exception display, the screen cursor, and IsLibrary inside a loaded
// shared library.
#include "rtl/Forms.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace ostrel;

namespace {

// Replaces OnException for one test and records what it receives.
struct Display : ::testing::Test {
  // Application is shared by the tests in this program, so the previous handler is kept and put
  // back in TearDown.
  TExceptionEvent Saved;
  std::string Seen;
  TObject* SeenSender = nullptr;
  void SetUp() override {
    Saved = Application->OnException;
    // The lambda holds a pointer to this fixture and must not stay installed after the fixture is
    // destroyed.
    Application->OnException = [this](TObject* Sender, const std::exception& E) {
      SeenSender = Sender;
      // Exceptions of the library are recorded under their own class name, others as "std", so
      // Seen shows which kind arrived.
      auto* X = dynamic_cast<const Exception*>(&E);
      Seen += std::string(X ? X->ClassName() : "std") + ":" + E.what() + ";";
    };
  }
  void TearDown() override { Application->OnException = Saved; }
};

}  // namespace

TEST_F(Display, HandlerReceivesSenderAndException) {
  TComponent Sender(nullptr);
  try {
    throw EDatabaseError("kbmEditModeErr");
  } catch (...) {
    // HandleException gets only the sender and picks up the exception being handled, so it has to
    // be called from within the catch block.
    Application->HandleException(&Sender);
  }
  EXPECT_EQ(Seen, "EDatabaseError:kbmEditModeErr;");
  EXPECT_EQ(SeenSender, &Sender);
}

TEST_F(Display, AbortIsSilentAndForeignExceptionsAreWrapped) {
  try {
    Abort();
  } catch (...) {
    Application->HandleException(nullptr);
  }
  EXPECT_EQ(Seen, "");
  try {
    throw std::runtime_error("std one");
  } catch (...) {
    Application->HandleException(nullptr);
  }
  try {
    // An int has no std::exception to pass on, so the handler receives an Exception with a fixed
    // text. The runtime_error before it arrives as itself.
    throw 42;
  } catch (...) {
    Application->HandleException(nullptr);
  }
  EXPECT_EQ(Seen, "std:std one;Exception:Unknown exception;");
  Application->HandleException(nullptr);  // outside a catch block: nothing to show
  EXPECT_EQ(Seen, "std:std one;Exception:Unknown exception;");
}

TEST_F(Display, AThrowingHandlerIsShownOnStderrAndNeverPropagates) {
  // The handler's own exception replaces the first one on stderr: "inner" is printed and "outer"
  // is not.
  Application->OnException = [](TObject*, const std::exception&) { throw EConvertError("inner"); };
  testing::internal::CaptureStderr();
  try {
    throw Exception("outer");
  } catch (...) {
    EXPECT_NO_THROW(Application->HandleException(nullptr));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "EConvertError: inner\n");
}

TEST(Application, DefaultDisplayWritesClassAndMessage) {
  auto Saved = Application->OnException;
  // With no handler assigned, the default display writes to stderr.
  Application->OnException = nullptr;
  testing::internal::CaptureStderr();
  try {
    throw EDatabaseError("Parameter 'x' not found");
  } catch (...) {
    Application->HandleException(nullptr);
  }
  try {
    OSTREL_ASSERT_MSG(false, "CTLibConnections not defined");
  } catch (...) {
    Application->HandleException(nullptr);
  }
  std::string Out = testing::internal::GetCapturedStderr();
  // Put back before the checks, since this test has no fixture to do it.
  Application->OnException = Saved;
  EXPECT_NE(Out.find("EDatabaseError: Parameter 'x' not found\n"), std::string::npos) << Out;
  // The match stops before the line number, so edits to this source do not break it.
  EXPECT_NE(Out.find("EAssertionFailed: CTLibConnections not defined (FormsTest, line "),
            std::string::npos)
      << Out;
}

TEST(Screen, CursorIsReadableAndAnnounced) {
  int Changes = 0;
  // The handler refers to the local Changes, so it has to be cleared before the test returns.
  Screen->OnCursorChange = [&](TObject* Sender) {
    EXPECT_EQ(Sender, static_cast<TScreen*>(Screen));
    ++Changes;
  };
  EXPECT_EQ(Screen->Cursor(), crDefault);
  Screen->SetCursor(crSQLWait);
  EXPECT_EQ(Screen->Cursor(), -17);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(Screen->Cursor(), 0);
  EXPECT_EQ(Changes, 2);
  Screen->OnCursorChange = nullptr;
}

// The display a windowing layer installs: it receives the shown text; what it declines goes
// to stderr as before; the cursor display hears every change.
std::string GShownText;
// The display is a plain function that can capture nothing, so the test passes it data through
// globals. Returning false makes HandleException fall back to stderr.
bool GDisplayAccepts = true;
bool RecordingDisplay(const std::exception&, const std::string& Text) {
  GShownText = Text;
  return GDisplayAccepts;
}
// Starts at a value other than crDefault, so it shows whether the display was called.
TCursor GShownCursor = 1;
void RecordingCursorDisplay(TCursor C) { GShownCursor = C; }

TEST(Application, InstalledDisplayShowsOrDeclines) {
  TExceptionDisplay Saved = SetExceptionDisplay(&RecordingDisplay);
  for (bool Accepts : {true, false}) {
    GDisplayAccepts = Accepts;
    GShownText.clear();
    testing::internal::CaptureStderr();
    try {
      OSTREL_ASSERT_MSG(false, "broken");
    } catch (...) {
      Application->HandleException(nullptr);
    }
    std::string Out = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(GShownText.rfind("broken (FormsTest, line ", 0), 0u) << GShownText;
    if (Accepts)
      EXPECT_EQ(Out, "");
    else
      EXPECT_EQ(Out, "EAssertionFailed: " + GShownText + "\n");
  }
  // Setting a display returns the one it replaces, which both restores the old one and proves that
  // the test's own was installed.
  EXPECT_EQ(SetExceptionDisplay(Saved), &RecordingDisplay);

  TCursorDisplay SavedCursor = SetCursorDisplay(&RecordingCursorDisplay);
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(GShownCursor, crHourGlass);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(GShownCursor, crDefault);
  EXPECT_EQ(SetCursorDisplay(SavedCursor), &RecordingCursorDisplay);
}

TEST(Module, IsLibraryTrueInsideALoadedLibrary) {
  // RTLD_NOW resolves the symbols at load, so a missing one is reported here. RTLD_LOCAL keeps the
  // module's symbols out of later global lookups.
  void* H = dlopen(OSTREL_ISLIBRARY_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(H, nullptr) << dlerror();
  // The lookup works by plain name because the probe is declared extern "C"; the cast must match
  // its signature.
  auto* Probe = reinterpret_cast<int (*)()>(dlsym(H, "ostrel_probe_is_library"));
  ASSERT_NE(Probe, nullptr) << dlerror();
  EXPECT_EQ(Probe(), 1);
  // Asked while the module is still loaded: the answer depends on where the calling code lives,
  // and this is the test program.
  EXPECT_FALSE(IsLibrary());
  // Probe points into the module and must not be called after this.
  dlclose(H);
}
