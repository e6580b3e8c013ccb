#!/usr/bin/env bash
# Makes this Debian computer the database server of a shop whose seats share
# one address book: installs and configures the Firebird 3 server, creates
# the shared database from the seed, a database user of the shop's own (never
# SYSDBA) and a shop key, and prints the lines each seat's Brivane.conf needs.
#
#   scripts/server-setup.sh [--listen ADDRESS] [--port N] [--alias NAME]
#                           [--user NAME] [--seed FILE] [--data DIR] [--root DIR]
#
# Closed unless told otherwise: the server listens on loopback until
# --listen names this computer's address on the shop's network (the script
# then prints the firewall rule that admits only that network), attaches
# only databases in the data folder, refuses unencrypted connections, and
# SYSDBA gets a long random password kept in /etc/brivane/server-sysdba.pass
# (root only, printed once; a backup job reads it from there).
#
# Running it again keeps the database, the user's password, the shop key and
# the listening address (they live in /etc/firebird/3.0/brivane-shop.conf,
# readable by root only) and prints the same lines again.
#
# --root DIR sets up a private server instead of the system's: DIR is a
# Firebird root laid out like the package's (firebird.conf, databases.conf,
# plugins.conf, SYSDBA.password, a security database), which holds the
# databases (DIR/data unless --data), the secrets and the server's lock
# folder; the script starts that server itself and installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=3050
LISTEN=
ROOT=
DATA=
ALIAS=brivane
SHOP_USER=BRIVANE_SHOP
SEED="${BUILD_DIR:-build}/UserData.fdb"
while [ $# -gt 0 ]; do
  case "$1" in
    --listen) LISTEN="$2"; shift 2 ;;
    --port) PORT="$2"; shift 2 ;;
    --data) DATA="$2"; shift 2 ;;
    --root) ROOT="$2"; shift 2 ;;
    --alias) ALIAS="$2"; shift 2 ;;
    --user) SHOP_USER="$2"; shift 2 ;;
    --seed) SEED="$2"; shift 2 ;;
    *) echo "server-setup: 未知参数 $1" >&2; exit 2 ;;
  esac
done
[[ "$PORT" =~ ^[0-9]+$ ]] || { echo "server-setup: 端口必须是数字" >&2; exit 2; }
is_ipv4() {
  [[ "$1" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || return 1
  local o
  for o in "${BASH_REMATCH[@]:1}"; do [ "$o" -le 255 ] || return 1; done
}
[ -z "$LISTEN" ] || is_ipv4 "$LISTEN" || { echo "server-setup: --listen 需要本机在店铺网络上的 IPv4 地址，例如 192.0.2.10" >&2; exit 2; }
[ "$LISTEN" != "0.0.0.0" ] || { echo "server-setup: 不在所有网络接口上监听；请用 --listen 指定本机在店铺网络上的地址" >&2; exit 2; }
[[ "$ALIAS" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]] || { echo "server-setup: 数据库别名只能由字母、数字和下划线组成" >&2; exit 2; }
[[ "$SHOP_USER" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]] || { echo "server-setup: 用户名只能由字母、数字和下划线组成" >&2; exit 2; }
SHOP_USER="${SHOP_USER^^}"
[ "$SHOP_USER" != "SYSDBA" ] || { echo "server-setup: 店铺不能使用 SYSDBA 登录数据库" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "server-setup: 请用 root 运行（sudo scripts/server-setup.sh）" >&2; exit 1; }

if [ -n "$ROOT" ]; then
  ROOT="$(cd "$ROOT" && pwd)"
  ETC="$ROOT"
  SECRETS="$ROOT"
  DATA="${DATA:-$ROOT/data}"
else
  ETC=/etc/firebird/3.0
  SECRETS=/etc/brivane
  DATA="${DATA:-/var/lib/firebird/3.0/data}"
fi
[[ "$DATA" = /* && "$DATA" != *\;* ]] || { echo "server-setup: 数据库目录必须是绝对路径，且不含分号" >&2; exit 2; }
DATA="${DATA%/}"
DB="$DATA/$ALIAS.fdb"
SHOP_CONF="$ETC/brivane-shop.conf"
SYSDBA_FILE="$SECRETS/server-sysdba.pass"

# --- the server package
if [ -z "$ROOT" ] && ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q 'install ok installed'; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends firebird3.0-server firebird3.0-utils >/dev/null
fi
command -v isql-fb >/dev/null || { echo "server-setup: 找不到 isql-fb（firebird3.0-utils）" >&2; exit 1; }

# The address a rerun keeps unless --listen names another.
if [ -f "$SHOP_CONF" ]; then
  # shellcheck disable=SC1090
  . "$SHOP_CONF"
fi
LISTEN="${LISTEN:-${SHOP_LISTEN:-127.0.0.1}}"

# --- one address, Srp logins over encrypted connections only, and no
# database outside the data folder: a seat's login must not reach the
# security database or a file someone left elsewhere on the disk
conf="$ETC/firebird.conf"
sed -i -E '/^[[:space:]]*(RemoteServicePort|RemoteBindAddress|AuthServer|ServerMode|DatabaseAccess|WireCrypt)[[:space:]]*=/d; /^# Brivane shop server$/d' "$conf"
cat >> "$conf" <<EOF
# Brivane shop server
RemoteServicePort = $PORT
RemoteBindAddress = $LISTEN
AuthServer = Srp
ServerMode = Super
DatabaseAccess = Restrict $DATA
WireCrypt = Required
EOF
install -d -o firebird -g firebird -m 0770 "$DATA"

# --- the shared database, from the seed, never over an existing one
if [ ! -e "$DB" ]; then
  [ -f "$SEED" ] || { echo "server-setup: 找不到种子数据库 $SEED（先运行 scripts/build.sh，或用 --seed 指定）" >&2; exit 1; }
  install -o firebird -g firebird -m 0660 "$SEED" "$DB"
fi
grep -qE "^[[:space:]]*$ALIAS[[:space:]]*=" "$ETC/databases.conf" || echo "$ALIAS = $DB" >> "$ETC/databases.conf"

# --- start (or restart, for the configuration) the server
if [ -n "$ROOT" ]; then
  pidfile="$ROOT/firebird.pid"
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    old="$(cat "$pidfile")"
    kill "$old"
    for _ in $(seq 100); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$old" 2>/dev/null || kill -9 "$old"
  fi
  mkdir -p "$ROOT/lock"
  FIREBIRD="$ROOT" FIREBIRD_LOCK="$ROOT/lock" setsid /usr/sbin/firebird </dev/null >>"$ROOT/firebird.out" 2>&1 &
  echo $! > "$pidfile"
elif [ -d /run/systemd/system ]; then
  systemctl enable firebird3.0 >/dev/null 2>&1 || true
  systemctl restart firebird3.0
else
  /etc/init.d/firebird3.0 restart >/dev/null
fi
up=
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/$LISTEN/$PORT") 2>/dev/null; then up=1; break; fi
  sleep 0.2
done
[ -n "$up" ] || { echo "server-setup: 数据库服务器没有在 $LISTEN 端口 $PORT 上监听" >&2; exit 1; }

# --- the shop's user and key, made once
if [ -f "$SHOP_CONF" ]; then
  # shellcheck disable=SC1090
  . "$SHOP_CONF"
fi
SHOP_PASSWORD="${SHOP_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -d '/+=')}"
SHOP_KEY="${SHOP_KEY:-$(head -c 32 /dev/urandom | base64)}"
umask 077
printf 'SHOP_PASSWORD=%q\nSHOP_KEY=%q\nSHOP_LISTEN=%q\n' "$SHOP_PASSWORD" "$SHOP_KEY" "$LISTEN" > "$SHOP_CONF"

# --- SYSDBA: the package's 8 characters give way to a long random password.
# It is written down before the server is told, so an interrupted run leaves
# a password that one of the two files still holds.
SERVER="$LISTEN/$PORT"
sysdba_works() { ISC_USER=SYSDBA ISC_PASSWORD="$1" isql-fb -q -bail "$SERVER:$ALIAS" <<<'COMMIT;' >/dev/null 2>&1; }
[ -n "$ROOT" ] || install -d -m 0700 "$SECRETS"
SYSDBA_NEW=
if [ ! -s "$SYSDBA_FILE" ]; then
  pw=
  while [ "${#pw}" -lt 32 ]; do
    pw="$pw$(head -c 48 /dev/urandom | base64 -w0 | tr -d '/+=0OoIl1')"
  done
  printf '%s\n' "${pw:0:32}" > "$SYSDBA_FILE"
  SYSDBA_NEW=1
fi
chmod 0600 "$SYSDBA_FILE"
SYSDBA_PASSWORD="$(head -n1 "$SYSDBA_FILE")"
if ! sysdba_works "$SYSDBA_PASSWORD"; then
  # shellcheck disable=SC1091
  old="$(. "$ETC/SYSDBA.password" && printf '%s' "$ISC_PASSWORD")"
  ISC_USER=SYSDBA ISC_PASSWORD="$old" isql-fb -q -bail "$SERVER:$ALIAS" <<EOF
ALTER USER SYSDBA PASSWORD '$SYSDBA_PASSWORD' USING PLUGIN Srp;
COMMIT;
EOF
fi
# The package's own maintenance reads its file; it keeps the same password.
if [ -f "$ETC/SYSDBA.password" ]; then
  sed -i -E "s|^ISC_PASSWORD=.*|ISC_PASSWORD=$SYSDBA_PASSWORD|" "$ETC/SYSDBA.password"
  chmod 0600 "$ETC/SYSDBA.password"
fi
export ISC_USER=SYSDBA ISC_PASSWORD="$SYSDBA_PASSWORD"

isql-fb -q -bail "$SERVER:$ALIAS" <<EOF
CREATE OR ALTER USER $SHOP_USER PASSWORD '$SHOP_PASSWORD' USING PLUGIN Srp;
COMMIT;
EOF
# Tables of later releases, made by the owner before the grants name them:
# the shop's user may not change the structure, so its seats only check.
isql-fb -q -bail "$SERVER:$ALIAS" < scripts/server-schema.sql
sed "s/BRIVANE_SHOP_USER/$SHOP_USER/g" scripts/server-grants.sql | isql-fb -q -bail "$SERVER:$ALIAS"

if [ -n "$SYSDBA_NEW" ]; then
  cat <<EOF
SYSDBA 的新密码（只显示这一次；备份任务从 $SYSDBA_FILE 读取，该文件只有 root 可读）：

  $SYSDBA_PASSWORD

EOF
fi
if [ "$LISTEN" = 127.0.0.1 ]; then
  cat <<EOF
服务器只在本机（127.0.0.1）监听，店里的其他电脑还连不上。要让它们连接，
用本机在店铺网络上的地址再运行一次，例如：
  sudo scripts/server-setup.sh --listen 192.0.2.10

EOF
else
  net="$(ip -o -4 addr show 2>/dev/null | awk -v a="$LISTEN" '{split($4, p, "/"); if (p[1] == a) print p[2]}' | head -n1)"
  net="${net:-24}"
  IFS=. read -r o1 o2 o3 o4 <<<"$LISTEN"
  n=$(( (o1 << 24 | o2 << 16 | o3 << 8 | o4) & (0xFFFFFFFF << (32 - net)) & 0xFFFFFFFF ))
  cidr="$((n >> 24 & 255)).$((n >> 16 & 255)).$((n >> 8 & 255)).$((n & 255))/$net"
  if command -v ufw >/dev/null && ufw status 2>/dev/null | grep -q '^Status: active'; then
    cat <<EOF
防火墙（ufw）：只让店铺网络 $cidr 连接端口 $PORT：
  ufw allow proto tcp from $cidr to any port $PORT
  ufw deny proto tcp to any port $PORT

EOF
  else
    cat <<EOF
防火墙（nftables）：只让店铺网络 $cidr 连接端口 $PORT（写进 /etc/nftables.conf 的 input 链可长期有效）：
  nft add table inet brivane
  nft add chain inet brivane input '{ type filter hook input priority 0; policy accept; }'
  nft add rule inet brivane input tcp dport $PORT ip saddr != $cidr drop

EOF
  fi
fi

cat <<EOF
数据库服务器已就绪。把下面几行加到每台电脑 Brivane.conf 的 [Settings] 中
（该文件含密码和店铺密钥，请只让店里的电脑使用）：

DatabaseServer=$LISTEN/$PORT
DatabasePath=$ALIAS
DatabaseUser=$SHOP_USER
DatabasePassword=$SHOP_PASSWORD
ShopKey=$SHOP_KEY
EOF
