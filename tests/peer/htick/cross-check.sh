#!/bin/bash
# cross-check.sh - Zelvik between two real htick nodes, by hand (CI has no htick).
#
#   htick 2:250/1    --hatch-->  Zelvik 2:250/100  --forward-->  htick 2:250/300
#   htick 2:250/1.5  --hatch-->                    --forward-->  htick 2:250/1.7
#   (points: of 2:250/1, as links of their own; the point 2:250/1.7 collects from
#   Zelvik's point outbound 00fa0001.pnt/)
#
# The uplink htick hatches files into TESTAREA (a plain one, one with Replaces, one with
# an LDesc line, one with a long name); zelvik-admin hatches one more TIC in Zelvik's own
# layout, and one TIC is written here with an 8.3 File line and an Lfile line, its file
# in the inbound under the long name only (htick cannot write Lfile). "Delivery" copies what a flow file names into the receiver's inbound, as
# binkd would. Zelvik tosses its inbound; the downlink htick tosses what Zelvik queued.
#
# Passes when Zelvik takes every TIC of its inbound (a long File name under a short alias
# in its own area), and the downlink htick imports every file Zelvik forwarded under the
# name the uplink gave it, long names included (CRC, size, password, area all accepted),
# with no TIC left over or renamed .bad/.sec/.acs/.ntu. Then a second round: the same
# htick TIC and file once more is refused as a duplicate, a TIC whose Size is one byte
# off is refused, neither is forwarded, and nothing ever goes back to the uplink (which
# here may receive files too, and one TIC names it on no Seenby line).
#
# usage: tests/peer/htick/cross-check.sh [BUILD_DIR]     (default: <repo>/build)
#        HTICK=/path/to/htick                             (default: htick on PATH)
#        KEEP=1 keeps the scratch directory and says where it is.
#        STRICT=1 gives the downlink htick "FileFixFSC87Subset off" for our link: it then
#        refuses a TIC with any keyword it does not know (Lfile among them).
# Without htick it says so and exits 0.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$repo/build}" 2>/dev/null && pwd) || { echo "cross-check: no build directory ${1:-$repo/build}"; exit 1; }
zelvik=$build/zelvik
admin=$build/zelvik-admin
htick=${HTICK:-$(command -v htick || true)}

if [ -z "$htick" ] || [ ! -x "$htick" ]; then
  echo "cross-check: skipped - no htick (set HTICK=/path/to/htick)"
  exit 0
fi
for b in "$zelvik" "$admin"; do
  [ -x "$b" ] || { echo "cross-check: $b not built - build first"; exit 1; }
done

t=$(mktemp -d "${TMPDIR:-/tmp}/zelvik-htick.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  echo "cross-check: scratch directory $t"
else
  trap 'rm -rf "$t"' EXIT
fi
echo "cross-check: $("$htick" -v 2>&1 | head -1)"

# An htick node: own address, one link (address, ticpwd), TESTAREA shared with it.
htick_node() {  # dir addr link_addr link_pw [second_link second_pw]
  local d=$1
  mkdir -p "$d"/{in,pin,local,out,tmpin,tmpout,log,msg,pass,files/testarea,busy}
  {
    echo "name htick $2"
    echo "sysop Peer Sysop"
    echo "address $2"
    echo "inbound $d/in"
    echo "protinbound $d/pin"
    echo "localinbound $d/local"
    echo "outbound $d/out"
    echo "tempinbound $d/tmpin"
    echo "tempoutbound $d/tmpout"
    echo "logfiledir $d/log"
    echo "msgbasedir $d/msg"
    echo "passfileareadir $d/pass"
    echo "fileareabasedir $d/files"
    echo "busyfiledir $d/busy"
    echo "loglevels 0-9A-Z"
    echo "link Zelvik"
    echo "aka $3"
    echo "ticpwd $4"
    [ "${5:-}" = strict ] && echo "filefixfsc87subset off"
    echo "netmailarea NETMAIL $d/msg/netmail -b squish"
    echo "badarea BAD $d/msg/bad -b squish"
    echo "dupearea DUPE $d/msg/dupe -b squish"
    echo "filearea TESTAREA $d/files/testarea -a $2 -d \"Test files\" $3"
  } >"$d/config"
}

# Copies every file a flow file names (CR LF or LF, '^'/'#' prefixes) into a directory.
deliver() {  # flow_file to_dir
  tr -d '\r' <"$1" | while IFS= read -r line; do
    f=${line#[\^#]}
    [ -n "$f" ] && cp "$f" "$2/"
  done
}

up=$t/up down=$t/down upt=$t/up-point downpt=$t/down-point z=$t/zelvik
strict=$([ "${STRICT:-0}" = 1 ] && echo strict)
htick_node "$up" 2:250/1 2:250/100 SECRET
htick_node "$down" 2:250/300 2:250/100 DOWNPW "$strict"
htick_node "$upt" 2:250/1.5 2:250/100 PT5
htick_node "$downpt" 2:250/1.7 2:250/100 PT7 "$strict"

mkdir -p "$z"/{in,out,area,src}
{
  echo "NODE 2:250/100"
  echo "OUTBOUND $z/out/"
  echo "INBOUND $z/in/"
  echo "LOGFILE $z/zelvik.log"
  echo "NOWAIT"
  echo "AREA 1 TESTAREA"
  echo "2:250/1 SECRET *"
  echo "2:250/300 DOWNPW"
  echo "2:250/1.5 PT5 *&"
  echo "2:250/1.7 PT7"
} >"$z/zelvik.ctl"
(cd "$z" && "$admin" areas add 1 --name "Test files" --dir "$z/area/" \
  --list "$z/area/files.bbs" --index "$z/area/files.fdb" >/dev/null) || exit 1

# The uplink hatches; each hatch queues the file and its TIC for Zelvik.
cd "$up" || exit 1
printf 'hello from htick\n' >HELLO.TXT
printf 'PK\003\004 release 2 of the tool\r\n\000\032\377 end\n' >TOOL2.ZIP
printf 'The third file, with a long description.\n' >INFO3.TXT
printf 'Some notes about a release, with a long file name.\n' >release-notes-2026.txt
"$htick" -c config hatch HELLO.TXT TESTAREA desc "A hello file" >/dev/null 2>&1
"$htick" -c config hatch TOOL2.ZIP TESTAREA replace TOOL1.ZIP desc "Tool, release 2" \
  >/dev/null 2>&1
"$htick" -c config hatch INFO3.TXT TESTAREA desc "Info, short line" \
  "A long description of the third file, on its own LDesc line" >/dev/null 2>&1
"$htick" -c config hatch release-notes-2026.txt TESTAREA desc "Release notes" \
  >/dev/null 2>&1
flow=$(ls "$up"/out/*.flo 2>/dev/null | head -1)
[ -n "$flow" ] || { echo "cross-check: FAIL - the uplink htick queued nothing"; \
  cat "$up"/log/*.log; exit 1; }
deliver "$flow" "$z/in"
# The uplink's point hatches one file; a point sends through its boss's outbound name.
cd "$upt" || exit 1
printf 'a file from a point\n' >POINT5.TXT
"$htick" -c config hatch POINT5.TXT TESTAREA desc "From the point 2:250/1.5" >/dev/null 2>&1
flow=$(ls "$upt"/out/*.flo 2>/dev/null | head -1)
[ -n "$flow" ] || { echo "cross-check: FAIL - the point htick queued nothing"; \
  cat "$upt"/log/*.log; exit 1; }
deliver "$flow" "$z/in"
printf 'hatched by zelvik-admin\n' >"$z/src/ZHELLO.TXT"
"$admin" hatch --inbound "$z/in/" --area TESTAREA --file "$z/src/ZHELLO.TXT" \
  --from 2:250/1 --pw SECRET --desc "Hatched by zelvik-admin" >/dev/null || exit 1
printf 'a file queued under its long name\n' >"$z/in/long-name-of-the-file.zip"
printf 'Area TESTAREA\r\nOrigin 2:250/1\r\nFrom 2:250/1\r\nTo 2:250/100\r\nFile LONGNA~1.ZIP\r\nLfile long-name-of-the-file.zip\r\nDesc Queued by its long name\r\nSize 34\r\nCrc CCBF3A0B\r\nPath 2:250/1 1700000000\r\nPw SECRET\r\n' \
  >"$z/in/LFILE.TIC"  # CCBF3A0B: the CRC-32 of those 34 bytes; no Seenby names the sender
tics_in=$(ls "$z/in" | grep -ci '\.tic$')
echo "cross-check: $tics_in TICs in Zelvik's inbound" \
  "($(cat "$up"/pass/* "$upt"/pass/* | grep -c '^Created by HTick') from htick)"

(cd "$z" && "$zelvik" </dev/null >"$z/console.txt" 2>&1)
fail=0
# Every TIC is taken: one left in the inbound is a failure.
for f in $(ls "$z/in" | grep -i '\.tic$'); do
  fail=1
  echo "cross-check: FAIL - Zelvik left $f in its inbound:"
  tr -d '\r' <"$z/in/$f" | sed 's/^/    /' | grep -v '^    [Pp][Ww][ \t]'
  echo "  Zelvik's log:"; tr -d '\r' <"$z/zelvik.log" | sed 's/^/    /'
done

# The downlink htick takes what one flow file of Zelvik's queues: every TIC tossed, no
# TIC left or renamed .bad/.sec/.acs/.ntu, every file in its area byte for byte.
total_sent=0
check_downlink() {  # name dir flow_glob
  local label=$1 d=$2 zflow
  zflow=$(ls $3 2>/dev/null | head -1)
  if [ -z "$zflow" ]; then
    echo "cross-check: FAIL - Zelvik queued nothing for $label"
    fail=1
    return
  fi
  deliver "$zflow" "$d/pin"
  local sent
  sent=$(ls "$d/pin" | grep -ci '\.tic$')
  total_sent=$((total_sent + sent))
  "$htick" -c "$d/config" toss >/dev/null 2>&1
  echo "cross-check: htick $label log of its toss of Zelvik's $sent TICs:"
  grep -v -e '^-' -e '^$' "$d"/log/htick.log | sed 's/^/    /'
  local rest
  rest=$(ls "$d/pin" | tr '\n' ' ')
  if [ -n "$rest" ]; then
    fail=1
    echo "cross-check: FAIL - left in the inbound of htick $label: $rest"
    for f in $(ls "$d/pin" | grep -i -e '\.bad$' -e '\.sec$' -e '\.acs$' -e '\.ntu$' -e '\.tic$'); do
      echo "  $f:"; tr -d '\r' <"$d/pin/$f" | sed 's/^/    /' | grep -v '^    [Pp][Ww][ \t]'
    done
  fi
  tr -d '\r' <"$zflow" | grep -v '^[\^#]' | {
    bad=0
    while IFS= read -r f; do
      [ -n "$f" ] || continue
      name=$(basename "$f")
      got=$(ls "$d/files/testarea" | grep -ix "$name" | head -1)
      if [ -z "$got" ] || ! cmp -s "$f" "$d/files/testarea/$got"; then
        echo "cross-check: FAIL - $name is not in the area of htick $label as Zelvik sent it"
        bad=1
        continue
      fi
      echo "cross-check: ok - htick $label imported $name"
    done
    exit $bad
  } || fail=1
}

# The older release that htick's Replaces line names, in the downlink's area already.
printf 'release 1\n' >"$down/files/testarea/TOOL1.ZIP"
check_downlink 2:250/300 "$down" "$z/out/00FA012C.?LO"
check_downlink 2:250/1.7 "$downpt" "$z/out/00[Ff][Aa]0001.[Pp][Nn][Tt]/00000007.?LO"
if [ -e "$down/files/testarea/TOOL1.ZIP" ]; then
  fail=1
  echo "cross-check: FAIL - htick 2:250/300 kept TOOL1.ZIP, which the Replaces line names"
else
  echo "cross-check: ok - htick 2:250/300 removed TOOL1.ZIP (Replaces)"
fi

# Round two: htick's TIC of the long name once more with its file (a resend, or a second
# uplink), and htick's TIC of HELLO.TXT with its Size one byte more.
queued_before=$(cat "$z"/out/*.?LO | tr -d '\r' | grep -vc '^[\^#]')
long_tic=$(grep -l 'release-notes-2026.txt' "$up"/pass/* | head -1)
cp "$long_tic" "$z/in/AGAIN.TIC"
cp "$up/release-notes-2026.txt" "$z/in/"
hello_tic=$(grep -l '^File HELLO.TXT' "$up"/pass/* | head -1)
tr -d '\r' <"$hello_tic" | awk '/^Size /{$2=$2+1} {printf "%s\r\n", $0}' >"$z/in/SIZE.TIC"
printf 'hello from htick\n' >"$z/in/HELLO.TXT"
(cd "$z" && "$zelvik" </dev/null >>"$z/console.txt" 2>&1)
log=$(tr -d '\r' <"$z/zelvik.log")
if grep -q '^Duplicate: release-notes-2026.txt' <<<"$log" && [ -e "$z/in/AGAIN.TIC" ]; then
  echo "cross-check: ok - the same TIC and file again: $(grep '^Duplicate: ' <<<"$log" | head -1)"
else
  fail=1
  echo "cross-check: FAIL - the same TIC and file again were not refused as a duplicate"
fi
if grep -q '^Size Failed!' <<<"$log" && [ -e "$z/in/SIZE.TIC" ]; then
  echo "cross-check: ok - a Size one byte off: $(grep -A1 '^Size Failed!' <<<"$log" | tr '\n' ' ')"
else
  fail=1
  echo "cross-check: FAIL - a TIC whose Size is one byte off was not refused"
fi
queued_after=$(cat "$z"/out/*.?LO | tr -d '\r' | grep -vc '^[\^#]')
if [ "$queued_after" != "$queued_before" ]; then
  fail=1
  echo "cross-check: FAIL - round two queued files ($queued_before, then $queued_after)"
fi
# The uplink may receive: it gets the point's file, and none of its own.
back=$(cat "$z"/out/00[Ff][Aa]0001.?[Ll][Oo] 2>/dev/null | tr -d '\r' | grep -v '^[\^#]' |
  grep -v '^$' | xargs -r -n1 basename | tr '\n' ' ')
if [ "$back" != "POINT5.TXT " ]; then
  fail=1
  echo "cross-check: FAIL - Zelvik queued for the uplink 2:250/1: $back(only POINT5.TXT is not its own)"
else
  echo "cross-check: ok - the uplink 2:250/1 got the point's file and none of its own"
fi

if [ $fail = 0 ]; then
  echo "cross-check: PASS - Zelvik took all $tics_in TICs, htick took all $total_sent of" \
    "Zelvik's under their names; a duplicate and a wrong Size were refused here"
fi
exit $fail
