// The application object's exception display and the screen cursor.
#include "rtl/Forms.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "rtl/RtlConsts.h"

namespace ostrel {

namespace {

std::string ExceptionClassName(const std::exception& E) {
  if (auto* X = dynamic_cast<const Exception*>(&E)) return X->ClassName();
  int Status = 0;
  char* Name = abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &Status);
  std::string R = (Status == 0 && Name) ? Name : typeid(E).name();
  std::free(Name);
  return R;
}

std::atomic<TExceptionDisplay> GExceptionDisplay{nullptr};
std::atomic<TCursorDisplay> GCursorDisplay{nullptr};

}  // namespace

TExceptionDisplay SetExceptionDisplay(TExceptionDisplay Display) {
  return GExceptionDisplay.exchange(Display);
}

TCursorDisplay SetCursorDisplay(TCursorDisplay Display) {
  return GCursorDisplay.exchange(Display);
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::ShowException(const std::exception& E) {
  std::string Text = E.what();
  if (auto* A = dynamic_cast<const EAssertionFailed*>(&E))
    Text += " (" + A->UnitName() + ", line " + std::to_string(A->Line()) + ")";
  if (TExceptionDisplay Display = GExceptionDisplay.load(); Display && Display(E, Text)) return;
  Text = ExceptionClassName(E) + ": " + Text + '\n';
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fflush(stderr);
}

void TApplication::HandleException(TObject* Sender) {
  std::exception_ptr P = std::current_exception();
  if (!P) return;
  auto Show = [this](const std::exception& E) {
    try {
      ShowException(E);
    } catch (...) {
      // Nothing is left to report a failure of the display itself to.
    }
  };
  auto Dispatch = [&](const std::exception& E) {
    if (!OnException) {
      Show(E);
      return;
    }
    try {
      OnException(Sender, E);
    } catch (const EAbort&) {
    } catch (const std::exception& Inner) {
      Show(Inner);
    } catch (...) {
      Show(Exception(rtlconsts::SUnknownException));
    }
  };
  try {
    std::rethrow_exception(P);
  } catch (const EAbort&) {
    // The silent exception is not shown.
  } catch (const std::exception& E) {
    Dispatch(E);
  } catch (...) {
    Dispatch(Exception(rtlconsts::SUnknownException));
  }
}

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

TCursor TScreen::Cursor() const {
  return FCursor.load();
}

void TScreen::SetCursor(TCursor Value) {
  FCursor.store(Value);
  if (TCursorDisplay Display = GCursorDisplay.load()) Display(Value);
  if (OnCursorChange) OnCursorChange(this);
}

// Created on first use and never destroyed, so that code running during static
// destruction can still reach them.
TApplication* GetApplication() {
  static TApplication* App = new TApplication(nullptr);
  return App;
}

TScreen* GetScreen() {
  static TScreen* S = new TScreen(nullptr);
  return S;
}

}  // namespace ostrel
