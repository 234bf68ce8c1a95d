#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command. Arguments go to the
# configure step (CI passes -DZELVIK_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
