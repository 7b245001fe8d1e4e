#!/usr/bin/env bash
# check-install.sh BUILD_DIR CONSUMER_SRC SANITIZE(0/1)
# cmake --install into a fresh prefix, then build and run the consumer with find_package
# and with pkg-config. Neither hands the consumer a warning or sanitizer flag of our build
# (the consumer's CMakeLists checks the imported targets; the pkg-config flags are checked here).
set -euo pipefail
build=$1 src=$2 sanitize=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=""
if [ "$sanitize" = 1 ]; then flags="-fsanitize=address,undefined"; fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
pc_flags=$(pkg-config --cflags --libs --static ostrel)
if [[ "$pc_flags" =~ -W|sanitize ]]; then
  echo "check-install: ostrel.pc hands its consumers build flags: $pc_flags" >&2
  exit 1
fi
g++ $flags $(pkg-config --cflags ostrel) "$src/main.cpp" -o "$work/pc-consumer" \
  $(pkg-config --libs ostrel)
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/pc-consumer"
