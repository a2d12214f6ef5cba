#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a bounded time. Usage: fuzz/run.sh [seconds per target, default 30] [target...]
# Environment: ITPOST_FUZZ_BUILD (build directory, default build-fuzz), ITPOST_FUZZ_JOBS (build
# jobs, default all cores). Corpora live in fuzz/corpus/<target>/ (seeded on every run; what the
# fuzzers add is kept there for the next run). A crash leaves its input in
# fuzz/artifacts/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fieldtable records csv sheet run exceptions setup dif workbook cells)
build=${ITPOST_FUZZ_BUILD:-build-fuzz}
jobs=${ITPOST_FUZZ_JOBS:-$(nproc)}

# clang and its runtime libraries (libFuzzer, the sanitizers) from Debian.
need=()
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${need[*]}"
    apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "These Debian packages are missing; install them with:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi
cxx=$(command -v clang++)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DITPOST_FUZZ=ON -DITPOST_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_seeds "${targets[@]/#/fuzz_}"
"$build/fuzz/fuzz_seeds" fuzz/corpus >/dev/null

failed=0
for t in "${targets[@]}"; do
  mkdir -p "fuzz/corpus/$t" "fuzz/artifacts/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=4096 -max_len=16384 -print_final_stats=1 \
      -artifact_prefix="fuzz/artifacts/$t/" 2>"$build/fuzz_$t.log"; then
    failed=1
    tail -n 60 "$build/fuzz_$t.log"
    echo "fuzz_$t FAILED: the input is in fuzz/artifacts/$t/" >&2
  else
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE" "$build/fuzz_$t.log" || true
  fi
done
exit $failed
