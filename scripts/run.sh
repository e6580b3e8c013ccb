#!/usr/bin/env bash
# Builds Brivane, installs the seed database into the documents folder when
# it is missing (an existing one is never touched) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
docs="$(xdg-user-dir DOCUMENTS 2>/dev/null || true)"
[ -n "$docs" ] && [ "$docs" != "$HOME" ] || docs="$HOME/Documents"
mkdir -p "$docs/Brivane"
if [ ! -e "$docs/Brivane/UserData.fdb" ]; then
  cp "$BUILD_DIR/UserData.fdb" "$docs/Brivane/UserData.fdb"
  chmod 600 "$docs/Brivane/UserData.fdb"
fi
exec "$BUILD_DIR/bin/Brivane" "$@"
