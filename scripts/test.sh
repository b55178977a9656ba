#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer, the shell's suites,
# the UI's unit and browser tests, and a short run of each benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/deps.sh

echo "== engine: sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_ASAN=ON -DOMBRIX_SHELL=OFF -DOMBRIX_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd build-asan && ctest --output-on-failure --parallel "$jobs" --timeout 600)

echo "== release build (UI embedded in the shell)"
# The engine suites already ran above; this build is for the shell, the UI and the benchmarks.
bash scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_ENGINE_TESTS=OFF
echo "== scripts: the build does only what changed"
bash scripts/build_steps_test.sh "$root/build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_ENGINE_TESTS=OFF
echo "== scripts: the run command's set-up"
bash scripts/setup_test.sh
if [ -d build/shell ]; then
  echo "== shell tests"
  (cd build && ctest --output-on-failure -R '^shell' --timeout 600)
  if [ -f artifacts/shell-idle-memory.txt ]; then cat artifacts/shell-idle-memory.txt; fi
fi

if [ -f ui/package.json ]; then
  echo "== ui: unit tests"
  (cd ui && npm test)
  echo "== ui: browser tests"
  (cd ui && OMBRIX_ENGINE_BIN="$root/build/bin/ombrix-desktop-engine" npm run e2e)
fi

echo "== benchmarks (short runs; they print, they do not judge)"
export OMBRIX_BENCH_SHORT=1
for b in build/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  timeout 300 "$b" || echo "[bench] $(basename "$b") exited with $?"
done
if [ -f ui/package.json ]; then
  # Each with its own limit, so one slow bench does not keep the others from printing.
  for b in ui/bench/*-bench.mjs; do
    echo "-- ui $(basename "$b")"
    (cd ui && OMBRIX_ENGINE_BIN="$root/build/bin/ombrix-desktop-engine" flock /tmp/ombrix-4040.lock timeout 600 node "bench/$(basename "$b")" --short) || echo "[bench] $(basename "$b") exited with $?"
  done
fi
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  echo "-- $(basename "$s")"
  timeout 300 bash "$s" "$root/build" || echo "[bench] $(basename "$s") exited with $?"
done
echo "== all test suites passed"
