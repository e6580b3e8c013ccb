#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in their own build folder and runs each on its
# corpus for SECONDS (default 600), FUZZ_JOBS targets at a time (default half
# the processors). Inputs the fuzzer finds interesting go to a scratch
# folder first; a crashing input is kept there and named in the summary,
# never put into the tree. Afterwards each target's new inputs are merged
# into its corpus in tests/fuzz/corpus/, which the test run replays: only
# those that reach code the corpus does not, named by the SHA-1 of their
# bytes, cut to 64 KB, smallest first while the corpus stays within
# FUZZ_CORPUS_KB (default 2048), so that the replay stays a matter of
# seconds. FUZZ_MERGE=0 leaves the tree alone. Exits 1 when any target
# crashed, hung or ran out of memory.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (targets: build-fuzz/fuzz-targets.txt)
#
# FUZZ_BUILD_DIR (default build-fuzz) and FUZZ_OUT (default a new folder in
# /tmp) move the two folders. FUZZ_MAX_LEN lets the fuzzer make inputs up to
# that many bytes (its default grows them from the corpus, a few KB): the
# readers of whole documents (templates, replies, descriptions, workbooks)
# need room for depth and blow-up (lengths then grow at once, not from the
# corpus's). The merge still keeps 64 KB at most.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
SECS="${1:-600}"
[ $# -gt 0 ] && shift
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
OUT="${FUZZ_OUT:-$(mktemp -d /tmp/brivane-fuzz.XXXXXX)}"
JOBS="${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
MERGE="${FUZZ_MERGE:-1}"
CORPUS_KB="${FUZZ_CORPUS_KB:-2048}"
# The replay reads every input of every corpus in each test run: a large
# input costs every run, and rarely finds more than its first 64 KB does.
MAX_LEN=65536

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

fuzz_one() {
  local t="$1" dir="$OUT/$1" rc=0 runs crashes
  mkdir -p "$dir/new" "$dir/crashes"
  # The first folder takes the new inputs; the tree's seeds are only read.
  (cd "$dir" && "$ROOT/$BUILD_DIR/bin/fuzz_$t" -max_total_time="$SECS" -timeout=25 -rss_limit_mb=2048 \
      ${FUZZ_MAX_LEN:+-max_len="$FUZZ_MAX_LEN" -len_control=0} -print_final_stats=1 -artifact_prefix="$dir/crashes/" "$dir/new" "$ROOT/tests/fuzz/corpus/$t" \
      >"$dir/fuzz.log" 2>&1) || rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)"
  crashes="$(ls "$dir/crashes")"
  if [ "$rc" -ne 0 ] || [ -n "$crashes" ]; then
    echo "fuzz: $t: FAILED after ${runs:-?} runs (exit $rc): ${crashes:-no input kept}; log $dir/fuzz.log"
  else
    echo "fuzz: $t: ${runs:-?} runs in ${SECS}s, no finding"
  fi
  if [ "$MERGE" = 1 ]; then merge_one "$t"; fi
}

# Merges into a copy of the corpus, so that the tree gets only whole files
# and never more than the size allowed. A crashing input never reaches
# new/ (the fuzzer keeps it in crashes/), and the merge runs the inputs in a
# child process that leaves out any that crash or hang. An input counts
# when it reaches a branch the corpus does not (-use_counters=0): with the
# loop counts too, a minute of fuzzing adds hundreds of inputs that differ
# only in how often a loop ran, each of them replayed in every test run.
merge_one() {
  local t="$1" dir="$OUT/$1" corpus="$ROOT/tests/fuzz/corpus/$1"
  local total added=0 over=0 size f
  rm -rf "$dir/merged" "$dir/merge-crashes"
  mkdir -p "$dir/merge-crashes"
  cp -r "$corpus" "$dir/merged"
  if ! (cd "$dir" && "$ROOT/$BUILD_DIR/bin/fuzz_$t" -merge=1 -use_counters=0 -max_len=$MAX_LEN -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/merge-crashes/" "$dir/merged" "$dir/new" >"$dir/merge.log" 2>&1); then
    echo "fuzz: $t: FAILED to merge, corpus unchanged; log $dir/merge.log"
    return
  fi
  if [ -n "$(ls -A "$dir/merge-crashes")" ]; then
    echo "fuzz: $t: FAILED in the merge (left out of the corpus): $(ls "$dir/merge-crashes"); log $dir/merge.log"
  fi
  total="$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
  while read -r size f; do
    [ -e "$corpus/$f" ] && continue
    if [ $(( total + size )) -le $(( CORPUS_KB * 1024 )) ]; then
      cp "$dir/merged/$f" "$corpus/$f"
      total=$(( total + size ))
      added=$(( added + 1 ))
    else
      over=$(( over + 1 ))
    fi
  done < <(find "$dir/merged" -type f -printf '%s %f\n' | sort -n)
  echo "fuzz: $t: $added new inputs merged into tests/fuzz/corpus/$t, now $total bytes" \
       "($over left out over $CORPUS_KB KB)"
}

mkdir -p "$OUT"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  fuzz_one "$t" >"$OUT/$t.summary" 2>&1 &
done
wait

failed=()
for t in "${targets[@]}"; do
  cat "$OUT/$t.summary"
  if grep -q ': FAILED ' "$OUT/$t.summary"; then failed+=("$t"); fi
done
echo "fuzz: output in $OUT"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in: ${failed[*]}" >&2; exit 1; }
