#!/usr/bin/env bash
# Builds Brivane and starts it from the build tree. On its first start the
# program makes ~/Documents/Brivane/UserData.fdb from the build's seed
# database (build/share/brivane), as an installed one does from
# /usr/share/brivane; an existing database is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
exec "$BUILD_DIR/bin/Brivane" "$@"
