#!/usr/bin/env bash
# Checks that scripts/build.sh does only what changed: run twice, the second run builds no UI,
# embeds nothing and starts no Ninja; after a UI source is touched, the next run builds the UI
# and embeds it; a source file added to an engine module is compiled into it, and taken out
# again once removed.
# Usage: scripts/build_steps_test.sh <build-dir> [cmake options, as the build dir was made with]
# It touches ui/src/main.tsx and puts its time back afterwards, and adds and removes
# engine/internal/util/build_steps_probe.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
work=$(mktemp -d)
source_file=$root/ui/src/main.tsx
touch -r "$source_file" "$work/time"
probe=$root/engine/internal/util/build_steps_probe.cpp
cleanup() {
  rm -f "$probe"
  touch -r "$work/time" "$source_file"
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {  # $1: what, $2: "yes" when it holds
  if [ "$2" = yes ]; then
    passed=$((passed + 1)); echo "ok: $1"
  else
    failed=$((failed + 1)); echo "FAIL: $1"
  fi
}
has() { grep -q -- "$2" "$work/$1" && echo yes || echo no; }
lacks() { grep -q -- "$2" "$work/$1" && echo no || echo yes; }
build() { bash "$root/scripts/build.sh" "$dir" "$@" >"$work/$run.log" 2>&1 || { cat "$work/$run.log"; exit 1; }; }

run=first; build "$@"
page_time=$(stat -c %Y.%y "$root/ui/dist/index.html")
run=second; build "$@"
check "an unchanged checkout builds no UI" "$(has second.log 'ui: up to date, not rebuilt')"
check "an unchanged checkout runs no UI build" "$(lacks second.log 'vite')"
check "an unchanged ui/dist is not embedded again" "$(lacks second.log 'Compressing page files')"
check "ui/dist keeps its files" "$([ "$(stat -c %Y.%y "$root/ui/dist/index.html")" = "$page_time" ] && echo yes || echo no)"
check "the C++ build is not started" "$(has second.log 'c++: nothing changed since the last build')"

sleep 1
touch "$source_file"
run=touched; build "$@"
check "a touched UI source is built" "$(has touched.log 'ui: building')"
check "the new ui/dist is embedded" "$(has touched.log 'Compressing page files')"

# Its time put back, the file is again what the page was built from before.
touch -r "$work/time" "$source_file"
run=restored; build "$@"
check "a source changed back is built again" "$(has restored.log 'ui: building')"
run=settled; build "$@"
check "and then stays built" "$(has settled.log 'ui: up to date, not rebuilt')"

echo 'int ombrix_build_steps_probe() { return 1; }' >"$probe"
run=added; build "$@"
check "an added engine source is found" "$(has added.log 'Re-running CMake')"
check "and compiled" "$(has added.log 'Building CXX object.*build_steps_probe.cpp')"
rm "$probe"
run=removed; build "$@"
check "a removed engine source is taken out of its module" "$(has removed.log 'Linking CXX static library engine/libombrix_util.a')"
run=quiet; build "$@"
check "and then nothing is done" "$(has quiet.log 'c++: nothing changed since the last build')"

echo "build steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
