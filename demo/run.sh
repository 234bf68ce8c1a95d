#!/usr/bin/env bash
# demo/run.sh - builds Zelvik and runs it once on the demo system, then shows what
# became of every TIC.
#
# The demo system ships as demo/zelvik.ctl. Each run lays a fresh copy under demo/run/:
# the area file made with zelvik-admin, the area directories (one already holding an
# older file that a new one replaces), and an inbound filled by zelvik-admin hatch as
# an uplink would fill it: good TICs, and some that must be rejected. So it can be run
# again and again, and demo/ stays as it ships.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
run="$here/run"

section() { printf '\n=== %s ===\n' "$*"; }

# 1. Build the program and the admin tool alone (no tests: the demo needs no GoogleTest).
"$root/tools/install-deps.sh" programs
cmake -S "$root" -B "$root/build-programs" -DZELVIK_TESTS=OFF
cmake --build "$root/build-programs" -j"$(nproc)"
zelvik="$root/build-programs/zelvik"
admin="$root/build-programs/zelvik-admin"

# 2. A fresh demo node: its control file, directories and area file.
rm -rf "$run"
mkdir -p "$run"/{inbound,outbound,outbound.015,incoming,areas/demo,areas/nodelist,areas/news}
cp "$here/zelvik.ctl" "$run/"
cd "$run"
"$admin" areas add 1 --name "Demo files" --dir areas/demo/ --list areas/demo/files.bbs \
  --index areas/demo/files.idx
"$admin" areas add 2 --name "Demo nodelists" --dir areas/nodelist/ \
  --list areas/nodelist/files.bbs
"$admin" areas add 3 --name "Other network news" --dir areas/news/ --list areas/news/files.bbs

# An older file already in the area, with its file-list line, as an earlier run left it.
printf 'Demo release 1\r\n' > areas/demo/DEMO0001.TXT
printf '\r\nDEMO0001.TXT   [00] Demo release 1\r\n' > areas/demo/files.bbs

section "zelvik-admin areas list"
"$admin" areas list
section "zelvik-admin check"
problems=$("$admin" check .)
echo "${problems:-(nothing to report: the setup is sound)}"

# 3. The inbound, as the uplinks leave it. Every hatch writes the file and its TIC.
declare -a tics=() what=()
hatch() {  # hatch <what it shows> <hatch options...>
  local label=$1 line
  shift
  line=$("$admin" hatch --inbound inbound "$@")
  echo "$line"
  tics+=("$(basename "${line##* with }")")
  what+=("$label")
}
file() { printf '%s\r\n' "$2" > "incoming/$1"; }  # file <name> <text>

file DEMO0002.TXT "Demo release 2"
hatch "good; replaces DEMO0001.TXT" --area DEMO.FILES --file incoming/DEMO0002.TXT \
  --from 2:250/200 --pw SECRET --desc "Demo release 2" --replaces DEMO0001.TXT
file NODEDIFF.A45 "nodelist difference, day 45"
hatch "good" --area DEMO.NODELIST --file incoming/NODEDIFF.A45 --from 2:250/200 --pw SECRET \
  --desc "Nodelist difference, day 45"
file NEWS0101.TXT "other network news"
hatch "good, other zone" --area OTHERNET.NEWS --file incoming/NEWS0101.TXT --from 21:1/200 \
  --pw OTHER --desc "News of the other network"
file BADPW.TXT "sent with the wrong password"
hatch "rejected: bad password" --area DEMO.FILES --file incoming/BADPW.TXT --from 2:250/200 \
  --pw WRONG --desc "Wrong password"
file BADCRC.TXT "damaged on the way"
hatch "rejected: bad CRC" --area DEMO.FILES --file incoming/BADCRC.TXT --from 2:250/200 \
  --pw SECRET --desc "Damaged file" --crc DEADBEEF
file NOAREA.TXT "for an echo this node does not carry"
hatch "rejected: unknown area" --area NO.SUCH.ECHO --file incoming/NOAREA.TXT \
  --from 2:250/200 --pw SECRET --desc "Unknown echo"
file NOTYET.TXT "the mailer has not received this yet"
hatch "rejected: file still missing" --area DEMO.FILES --file incoming/NOTYET.TXT \
  --from 2:250/200 --pw SECRET --desc "Not here yet"
rm inbound/NOTYET.TXT
file DOWNONLY.TXT "from a link that only receives"
hatch "rejected: sender may not send" --area DEMO.FILES --file incoming/DOWNONLY.TXT \
  --from 2:250/300 --pw PASS300 --desc "From a downlink"

section "inbound before the run"
ls -l inbound

# 4. One run, from the demo node's directory.
section "zelvik"
status=0
"$zelvik" || status=$?
echo
echo "(exit status $status)"

# 5. What became of each TIC.
section "what became of each TIC"
for i in "${!tics[@]}"; do
  if [ -e "inbound/${tics[$i]}" ]; then fate="still in the inbound"; else fate="processed"; fi
  printf '%-14s %-32s %s\n' "${tics[$i]}" "${what[$i]}" "$fate"
done

section "zelvik.log"
if [ -f zelvik.log ]; then tr -d '\r' < zelvik.log; else echo "(no log written)"; fi

for list in areas/*/files.bbs; do
  section "$list"
  tr -d '\r' < "$list"
done
section "areas/demo/ (DEMO0001.TXT was replaced)"
ls -l areas/demo
section "zelvik-admin index list areas/demo/files.idx"
if [ -f areas/demo/files.idx ]; then "$admin" index list areas/demo/files.idx; fi

section "outbound/ and outbound.015/"
ls -l outbound outbound.015
for flow in outbound/00FA012C.FLO; do
  section "$flow (the normal downlink's flow file: the file, then ^ and its TIC)"
  if [ -f "$flow" ]; then tr -d '\r' < "$flow"; else echo "(missing)"; fi
done
first_tic=$(ls outbound/TK*.TIC 2>/dev/null | head -n 1 || true)
if [ -n "$first_tic" ]; then
  section "$first_tic (what the mailer sends with the file)"
  tr -d '\r' < "$first_tic"
fi

section "what stayed in the inbound (rejected TICs wait for the next run)"
ls -l inbound
