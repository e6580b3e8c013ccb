#!/usr/bin/env bash
# Makes the Debian package from a clean Release build in its own folder
# (build-release unless BUILD_DIR says) and prints the file's path:
#   ./scripts/package.sh        ->  build-release/brivane_<version>_<arch>.deb
# Install it with:  sudo apt install ./build-release/brivane_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export BUILD_DIR="${BUILD_DIR:-build-release}"
rm -rf "$BUILD_DIR"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/brivane-ccache}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
# Only what the package holds (the tests and tools are not needed for it);
# "cmake --build DIR --target package" builds everything first.
cmake --build "$BUILD_DIR" -j2 --target Brivane BrivanePrint Update seed_db icons package_files
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls "$BUILD_DIR"/brivane_*.deb
