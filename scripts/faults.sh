#!/usr/bin/env bash
# The crash, kill and file-fault cases at full size: SIGKILL half-way
# through printing 5,000 waybills, downloading 10,000 trades and importing
# 50,000 workbook rows, and 300 random kills of the save loop; the
# database-file faults, the full file system among them (that one needs
# root for its small tmpfs mount and is skipped otherwise). The suite runs
# the same tests with small sizes. Prints the figures the tests measured.
#
#   scripts/faults.sh [GTEST_FILTER]      (default: every fault test)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
./scripts/build.sh --target test_faults
filter="${1:-*}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
start=$(date +%s)
set +e
BRIVANE_FAULTS_FULL=1 QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/test_faults" --gtest_filter="$filter" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e
echo
echo "== figures (run as $(id -un), $(($(date +%s) - start)) s in all)"
grep '^\[figure\]' "$log" | sed 's/^\[figure\] /  /' || true
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' "$log" | sed 's/^/  /' || true
exit "$rc"
