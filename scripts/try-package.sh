#!/usr/bin/env bash
# Installs the package on a bare Debian 12 as a seller would and uses it
# there: the way to learn what the package forgets to depend on.
#   sudo ./scripts/try-package.sh ROOT DEB
# ROOT is a folder for the bare system (made with debootstrap --variant=
# minbase when it does not exist yet; MIRROR picks the Debian mirror). The
# run installs DEB with apt, starts the program as an ordinary user (its
# window drawn offscreen), imports an address and prints it to PDF from the
# installed commands, then installs the same package again as a newer
# version over it (the shop's edit of /etc/brivane/Brivane.conf and the
# user's addresses stay), removes it (the user's documents stay) and
# installs it once more. Needs root (debootstrap, chroot, mount).
set -euo pipefail
root="$1"
deb="$(realpath "$2")"
mirror="${MIRROR:-http://deb.debian.org/debian}"
[ "$(id -u)" = 0 ] || { echo "try-package: needs root" >&2; exit 1; }

step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  step "debootstrap --variant=minbase bookworm $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for m in proc dev dev/pts; do
  mountpoint -q "$root/$m" && continue
  case "$m" in
  proc) mount -t proc proc "$root/proc" ;;
  *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# The seller: an ordinary user with a session folder of their own.
as_seller() {
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/seller USER=seller LANG=C.UTF-8 \
    XDG_RUNTIME_DIR=/tmp/seller-run QT_QPA_PLATFORM=offscreen \
    /usr/sbin/runuser -u seller -- "$@"
}

version=$(dpkg-deb -f "$deb" Version)
newer_version="$version.1"
work="$root/tmp/try-package"
rm -rf "$work"
mkdir -p "$work"
cp "$deb" "$work/brivane_${version}.deb"
# The same package as a newer version: what an upgrade must survive is the
# package manager's work, not what the new program does.
dpkg-deb -R "$deb" "$work/newer"
sed -i "s/^Version: .*/Version: $newer_version/" "$work/newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/newer" "$work/brivane_${newer_version}.deb" >/dev/null
rm -rf "$work/newer"

step "apt install ./brivane_${version}.deb on a bare system"
in_root apt-get update -qq
in_root apt-get install -y -q "/tmp/try-package/brivane_${version}.deb" >"$work/apt-install.log" 2>&1 ||
  { tail -30 "$work/apt-install.log"; fail "apt install"; }
grep -E '^(The following NEW packages|Setting up brivane)' -A0 "$work/apt-install.log" || true
echo "packages installed: $(grep -c '^Setting up' "$work/apt-install.log")"

id seller >/dev/null 2>&1 || in_root useradd -m -s /bin/bash seller 2>/dev/null || true
in_root mkdir -p /tmp/seller-run
in_root chown seller /tmp/seller-run
in_root chmod 700 /tmp/seller-run

step "the menu entry and its icon"
in_root test -f /usr/share/applications/cn.brivane.Brivane.desktop || fail "no desktop entry"
in_root test -f /usr/share/icons/hicolor/48x48/apps/brivane.png || fail "no icon"
grep -E '^(Name|Exec|Icon)=' "$root/usr/share/applications/cn.brivane.Brivane.desktop"

step "the first start of the window (drawn offscreen, ends after its first paint)"
as_seller env BRIVANE_FIRST_PAINT_PROBE=1 BRIVANE_NONINTERACTIVE=1 timeout 120 brivane >"$work/window.out" 2>"$work/window.err" ||
  { cat "$work/window.err"; fail "the window did not start"; }
grep -q painted "$work/window.out" || { cat "$work/window.err"; fail "the window did not paint"; }
db=/home/seller/Documents/Brivane/UserData.fdb
[ "$(stat -c '%a %U' "$root$db")" = "600 seller" ] || fail "the database is $(stat -c '%a %U' "$root$db")"
echo "database copied: $db ($(stat -c '%a %U' "$root$db"))"
[ -s "$work/window.err" ] && { echo "window's standard error:"; cat "$work/window.err"; }

step "an address imported and printed to PDF from the installed commands"
printf '收件人,手机,地址\n张三,13800001111,浙江省杭州市西湖区文三路100号\n' >"$work/one.csv"
chmod 644 "$work/one.csv"
as_seller brivane --import-addresses /tmp/try-package/one.csv || fail "import"
as_seller brivane-print --print-pdf /home/seller/waybill.pdf --template 1 || fail "print"
head -c 8 "$root/home/seller/waybill.pdf" | grep -q '%PDF-1' || fail "no PDF"
echo "PDF: $(stat -c %s "$root/home/seller/waybill.pdf") bytes"
cp "$root/home/seller/waybill.pdf" "$work/waybill-$version.pdf"

step "the updater of a package install refuses and names the new package"
set +e
as_seller brivane-update --check http://127.0.0.1:9/update.xml 2>&1
echo "brivane-update --check (no server): exit $?"
set -e

step "upgrade to $newer_version keeps the shop's settings and the user's addresses"
echo '; edited by the shop' >>"$root/etc/brivane/Brivane.conf"
in_root apt-get install -y -q "/tmp/try-package/brivane_${newer_version}.deb" >"$work/apt-upgrade.log" 2>&1 ||
  { tail -30 "$work/apt-upgrade.log"; fail "upgrade"; }
grep -q '^; edited by the shop$' "$root/etc/brivane/Brivane.conf" || fail "the upgrade dropped the shop's edit"
in_root dpkg-query -W -f='${Version}\n' brivane
as_seller brivane --import-addresses /tmp/try-package/one.csv >/dev/null 2>"$work/import2.err" || fail "import after upgrade"
grep -q 首次启动 "$work/import2.err" && fail "the upgrade lost the database"
as_seller brivane-print --print-pdf /home/seller/two.pdf --template 1 || fail "print after upgrade"
# The address of before the upgrade and the one added after: two waybills.
pages=$(pdfinfo "$root/home/seller/two.pdf" | sed -n 's/^Pages: *//p')
[ "$pages" = 2 ] || fail "after the upgrade the book prints $pages waybills, not 2"
echo "addresses after the upgrade: $pages waybills"

step "apt remove keeps the user's documents"
in_root apt-get remove -y -q brivane >"$work/apt-remove.log" 2>&1 || fail "remove"
[ -f "$root$db" ] || fail "removing the package took the database"
[ ! -e "$root/usr/bin/brivane" ] || fail "the program is still there"
echo "after removal: $(ls "$root/home/seller/Documents/Brivane")"
in_root apt-get install -y -q "/tmp/try-package/brivane_${newer_version}.deb" >/dev/null 2>&1 || fail "install again"
as_seller brivane-print --print-pdf /home/seller/three.pdf --template 1 || fail "print after reinstall"
echo "reinstalled and printed again with the kept database"
step "done"
