#!/usr/bin/env bash
# Installs what is missing, builds the reader in Release and launches it,
# with an optional file or link to open.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target quillnest -j"$(nproc)"
bash tools/install-desktop.sh build/release/shell/quillnest
exec build/release/shell/quillnest "$@"
