// The loader of the Client-Library binding: it reads the configured file names, binds both
// libraries from the first installation that has everything the components call, keeps the
// reason of a failure, and closes the files when the process ends or ostrel is unloaded.
#include "client/Csconfig.h"

#include <dlfcn.h>

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/ClientConsts.h"
#include "client/Cspublic.h"
#include "client/Ctpublic.h"

// The build sets this from the CMake option OSTREL_CLIENT_LIBS.
#ifndef OSTREL_CLIENT_LIBS
#define OSTREL_CLIENT_LIBS "libct.so.4;libsybcs64.so+libsybct64.so"
#endif

namespace ostrel {

namespace {

using namespace clientconsts;

// The loader's state. All of it is constant-initialised (the two texts are built on first
// use), so the initialisation of another unit may call the loader before this file's own
// initialisation has run.
constinit std::mutex Lock;
constinit int InitCount = 0;
constinit int LoadCount = 0;
constinit bool Attempted = false;
// The open files of the bound installation, in opening order (an array from new[]).
constinit void** Handles = nullptr;
constinit std::size_t HandleCount = 0;

// Why the last attempt failed, and the candidate that is bound. Built on first use: not every
// compiler can constant-initialise a std::string. Used under the lock only.
std::string& Reason() {
  static std::string Text;
  return Text;
}
std::string& BoundFiles() {
  static std::string Text;
  return Text;
}

// Fmt with each "%s" replaced by the next of Args.
std::string Fill(const char* Fmt, std::initializer_list<std::string_view> Args) {
  std::string S;
  auto Arg = Args.begin();
  for (const char* P = Fmt; *P; ++P) {
    if (P[0] == '%' && P[1] == 's' && Arg != Args.end()) {
      S.append(*Arg++);
      ++P;
    } else {
      S.push_back(*P);
    }
  }
  return S;
}

std::string_view TrimBlanks(std::string_view S) {
  const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

// One candidate installation: its files, and its name as written ("a+b").
struct TCandidate {
  std::vector<std::string> Files;
  std::string Name;
};

// "a;b+c" -> {a}, {b, c}. Empty names and empty candidates are skipped.
std::vector<TCandidate> ParseNames(std::string_view Names) {
  std::vector<TCandidate> Result;
  while (true) {
    const std::size_t Semi = Names.find(';');
    std::string_view Part = Names.substr(0, Semi);
    TCandidate C;
    while (true) {
      const std::size_t Plus = Part.find('+');
      const std::string_view File = TrimBlanks(Part.substr(0, Plus));
      if (!File.empty()) {
        if (!C.Name.empty()) C.Name += '+';
        C.Name.append(File);
        C.Files.emplace_back(File);
      }
      if (Plus == std::string_view::npos) break;
      Part.remove_prefix(Plus + 1);
    }
    if (!C.Files.empty()) Result.push_back(std::move(C));
    if (Semi == std::string_view::npos) break;
    Names.remove_prefix(Semi + 1);
  }
  return Result;
}

// The files of one candidate while it is tried; closes them unless they are kept.
class TOpenFiles {
 public:
  explicit TOpenFiles(std::size_t Count) { FHandles.reserve(Count); }
  TOpenFiles(const TOpenFiles&) = delete;
  TOpenFiles& operator=(const TOpenFiles&) = delete;
  ~TOpenFiles() {
    for (auto It = FHandles.rbegin(); It != FHandles.rend(); ++It) dlclose(*It);
  }
  void Add(void* Handle) noexcept { FHandles.push_back(Handle); }  // within the reserve
  // The address of Name in the first of the files that exports it; nullptr when none does.
  void* Find(const char* Name) const noexcept {
    for (void* H : FHandles) {
      if (void* Address = dlsym(H, Name)) return Address;
    }
    return nullptr;
  }
  const std::vector<void*>& Handles() const noexcept { return FHandles; }
  void Release() noexcept { FHandles.clear(); }

 private:
  std::vector<void*> FHandles;
};

// The first entry point the components call that the files lack; nullptr when none.
const char* FirstMissing(const TOpenFiles& Files) noexcept {
  for (auto Table : {CsEntryPoints(), CtEntryPoints()}) {
    for (const TClientEntryPoint& E : Table) {
      if (E.Required && !Files.Find(E.Name)) return E.Name;
    }
  }
  return nullptr;
}

// Back to unbound: every variable nullptr, both flags false, the files closed. Touches no
// object with a destructor, as it also runs at process end after those are gone.
void ReleaseLocked() noexcept {
  for (auto Table : {CsEntryPoints(), CtEntryPoints()}) {
    for (const TClientEntryPoint& E : Table) E.Assign(nullptr);
  }
  csDLLLoaded = false;
  ctDLLLoaded = false;
  for (std::size_t I = HandleCount; I > 0; --I) dlclose(Handles[I - 1]);
  delete[] Handles;
  Handles = nullptr;
  HandleCount = 0;
}

// Tries each candidate of Names in order and binds the first that has everything; else
// keeps the reasons. Called unbound, under the lock.
bool LoadLocked(std::string_view Names) {
  ++LoadCount;
  Attempted = true;
  std::string Why;
  const auto AddReason = [&Why](const std::string& R) {
    if (!Why.empty()) Why += SReasonSeparator;
    Why += R;
  };
  for (const TCandidate& C : ParseNames(Names)) {
    TOpenFiles Files(C.Files.size());
    bool Opened = true;
    for (const std::string& File : C.Files) {
      dlerror();
      void* H = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!H) {
        const char* Error = dlerror();
        AddReason(Error ? std::string(Error) : Fill(SCannotLoad, {File}));
        Opened = false;
        break;
      }
      Files.Add(H);
    }
    if (!Opened) continue;
    if (const char* Missing = FirstMissing(Files)) {
      AddReason(Fill(SEntryPointMissing, {C.Name, Missing}));
      continue;
    }
    // Everything that may throw comes first; then the binding is committed at once.
    std::string Bound = C.Name;
    void** Kept = new void*[Files.Handles().size()];
    for (std::size_t I = 0; I < Files.Handles().size(); ++I) Kept[I] = Files.Handles()[I];
    for (auto Table : {CsEntryPoints(), CtEntryPoints()}) {
      for (const TClientEntryPoint& E : Table) E.Assign(Files.Find(E.Name));
    }
    Handles = Kept;
    HandleCount = Files.Handles().size();
    Files.Release();
    csDLLLoaded = true;
    ctDLLLoaded = true;
    BoundFiles().swap(Bound);
    Reason().clear();
    return true;
  }
  Reason() = Why.empty() ? std::string(SNoLibraryNames) : std::move(Why);
  return false;
}

// LoadLocked that never throws: on failure (out of memory) the binding stays released.
bool LoadGuarded(std::string_view Names) noexcept {
  try {
    return LoadLocked(Names);
  } catch (...) {
    ReleaseLocked();
    Reason().clear();
    return false;
  }
}

// Closes the libraries when the process ends and when ostrel itself is unloaded: a
// destructor function of this module runs in both cases and leaves nothing registered.
__attribute__((destructor)) void ReleaseAtUnload() {
  std::lock_guard<std::mutex> Guard(Lock);
  ReleaseLocked();
}

}  // namespace

const char* ClientLibraryNames() noexcept {
  return OSTREL_CLIENT_LIBS;
}

void InitClientLibraries() noexcept {
  try {
    std::lock_guard<std::mutex> Guard(Lock);
    ++InitCount;
    if (!Attempted) LoadGuarded(ClientLibraryNames());
  } catch (...) {
    // Only the lock can fail here; the libraries stay unbound and the reason says so.
  }
}

bool LoadClientLibraries(std::string_view Names) noexcept {
  try {
    std::lock_guard<std::mutex> Guard(Lock);
    ReleaseLocked();
    BoundFiles().clear();
    return LoadGuarded(Names);
  } catch (...) {
    return false;
  }
}

std::string ClientLibraryError() {
  std::lock_guard<std::mutex> Guard(Lock);
  // Asked before any unit initialisation ran (from another unit's initialisation).
  if (!Attempted) LoadGuarded(ClientLibraryNames());
  if (csDLLLoaded && ctDLLLoaded) return {};
  return Reason().empty() ? std::string(SOutOfMemory) : Reason();
}

std::string ClientLibraryFiles() {
  std::lock_guard<std::mutex> Guard(Lock);
  return csDLLLoaded && ctDLLLoaded ? BoundFiles() : std::string();
}

int ClientLibraryInitCount() noexcept {
  std::lock_guard<std::mutex> Guard(Lock);
  return InitCount;
}

int ClientLibraryLoadCount() noexcept {
  std::lock_guard<std::mutex> Guard(Lock);
  return LoadCount;
}

std::string ClientLibraryNotLoadedMessage(std::string_view Why) {
  return Fill(SClientLibraryNotLoaded, {Why});
}

}  // namespace ostrel
