#!/usr/bin/env bash
# check-install.sh BUILD_DIR CONSUMER_SRC SANITIZE(0/1) [FORMS_CONSUMER_SRC]
# cmake --install into a fresh prefix, then build and run the consumer with find_package
# and with pkg-config; with FORMS_CONSUMER_SRC the same for a program on the forms library
# (find_package(ostrel COMPONENTS forms), pkg-config ostrel-forms), run on Qt's offscreen
# platform. Neither hands the consumer a warning or sanitizer flag of our build
# (the consumer's CMakeLists checks the imported targets; the pkg-config flags are checked here).
set -euo pipefail
build=$1 src=$2 sanitize=$3 forms_src=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=""
if [ "$sanitize" = 1 ]; then flags="-fsanitize=address,undefined"; fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/cmake-build/consumer"
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/cmake-build/consumer_both"

# The layers' fixed texts and helpers are not installed.
internal=$(find "$work/prefix/include" -name '*Consts.h' -o -name 'SybConnectShared.h' -o -name 'SybNumeric.h' -o -name 'SybDateTime.h')
if [ -n "$internal" ]; then
  echo "check-install: internal headers installed: $internal" >&2
  exit 1
fi

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
pc_flags=$(pkg-config --cflags --libs --static ostrel)
if [[ "$pc_flags" =~ -W|sanitize ]]; then
  echo "check-install: ostrel.pc hands its consumers build flags: $pc_flags" >&2
  exit 1
fi
g++ $flags $(pkg-config --cflags ostrel) "$src/main.cpp" -o "$work/pc-consumer" \
  $(pkg-config --libs ostrel)
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/pc-consumer"
g++ $flags $(pkg-config --cflags ostrel) "$src/both.cpp" -o "$work/pc-both" \
  $(pkg-config --libs ostrel)
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/pc-both"

if [ -n "$forms_src" ]; then
  export QT_QPA_PLATFORM=offscreen
  cmake -S "$forms_src" -B "$work/forms-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$work/forms-build" >/dev/null
  LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/forms-build/forms-consumer"
  pc_flags=$(pkg-config --cflags --libs ostrel-forms)
  if [[ "$pc_flags" =~ -W|sanitize ]]; then
    echo "check-install: ostrel-forms.pc hands its consumers build flags: $pc_flags" >&2
    exit 1
  fi
  g++ $flags -fPIC $(pkg-config --cflags ostrel-forms) "$forms_src/main.cpp" \
    -o "$work/pc-forms-consumer" $(pkg-config --libs ostrel-forms)
  LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/pc-forms-consumer"
fi
