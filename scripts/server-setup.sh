#!/usr/bin/env bash
# Makes this Debian computer the database server of a shop whose seats share
# one address book: installs and configures the Firebird 3 server, creates
# the shared database from the seed, a database user of the shop's own (never
# SYSDBA) and a shop key, and prints the lines each seat's Brivane.conf needs.
#
#   scripts/server-setup.sh [--port N] [--alias NAME] [--user NAME] [--seed FILE]
#
# Running it again keeps the database, the user's password and the shop key
# (they live in /etc/firebird/3.0/brivane-shop.conf, readable by root only)
# and prints the same lines again.
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=3050
ALIAS=brivane
SHOP_USER=BRIVANE_SHOP
SEED="${BUILD_DIR:-build}/UserData.fdb"
while [ $# -gt 0 ]; do
  case "$1" in
    --port) PORT="$2"; shift 2 ;;
    --alias) ALIAS="$2"; shift 2 ;;
    --user) SHOP_USER="$2"; shift 2 ;;
    --seed) SEED="$2"; shift 2 ;;
    *) echo "server-setup: 未知参数 $1" >&2; exit 2 ;;
  esac
done
[[ "$PORT" =~ ^[0-9]+$ ]] || { echo "server-setup: 端口必须是数字" >&2; exit 2; }
[[ "$ALIAS" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]] || { echo "server-setup: 数据库别名只能由字母、数字和下划线组成" >&2; exit 2; }
[[ "$SHOP_USER" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]] || { echo "server-setup: 用户名只能由字母、数字和下划线组成" >&2; exit 2; }
SHOP_USER="${SHOP_USER^^}"
[ "$SHOP_USER" != "SYSDBA" ] || { echo "server-setup: 店铺不能使用 SYSDBA 登录数据库" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "server-setup: 请用 root 运行（sudo scripts/server-setup.sh）" >&2; exit 1; }

ETC=/etc/firebird/3.0
DATA=/var/lib/firebird/3.0/data
DB="$DATA/$ALIAS.fdb"
SHOP_CONF="$ETC/brivane-shop.conf"

# --- the server package
if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q 'install ok installed'; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends firebird3.0-server firebird3.0-utils >/dev/null
fi
command -v isql-fb >/dev/null || { echo "server-setup: 找不到 isql-fb（firebird3.0-utils）" >&2; exit 1; }

# --- the server listens on the shop's network, Srp logins only
conf="$ETC/firebird.conf"
sed -i -E '/^[[:space:]]*(RemoteServicePort|RemoteBindAddress|AuthServer|ServerMode)[[:space:]]*=/d; /^# Brivane shop server$/d' "$conf"
cat >> "$conf" <<EOF
# Brivane shop server
RemoteServicePort = $PORT
RemoteBindAddress =
AuthServer = Srp
ServerMode = Super
EOF

# --- the shared database, from the seed, never over an existing one
if [ ! -e "$DB" ]; then
  [ -f "$SEED" ] || { echo "server-setup: 找不到种子数据库 $SEED（先运行 scripts/build.sh，或用 --seed 指定）" >&2; exit 1; }
  install -o firebird -g firebird -m 0660 "$SEED" "$DB"
fi
grep -qE "^[[:space:]]*$ALIAS[[:space:]]*=" "$ETC/databases.conf" || echo "$ALIAS = $DB" >> "$ETC/databases.conf"

# --- start (or restart, for the configuration) the server
if [ -d /run/systemd/system ]; then
  systemctl enable firebird3.0 >/dev/null 2>&1 || true
  systemctl restart firebird3.0
else
  /etc/init.d/firebird3.0 restart >/dev/null
fi
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.2
done

# --- the shop's user and key, made once
if [ -f "$SHOP_CONF" ]; then
  # shellcheck disable=SC1090
  . "$SHOP_CONF"
fi
SHOP_PASSWORD="${SHOP_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -d '/+=')}"
SHOP_KEY="${SHOP_KEY:-$(head -c 32 /dev/urandom | base64)}"
umask 077
printf 'SHOP_PASSWORD=%q\nSHOP_KEY=%q\n' "$SHOP_PASSWORD" "$SHOP_KEY" > "$SHOP_CONF"

# shellcheck disable=SC1091
. "$ETC/SYSDBA.password"
export ISC_USER ISC_PASSWORD
isql-fb -q -bail "127.0.0.1/$PORT:$ALIAS" <<EOF
CREATE OR ALTER USER $SHOP_USER PASSWORD '$SHOP_PASSWORD' USING PLUGIN Srp;
COMMIT;
EOF
sed "s/BRIVANE_SHOP_USER/$SHOP_USER/g" scripts/server-grants.sql | isql-fb -q -bail "127.0.0.1/$PORT:$ALIAS"

host="$(hostname -I 2>/dev/null | awk '{print $1}')"
host="${host:-$(hostname)}"
cat <<EOF
数据库服务器已就绪。把下面几行加到每台电脑 Brivane.conf 的 [Settings] 中
（该文件含密码和店铺密钥，请只让店里的电脑使用）：

DatabaseServer=$host/$PORT
DatabasePath=$ALIAS
DatabaseUser=$SHOP_USER
DatabasePassword=$SHOP_PASSWORD
ShopKey=$SHOP_KEY
EOF
