#!/usr/bin/env bash
# The README's Debian recipe, typed as it stands. The blocks the README marks with
# <!-- debian-recipe --> are taken out of README.md and run, in order, in one root shell
# from the checkout, on the stock binkd package: its own binkd.cfg and binkd.inc, its
# user ftn, its directories with their owners and modes. The block marked
# <!-- debian-recipe: service --> (the restart of binkd.service) is replaced by what that
# unit does: binkd started as ftn with the unit's view of the file system. Then files go
# through the node over two real binkd sessions: an uplink calls with a TIC and its file,
# the node's exec line tosses it, and the downlink calls and must receive the file and a
# TIC for it. A README whose commands stop working fails here.
#
# Everything happens in a mount and network namespace of its own: /etc/binkd,
# /var/spool/ftn, /var/log/binkd, /usr/local and /run are fresh there, and binkd's port
# is its loopback's alone, so the machine's own binkd setup is neither read nor changed.
# Needs root, binkd installed (tools/install-deps.sh tests) and namespaces; skips
# otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() { echo "skip README recipe: $*"; exit 0; }
if [ -z "${ZELVIK_RECIPE_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "not root"
  [ -x /usr/sbin/binkd ] || skip "binkd is not installed"
  getent passwd ftn >/dev/null || skip "the binkd package's user ftn does not exist"
  command -v ip >/dev/null || skip "ip (iproute2) is missing: the namespace's loopback stays down"
  unshare -m -n true 2>/dev/null || skip "no mount and network namespace"
  # The stock package itself, fetched here where the network is (the namespace has none).
  deb=$(ls /var/cache/apt/archives/binkd_*.deb 2>/dev/null | tail -1 || true)
  if [ -z "$deb" ]; then
    debdir=$(mktemp -d /tmp/zelvik-recipe-deb.XXXXXX)
    trap 'rm -rf "$debdir"' EXIT
    (cd "$debdir" && apt-get download -qq binkd >/dev/null 2>&1) || true
    deb=$(ls "$debdir"/binkd_*.deb 2>/dev/null | tail -1 || true)
  fi
  ZELVIK_RECIPE_INSIDE=1 ZELVIK_RECIPE_DEB=$deb unshare -m -n --propagation private bash "$0" "$@"
  exit
fi

passed=0
failed=0
ok() { echo "ok   $*"; passed=$((passed + 1)); }
bad() { echo "FAIL $*"; failed=$((failed + 1)); }
work=$(mktemp -d /tmp/zelvik-recipe.XXXXXX)
server_pgid=""
cleanup() {
  if [ -n "$server_pgid" ]; then kill -TERM -- "-$server_pgid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up

# ---- The stock package's files, as dpkg unpacks them ---------------------------------
# From the package itself (its owners and modes); where it cannot be had, from the
# installed conffiles when dpkg says they are unchanged.
stock=$work/stock
mkdir -p "$stock"
deb=${ZELVIK_RECIPE_DEB:-}
if [ -n "$deb" ]; then
  dpkg-deb --fsys-tarfile "$deb" | tar -x --same-owner --same-permissions -C "$stock" \
    ./etc/binkd ./var/spool/ftn ./var/log/binkd
  echo "     stock files from $(basename "$deb")"
else
  for f in binkd.cfg binkd.inc; do
    want=$(dpkg-query -W -f='${Conffiles}\n' binkd | awk -v f="/etc/binkd/$f" '$1 == f { print $2 }')
    [ "$(md5sum </etc/binkd/$f | cut -d' ' -f1)" = "$want" ] ||
      skip "/etc/binkd/$f is changed and the package cannot be downloaded"
  done
  mkdir -p "$stock/etc" "$stock/var/spool" "$stock/var/log"
  cp -a /etc/binkd "$stock/etc/"
  install -d -o ftn -g ftn "$stock/var/spool/ftn" "$stock/var/spool/ftn/inb" "$stock/var/spool/ftn/outb"
  install -d -o ftn -g adm -m 750 "$stock/var/log/binkd"
  echo "     stock files from the installed, unchanged conffiles"
fi
mkdir -p /etc/logrotate.d
cp -a /etc/logrotate.d/. "$work/logrotate.d/" 2>/dev/null || mkdir -p "$work/logrotate.d"
for d in /etc/binkd /etc/logrotate.d /var/spool/ftn /var/log/binkd /usr/local /run; do
  mkdir -p "$d"
  mount -t tmpfs -o mode=755 tmpfs "$d"
done
cp -a "$work/logrotate.d/." /etc/logrotate.d/
cp -a "$stock/etc/binkd/." /etc/binkd/
cp -a "$stock/var/spool/ftn/." /var/spool/ftn/ && chown --reference="$stock/var/spool/ftn" /var/spool/ftn
cp -a "$stock/var/log/binkd/." /var/log/binkd/
chown --reference="$stock/var/log/binkd" /var/log/binkd
chmod --reference="$stock/var/log/binkd" /var/log/binkd
install -d -o ftn -g ftn /run/ftn  # binkd.cfg's pid-file; the unit's system makes /run

# Runs a command as ftn with binkd.service's view of the file system: read-only but
# /var/spool/ftn and /var/log/binkd.
as_service() {
  unshare -m --propagation private sh -c '
    mount --bind /var/spool/ftn /var/spool/ftn &&
    mount --bind /var/log/binkd /var/log/binkd &&
    mount --bind /run/ftn /run/ftn &&
    mount -o remount,bind,ro / &&
    cd / && exec runuser -u ftn -- "$@"' sh "$@"
}
start_binkd_as_service() {
  setsid bash -c "$(declare -f as_service); as_service /usr/sbin/binkd /etc/binkd/binkd.cfg -q -C" \
    >"$work/binkd-node.out" 2>&1 &
  server_pgid=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/24554) 2>/dev/null && return 0
    sleep 0.1
  done
  echo "binkd did not start listening: $(cat "$work/binkd-node.out")"
  return 1
}

# ---- The README's blocks, one root shell ---------------------------------------------
python3 - README.md >"$work/recipe.sh" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
blocks = re.findall(r'<!-- debian-recipe(: service)? -->\n```sh\n(.*?)```', text, re.S)
if not blocks:
    sys.exit("README.md marks no debian-recipe block")
for service, body in blocks:
    if service:
        if body.strip() != "systemctl restart binkd":
            sys.exit("the service block says %r, not 'systemctl restart binkd'" % body.strip())
        print("start_binkd_as_service")
    else:
        print(body)
EOF
echo "     $(grep -c '' "$work/recipe.sh") lines from README.md"
st=0
(
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  set -euo pipefail
  # shellcheck disable=SC1090
  source "$work/recipe.sh"
  declare -p server_pgid >"$work/server_pgid"
) >"$work/recipe.out" 2>&1 || st=$?
[ -f "$work/server_pgid" ] && source "$work/server_pgid"
if [ "$st" = 0 ]; then
  ok "the README's recipe ran as written, as root, on the stock binkd package"
else
  bad "the README's recipe stopped with status $st:"
  tail -20 "$work/recipe.out"
fi
if out=$(cd /var/spool/ftn/zelvik 2>/dev/null && runuser -u ftn -- /usr/local/bin/zelvik-admin check 2>&1) &&
  ! grep -v ': note: ' <<<"$out" | grep -q .; then
  ok "zelvik-admin check as ftn finds nothing wrong with the recipe's node"
else
  bad "zelvik-admin check on the recipe's node: $out"
fi

# ---- Uplink and downlink, each a binkd of its own on this namespace's loopback --------
link_cfg() {  # link_cfg NAME ADDRESS SESSIONPW
  mkdir -p "$work/$1/outb" "$work/$1/in"
  cat >"$work/$1/binkd.cfg" <<EOF2
domain fidonet $work/$1/outb 2
address $2@fidonet
sysname "Zelvik recipe $1"
sysop "root"
location "Loopback"
nodeinfo 115200,TCP,BINKP
log $work/$1/binkd.log
loglevel 6
conlog 0
timeout 20s
inbound $work/$1/in
inbound-nonsecure $work/$1/in
node 2:250/100@fidonet 127.0.0.1 $3
EOF2
}
link_cfg up 2:250/1 SESS1
link_cfg down 2:250/20 SESS20
mkdir -p "$work/up/stage"
printf 'a game\r\n' >"$work/up/NEWGAME.ZIP"
/usr/local/bin/zelvik-admin hatch --inbound "$work/up/stage" --area GAMES \
  --file "$work/up/NEWGAME.ZIP" --from 2:250/1 --pw UPLINKPW --desc "A new game" >/dev/null
for f in "$work"/up/stage/*; do printf '^%s\r\n' "$f"; done >"$work/up/outb/00fa0064.flo"

# binkd runs the exec line when the session ends, then closes it.
exec_done() {
  awk '/executing `/ { e = 1 } e && /session closed, quitting/ { d = 1 } END { exit !d }' \
    /var/log/binkd/binkd 2>/dev/null
}
if [ -n "$server_pgid" ]; then
  timeout 60 /usr/sbin/binkd -p -P 2:250/100 "$work/up/binkd.cfg" >"$work/up.out" 2>&1 ||
    bad "the uplink's session failed: $(tail -5 "$work/up/binkd.log" 2>/dev/null)"
  for _ in $(seq 300); do
    exec_done && break
    sleep 0.1
  done
  if [ -f /var/spool/ftn/files/games/NEWGAME.ZIP ] &&
    tr -d '\r' </var/spool/ftn/files/games/files.bbs | grep -q '^NEWGAME.ZIP .*A new game'; then
    ok "the uplink's session: binkd's exec line tossed NEWGAME.ZIP into GAMES, listed"
  else
    bad "NEWGAME.ZIP not imported: $(ls -l /var/spool/ftn/inb /var/spool/ftn/files/games 2>&1 | tr '\n' ' ')"
    tail -20 /var/log/binkd/binkd 2>/dev/null
  fi
  timeout 60 /usr/sbin/binkd -p -P 2:250/100 "$work/down/binkd.cfg" >"$work/down.out" 2>&1 ||
    bad "the downlink's session failed: $(tail -5 "$work/down/binkd.log" 2>/dev/null)"
  tic=$(grep -il '^File NEWGAME.ZIP' "$work"/down/in/*.[Tt][Ii][Cc] 2>/dev/null | head -1 || true)
  if cmp -s "$work/down/in/NEWGAME.ZIP" "$work/up/NEWGAME.ZIP" && [ -n "$tic" ] &&
    tr -d '\r' <"$tic" | grep -qx 'Pw DOWN20' && tr -d '\r' <"$tic" | grep -qx 'Area GAMES'; then
    ok "the downlink's session: 2:250/20 received NEWGAME.ZIP and its TIC (Area GAMES, its password)"
  else
    bad "the downlink received: $(ls -l "$work/down/in" | tr '\n' ' '); $(tail -5 "$work/down/binkd.log")"
  fi
  if tr -d '\r' </var/log/binkd/zelvik.log 2>/dev/null | grep -q '^Forwarding To: 2:250/20'; then
    ok "the log /var/log/binkd/zelvik.log records the forward"
  else
    bad "zelvik.log: $(cat /var/log/binkd/zelvik.log 2>&1)"
  fi
fi

# The logrotate rule the recipe installed rotates the log it names.
if ! command -v logrotate >/dev/null; then
  echo "skip logrotate is not installed: the rule was not tried"
elif [ -f /etc/logrotate.d/zelvik ] && logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/zelvik \
  >"$work/logrotate.out" 2>&1 && [ -f /var/log/binkd/zelvik.log.1 ] && [ ! -e /var/log/binkd/zelvik.log ]; then
  ok "/etc/logrotate.d/zelvik rotates /var/log/binkd/zelvik.log"
else
  bad "logrotate: $(cat "$work/logrotate.out" 2>/dev/null) $(ls /var/log/binkd | tr '\n' ' ')"
fi

echo "README recipe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
