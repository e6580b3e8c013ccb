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
# A root used before: back to the bare system's state.
in_root dpkg-query -W brivane >/dev/null 2>&1 && in_root apt-get purge -y -q brivane >/dev/null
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

step "the first start of the window"
# Drawn on the display named by DISPLAY when one is given (its socket is
# lent to the bare system, and a screenshot is taken with ImageMagick's
# import when the host has it), else offscreen.
platform=offscreen
if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ]; then
  mkdir -p "$root/tmp/.X11-unix"
  mountpoint -q "$root/tmp/.X11-unix" || { mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"; mounted+=("$root/tmp/.X11-unix"); }
  platform=xcb
fi
seller_uid=$(chroot "$root" id -u seller)
# A seller who never ran it (a run of this script before left its files).
rm -rf "$root/home/seller/Documents" "$root/home/seller/.local" "$root/home/seller/.config" "$root"/home/seller/*.pdf
db=/home/seller/Documents/Brivane/UserData.fdb
as_seller env QT_QPA_PLATFORM=$platform DISPLAY="${DISPLAY:-}" brivane >"$work/window.out" 2>"$work/window.err" &
window=$!
for _ in $(seq 150); do
  [ -f "$root$db" ] && pgrep -u "$seller_uid" -x brivane >/dev/null && break
  sleep 0.2
done
sleep 5 # the first-run guide comes up a second after the window
kill -0 $window 2>/dev/null || { cat "$work/window.err"; fail "the window ended by itself"; }
if [ "$platform" = xcb ] && command -v import >/dev/null; then
  import -window root "$work/first-start.png" && echo "screenshot: $work/first-start.png"
fi
pkill -TERM -u "$seller_uid" -x brivane
wait $window || { cat "$work/window.err"; fail "the window did not end cleanly on SIGTERM"; }
[ "$(stat -c '%a %u' "$root$db")" = "600 $seller_uid" ] || fail "the database is $(stat -c '%a %u' "$root$db")"
echo "database copied: $db (mode $(stat -c '%a' "$root$db"), the seller's)"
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
# A description of a newer release, served on loopback (the bare system
# shares the host's network).
site="$work/site"
mkdir -p "$site/files"
echo new >"$site/files/Update"
python3 -u - "$site" >"$work/site.port" 2>/dev/null <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
site_server=$!
for _ in $(seq 50); do [ -s "$work/site.port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/site.port")"
cat >"$site/update.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?><Update><UpdateID>9</UpdateID><Expert>false</Expert><Files><File><RelativePath>Update</RelativePath><Version>2999.1.1</Version><DownUrl>$url/files/Update</DownUrl></File></Files><UpdatedExec></UpdatedExec><DownloadUrl>https://www.brivane.cn/download/brivane_2999_amd64.deb</DownloadUrl><ChangeLog>新版本</ChangeLog></Update>
EOF
set +e
as_seller brivane-update --apply "$url/update.xml" 2>"$work/update.err"
rc=$?
in_root brivane-update --apply "$url/update.xml" 2>"$work/update-root.err"
rc_root=$?
set -e
kill $site_server 2>/dev/null || true
cat "$work/update.err"
[ "$rc" = 2 ] && [ "$rc_root" = 2 ] || fail "brivane-update --apply exited $rc (seller), $rc_root (root)"
grep -q brivane_2999_amd64.deb "$work/update-root.err" || fail "root's update did not name the package"
cmp -s "$root/usr/lib/brivane/Update" "$site/files/Update" && fail "the updater replaced the package's file"
[ ! -e "$root/usr/lib/brivane/UpdateFiles" ] || fail "files were staged in the package's folder"
echo "refused for the seller and for root (exit 2), the package's files untouched"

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
