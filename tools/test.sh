#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the sanitizer
# build of the parser tests first, then the reader alone and the whole
# suite in Release.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/install-deps.sh --tests
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=ON -DQN_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan --target parser_tests -j"$jobs"
(cd build/asan && ctest --output-on-failure -L parser -j"$jobs")

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The reader's own target first, as tools/run.sh builds it: in a fresh tree
# this fails when its link needs something its target does not build.
cmake --build build/release --target quillnest -j"$jobs"
cmake --build build/release -j"$jobs"
cd build/release
ctest --output-on-failure -j"$jobs"
