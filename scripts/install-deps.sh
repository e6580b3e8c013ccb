#!/usr/bin/env bash
# Installs the Debian packages that building and testing Brivane needs.
# Idempotent: does nothing (and prints nothing) when every package is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build ccache g++ pkg-config
  # Qt 6 (Core, Gui, Widgets, PrintSupport, Xml, Test)
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # embedded Firebird: client, engine, headers, isql/gfix for tests
  libfbclient2 firebird3.0-server-core firebird-dev firebird3.0-utils
  # the server binary: tests of several seats start a private one
  firebird3.0-server
  # compression, HTTP, crypto
  zlib1g-dev libcurl4-openssl-dev libsodium-dev
  # loopback HTTP server (development server, callback server)
  libcpp-httplib-dev
  # workbooks: writing .xlsx, reading the zip container (.xls has a reader of its own)
  libxlsxwriter-dev libzip-dev
  # HTML of a trade page copied to the clipboard
  libgumbo-dev
  # the data ID printed as a barcode
  libzint-dev
  # our PDF writer: finding the font files behind Qt's fonts
  libfontconfig-dev
  # tests and benchmarks (openssl makes the certificate of the test TLS server)
  # (/usr/bin/time measures the whole-process benchmarks; curl is the
  # download benchmark's yardstick)
  openssl googletest libgtest-dev libgmock-dev libbenchmark-dev time curl
  # Chinese text rendering, PDF inspection
  fonts-wqy-zenhei poppler-utils qpdf
  # a Latin face with a real bold, which the PDF writer's tests name
  fonts-dejavu-core
  # Arial's metrics (the built-in templates' digits and postcode boxes, and
  # every template made on Windows, are laid out for them)
  fonts-liberation2
  # reading printed barcodes back in tests
  zbar-tools
  # workbooks written by another program than ours (RK, MULRK, BOOLERR)
  python3-xlwt
  # a CUPS scheduler of the tests' own, to print through as to a printer
  cups-daemon cups-client
  # Qt's own texts (buttons, dialogs) in Chinese
  qt6-translations-l10n
  # the package: icons from their drawing, man pages from --help, the
  # package's dependencies, and the tools that check what it installs
  librsvg2-bin help2man dpkg-dev lintian desktop-file-utils appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The package starts a system-wide server; the tests start their own, and
# scripts/server-setup.sh turns the system one on where a shop wants it.
if [[ " ${missing[*]} " == *" firebird3.0-server "* ]] && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now firebird3.0 >/dev/null 2>&1 || true
fi
