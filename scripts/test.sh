#!/usr/bin/env bash
# Builds the project and runs the whole test suite with ctest.
# Usage: scripts/test.sh [--sanitize] [--clang]   (the builds of scripts/build.sh:
#   --sanitize: AddressSanitizer + UBSan in build-asan/; --clang: clang Release in build-clang/)
# OSTREL_JOBS sets the number of parallel build and test jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build
clang="" asan=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) asan=-asan ;;
    --clang) clang=-clang ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
dir=$dir$clang$asan

"$root/scripts/build.sh" "$@"

# Any sanitizer report fails the run: ASan aborts (leaks included), UBSan halts on the first error.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -f "$root/tests/lsan.supp" ]; then
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
fi
ctest --test-dir "$dir" --output-on-failure -j"${OSTREL_JOBS:-$(nproc)}" --timeout 600
