#!/usr/bin/env bash
# Builds the libFuzzer targets (the server's and the library's component stream reader) with
# clang in their own build directory and runs each for N seconds (default 60), starting from
# the seeds in server/fuzz/seeds and fuzz/seeds.
# Usage: scripts/fuzz.sh [SECONDS]   (build directory: $OSTREL_FUZZ_BUILD_DIR or build-fuzz/)
# OSTREL_JOBS sets the number of parallel build jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=${OSTREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(fuzz_packet fuzz_login fuzz_batch fuzz_bulk fuzz_component_stream)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (scripts/install-deps.sh installs it)" >&2; exit 2; }
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DOSTREL_BUILD_FUZZ=ON -DOSTREL_WERROR=ON -DOSTREL_BUILD_TESTS=OFF \
  -DOSTREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target "${targets[@]}" -j"${OSTREL_JOBS:-$(nproc)}"

for t in "${targets[@]}"; do
  corpus=$dir/corpus/$t
  mkdir -p "$corpus"
  # Seeds: server/fuzz/seeds/NAME*.hex, fuzz/seeds/NAME*.hex (one hex line each).
  for seed in "$root/server/fuzz/seeds/${t#fuzz_}"*.hex "$root/fuzz/seeds/${t#fuzz_}"*.hex; do
    if [ -f "$seed" ]; then
      perl -ne 'chomp; print pack("H*", $_)' "$seed" > "$corpus/seed-$(basename "$seed" .hex)"
    fi
  done
  bin=$dir/server/fuzz/$t
  [ -x "$bin" ] || bin=$dir/fuzz/$t
  echo "fuzz.sh: running $t for ${seconds}s"
  (cd "$dir" && "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$corpus")
done
echo "fuzz.sh: all targets ran ${seconds}s without a finding"
