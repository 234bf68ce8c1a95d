#!/bin/bash
# cross-check.sh - Zelvik between two real FIDOGATE nodes, by hand (CI has no FIDOGATE).
#
#   FIDOGATE 2:250/1  --ftnhatch-->  Zelvik 2:250/100  --forward-->  FIDOGATE 2:250/300
#
# The uplink hatches a file with a long name, and one with an 8.3 name; "delivery"
# copies what a flow file names into the receiver's inbound, as binkd would. Zelvik
# tosses; the downlink's ftntick tosses what Zelvik queued. Then the uplink's TIC of the
# long name arrives once more (a resend) and must be refused here as a duplicate, and
# nothing may go back to the uplink.
#
# Passes when Zelvik takes both TICs, the downlink FIDOGATE imports both files under the
# names the uplink gave them (FIDOGATE keeps names in lower case) with no TIC left or
# renamed .bad, and the resend is refused and not forwarded.
#
# usage: tests/peer/fidogate/cross-check.sh [BUILD_DIR]   (default: <repo>/build)
#        FIDOGATE_PREFIX=/prefix/of/fidogate         (its bin/ftnhatch, libexec/ftntick)
#        KEEP=1 keeps the scratch directory and says where it is.
# Without FIDOGATE it says so and exits 0.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$repo/build}" 2>/dev/null && pwd) || { echo "cross-check: no build directory ${1:-$repo/build}"; exit 1; }
zelvik=$build/zelvik
admin=$build/zelvik-admin
fg=${FIDOGATE_PREFIX:-}
# FIDOGATE itself reads its configuration from $FIDOGATE when that is set.
unset FIDOGATE
if [ -z "$fg" ] || [ ! -x "$fg/libexec/ftntick" ] || [ ! -x "$fg/bin/ftnhatch" ]; then
  echo "cross-check: skipped - no FIDOGATE (set FIDOGATE_PREFIX=/its/prefix)"
  exit 0
fi
t=$(mktemp -d "${TMPDIR:-/tmp}/zfg.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  echo "cross-check: scratch directory $t"
else
  trap 'rm -rf "$t"' EXIT
fi

# A FIDOGATE node: own address, one link and its TIC password, TESTAREA shared with it.
fg_node() {  # dir addr link_addr link_pw
  local d=$1
  mkdir -p "$d"/{etc,var/lock,var/seq,log,spool,bt/in,bt/pin,bt/out,bt/tick,bt/pass,files/testarea}
  cat >"$d/etc/fidogate.conf" <<CFG
CONFIGDIR	$d/etc
BINDIR		$fg/bin
LIBEXECDIR	$fg/libexec
LOGDIR		$d/log
VARDIR		$d/var
LOCKDIR		$d/var/lock
SPOOLDIR	$d/spool
BTBASEDIR	$d/bt
NETMAILDIR	$d/bt/netmail
INBOUND		%B/in
PINBOUND	%B/pin
PASSWD		%C/passwd
ROUTING		%C/routing
LOGFILE		%G/log
SEQ_TICK	%V/seq/tick
TIC_HISTORY	%V/tic_hist
TICK_HOLD	%B/tick
FAreasBBS	%C/fareas.bbs
Hostname	localhost
Domain		.local
Address		$2
Zone	default	.fidonet.org	fidonet		out
Zone	2	.fidonet.org	fidonet		out
TickFlav	Normal
PassthroughtBoxesDir	%B/pass
DefaultCharset	cp437:cp437:cp437
CFG
  printf 'ff\t%s\t%s\n' "$3" "$4" >"$d/etc/passwd"
  : >"$d/etc/routing"
  printf '!\n%s TESTAREA -d "Test files" %s\n' "$d/files/testarea" "$3" >"$d/etc/fareas.bbs"
}

# Copies every file a flow file names (CR LF or LF, '^'/'#' prefixes) into a directory.
deliver() {  # flow_file to_dir
  tr -d '\r' <"$1" | while IFS= read -r line; do
    f=${line#[\^#]}
    [ -n "$f" ] && cp "$f" "$2/"
  done
}

up=$t/up down=$t/down z=$t/zelvik
fg_node "$up" 2:250/1 2:250/100 SECRET
fg_node "$down" 2:250/300 2:250/100 DOWNPW
mkdir -p "$z"/{in,out,area}
{
  echo "NODE 2:250/100"
  echo "OUTBOUND $z/out/"
  echo "INBOUND $z/in/"
  echo "LOGFILE $z/zelvik.log"
  echo "NOWAIT"
  echo "AREA 1 TESTAREA"
  echo "2:250/1 SECRET *"
  echo "2:250/300 DOWNPW"
} >"$z/zelvik.ctl"
(cd "$z" && "$admin" areas add 1 --name "Test files" --dir "$z/area/" \
  --list "$z/area/files.bbs" --index "$z/area/files.fdb" >/dev/null) || exit 1

long=LongFileName-Release-2026.zip
printf 'PK\003\004 a release with a long name\n' >"$up/files/testarea/$long"
printf 'a plain file\n' >"$up/files/testarea/PLAIN.TXT"
for f in "$long" PLAIN.TXT; do
  # From inside the node: started elsewhere, ftnhatch looks for its routing file in its
  # own compiled-in directory.
  (cd "$up" && "$fg/bin/ftnhatch" -c "$up/etc/fidogate.conf" TESTAREA "$f" "Hatched by ftnhatch" \
    >/dev/null 2>&1) || { echo "cross-check: FAIL - ftnhatch $f"; cat "$up/log/log"; exit 1; }
done
flow=$(ls "$up"/bt/out/*.flo 2>/dev/null | head -1)
[ -n "$flow" ] || { echo "cross-check: FAIL - the uplink queued nothing"; cat "$up/log/log"; exit 1; }
deliver "$flow" "$z/in"
long_tic=$(grep -il "^File $long" "$z"/in/*.tic | head -1)
cp "$long_tic" "$t/again.tic"

fail=0
(cd "$z" && "$zelvik" </dev/null >"$z/console.txt" 2>&1)
left=$(ls "$z/in" | tr '\n' ' ')
if [ -n "$left" ]; then
  fail=1
  echo "cross-check: FAIL - left in Zelvik's inbound: $left"
  tr -d '\r' <"$z/zelvik.log" | sed 's/^/    /'
else
  echo "cross-check: ok - Zelvik took both TICs of FIDOGATE"
fi

zflow=$(ls "$z"/out/00FA012C.?LO 2>/dev/null | head -1)
[ -n "$zflow" ] || { echo "cross-check: FAIL - Zelvik queued nothing for 2:250/300"; exit 1; }
deliver "$zflow" "$down/bt/pin"
(cd "$down" && "$fg/libexec/ftntick" -c "$down/etc/fidogate.conf" >/dev/null 2>&1)
echo "cross-check: FIDOGATE 2:250/300 log of its toss:"
sed 's/^/    /' "$down/log/log"
rest=$(ls "$down/bt/pin" | tr '\n' ' ')
if [ -n "$rest" ]; then
  fail=1
  echo "cross-check: FAIL - left in the inbound of FIDOGATE 2:250/300: $rest"
fi
for f in "$long" PLAIN.TXT; do
  got=$(ls "$down/files/testarea" | grep -ix "$f" | head -1)
  if [ -n "$got" ] && cmp -s "$up/files/testarea/$f" "$down/files/testarea/$got"; then
    echo "cross-check: ok - FIDOGATE 2:250/300 imported $got"
  else
    fail=1
    echo "cross-check: FAIL - $f is not in the area of FIDOGATE 2:250/300 as the uplink gave it"
  fi
done

# The resend: the same TIC and file once more.
queued=$(tr -d '\r' <"$zflow" | grep -vc '^[\^#]')
cp "$t/again.tic" "$z/in/"
cp "$up/files/testarea/$long" "$z/in/"
(cd "$z" && "$zelvik" </dev/null >>"$z/console.txt" 2>&1)
if tr -d '\r' <"$z/zelvik.log" | grep -q "^Duplicate: $long" &&
  [ "$(tr -d '\r' <"$zflow" | grep -vc '^[\^#]')" = "$queued" ]; then
  echo "cross-check: ok - the resend was refused as a duplicate and not forwarded"
else
  fail=1
  echo "cross-check: FAIL - the resend was not refused as a duplicate"
fi
if ls "$z"/out/00[Ff][Aa]0001.?[Ll][Oo] >/dev/null 2>&1; then
  fail=1
  echo "cross-check: FAIL - Zelvik queued files back to the uplink 2:250/1"
else
  echo "cross-check: ok - nothing went back to the uplink 2:250/1"
fi
[ $fail = 0 ] && echo "cross-check: PASS - FIDOGATE to Zelvik to FIDOGATE, long name included"
exit $fail
