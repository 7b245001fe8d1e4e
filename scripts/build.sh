#!/usr/bin/env bash
# Installs what is missing, then configures and builds the project.
# Usage: scripts/build.sh [--sanitize] [BUILD_DIR]   (default build/, or build-asan/ with --sanitize)
# OSTREL_JOBS sets the number of parallel jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
dir=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON ;;
    -*) echo "build.sh: unknown option $arg" >&2; exit 2 ;;
    *) dir=$arg ;;
  esac
done
if [ -z "$dir" ]; then
  if [ "$sanitize" = ON ]; then dir=$root/build-asan; else dir=$root/build; fi
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$dir" -DOSTREL_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j"${OSTREL_JOBS:-$(nproc)}"
