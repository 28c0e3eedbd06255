#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for SECONDS
# (default 60), from the seeds in seeds/ and those make_engine_seeds and
# make_xdf_seeds write for the engine's targets, with the target's dictionary from dicts/ when it
# has one. Usage: tests/fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-60}
shift || true
build="$here/build/fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQN_FUZZ=ON -DQN_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$build" && ninja -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p' | grep -v '_autogen' | sort -u)
fi
cmake --build "$build" --target make_engine_seeds make_xdf_seeds "${targets[@]}"
ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/make_engine_seeds" "$build/seeds"
ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/make_xdf_seeds" "$build/seeds/fuzz_xdf" >/dev/null
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  for d in "$here/tests/fuzz/seeds/$t" "$build/seeds/$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  dict=()
  [ -f "$here/tests/fuzz/dicts/$t.dict" ] && dict=(-dict="$here/tests/fuzz/dicts/$t.dict")
  echo "== $t for ${secs}s"
  if ! ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=4096 \
       "${dict[@]}" -artifact_prefix="$build/$t-" "$corpus" "${seeds[@]}"; then
    status=1
  fi
done
exit $status
