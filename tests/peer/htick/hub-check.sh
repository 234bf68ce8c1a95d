#!/bin/bash
# hub-check.sh - Zelvik as a hub between real peers, by hand (CI has no htick).
#
#   htick 2:250/1 (uplink)  --hatch-->  Zelvik 2:250/100  --forward-->  htick 2:250/300
#                                                         --forward-->  FIDOGATE 2:250/400
#   crashmail writes 2:250/300's FileFix netmail into Zelvik's NETMAIL directory.
#
# Round one: the uplink hatches a long-named file into TESTAREA and a file into NEWAREA,
# an area Zelvik does not carry yet (AUTOCREATE for the uplink); zelvik-admin hatches a
# file of our own node into TESTAREA. Zelvik tosses; each peer tosses what Zelvik queued
# for it. Passes when the long name reaches both downlinks under its long name, our file
# reaches both downlinks and the uplink (which receives here), the uplink gets none of
# its own files back, and NEWAREA is created with its file in it.
# Round two: 2:250/300 subscribes to NEWAREA by a FileFix netmail; the uplink's next file
# in NEWAREA must reach 2:250/300's htick.
# (The duplicate TIC and the wrong Size are checked by cross-check.sh beside this one.)
#
# usage: tests/peer/htick/hub-check.sh [BUILD_DIR]     (default: <repo>/build)
#        HTICK=/path/to/htick                           (default: htick on PATH)
#        FIDOGATE_PREFIX=/prefix/of/fidogate  (default /opt/peers/fidogate; without one the
#        FIDOGATE downlink is left out); crashmail and crashwrite on PATH (without them
#        round two is left out).
#        KEEP=1 keeps the scratch directory and says where it is.
# Without htick it says so and exits 0.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$repo/build}" 2>/dev/null && pwd) || { echo "hub-check: no build directory ${1:-$repo/build}"; exit 1; }
zelvik=$build/zelvik
admin=$build/zelvik-admin
htick=${HTICK:-$(command -v htick || true)}
fg=${FIDOGATE_PREFIX:-/opt/peers/fidogate}
unset FIDOGATE  # FIDOGATE reads its configuration from $FIDOGATE when that is set

if [ -z "$htick" ] || [ ! -x "$htick" ]; then
  echo "hub-check: skipped - no htick (set HTICK=/path/to/htick)"
  exit 0
fi
for b in "$zelvik" "$admin"; do
  [ -x "$b" ] || { echo "hub-check: $b not built - build first"; exit 1; }
done
have_fg=0
[ -x "$fg/libexec/ftntick" ] && have_fg=1
have_cm=0
command -v crashmail >/dev/null && command -v crashwrite >/dev/null && have_cm=1

t=$(mktemp -d "${TMPDIR:-/tmp}/zelvik-hub.XXXXXX")
# AUTOCREATE's directory must be short (the area file's directory field): one of its own.
auto=$(mktemp -d /tmp/zva.XXXXXX)
if [ "${KEEP:-0}" = 1 ]; then
  echo "hub-check: scratch directories $t $auto"
else
  trap 'rm -rf "$t" "$auto"' EXIT
fi
fail=0
ok() { echo "hub-check: ok - $*"; }
bad() { fail=1; echo "hub-check: FAIL - $*"; }

htick_node() {  # dir addr link_addr link_pw areas...
  local d=$1 addr=$2 link=$3 pw=$4 a
  shift 4
  mkdir -p "$d"/{in,pin,local,out,tmpin,tmpout,log,msg,pass,busy}
  {
    echo "name htick $addr"
    echo "sysop Peer Sysop"
    echo "address $addr"
    for k in inbound:in protinbound:pin localinbound:local outbound:out tempinbound:tmpin \
      tempoutbound:tmpout logfiledir:log msgbasedir:msg passfileareadir:pass busyfiledir:busy; do
      echo "${k%%:*} $d/${k#*:}"
    done
    echo "fileareabasedir $d/files"
    echo "loglevels 0-9A-Z"
    echo "link Zelvik"
    echo "aka $link"
    echo "ticpwd $pw"
    echo "netmailarea NETMAIL $d/msg/netmail -b squish"
    echo "badarea BAD $d/msg/bad -b squish"
    echo "dupearea DUPE $d/msg/dupe -b squish"
    for a in "$@"; do
      mkdir -p "$d/files/${a,,}"
      echo "filearea $a $d/files/${a,,} -a $addr -d \"$a files\" $link"
    done
  } >"$d/config"
}

# Copies every file a flow file names into a directory and removes the flow file, as a
# mailer does once the session sent them.
deliver() {  # flow_file to_dir
  tr -d '\r' <"$1" | while IFS= read -r line; do
    f=${line#[\^#]}
    [ -n "$f" ] && cp "$f" "$2/"
  done
  rm -f "$1"
}
flow_of() { ls $1 2>/dev/null | head -1; }
# The one name in a directory that matches NAME in any case (FIDOGATE keeps lower case).
has_file() {  # dir name original
  local got
  got=$(ls "$1" 2>/dev/null | grep -ix "$2" | head -1)
  [ -n "$got" ] && cmp -s "$3" "$1/$got"
}

up=$t/up down=$t/down fgd=$t/fgdown z=$t/zelvik
htick_node "$up" 2:250/1 2:250/100 SECRET TESTAREA NEWAREA
htick_node "$down" 2:250/300 2:250/100 DOWNPW TESTAREA NEWAREA
mkdir -p "$z"/{in,out,area,src,netmail}
{
  echo "NODE 2:250/100"
  echo "OUTBOUND $z/out/"
  echo "INBOUND $z/in/"
  echo "LOGFILE $z/zelvik.log"
  echo "NOWAIT"
  echo "NETMAIL $z/netmail/"
  echo "FILEFIX 2:250/300 ROBOTPW"
  echo "AUTOCREATE 2:250/1 $auto/"
  echo "AREA 1 TESTAREA"
  echo "2:250/1 SECRET *"
  echo "2:250/300 DOWNPW"
  [ $have_fg = 1 ] && echo "2:250/400 FGPW"
} >"$z/zelvik.ctl"
(cd "$z" && "$admin" areas add 1 --name "Test files" --dir "$z/area/" \
  --list "$z/area/files.bbs" --index "$z/area/files.fdb" >/dev/null) || exit 1

if [ $have_fg = 1 ]; then
  mkdir -p "$fgd"/{etc,var/lock,var/seq,log,spool,bt/in,bt/pin,bt/out,bt/tick,bt/pass,files/testarea}
  cat >"$fgd/etc/fidogate.conf" <<CFG
CONFIGDIR	$fgd/etc
BINDIR		$fg/bin
LIBEXECDIR	$fg/libexec
LOGDIR		$fgd/log
VARDIR		$fgd/var
LOCKDIR		$fgd/var/lock
SPOOLDIR	$fgd/spool
BTBASEDIR	$fgd/bt
NETMAILDIR	$fgd/bt/netmail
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
Address		2:250/400
Zone	default	.fidonet.org	fidonet		out
Zone	2	.fidonet.org	fidonet		out
TickFlav	Normal
PassthroughtBoxesDir	%B/pass
DefaultCharset	cp437:cp437:cp437
CFG
  printf 'ff\t2:250/100\tFGPW\n' >"$fgd/etc/passwd"
  : >"$fgd/etc/routing"
  printf '!\n%s TESTAREA -d "Test files" 2:250/100\n' "$fgd/files/testarea" >"$fgd/etc/fareas.bbs"
else
  echo "hub-check: no FIDOGATE under $fg - its downlink is left out"
fi

# Round one.
cd "$up" || exit 1
long=release-notes-2026.txt
printf 'Notes of a release, under a long file name.\n' >"$long"
printf 'the first file of a new area\n' >NEWFILE1.TXT
"$htick" -c config hatch "$long" TESTAREA desc "Release notes" >/dev/null 2>&1
"$htick" -c config hatch NEWFILE1.TXT NEWAREA desc "First of a new area" >/dev/null 2>&1
flow=$(flow_of "$up/out/*.flo")
[ -n "$flow" ] || { bad "the uplink htick queued nothing"; cat "$up"/log/*.log; exit 1; }
deliver "$flow" "$z/in"
printf 'a file of the hub itself\n' >"$z/src/OURS.TXT"
(cd "$z" && "$admin" hatch --area TESTAREA --file "$z/src/OURS.TXT" --desc "From the hub" \
  >"$z/hatch.txt" 2>&1) || { bad "zelvik-admin hatch: $(cat "$z/hatch.txt")"; exit 1; }
(cd "$z" && "$zelvik" </dev/null >"$z/console.txt" 2>&1)
log=$(tr -d '\r' <"$z/zelvik.log")
left=$(ls "$z/in" "$z/hatch" 2>/dev/null | grep -i '\.tic$' | tr '\n' ' ')
[ -z "$left" ] && ok "Zelvik took every TIC of the uplink and our own hatch" ||
  { bad "Zelvik left TICs: $left"; sed 's/^/    /' <<<"$log"; }
if grep -q '^AREA [0-9]* NEWAREA' "$z/zelvik.ctl" &&
  has_file "$(dirname "$(grep -ril 'first file of a new area' "$auto" 2>/dev/null | head -1)")" \
    NEWFILE1.TXT "$up/NEWFILE1.TXT"; then
  ok "AUTOCREATE made NEWAREA and imported its first file: $(grep -i 'creat' <<<"$log" | head -1)"
else
  bad "NEWAREA was not created with NEWFILE1.TXT in it"; sed 's/^/    /' <<<"$log"
fi

# The htick downlink.
zflow=$(flow_of "$z/out/00[Ff][Aa]012[Cc].?[Ll][Oo]")
if [ -z "$zflow" ]; then
  bad "Zelvik queued nothing for 2:250/300"
else
  deliver "$zflow" "$down/pin"
  "$htick" -c "$down/config" toss >/dev/null 2>&1
  for f in "$long:$up/$long" "OURS.TXT:$z/src/OURS.TXT"; do
    has_file "$down/files/testarea" "${f%%:*}" "${f#*:}" && ok "htick 2:250/300 imported ${f%%:*}" ||
      bad "${f%%:*} is not in TESTAREA of htick 2:250/300 under its name"
  done
  [ -z "$(ls "$down/files/newarea")" ] && ok "2:250/300, not subscribed, got nothing of NEWAREA" ||
    bad "2:250/300 got NEWAREA files before it subscribed"
  rest=$(ls "$down/pin" | tr '\n' ' ')
  [ -z "$rest" ] || { bad "left in the inbound of htick 2:250/300: $rest"; grep -v '^-' "$down"/log/htick.log | sed 's/^/    /'; }
fi

# The FIDOGATE downlink.
if [ $have_fg = 1 ]; then
  zflow=$(flow_of "$z/out/00[Ff][Aa]0190.?[Ll][Oo]")
  if [ -z "$zflow" ]; then
    bad "Zelvik queued nothing for 2:250/400"
  else
    deliver "$zflow" "$fgd/bt/pin"
    (cd "$fgd" && "$fg/libexec/ftntick" -c "$fgd/etc/fidogate.conf" >/dev/null 2>&1)
    for f in "$long:$up/$long" "OURS.TXT:$z/src/OURS.TXT"; do
      has_file "$fgd/files/testarea" "${f%%:*}" "${f#*:}" && ok "FIDOGATE 2:250/400 imported ${f%%:*}" ||
        { bad "${f%%:*} is not in TESTAREA of FIDOGATE 2:250/400"; sed 's/^/    /' "$fgd/log/log"; }
    done
    rest=$(ls "$fgd/bt/pin" | tr '\n' ' ')
    [ -z "$rest" ] || bad "left in the inbound of FIDOGATE 2:250/400: $rest"
  fi
fi

# The uplink receives our own hatch and none of its own files.
zflow=$(flow_of "$z/out/00[Ff][Aa]0001.?[Ll][Oo]")
if [ -z "$zflow" ]; then
  bad "Zelvik queued nothing for the uplink 2:250/1 (our own hatch must reach it)"
else
  back=$(tr -d '\r' <"$zflow" | grep -v '^[\^#]' | grep -v '^$' | xargs -r -n1 basename | tr '\n' ' ')
  [ "$back" = "OURS.TXT " ] && ok "the uplink is sent our hatch and none of its own files" ||
    bad "queued for the uplink 2:250/1: $back(only OURS.TXT is not its own)"
  deliver "$zflow" "$up/pin"
  "$htick" -c "$up/config" toss >/dev/null 2>&1
  has_file "$up/files/testarea" OURS.TXT "$z/src/OURS.TXT" && ok "htick 2:250/1 (uplink) imported OURS.TXT" ||
    { bad "the uplink htick did not import OURS.TXT"; grep -v '^-' "$up"/log/htick.log | tail -15 | sed 's/^/    /'; }
  rest=$(ls "$up/pin" | tr '\n' ' ')
  [ -z "$rest" ] || bad "left in the inbound of the uplink htick: $rest"
fi

# Round two: 2:250/300 subscribes to NEWAREA by netmail, written by crashmail.
if [ $have_cm = 1 ]; then
  cm=$t/crashmail
  mkdir -p "$cm"/{in,out,tmp,pkt,bad}
  cat >"$cm/prefs" <<CFG
SYSOP "Peer Sysop"
LOGFILE "$cm/crashmail.log"
LOGLEVEL 5
DUPEFILE "$cm/dupes" 200
STATSFILE "$cm/crashmail.stats"
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
AKA 2:250/100
DOMAIN "FidoNet"
NODE 2:250/300 "" ""
NETMAIL "NETMAIL" 2:250/100 MSG "$z/netmail"
AREA "BAD" 2:250/100 MSG "$cm/bad"
CFG
  printf '+NEWAREA\r\n' >"$cm/text.txt"
  crashwrite DIR "$cm/pkt" FROMNAME "Peer Sysop" FROMADDR 2:250/300 TONAME FileFix \
    TOADDR 2:250/100 SUBJECT ROBOTPW TEXT "$cm/text.txt" >/dev/null 2>&1
  crashmail SETTINGS "$cm/prefs" TOSSDIR "$cm/pkt" NOSECURITY >/dev/null 2>&1
  [ -n "$(ls "$z/netmail")" ] || bad "crashmail wrote no netmail into $z/netmail"
  (cd "$z" && "$zelvik" </dev/null >>"$z/console.txt" 2>&1)
  if awk '/^AREA [0-9]+ NEWAREA/{a=1;next} /^AREA /{a=0} a&&/^2:250\/300[ \t]/{f=1} END{exit !f}' \
    "$z/zelvik.ctl"; then
    ok "FileFix subscribed 2:250/300 to NEWAREA ($(ls "$z/netmail" | wc -l) messages: request and answer)"
  else
    bad "FileFix did not subscribe 2:250/300 to NEWAREA"
    sed 's/^/    /' "$z/zelvik.ctl"; tr -d '\r' <"$z/zelvik.log" | tail -10 | sed 's/^/    /'
  fi
  cd "$up" || exit 1
  printf 'the second file of the new area\n' >NEWFILE2.TXT
  "$htick" -c config hatch NEWFILE2.TXT NEWAREA desc "Second of a new area" >/dev/null 2>&1
  flow=$(flow_of "$up/out/*.flo")
  [ -n "$flow" ] && deliver "$flow" "$z/in"
  (cd "$z" && "$zelvik" </dev/null >>"$z/console.txt" 2>&1)
  zflow=$(flow_of "$z/out/00[Ff][Aa]012[Cc].?[Ll][Oo]")
  if [ -z "$zflow" ]; then
    bad "Zelvik queued nothing for 2:250/300 after it subscribed"
    tr -d '\r' <"$z/zelvik.log" | tail -10 | sed 's/^/    /'
  else
    deliver "$zflow" "$down/pin"
    "$htick" -c "$down/config" toss >/dev/null 2>&1
    has_file "$down/files/newarea" NEWFILE2.TXT "$up/NEWFILE2.TXT" &&
      ok "the next file of NEWAREA reached the new subscriber's htick" ||
      { bad "NEWFILE2.TXT did not reach htick 2:250/300"; grep -v '^-' "$down"/log/htick.log | tail -15 | sed 's/^/    /'; }
  fi
else
  echo "hub-check: no crashmail/crashwrite - the FileFix round is left out"
fi

[ $fail = 0 ] && echo "hub-check: PASS - long names, our hatch, AUTOCREATE and FileFix through real peers"
exit $fail
