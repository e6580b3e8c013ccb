#!/usr/bin/env bash
# Runs scripts/server-setup.sh against a private Firebird root laid out as the
# package leaves the system's (its 8-character SYSDBA password included) and
# checks what a seat's login can reach afterwards. Root only; exits 77 (ctest:
# skipped) with the reason where it cannot run.
#
#   test_server_setup.sh SOURCE_DIR SEED_DB
set -uo pipefail
SRC="$1"
SEED="$2"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the server set-up test runs as root only"
FBLIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
SECURITY=/var/lib/firebird/3.0/system/security3.fdb
for f in /usr/sbin/firebird "$FBLIB/plugins/libEngine12.so" "$SECURITY" /etc/firebird/3.0/firebird.conf; do
  [ -e "$f" ] || skip "no Firebird server installed ($f missing; package firebird3.0-server)"
done
command -v isql-fb >/dev/null || skip "isql-fb missing (package firebird3.0-utils)"
command -v ss >/dev/null || skip "ss missing (package iproute2)"
[ -f "$SEED" ] || skip "no seed database at $SEED (build the seed_db target)"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

TMP="$(mktemp -d)"
ROOT="$TMP/root"
cleanup() {
  if [ -f "$ROOT/firebird.pid" ]; then
    pid="$(cat "$ROOT/firebird.pid")"
    kill -9 "$pid" 2>/dev/null && tail --pid="$pid" -f /dev/null
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT

# --- a root as the package makes it
mkdir -p "$ROOT/lock"
for name in firebird.msg plugins intl; do ln -s "$FBLIB/$name" "$ROOT/$name"; done
cp "$FBLIB/plugins.conf" "$ROOT/plugins.conf"
cp /etc/firebird/3.0/firebird.conf "$ROOT/firebird.conf"
cp "$SECURITY" "$ROOT/security3.fdb"
chmod 0600 "$ROOT/security3.fdb"
printf 'SecurityDatabase = %s\nUserManager = Srp\n' "$ROOT/security3.fdb" >> "$ROOT/firebird.conf"
printf 'security.db = %s\n{\n\tRemoteAccess = false\n}\n' "$ROOT/security3.fdb" > "$ROOT/databases.conf"
OLD_PW="$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
FIREBIRD="$ROOT" FIREBIRD_LOCK="$ROOT/lock" isql-fb -q -bail -user SYSDBA "$ROOT/security3.fdb" <<EOF || { echo "cannot prepare the security database"; exit 1; }
CREATE OR ALTER USER SYSDBA PASSWORD '$OLD_PW' USING PLUGIN Srp;
COMMIT;
EOF
printf 'ISC_USER=sysdba\nISC_PASSWORD=%s\n' "$OLD_PW" > "$ROOT/SYSDBA.password"
chmod 0600 "$ROOT/SYSDBA.password"

PORT=
for p in $(shuf -i 20000-60000 -n 50); do
  if [ -z "$(ss -ltnH "sport = :$p")" ]; then PORT=$p; break; fi
done
[ -n "$PORT" ] || { echo "no free port"; exit 1; }

# --- the set-up, by default
out="$("$SRC/scripts/server-setup.sh" --root "$ROOT" --port "$PORT" --seed "$SEED" 2>&1)"
rc=$?
[ $rc -eq 0 ] || { echo "$out"; echo "FAIL: server-setup.sh exited with $rc"; exit 1; }

listening="$(ss -ltnH "sport = :$PORT" | awk '{print $4}' | sort -u)"
[ "$listening" = "127.0.0.1:$PORT" ] && pass "listens on 127.0.0.1 only" || fail "listens on: ${listening:-nothing}"

conf="$ROOT/firebird.conf"
grep -qxF "DatabaseAccess = Restrict $ROOT/data" "$conf" && pass "DatabaseAccess restricted" || fail "no 'DatabaseAccess = Restrict $ROOT/data' in firebird.conf"
grep -qxF "WireCrypt = Required" "$conf" && pass "WireCrypt required" || fail "no 'WireCrypt = Required' in firebird.conf"

passfile="$ROOT/server-sysdba.pass"
NEW_PW="$(head -n1 "$passfile" 2>/dev/null)"
[ "$(stat -c %a "$passfile" 2>/dev/null)" = 600 ] && pass "SYSDBA's password file is 0600" || fail "SYSDBA's password file mode: $(stat -c %a "$passfile" 2>&1)"
[ "${#NEW_PW}" -ge 20 ] && pass "SYSDBA's password has ${#NEW_PW} characters" || fail "SYSDBA's password is ${#NEW_PW} characters long"
grep -qF "$NEW_PW" <<<"$out" && pass "the new password is printed" || fail "the new password is not printed"

SERVER="127.0.0.1/$PORT"
# isql as USER with PASSWORD on DATABASE; stdin is the statements.
isql_as() {
  local user="$1" pw="$2" db="$3"
  isql-fb -q -bail -user "$user" -password "$pw" "$SERVER:$db" 2>&1
}
if r="$(isql_as SYSDBA "$OLD_PW" brivane <<<'COMMIT;')"; then
  fail "SYSDBA's old password still works"
elif grep -q 'user name and password are not defined' <<<"$r"; then
  pass "SYSDBA's old password is refused"
else
  fail "SYSDBA's old password fails for another reason: $r"
fi
r="$(isql_as SYSDBA "$NEW_PW" brivane <<<'SELECT COUNT(*) FROM RDB$DATABASE;')" && pass "SYSDBA's new password works" || fail "SYSDBA's new password: $r"

# shellcheck disable=SC1091
SHOP_PASSWORD="$(. "$ROOT/brivane-shop.conf" && printf '%s' "$SHOP_PASSWORD")"
grep -q "DatabasePassword=$SHOP_PASSWORD" <<<"$out" || fail "the printed lines lack the shop's password"
grep -q "DatabaseServer=127.0.0.1/$PORT" <<<"$out" && pass "DatabaseServer names loopback" || fail "DatabaseServer line: $(grep DatabaseServer <<<"$out")"

cp "$SEED" "$TMP/outside.fdb"
while read -r user pw; do
  if r="$(isql_as "$user" "$pw" "$TMP/outside.fdb" <<<'SELECT COUNT(*) FROM A_CustAddr;')"; then
    fail "$user attaches a database outside the data folder"
  elif grep -qi 'not allowed' <<<"$r"; then
    pass "$user may not attach a database outside the data folder"
  else
    fail "$user attaching outside the data folder fails for another reason: $r"
  fi
done <<EOF
BRIVANE_SHOP $SHOP_PASSWORD
SYSDBA $NEW_PW
EOF
r="$(isql_as BRIVANE_SHOP "$SHOP_PASSWORD" security.db <<<'SELECT COUNT(*) FROM SEC$USERS;')" &&
  fail "the shop's user reads the security database" || pass "the shop's user may not attach the security database"

r="$(isql_as BRIVANE_SHOP "$SHOP_PASSWORD" brivane <<'EOF'
SET LIST ON;
SELECT COUNT(*) AS N FROM A_CustAddr;
INSERT INTO A_Param (ParamID, ParamCode, ValueText) VALUES (GEN_ID(Gen_ParamID, 1) + 1000000, 'SetupTest', 'a');
UPDATE A_Param SET ValueText = 'b' WHERE ParamCode = 'SetupTest';
SELECT ValueText AS V FROM A_Param WHERE ParamCode = 'SetupTest';
DELETE FROM A_Param WHERE ParamCode = 'SetupTest';
SELECT COUNT(*) AS LEFT_OVER FROM A_Param WHERE ParamCode = 'SetupTest';
COMMIT;
EOF
)" && grep -qE '^V +b$' <<<"$r" && grep -qE '^LEFT_OVER +0$' <<<"$r" &&
  pass "the shop's user reads, inserts, updates and deletes, and draws numbers" ||
  fail "the shop's user on the tables: $r"

if r="$(isql_as BRIVANE_SHOP "$SHOP_PASSWORD" brivane <<<'CREATE TABLE X_Setup_Test (I INTEGER); COMMIT;')"; then
  fail "the shop's user creates a table"
elif grep -q 'no privilege for this operation' <<<"$r"; then
  pass "the shop's user may not create a table"
else
  fail "creating a table fails for another reason: $r"
fi
if r="$(isql_as BRIVANE_SHOP "$SHOP_PASSWORD" brivane <<<'ALTER TABLE A_Param ADD X_Setup_Test INTEGER; COMMIT;')"; then
  fail "the shop's user alters a table"
elif grep -q 'no permission for ALTER access' <<<"$r"; then
  pass "the shop's user may not alter a table"
else
  fail "altering a table fails for another reason: $r"
fi
if isql-fb -q -user BRIVANE_SHOP -password "$SHOP_PASSWORD" <<<"CREATE DATABASE '$SERVER:$ROOT/data/made-by-shop.fdb'; COMMIT;" >/dev/null 2>&1; then
  fail "the shop's user creates a database in the data folder"
else
  pass "the shop's user may not create a database"
fi

# A client that will not encrypt is turned away.
CLIENT="$TMP/client"
mkdir -p "$CLIENT"
for name in firebird.msg plugins intl plugins.conf; do ln -s "$FBLIB/$name" "$CLIENT/$name"; done
printf 'WireCrypt = Disabled\n' > "$CLIENT/firebird.conf"
if FIREBIRD="$CLIENT" isql_as BRIVANE_SHOP "$SHOP_PASSWORD" brivane <<<'COMMIT;' >/dev/null; then
  fail "an unencrypted connection is accepted"
else
  pass "an unencrypted connection is refused"
fi

# --- again, on a named address: passwords kept, only that address
out2="$("$SRC/scripts/server-setup.sh" --root "$ROOT" --port "$PORT" --seed "$SEED" --listen 127.0.0.2 2>&1)"
rc=$?
[ $rc -eq 0 ] || { echo "$out2"; fail "server-setup.sh --listen exited with $rc"; }
listening="$(ss -ltnH "sport = :$PORT" | awk '{print $4}' | sort -u)"
[ "$listening" = "127.0.0.2:$PORT" ] && pass "listens on the named address only" || fail "with --listen 127.0.0.2 listens on: ${listening:-nothing}"
grep -qE '^  (nft add rule inet brivane input tcp dport '"$PORT"' ip saddr != 127\.0\.0\.0/[0-9]+ drop|ufw allow proto tcp from 127\.0\.0\.0/[0-9]+ to any port '"$PORT"')$' <<<"$out2" &&
  pass "prints the firewall rule for the shop's network" || fail "no firewall rule printed: $out2"
[ "$(head -n1 "$passfile")" = "$NEW_PW" ] && ! grep -qF "$NEW_PW" <<<"$out2" &&
  pass "a rerun keeps SYSDBA's password and does not print it" || fail "a rerun changed or printed SYSDBA's password"
grep -q "DatabasePassword=$SHOP_PASSWORD" <<<"$out2" && grep -q "DatabaseServer=127.0.0.2/$PORT" <<<"$out2" &&
  pass "a rerun prints the same login on the new address" || fail "rerun lines: $(grep Database <<<"$out2")"
SERVER="127.0.0.2/$PORT"
r="$(isql_as SYSDBA "$NEW_PW" brivane <<<'COMMIT;')" && pass "SYSDBA's password works after the rerun" || fail "after the rerun: $r"

# --- a rerun without --listen keeps the named address
out3="$("$SRC/scripts/server-setup.sh" --root "$ROOT" --port "$PORT" --seed "$SEED" 2>&1)" || fail "third run: $out3"
listening="$(ss -ltnH "sport = :$PORT" | awk '{print $4}' | sort -u)"
[ "$listening" = "127.0.0.2:$PORT" ] && pass "a rerun keeps the named address" || fail "a rerun listens on: ${listening:-nothing}"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
