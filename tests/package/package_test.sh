#!/usr/bin/env bash
# The Debian package as a seller gets it: built by CPack from this build
# tree, checked by Debian's own tools, and unpacked and run somewhere else.
#   package_test.sh build    BUILD_DIR WORK   make the .deb into WORK
#   package_test.sh contents BUILD_DIR WORK   file layout and control fields
#   package_test.sh lint     BUILD_DIR WORK   lintian, desktop-file-validate, appstreamcli
#   package_test.sh run      BUILD_DIR WORK   the unpacked tree starts, copies its
#                                             database, imports, prints, refuses
#                                             to update itself
set -euo pipefail
step="$1"
build="$(cd "$2" && pwd)"
work="$3"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb_file() {
  local found
  found=$(ls "$work"/out/brivane_*.deb 2>/dev/null | head -1)
  [ -n "$found" ] || fail "no package in $work/out (the build step did not run)"
  echo "$found"
}

case "$step" in
build)
  rm -rf "$work/out"
  (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack"
  }
  deb=$(deb_file)
  arch=$(dpkg --print-architecture)
  case "$(basename "$deb")" in
  brivane_*_"$arch".deb) ;;
  *) fail "package name $(basename "$deb")" ;;
  esac
  echo "built $(basename "$deb")"
  ;;

contents)
  deb=$(deb_file)
  listing=$(dpkg-deb -c "$deb")
  list=$(awk '{print $6}' <<<"$listing")
  for path in ./usr/bin/brivane ./usr/bin/brivane-print ./usr/bin/brivane-update \
    ./usr/lib/brivane/Update ./usr/share/brivane/UserData.fdb ./etc/brivane/Brivane.conf \
    ./usr/share/applications/cn.brivane.Brivane.desktop \
    ./usr/share/metainfo/cn.brivane.Brivane.metainfo.xml \
    ./usr/share/icons/hicolor/16x16/apps/brivane.png ./usr/share/icons/hicolor/256x256/apps/brivane.png \
    ./usr/share/icons/hicolor/scalable/apps/brivane.svg \
    ./usr/share/man/man1/brivane.1.gz ./usr/share/man/man1/brivane-print.1.gz \
    ./usr/share/man/man1/brivane-update.1.gz \
    ./usr/share/doc/brivane/copyright ./usr/share/doc/brivane/changelog.gz; do
    grep -qxF -- "$path" <<<"$list" || fail "$path is not in the package"
  done
  # The updater's command is a link to the updater, not a copy.
  grep -qF './usr/bin/brivane-update -> ../lib/brivane/Update' <<<"$listing" ||
    fail "brivane-update is not a link to ../lib/brivane/Update"
  # Nothing of the build tree's names on the PATH.
  ! grep -q '^./usr/bin/Brivane$\|^./usr/bin/Update$' <<<"$list" || fail "build-tree names in /usr/bin"
  # The seed is readable by everyone and written by no one but root.
  grep -F './usr/share/brivane/UserData.fdb' <<<"$listing" | grep -q '^-rw-r--r--' ||
    fail "the seed database is not 0644"
  depends=$(dpkg-deb -f "$deb" Depends)
  for need in firebird3.0-server-core qt6-translations-l10n 'fonts-wqy-zenhei | fonts-noto-cjk' \
    'fonts-liberation2 | fonts-liberation | fonts-urw-base35' \
    libqt6widgets6 libqt6printsupport6 libfbclient2 libcurl4 libsodium23; do
    grep -qF -- "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
  done
  [ "$(dpkg-deb -f "$deb" Section)" = misc ] || fail "section"
  dpkg-deb -f "$deb" Description | grep -q '博万单务' || fail "no Chinese in the description"
  ctrl="$work/control"
  rm -rf "$ctrl"
  dpkg-deb -e "$deb" "$ctrl"
  grep -qx /etc/brivane/Brivane.conf "$ctrl/conffiles" || fail "Brivane.conf is not a conffile"
  # The installed settings carry no password of the build.
  conf=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/brivane/Brivane.conf)
  grep -qx 'DatabasePassword=' <<<"$conf" ||
    fail "the installed Brivane.conf carries a database password"
  echo "contents ok"
  ;;

lint)
  deb=$(deb_file)
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  cat "$work/lintian.txt"
  ! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors"
  ex="$work/lint-tree"
  rm -rf "$ex"
  dpkg-deb -x "$deb" "$ex"
  desktop-file-validate "$ex/usr/share/applications/cn.brivane.Brivane.desktop" || fail "desktop entry"
  out=$(desktop-file-validate "$ex/usr/share/applications/cn.brivane.Brivane.desktop" 2>&1)
  [ -z "$out" ] || fail "desktop entry warnings: $out"
  appstreamcli validate --no-net "$ex/usr/share/metainfo/cn.brivane.Brivane.metainfo.xml" || fail "AppStream"
  grep -q '^StartupWMClass=Brivane$' "$ex/usr/share/applications/cn.brivane.Brivane.desktop" ||
    fail "StartupWMClass is not the window's class"
  for cmd in brivane brivane-print brivane-update; do
    page=$(zcat "$ex/usr/share/man/man1/$cmd.1.gz")
    grep -q '^\.SH NAME' <<<"$page" && grep -q '^\.SH SYNOPSIS' <<<"$page" && grep -qF -- '\-\-version' <<<"$page" ||
      fail "man page of $cmd"
    grep -q "^$cmd \\\\- " <<<"$page" || fail "the man page of $cmd is not named $cmd"
  done
  echo "lint ok"
  ;;

run)
  deb=$(deb_file)
  root="$work/run-tree"
  home="$work/run-home"
  rm -rf "$root" "$home"
  dpkg-deb -x "$deb" "$root"
  mkdir -p "$home/Documents" "$home/run"
  chmod 700 "$home/run"
  # A seller's session: nothing of the build tree or of the test harness.
  run() {
    env -u BRIVANE_CONF -u BRIVANE_DATA_DIR -u FIREBIRD_LOCK HOME="$home" XDG_CONFIG_HOME="$home/.config" \
      XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" XDG_DOCUMENTS_DIR="$home/Documents" \
      QT_QPA_PLATFORM=offscreen "$@"
  }
  v=$(run "$root/usr/bin/brivane-print" --version) || fail "brivane-print --version"
  [ "$v" = "brivane-print $(dpkg-deb -f "$deb" Version)" ] || fail "version: $v"
  run "$root/usr/bin/brivane" --help | grep -q '^Usage: brivane ' || fail "brivane --help"

  db="$home/Documents/Brivane/UserData.fdb"
  printf '收件人,手机,地址\n张三,13800001111,浙江省杭州市西湖区文三路100号\n' >"$work/one.csv"
  run "$root/usr/bin/brivane" --import-addresses "$work/one.csv" >"$work/import.out" 2>"$work/import.err" ||
    { cat "$work/import.err" >&2; fail "import"; }
  grep -q '导入 1 个地址' "$work/import.out" || fail "import said: $(cat "$work/import.out")"
  grep -q '首次启动' "$work/import.err" || fail "the first start did not say it made the database"
  [ "$(stat -c %a "$db")" = 600 ] || fail "the copied database is $(stat -c %a "$db"), not 600"
  cmp -s "$db" "$root/usr/share/brivane/UserData.fdb" && fail "the database was not written to"
  before=$(md5sum <"$db")
  run "$root/usr/bin/brivane-print" --print-pdf "$work/out.pdf" --template 1 2>"$work/print.err" ||
    { cat "$work/print.err" >&2; fail "print"; }
  pdfinfo "$work/out.pdf" | grep -q '^Pages: *1$' || fail "the PDF has not one page"
  pdftotext "$work/out.pdf" - | grep -q '张三' || fail "the PDF lacks the address"
  # The second start keeps the database it has.
  run "$root/usr/bin/brivane" --import-addresses "$work/one.csv" >/dev/null 2>"$work/import2.err" || fail "import 2"
  grep -q '首次启动' "$work/import2.err" && fail "the second start made the database again"
  [ "$before" != "$(md5sum <"$db")" ] || fail "the second import wrote nothing"

  # The installed settings are the tree's /etc/brivane: a server named
  # there makes this a shop's seat, which copies nothing.
  mv "$db" "$db.kept"
  sed -i 's/^DatabaseServer=.*/DatabaseServer=127.0.0.1\/1/; s/^DatabasePath=.*//' "$root/etc/brivane/Brivane.conf"
  printf 'DatabasePath=/nowhere.fdb\nDatabaseUser=SHOP\n' >>"$root/etc/brivane/Brivane.conf"
  run "$root/usr/bin/brivane" --import-addresses "$work/one.csv" >/dev/null 2>"$work/seat.err" &&
    fail "a seat without its server imported"
  grep -q '连接数据库服务器失败' "$work/seat.err" || fail "the seat did not read /etc/brivane: $(cat "$work/seat.err")"
  [ ! -e "$db" ] || fail "a server seat copied the seed"
  mv "$db.kept" "$db"

  # A package's folder is the package manager's: the updater shows where
  # the new package is and refuses, whoever runs it.
  site="$work/site"
  mkdir -p "$site/files"
  echo new >"$site/files/Update"
  port_file="$work/devserver.out"
  "$build/bin/DevServer" --root "$site" >"$port_file" 2>"$work/devserver.err" &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    grep -q '^http://' "$port_file" 2>/dev/null && break
    sleep 0.1
  done
  url=$(grep -m1 '^http://' "$port_file") || fail "the development server did not start"
  cat >"$site/update.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?><Update><UpdateID>9</UpdateID><Expert>false</Expert><Files><File><RelativePath>Update</RelativePath><Version>2999.1.1</Version><DownUrl>$url/files/Update</DownUrl></File></Files><UpdatedExec></UpdatedExec><DownloadUrl>https://www.brivane.cn/download/brivane_2999_amd64.deb</DownloadUrl><ChangeLog>新版本</ChangeLog></Update>
EOF
  set +e
  run "$root/usr/bin/brivane-update" --apply "$url/update.xml" 2>"$work/update.err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "brivane-update --apply exited $rc: $(cat "$work/update.err")"
  grep -q '程序目录不可写，无法升级。' "$work/update.err" || fail "update said: $(cat "$work/update.err")"
  grep -q 'brivane_2999_amd64.deb' "$work/update.err" || fail "update did not name the package"
  [ ! -e "$root/usr/lib/brivane/UpdateFiles" ] || fail "the updater staged files in the package's folder"
  run "$root/usr/bin/brivane-update" --help | grep -q -- '--apply URL' || fail "brivane-update --help"
  echo "run ok"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
