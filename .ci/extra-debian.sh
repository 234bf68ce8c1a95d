#!/usr/bin/env bash
# A node laid out as the Debian recipe lays it out, under names of its own: the node
# under /var/spool/ftn with its log under /var/log/binkd, everything done as the package's
# user `ftn`, and every Zelvik run in a sandbox like binkd.service's (ProtectSystem=strict: the
# file system read-only but for /var/spool/ftn and /var/log/binkd). An uplink's binkd
# calls the node's binkd over 127.0.0.1 with a good TIC and a refused one; the node's
# binkd runs the recipe's exec line, and the script checks the import, the log, the
# downlink's flow file and the exit status. Then each way a run cannot work, as ftn.
#
# Needs root, binkd (tools/install-deps.sh tests) and a mount namespace; skips otherwise.
# Everything it makes has a name of its own and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
binkd=/usr/sbin/binkd

skip() { echo "skip Debian recipe: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "not root (runuser and the sandbox need it)"
[ -x "$binkd" ] || skip "binkd is not installed"
getent passwd ftn >/dev/null || skip "the binkd package's user ftn does not exist"
unshare -m true 2>/dev/null || skip "no mount namespace for the sandbox"
[ -d /var/spool/ftn ] && [ -d /var/log/binkd ] || skip "binkd's directories are missing"

passed=0
failed=0
ok() { echo "ok   $*"; passed=$((passed + 1)); }
bad() { echo "FAIL $*"; failed=$((failed + 1)); }

prefix=$(mktemp -d /var/tmp/zelvik-ci.XXXXXX)
base=$(mktemp -d /var/spool/ftn/zci.XXXX)  # short: an area directory holds 39 characters
up=$(mktemp -d /tmp/zelvik-up.XXXXXX)
log=/var/log/binkd/$(basename "$base").log
server_pgid=""
cleanup() {
  [ -z "${ZELVIK_CI_KEEP:-}" ] || { echo "kept: $base $up $prefix $log"; return; }
  if [ -n "$server_pgid" ]; then kill -TERM -- "-$server_pgid" 2>/dev/null || true; fi
  rm -rf "$prefix" "$base" "$up"
  rm -f "$log"
}
trap cleanup EXIT

# The programs, installed (stripped) where ftn may run them.
if [ ! -x build/zelvik ]; then
  cmake -S . -B build-programs -DZELVIK_TESTS=OFF >/dev/null
  cmake --build build-programs -j"$(nproc)" >/dev/null
  cmake --install build-programs --prefix "$prefix" >/dev/null
else
  cmake --install build --prefix "$prefix" >/dev/null
fi
chmod 755 "$prefix"
zelvik=$prefix/bin/zelvik
admin=$prefix/bin/zelvik-admin

# Runs a command as ftn with binkd.service's view of the file system (the working
# directory entered again, so that it lies on the new mounts).
as_ftn() {
  unshare -m --propagation private sh -c '
    mount --bind /var/spool/ftn /var/spool/ftn &&
    mount --bind /var/log/binkd /var/log/binkd &&
    mount -o remount,bind,ro / &&
    cd "$PWD" &&
    exec runuser -u ftn -- "$@"' sh "$@"
}

# ---- The node, set up as the recipe does --------------------------------------------
chown ftn:ftn "$base"
chmod 755 "$base"
as_ftn sh -c "! touch /var/log/zci-probe 2>/dev/null && touch $base/probe && rm $base/probe" ||
  { echo "FAIL the sandbox is not in force"; exit 1; }
as_ftn mkdir -p "$base/inb" "$base/outb" "$base/zelvik/bad" "$base/files/demo" "$base/partial"
node_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$up/zelvik.ctl" <<EOF
NODE     2:250/100
OUTBOUND $base/outb/
INBOUND  $base/inb/
LOGFILE  $log
LOGDATE
BADTIC   $base/zelvik/bad/ 14

AREA 10 DEMO.FILES
2:250/1    UPLINKPW  *&
2:250/20   DOWN20
EOF
cat >"$up/binkd-node.cfg" <<EOF
domain fidonet $base/outb 2
address 2:250/100@fidonet
sysname "Zelvik CI node"
sysop "ftn"
location "Loopback"
nodeinfo 115200,TCP,BINKP
bindaddr 127.0.0.1
iport $node_port
log $base/binkd.log
loglevel 6
conlog 0
timeout 20s
inbound $base/inb
inbound-nonsecure $base/inb
temp-inbound $base/partial
node 2:250/1@fidonet - SESSPW
exec "$zelvik -C $base/zelvik" *.tic *.TIC
EOF
chmod 644 "$up/zelvik.ctl" "$up/binkd-node.cfg"
chmod 755 "$up"
as_ftn cp "$up/zelvik.ctl" "$up/binkd-node.cfg" "$base/zelvik/"
(cd "$base/zelvik" && as_ftn "$admin" areas add 10 --name "Demo files" \
  --dir "$base/files/demo/" --list "$base/files/demo/files.bbs" >/dev/null)
if out=$(cd "$base/zelvik" && as_ftn "$admin" check 2>&1) && ! grep -v ': note: ' <<<"$out" | grep -q .; then
  ok "zelvik-admin check, as ftn, finds nothing wrong with the recipe's node"
else
  bad "zelvik-admin check on the recipe's node: $out"
fi

# ---- The uplink: a file and its TIC, and one with a wrong password --------------------
mkdir -p "$up/stage" "$up/outb" "$up/in"
printf 'demo release\r\n' >"$up/DEMO.ZIP"
printf 'wrong password\r\n' >"$up/BADPW.ZIP"
"$admin" hatch --inbound "$up/stage" --area DEMO.FILES --file "$up/DEMO.ZIP" \
  --from 2:250/1 --pw UPLINKPW --desc "Demo release" >/dev/null
"$admin" hatch --inbound "$up/stage" --area DEMO.FILES --file "$up/BADPW.ZIP" \
  --from 2:250/1 --pw WRONG --desc "Sent with the wrong password" >/dev/null
for f in "$up"/stage/*; do printf '^%s\r\n' "$f"; done >"$up/outb/00fa0064.flo"
cat >"$up/binkd-up.cfg" <<EOF
domain fidonet $up/outb 2
address 2:250/1@fidonet
sysname "Zelvik CI uplink"
sysop "root"
location "Loopback"
nodeinfo 115200,TCP,BINKP
log $up/binkd.log
loglevel 6
conlog 0
timeout 20s
inbound $up/in
inbound-nonsecure $up/in
node 2:250/100@fidonet 127.0.0.1:$node_port SESSPW
EOF

# ---- The node's binkd, as ftn in the sandbox; the uplink calls it once ----------------
setsid bash -c "$(declare -f as_ftn); as_ftn $binkd -s $base/zelvik/binkd-node.cfg" \
  >"$up/server.out" 2>&1 &
server_pgid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$node_port") 2>/dev/null && break
  sleep 0.1
done
timeout 60 "$binkd" -p -P 2:250/100 "$up/binkd-up.cfg" >"$up/client.out" 2>&1 ||
  bad "the uplink's call failed: $(tail -5 "$up/binkd.log" 2>/dev/null)"
# binkd runs the exec line when the session ends, then closes the session.
exec_done() {
  awk '/executing `/ { e = 1 } e && /session closed, quitting/ { d = 1 } END { exit !d }' \
    "$base/binkd.log" 2>/dev/null
}
for _ in $(seq 300); do
  exec_done && break
  sleep 0.1
done
kill -TERM -- "-$server_pgid" 2>/dev/null || true
wait "$server_pgid" 2>/dev/null || true
server_pgid=""

if [ -f "$base/files/demo/DEMO.ZIP" ] && [ "$(stat -c %U "$base/files/demo/DEMO.ZIP")" = ftn ]; then
  ok "binkd's exec line ran Zelvik as ftn: DEMO.ZIP imported into the area"
else
  bad "DEMO.ZIP not imported: $(ls -l "$base/inb" "$base/files/demo" 2>&1 | tr '\n' ' ')"
  grep -iE 'exec|rc\(' "$base/binkd.log" 2>/dev/null | tail -5
fi
exec_rc=$(awk '/executing `/ { e = 1 } e && /\] rc=/ { sub(/.*rc=/, ""); print; exit }' \
  "$base/binkd.log")
if [ "$exec_rc" = 0 ]; then
  ok "the exec'd run exited 0 (one TIC refused is normal work)"
else
  bad "binkd saw the exec'd run end with status '${exec_rc}'"
fi
if tr -d '\r' <"$base/files/demo/files.bbs" 2>/dev/null | grep -q '^DEMO.ZIP .*Demo release'; then
  ok "DEMO.ZIP is listed in the area's files.bbs"
else
  bad "files.bbs has no DEMO.ZIP line"
fi
flow="$base/outb/00FA0014.FLO"
if [ -f "$flow" ] && tr -d '\r' <"$flow" | grep -qx "$base/files/demo/DEMO.ZIP"; then
  ok "the downlink's flow file names the area copy"
else
  bad "no flow entry for 2:250/20: $(ls "$base/outb" | tr '\n' ' ')"
fi
zlog=$(tr -d '\r' <"$log" 2>/dev/null || true)
if grep -q '^--- .* Zelvik ' <<<"$zlog" && grep -q '^Area: DEMO.FILES' <<<"$zlog" &&
  grep -q '^Password Error' <<<"$zlog" && grep -q '^Forwarding To: 2:250/20' <<<"$zlog"; then
  ok "the log under /var/log/binkd is dated and records the import and the refusal"
else
  bad "log $log: $zlog"
fi
bad_why=$(find "$base/zelvik/bad" -name '*.why' | head -1)
if [ -z "$(find "$base/inb" -iname '*.tic')" ] && [ -n "$bad_why" ] &&
  grep -q '^Reason: Password Error' "$bad_why" && [ -f "$base/zelvik/bad/BADPW.ZIP" ]; then
  ok "BADTIC moved the refused TIC and its file aside, with the reason in $(basename "$bad_why")"
else
  bad "the refused TIC was not moved aside: inbound $(ls "$base/inb" | tr '\n' ' '), bad $(ls "$base/zelvik/bad" | tr '\n' ' ')"
fi
# A second run, as binkd would start it, meets nothing and logs nothing.
before=$(stat -c %s "$log")
st=0
as_ftn "$zelvik" -C "$base/zelvik" >"$up/run.out" 2>&1 || st=$?
if [ "$st" = 0 ] && [ "$(stat -c %s "$log")" = "$before" ] && ! grep -q "Processing Tic" "$up/run.out"; then
  ok "a second run exits 0 and logs nothing about the TIC the first refused"
else
  bad "second run: status $st, log $before -> $(stat -c %s "$log") bytes"
fi
if out=$(cd "$base/zelvik" && as_ftn "$admin" bad list 2>&1) && grep -q "Password Error" <<<"$out"; then
  ok "zelvik-admin bad list, as ftn, shows it with its reason"
else
  bad "zelvik-admin bad list: $out"
fi

# ---- Runs that cannot work, as ftn in the sandbox: exit status 1, nothing tossed ------
run_status() {  # run_status DIR -> prints the exit status, the record in $up/run.out
  local st=0
  as_ftn "$zelvik" -C "$1" >"$up/run.out" 2>&1 || st=$?
  echo "$st"
}
expect_fail() {  # expect_fail WHAT DIR MESSAGE
  local st
  st=$(run_status "$2")
  if [ "$st" = 1 ] && grep -qF "$3" "$up/run.out"; then
    ok "$1: exit status 1, \"$3\""
  else
    bad "$1: exit status $st; $(tr '\n' ' ' <"$up/run.out" | tail -c 300)"
  fi
}
# The old recipe: a work directory the service may not write.
mkdir -p "$prefix/node" && cp "$up/zelvik.ctl" "$prefix/node/" && chmod 755 "$prefix/node"
expect_fail "work directory outside the sandbox" "$prefix/node" "Can't Write Work Directory"
# An inbound binkd's user cannot write.
as_ftn mkdir -p "$base/n2"
mkdir -p "$base/n2/inb" && chown root:root "$base/n2/inb" && chmod 755 "$base/n2/inb"
sed "s|^INBOUND .*|INBOUND $base/n2/inb/|" "$up/zelvik.ctl" | as_ftn tee "$base/n2/zelvik.ctl" >/dev/null
as_ftn cp "$base/zelvik/dvnpath.ctl" "$base/n2/"
expect_fail "inbound owned by root" "$base/n2" "Can't Read Inbound $base/n2/inb/: Permission denied"
# An area file that can neither be read nor created.
as_ftn mkdir -p "$base/n3"
as_ftn cp "$up/zelvik.ctl" "$base/n3/"
cp "$base/zelvik/dvnpath.ctl" "$base/n3/" && chown root:root "$base/n3/dvnpath.ctl" &&
  chmod 600 "$base/n3/dvnpath.ctl"
expect_fail "area file readable only by root" "$base/n3" "Can't Open Area File dvnpath.ctl"
# No control file at all.
as_ftn mkdir -p "$base/n4"
expect_fail "no zelvik.ctl" "$base/n4" "ZELVIK.CTL Missing!"
# A log outside the sandbox is said on the console; the run itself still works.
as_ftn mkdir -p "$base/n5"
sed -e "s|^LOGFILE .*|LOGFILE /var/log/zelvik.log|" -e "s|^INBOUND .*|INBOUND $base/n5/|" "$up/zelvik.ctl" | as_ftn tee "$base/n5/zelvik.ctl" >/dev/null
st=$(run_status "$base/n5")
if [ "$st" = 0 ] && grep -q "Can't Open Log File /var/log/zelvik.log: Read-only file system" "$up/run.out"; then
  ok "a log outside the sandbox is reported and the run still exits 0"
else
  bad "log outside the sandbox: exit status $st; $(tr '\n' ' ' <"$up/run.out" | tail -c 300)"
fi

# zelvik-admin check, run as ftn, names everything a run as ftn could not write.
mkdir -p "$base/n6/inb" "$base/n6/outb" "$base/n6/area"
sed -e "s|^INBOUND .*|INBOUND $base/n6/inb/|" -e "s|^OUTBOUND .*|OUTBOUND $base/n6/outb/|" \
  -e "s|^LOGFILE .*|LOGFILE /var/log/zelvik.log|" "$up/zelvik.ctl" >"$base/n6/zelvik.ctl"
(cd "$base/n6" && "$admin" areas add 10 --name "Demo files" --dir "$base/n6/area/" \
  --list "$base/n6/area/files.bbs" >/dev/null)
chmod 644 "$base/n6/zelvik.ctl" "$base/n6/dvnpath.ctl"
st=0
out=$(as_ftn "$admin" check "$base/n6" 2>&1) || st=$?
missing=""
for want in "work directory not writable by this user" "inbound $base/n6/inb/ is not writable" \
  "outbound $base/n6/outb/ is not writable" "area 10 directory $base/n6/area/ is not writable" \
  "area 10 file list $base/n6/area/files.bbs cannot be created" \
  "log file /var/log/zelvik.log cannot be created by this user"; do
  grep -qF "$want" <<<"$out" || missing+="[$want] "
done
if [ "$st" = 1 ] && [ -z "$missing" ]; then
  ok "zelvik-admin check as ftn names the work directory, inbound, outbound, area and log it cannot write"
else
  bad "check as ftn on a root-owned node: status $st, missing $missing; it said: $out"
fi

echo "Debian recipe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
