#!/usr/bin/env bash
# Power cuts at every instant of a toss: the recording disk (tests/powercut/recdisk.c,
# ext4 on loop devices over FUSE images that log every write and flush) replayed to each
# flush, to points between, and to torn states, each checked by e2fsck, resumed by the
# program and counted (tests/powercut/powercut.py). Four configurations: the node on one
# file system and the inbound on a second, each in the default mode and with NOWAIT.
# A few minutes. Skips, saying why, where the kernel or the machine lacks what it needs
# (root, /dev/fuse, loop devices).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
[ -x "$build/zelvik" ] || cmake --build "$build" -j"$(nproc)" --target zelvik zelvik-admin
why=""
[ "$(id -u)" -eq 0 ] || why="not root"
[ -e /dev/fuse ] || why="${why:+$why, }no /dev/fuse"
[ -e /dev/loop-control ] || why="${why:+$why, }no loop devices"
command -v mkfs.ext4 >/dev/null || why="${why:+$why, }no mkfs.ext4"
pkg-config --exists fuse3 2>/dev/null || why="${why:+$why, }no libfuse3 (tools/install-deps.sh ci)"
if [ -n "$why" ]; then
  echo "power-cut suite skipped: $why"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -o "$work/recdisk" tests/powercut/recdisk.c $(pkg-config --cflags --libs fuse3)
status=0
run() {
  python3 tests/powercut/powercut.py --zelvik "$PWD/$build/zelvik" \
    --admin "$PWD/$build/zelvik-admin" --recdisk "$work/recdisk" --work "$work/$1" "${@:2}" \
    --mount-options commit=1 || status=1
}
# NOWAIT tosses more TICs; the default mode waits a second between forwards, so fewer.
run one-nowait --layout one --nowait --tics 12 --states 50 --torn 30
run two-nowait --layout two --nowait --tics 12 --states 50 --torn 30
run one-wait --layout one --tics 3 --states 25 --torn 10
run two-wait --layout two --tics 3 --states 25 --torn 10
exit $status
