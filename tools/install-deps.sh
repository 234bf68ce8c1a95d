#!/usr/bin/env bash
# Installs, through apt-get, whatever of the build and test dependencies this machine lacks.
set -euo pipefail
want=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev tmux clang
      libclang-rt-14-dev binkd)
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
