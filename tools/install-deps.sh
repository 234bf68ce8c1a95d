#!/usr/bin/env bash
# Installs, through apt-get, whatever this machine lacks of one set of packages:
#   programs  what building zelvik and zelvik-admin needs (SQLite for the import history;
#             the demo uses only this set)
#   tests     the programs' set, plus GoogleTest, Google Benchmark, zlib, tmux, binkd, strace
#             and crashmail (a mail tosser: FileFix's netmail) for the tests and benchmarks
#             (tools/test.sh; the default)
#   ci        the tests' set, plus clang for the fuzz targets and what the extra CI suites
#             check with: man-db and groff for the manual pages, systemd-analyze,
#             readelf (binutils), python3, logrotate (the example rule is tried) and ip
#             (iproute2: the README recipe's network namespace), and the recording disk of
#             the power-cut suite (libfuse3-dev, fuse3, e2fsprogs, util-linux's losetup)
set -euo pipefail
set_name=${1:-tests}
programs=(cmake g++ make libsqlite3-dev)
tests=("${programs[@]}" libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev tmux binkd strace crashmail)
ci=("${tests[@]}" clang libclang-rt-14-dev man-db groff-base systemd binutils python3 logrotate iproute2
  libfuse3-dev fuse3 e2fsprogs util-linux pkg-config)
case "$set_name" in
  programs) want=("${programs[@]}") ;;
  tests) want=("${tests[@]}") ;;
  ci) want=("${ci[@]}") ;;
  *) echo "usage: $0 [programs|tests|ci]" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
