#!/usr/bin/env bash
# Installs what is missing, then configures and builds the project, warnings as errors.
# Usage: scripts/build.sh [--sanitize] [--clang] [BUILD_DIR]
#   --sanitize  AddressSanitizer + UBSan (default directory build-asan/)
#   --clang     a Release build with clang (default directory build-clang/)
#   default     g++, RelWithDebInfo, in build/
# OSTREL_JOBS sets the number of parallel jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
clang=0
dir=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON ;;
    --clang) clang=1 ;;
    -*) echo "build.sh: unknown option $arg" >&2; exit 2 ;;
    *) dir=$arg ;;
  esac
done
if [ -z "$dir" ]; then
  dir=$root/build
  if [ "$clang" = 1 ]; then dir=$dir-clang; fi
  if [ "$sanitize" = ON ]; then dir=$dir-asan; fi
fi

"$root/scripts/install-deps.sh"
config=(-DOSTREL_SANITIZE="$sanitize" -DOSTREL_WERROR=ON)
if [ "$clang" = 1 ]; then
  export CC=clang CXX=clang++
  config+=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S "$root" -B "$dir" "${config[@]}" >/dev/null
cmake --build "$dir" -j"${OSTREL_JOBS:-$(nproc)}"
