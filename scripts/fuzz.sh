#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in their own build folder and runs each on its
# corpus for SECONDS (default 600), one after the other. Inputs the fuzzer
# finds interesting go to a scratch folder, never into the tree; a crashing
# input is kept there too and named in the summary. Exits 1 when any target
# crashed, hung or ran out of memory.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (targets: build-fuzz/fuzz-targets.txt)
#
# FUZZ_BUILD_DIR (default build-fuzz) and FUZZ_OUT (default a new folder in
# /tmp) move the two folders.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
SECS="${1:-600}"
[ $# -gt 0 ] && shift
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
OUT="${FUZZ_OUT:-$(mktemp -d /tmp/brivane-fuzz.XXXXXX)}"

./scripts/install-deps.sh
# clang and its fuzzer runtime are needed by this script only.
extra=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || extra+=("$p")
done
if [ ${#extra[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "fuzz: installing ${extra[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${extra[@]}" >/dev/null
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/brivane-ccache}"
# The precompiled header is only cacheable with these; the base folder makes
# paths relative, so clones and worktrees share hits.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  # -O1 with line tables: fast to build, fast enough to run, and stack
  # traces still name the lines.
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DBRIVANE_FUZZ=ON >/dev/null
fi
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$BUILD_DIR/fuzz-targets.txt"
fi
cmake --build "$BUILD_DIR" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/tests/fuzz/lsan.supp:${LSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen

failed=()
for t in "${targets[@]}"; do
  dir="$OUT/$t"
  mkdir -p "$dir/new" "$dir/crashes"
  rc=0
  # The first folder takes the new inputs; the tree's seeds are only read.
  (cd "$dir" && "$ROOT/$BUILD_DIR/bin/fuzz_$t" -max_total_time="$SECS" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/" "$dir/new" "$ROOT/tests/fuzz/corpus/$t" \
      >"$dir/fuzz.log" 2>&1) || rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)"
  crashes="$(ls "$dir/crashes")"
  if [ "$rc" -ne 0 ] || [ -n "$crashes" ]; then
    failed+=("$t")
    echo "fuzz: $t: FAILED after ${runs:-?} runs (exit $rc): ${crashes:-no input kept}; log $dir/fuzz.log"
  else
    echo "fuzz: $t: ${runs:-?} runs in ${SECS}s, no finding"
  fi
done
echo "fuzz: output in $OUT"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in: ${failed[*]}" >&2; exit 1; }
