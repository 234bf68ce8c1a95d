#!/usr/bin/env bash
# Exactly once under kills, at length: the kill test of tests/interrupt_test.cpp with
# many more SIGKILLs than the unit suite gives it, in both modes (NOWAIT, and the
# default one-second wait between forwards), each kill at a moment spread over the
# measured length of a run. Every batch must end with each file imported, indexed,
# listed and queued once, and nothing left behind. About three minutes.
#
# ZELVIK_KILLS_NOWAIT (default 200) and ZELVIK_KILLS_WAIT (default 15) set the counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
[ -x "$build/interrupt_test" ] || cmake --build "$build" -j"$(nproc)" --target interrupt_test zelvik
ZELVIK_KILLS_NOWAIT=${ZELVIK_KILLS_NOWAIT:-200} ZELVIK_KILLS_WAIT=${ZELVIK_KILLS_WAIT:-15} \
  timeout 600 "$build/interrupt_test"
