#!/usr/bin/env bash
# Builds everything and runs the whole test suite (no display needed).
#   --sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer,
#               in its own build folder (build-asan unless BUILD_DIR says);
#               any further arguments go to ctest (e.g. -R Http). With
#               SANITIZE_TARGETS="test_http test_net_faults" only those test
#               programs are built and run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--sanitize" ]; then
  shift
  export BUILD_DIR="${BUILD_DIR:-build-asan}"
  supp="$PWD/scripts/sanitizers"
  # Build-time tools (the seed database, the seed template) run sanitized
  # too, so the options hold for the build as well as for the tests.
  # intercept_tls_get_addr=0: the leak checker's own record of dynamic TLS
  # goes stale when a library with TLS is unloaded, and its tracer then
  # crashes at exit ("Tracer caught signal 11"); without it the dynamic TLS
  # blocks are not searched for pointers.
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=0:intercept_tls_get_addr=0:suppressions=$supp/asan.supp"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    ./scripts/install-deps.sh
    # -O1 -g1: what the sanitizers are meant for (their reports keep file
    # and line), and much quicker to compile than the usual -O2 -g.
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVANE_SANITIZE=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
  fi
  if [ -n "${SANITIZE_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    ./scripts/build.sh --target $SANITIZE_TARGETS
    cd "$BUILD_DIR"
    # Test programs left unbuilt stand in ctest's list as *_NOT_BUILT; the
    # tests added by hand (the layer check, the application test, the fuzz
    # corpus replays) name their program (or script) directly.
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 -E '_NOT_BUILT$|^Layout\.|^BvApplication\.|^Fuzz\.|^Package\.' "$@"
  else
    ./scripts/build.sh
    cd "$BUILD_DIR"
    # The fuzz corpus replays report fontconfig's own leaks here; the fuzz
    # script runs the same inputs sanitized with its own suppressions. The
    # package is made from the normal build, not a sanitized one.
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 -E '^Fuzz\.|^Package\.' "$@"
  fi
  exit
fi

./scripts/build.sh
cd "${BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
