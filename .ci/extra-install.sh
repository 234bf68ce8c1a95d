#!/usr/bin/env bash
# The programs as a Linux install gets them: a build with ZELVIK_TESTS=OFF (which must
# not even look for GoogleTest), the demo on that build, then `cmake --install` into a
# scratch prefix: stripped binaries, manual pages that render without a warning, and the
# example systemd units, which systemd-analyze verifies where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo configures and builds build-programs/ with ZELVIK_TESTS=OFF.
demo/run.sh >"$work/demo.log" 2>&1 || { tail -30 "$work/demo.log"; echo "FAIL: demo"; exit 1; }
grep -q "Forwarding To: 2:250/300" "$work/demo.log" || { echo "FAIL: the demo forwarded nothing"; exit 1; }
grep -q "(exit status 0)" "$work/demo.log" || { echo "FAIL: the demo's run did not exit 0"; exit 1; }
if grep -qi 'gtest' build-programs/CMakeCache.txt; then
  echo "FAIL: a configure with ZELVIK_TESTS=OFF looked for GoogleTest"
  grep -i gtest build-programs/CMakeCache.txt | head -3
  exit 1
fi
# Only the two programs and their library were built.
extra=$(find build-programs -maxdepth 1 -type f -perm -u+x \( -name '*_test' -o -name '*_bench' \
  -o -name '*_fuzz' \) | head -3)
[ -z "$extra" ] || { echo "FAIL: tests or benchmarks built with ZELVIK_TESTS=OFF: $extra"; exit 1; }
echo "ok   the demo builds (ZELVIK_TESTS=OFF, GoogleTest never looked for) and runs"

# An install into a scratch prefix, from a build configured for it (the units name it).
build="$work/build"
# GoogleTest and Google Benchmark made unfindable, as on a machine without them: the
# programs' build must not need either.
cmake --no-warn-unused-cli -S . -B "$build" -DZELVIK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVIK_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE \
  -DCMAKE_INSTALL_PREFIX="$work/usr" >"$work/configure.log" ||
  { cat "$work/configure.log"; echo "FAIL: the programs' build needs GoogleTest or Benchmark"; exit 1; }
cmake --build "$build" -j"$(nproc)" >"$work/build.log"
echo "ok   the programs configure and build with GoogleTest and Benchmark unfindable"
cmake --install "$build" >"$work/install.log"
for prog in zelvik zelvik-admin; do
  bin="$work/usr/bin/$prog"
  [ -x "$bin" ] || { echo "FAIL: $bin not installed"; exit 1; }
  if readelf -S "$bin" | grep -qE '\.(debug_info|symtab)'; then
    echo "FAIL: $bin is not stripped"; exit 1
  fi
  "$bin" --help >/dev/null
done
echo "ok   installed binaries are stripped ($(stat -c %s "$work/usr/bin/zelvik") and" \
  "$(stat -c %s "$work/usr/bin/zelvik-admin") bytes; in the build tree" \
  "$(stat -c %s "$build/zelvik") and $(stat -c %s "$build/zelvik-admin"))"

for page in man1/zelvik.1 man1/zelvik-admin.1 man5/zelvik.ctl.5; do
  file="$work/usr/share/man/$page"
  [ -f "$file" ] || { echo "FAIL: $page not installed"; exit 1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  warnings+=$(groff -ww -man -z "$file" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; exit 1; }
done
echo "ok   man pages zelvik(1), zelvik-admin(1), zelvik.ctl(5) installed, render without warnings"

examples="$work/usr/share/doc/zelvik/examples"
for unit in zelvik.service zelvik.path; do
  [ -f "$examples/$unit" ] || { echo "FAIL: $unit not installed"; exit 1; }
done
grep -q "^ExecStart=$work/usr/bin/zelvik -C " "$examples/zelvik.service" ||
  { echo "FAIL: zelvik.service does not start the installed program"; exit 1; }
# An install to another prefix than the configured one: the unit names that prefix.
cmake --install "$build" --prefix "$work/other" >"$work/install-other.log"
grep -q "^ExecStart=$work/other/bin/zelvik -C " "$work/other/share/doc/zelvik/examples/zelvik.service" ||
  { echo "FAIL: an install with --prefix leaves zelvik.service naming another program"; exit 1; }
echo "ok   the units name the program where --prefix installs it"
[ -f "$examples/zelvik.logrotate" ] || { echo "FAIL: zelvik.logrotate not installed"; exit 1; }
if command -v logrotate >/dev/null; then
  out=$(logrotate -d -s "$work/logrotate.state" "$examples/zelvik.logrotate" 2>&1) ||
    { echo "FAIL: logrotate -d zelvik.logrotate: $out"; exit 1; }
  echo "ok   logrotate reads the example rule"
fi
if command -v systemd-analyze >/dev/null; then
  if ! out=$(systemd-analyze verify --man=no "$examples/zelvik.path" "$examples/zelvik.service" 2>&1); then
    echo "FAIL: systemd-analyze verify: $out"; exit 1
  fi
  [ -z "$out" ] || { echo "FAIL: systemd-analyze verify says: $out"; exit 1; }
  echo "ok   systemd-analyze verify accepts zelvik.service and zelvik.path"
else
  echo "skip systemd-analyze is not installed: the units were not verified"
fi
