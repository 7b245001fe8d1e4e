// The application object (exception display) and the screen (the global cursor).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "Classes.h"

namespace ostrel {

// Handler of exceptions that reach the application's display. E is the exception caught;
// an exception of a type not derived from std::exception arrives as an Exception with the
// text "Unknown exception".
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// The display behind ShowException. A windowing layer (the forms library) installs one that
// shows a message box; it answers false when it cannot show this exception here (no GUI
// application, another thread), and the text goes to stderr as without a display. Text is
// the message as the display shows it: the exception's message, with the unit and line of
// an assertion.
using TExceptionDisplay = bool (*)(const std::exception& E, const std::string& Text);
// Installs Display (nullptr: none) and returns the one it replaces.
TExceptionDisplay SetExceptionDisplay(TExceptionDisplay Display);

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);
  const char* ClassName() const override { return "TApplication"; }

  // Must be called inside a catch block: shows the exception being handled. EAbort is
  // ignored; when OnException is assigned it receives the exception; otherwise
  // ShowException writes it to stderr. Never throws (a handler's own exception is shown
  // by ShowException).
  void HandleException(TObject* Sender);
  // Shows E through the installed exception display; without one (or when it declines),
  // writes "ClassName: message" to stderr, with the unit and line for an assertion.
  void ShowException(const std::exception& E);

  TExceptionEvent OnException;
};

// Cursor shapes. The core layer only keeps the value; a windowing layer that installs a
// cursor display shows it.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crSQLWait = -17;

// Called with the new cursor after every SetCursor, on the thread that set it.
using TCursorDisplay = void (*)(TCursor Cursor);
// Installs Display (nullptr: none) and returns the one it replaces.
TCursorDisplay SetCursorDisplay(TCursorDisplay Display);

class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* AOwner);
  const char* ClassName() const override { return "TScreen"; }

  TCursor Cursor() const;
  // Sets the cursor, tells the cursor display, then fires OnCursorChange (also when the
  // value is unchanged).
  void SetCursor(TCursor Value);

  TNotifyEvent OnCursorChange;

 private:
  std::atomic<TCursor> FCursor{crDefault};
};

// Gives the process-wide object of T, created on first use and kept to the end of the
// process; usable from static initialisation and destruction.
template <typename T>
class TGlobalRef {
 public:
  constexpr TGlobalRef(T* (*Get)()) : FGet(Get) {}
  T* operator->() const { return FGet(); }
  T& operator*() const { return *FGet(); }
  operator T*() const { return FGet(); }

 private:
  T* (*FGet)();
};

TApplication* GetApplication();
TScreen* GetScreen();

// Application->HandleException(this); Screen->SetCursor(crSQLWait);
inline constexpr TGlobalRef<TApplication> Application{&GetApplication};
inline constexpr TGlobalRef<TScreen> Screen{&GetScreen};

}  // namespace ostrel
