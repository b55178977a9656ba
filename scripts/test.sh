#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer, the shell's suites,
# the UI's unit and browser tests, and a short run of each benchmark.
# Stages that do not depend on each other run side by side: the sanitizer build and its suites
# beside the rest; the browser tests in shares on engines of their own; the benchmarks. Whatever
# needs the engine's fixed port 4040 gets a network namespace of its own where that is allowed
# (root), and runs one after another under the port's lock where it is not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
logs=$(mktemp -d)

# Each stage's time, printed at the end whether the run passed or not.
t0=$SECONDS
times=()
timed() {  # $1: name, then the command
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  times+=("$(printf '%6d s  %s%s' $((SECONDS - start)) "$name" "$([ $rc -eq 0 ] || echo " (failed: $rc)")")")
  return $rc
}
report_times() {
  echo "== stage times (stages marked | ran beside others)"
  printf '%s\n' "${times[@]}"
  printf '%6d s  whole command\n' $((SECONDS - t0))
}
bg_pids=()
finish() {
  local rc=$?
  for p in "${!bg_name[@]}"; do kill -- "$p" 2>/dev/null || true; done
  report_times
  rm -rf "$logs"
  exit $rc
}
trap finish EXIT

timed "packages" bash scripts/deps.sh

# ccache when it is there; a fresh machine's cache is empty, so the precompiled headers do most.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Precompiled headers are cached only with these.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi

# A private network namespace with its own loopback: port 4040 there is nobody else's.
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then own_net=yes; else own_net=no; fi
isolated() {  # runs "$@" on a loopback of its own, or under the port's lock
  if [ "$own_net" = yes ]; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
  else
    flock /tmp/ombrix-4040.lock "$@"
  fi
}

# Runs a stage in the background into its own log; `collect` prints it once it ended.
declare -A bg_name=()
declare -A bg_start=()
start_bg() {  # $1: name, then the command
  local name=$1
  shift
  (
    began=$SECONDS
    trap 'echo $((SECONDS - began)) >"$logs/$name.time"' EXIT
    "$@"
  ) >"$logs/$name.log" 2>&1 &
  bg_pids+=($!)
  bg_name[$!]=$name
  bg_start[$!]=$SECONDS
}
collect() {  # $1 $2: the stages' first index and count; waits for them, prints them, fails when one failed
  local failed=0 rc
  for p in "${bg_pids[@]:$1:$2}"; do
    [ -n "${bg_name[$p]:-}" ] || continue  # collected before
    rc=0
    wait "$p" || rc=$?
    local name=${bg_name[$p]}
    echo "== $name"
    cat "$logs/$name.log"
    local took=$((SECONDS - bg_start[$p]))
    if [ -s "$logs/$name.time" ]; then read -r took <"$logs/$name.time"; fi
    times+=("$(printf '%6d s | %s%s' "$took" "$name" "$([ $rc -eq 0 ] || echo " (failed: $rc)")")")
    [ $rc -eq 0 ] || failed=1
    unset "bg_name[$p]"
  done
  return $failed
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
asan_suites() {
  # Line tables only (-g1): what the sanitizers' reports need, at a fraction of full debug
  # information's cost in compiling and linking Beast's templates.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DOMBRIX_ASAN=ON -DOMBRIX_SHELL=OFF -DOMBRIX_BENCH=OFF "${launcher[@]}" >/dev/null
  local start=$SECONDS
  cmake --build build-asan --parallel "$jobs"
  echo "[asan] build: $((SECONDS - start)) s"
  start=$SECONDS
  (cd build-asan && ctest --output-on-failure --parallel "$jobs" --timeout 600)
  echo "[asan] suites: $((SECONDS - start)) s"
}

# The longest stage starts first. Its configuration and Ninja's first look at it come long
# before build-steps adds (and removes) its probe source, which the sanitizer build never sees.
echo "== engine: sanitizer build and tests (beside what follows; printed when done)"
start_bg "engine: sanitizer build and tests" asan_suites

# Works in a scratch checkout of its own.
tests_from=${#bg_pids[@]}
start_bg "scripts: the run command's set-up" bash scripts/setup_test.sh

echo "== release build (UI embedded in the shell)"
# The engine suites run under the sanitizers; this build is for the shell, the UI and the benchmarks.
# Half the jobs: the sanitizer build beside it takes the rest, and memory for both.
OMBRIX_BUILD_JOBS=$(( (jobs + 1) / 2 )) timed "release build" bash scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_ENGINE_TESTS=OFF "${launcher[@]}"

if [ -f ui/package.json ]; then
  start_bg "ui: unit tests" sh -c 'cd ui && npm test'
  start_bg "ui: lint" sh -c 'cd ui && npm run lint'
  # The browser tests' own build of the page (the release build type-checked the same sources),
  # beside build-steps: that one only touches a source's time and builds into ui/dist.
  e2e_page=${#bg_pids[@]}
  start_bg "ui: the browser tests' page" sh -c 'cd ui && npx vite build --mode e2e --outDir dist-e2e'
fi

echo "== scripts: the build does only what changed"
timed "build steps" bash scripts/build_steps_test.sh "$root/build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_ENGINE_TESTS=OFF "${launcher[@]}"

if [ -f ui/package.json ]; then
  collect "$e2e_page" 1
  # Builds what is still out of date (nothing, normally), once for all the shares below.
  (cd ui && node e2e/run.mjs --build-only)
fi
if [ -d build/shell ]; then
  shell_tests() {
    # Without a namespace of its own, the smoke test takes the port's lock itself.
    if [ "$own_net" = yes ]; then
      (cd build && isolated ctest --output-on-failure -R '^shell' --timeout 600)
    else
      (cd build && ctest --output-on-failure -R '^shell' --timeout 600)
    fi
    if [ -f artifacts/shell-idle-memory.txt ]; then cat artifacts/shell-idle-memory.txt; fi
  }
  start_bg "shell tests" shell_tests
fi
if [ -f ui/package.json ]; then
  e2e_share() {  # $1: share, $2: count
    cd ui
    OMBRIX_E2E_SHARD=$1/$2 OMBRIX_ENGINE_BIN="$root/build/bin/ombrix-desktop-engine" isolated node e2e/run.mjs
  }
  shares=3
  if [ "$own_net" = no ]; then shares=1; fi
  for s in $(seq 0 $((shares - 1))); do
    start_bg "ui: browser tests, share $((s + 1)) of $shares" e2e_share "$s" "$shares"
  done
fi
tests_rc=0
collect "$tests_from" $((${#bg_pids[@]} - tests_from)) || tests_rc=$?

echo "== benchmarks (short runs; they print, they do not judge)"
export OMBRIX_BENCH_SHORT=1
engine_benches() {
  for b in build/bin/*_bench; do
    [ -x "$b" ] || continue
    echo "-- $(basename "$b")"
    isolated timeout 300 "$b" || echo "[bench] $(basename "$b") exited with $?"
  done
  for s in bench/*.sh; do
    [ -f "$s" ] || continue
    echo "-- $(basename "$s")"
    isolated timeout 300 bash "$s" "$root/build" || echo "[bench] $(basename "$s") exited with $?"
  done
}
benches_from=${#bg_pids[@]}
start_bg "benchmarks: engine" engine_benches
if [ -f ui/package.json ]; then
  # Each with its own limit, so one slow bench does not keep the others from printing.
  ui_bench() {
    (cd ui && OMBRIX_ENGINE_BIN="$root/build/bin/ombrix-desktop-engine" isolated timeout 600 node "bench/$1" --short) ||
      echo "[bench] $1 exited with $?"
  }
  # In three lanes: each bench drives a browser and an engine of its own, and all of them at
  # once would take more memory than a CI machine has beside the sanitizer suites.
  ui_lane() { for b in "$@"; do echo "-- ui $b"; ui_bench "$b"; done; }
  lanes=("" "" "")
  n=0
  for b in ui/bench/*-bench.mjs; do
    lanes[n % 3]+=" $(basename "$b")"
    n=$((n + 1))
  done
  for l in 0 1 2; do
    # shellcheck disable=SC2086 # the lane is a list of file names without blanks
    if [ -n "${lanes[l]}" ]; then start_bg "benchmarks: ui, lane $((l + 1)) of 3" ui_lane ${lanes[l]}; fi
  done
fi
benches_rc=0
collect "$benches_from" $((${#bg_pids[@]} - benches_from)) || benches_rc=$?
# The sanitizer suites last: they ran beside all of the above.
collect 0 1
# An `&&` list that fails does not end a `set -e` script: the failure is said and returned here.
if [ "$tests_rc" -ne 0 ] || [ "$benches_rc" -ne 0 ]; then
  echo "== some test suites failed (see the stage times below)"
  exit 1
fi
echo "== all test suites passed"
