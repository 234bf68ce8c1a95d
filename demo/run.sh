#!/bin/sh
# demo/run.sh - builds Zelvik and runs it once on the demo system.
#
# The demo system is this directory: zelvik.ctl (the control file) and dvnpath.ctl (the
# file base's area file). Each run starts from a fresh copy under demo/run/, so the
# files in demo/ stay as they ship.
set -e

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

# 1. Build the program (build/zelvik).
cmake -S "$root" -B "$root/build"
cmake --build "$root/build" -j

# 2. A fresh copy of the demo system, with the directories the control file names.
rm -rf "$here/run"
mkdir -p "$here/run"
cp "$here/zelvik.ctl" "$here/dvnpath.ctl" "$here/run/"
mkdir -p "$here/run/inbound" "$here/run/outbound" "$here/run/outbound.015"

# 3. One run, from the demo system's directory.
echo
echo "=== zelvik ==="
status=0
(cd "$here/run" && ../../build/zelvik) || status=$?
echo
echo "=== exit status: $status ==="

# 4. What the run left behind.
echo "=== files in demo/run/ ==="
(cd "$here/run" && find . -type f | sort)
if [ -f "$here/run/zelvik.log" ]; then
  echo "=== zelvik.log ==="
  cat "$here/run/zelvik.log"
fi
