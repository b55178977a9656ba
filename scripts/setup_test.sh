#!/usr/bin/env bash
# Checks the run command's set-up in a scratch checkout that holds this checkout's scripts and a
# small C project in place of the product:
# - scripts/deps.sh asks the package database once for all its packages, installs nothing when
#   all are there and names exactly the missing ones otherwise; it does not ask again until its
#   list, the database or npm's place changed;
# - a second run does nothing, and a touched, added or removed source, a deleted output or a
#   changed package database each make the build run again; for the UI (with a stand-in npm),
#   a touched source, a time put back, an added, removed or renamed file and a changed package
#   list each make it build again;
# - scripts/run.sh still builds and starts after the checkout (with its build folder) is moved
#   or copied to another path;
# - a failed set-up says which step failed.
# Usage: scripts/setup_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
check() {  # $1: what, $2: "yes" when it holds
  if [ "$2" = yes ]; then
    passed=$((passed + 1)); echo "ok: $1"
  else
    failed=$((failed + 1)); echo "FAIL: $1"
  fi
}
has() { grep -q -- "$2" "$1" && echo yes || echo no; }

# Stand-ins on PATH: dpkg-query counts its calls and can hide one package; apt-get and sudo
# record what they were asked instead of installing.
fake=$work/fake-bin
mkdir -p "$fake"
export SETUP_TEST_WORK=$work SETUP_TEST_DPKG_QUERY=$(command -v dpkg-query)
cat >"$fake/dpkg-query" <<'EOF'
#!/usr/bin/env bash
echo call >>"$SETUP_TEST_WORK/dpkg-query.calls"
args=() names=0 hidden=0
for a in "$@"; do
  if [ -n "${HIDE_PACKAGE:-}" ] && [ "$a" = "$HIDE_PACKAGE" ]; then hidden=1; continue; fi
  args+=("$a")
  case "$a" in -*) ;; *) names=$((names + 1)) ;; esac
done
[ "$hidden" -eq 1 ] && echo "dpkg-query: no packages found matching $HIDE_PACKAGE" >&2
if [ "$names" -gt 0 ]; then "$SETUP_TEST_DPKG_QUERY" "${args[@]}" || exit; fi
exit "$hidden"
EOF
cat >"$fake/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$SETUP_TEST_WORK/apt-get.calls"
EOF
cat >"$fake/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
chmod +x "$fake"/*

# deps.sh from a copy of its own, its stamp in that copy's build folder, against a copy of the
# package database whose time can be changed as an install or removal would.
deps_home=$work/deps-checkout
mkdir -p "$deps_home/scripts" "$work/dpkg"
cp "$root/scripts/deps.sh" "$deps_home/scripts/"
cp -p "${DPKG_ADMINDIR:-/var/lib/dpkg}/status" "$work/dpkg/status"
calls() { [ -e "$work/$1.calls" ] && wc -l <"$work/$1.calls" || echo 0; }
deps() {  # $1: log name; the rest: environment settings
  local log=$work/$1.log
  shift
  rm -f "$work/dpkg-query.calls" "$work/apt-get.calls"
  env PATH="$fake:$PATH" DPKG_ADMINDIR="$work/dpkg" "$@" bash "$deps_home/scripts/deps.sh" >"$log" 2>&1 ||
    echo "exit $?" >>"$log"
}
database_changed() { touch "$work/dpkg/status"; }

deps present
check "deps: with everything installed, the package database is asked once" "$([ "$(calls dpkg-query)" -eq 1 ] && echo yes || echo no)"
check "deps: with everything installed, nothing is installed" "$([ "$(calls apt-get)" -eq 0 ] && echo yes || echo no)"
check "deps: with everything installed, nothing is said" "$([ ! -s "$work/present.log" ] && echo yes || echo no)"

deps again
check "deps: with nothing changed since, the package database is not asked" "$([ "$(calls dpkg-query)" -eq 0 ] && echo yes || echo no)"
check "deps: with nothing changed since, nothing is installed or said" \
  "$([ "$(calls apt-get)" -eq 0 ] && [ ! -s "$work/again.log" ] && echo yes || echo no)"

# A package removed elsewhere rewrites the database; hidden here, as if it were the one removed.
database_changed
deps hidden HIDE_PACKAGE=libsqlite3-dev
check "deps: after the database changed, it is asked again, once" "$([ "$(calls dpkg-query)" -eq 1 ] && echo yes || echo no)"
check "deps: the missing package and only it is installed" \
  "$(grep -qx -- 'install -y -qq --no-install-recommends libsqlite3-dev' "$work/apt-get.calls" 2>/dev/null &&
    echo yes || echo no)"
check "deps: it says what it installs" "$(has "$work/hidden.log" 'installing: libsqlite3-dev')"
deps after-install
check "deps: after an install, the next run checks again" "$([ "$(calls dpkg-query)" -eq 1 ] && echo yes || echo no)"
deps settled
check "deps: and the one after that does not" "$([ "$(calls dpkg-query)" -eq 0 ] && echo yes || echo no)"

# A package added to the list, which is not installed.
sed -i 's/^  php-cli golang-go/  ombrix-setup-test-absent php-cli golang-go/' "$deps_home/scripts/deps.sh"
deps listed
check "deps: a changed package list is checked again" "$([ "$(calls dpkg-query)" -eq 1 ] && echo yes || echo no)"
check "deps: the package added to the list is installed" \
  "$(grep -qx -- 'install -y -qq --no-install-recommends ombrix-setup-test-absent' "$work/apt-get.calls" 2>/dev/null &&
    echo yes || echo no)"
sed -i 's/^  ombrix-setup-test-absent php-cli/  php-cli/' "$deps_home/scripts/deps.sh"
deps unlisted
unlisted_calls=$(calls dpkg-query)
deps unlisted-again
check "deps: with it taken off the list again, one check, then none" \
  "$([ "$unlisted_calls" -eq 1 ] && [ "$(calls apt-get)" -eq 0 ] && [ "$(calls dpkg-query)" -eq 0 ] && echo yes || echo no)"

# npm somewhere else (one of its own on PATH first) is checked again.
mkdir -p "$work/other-npm"
printf '#!/bin/sh\nexit 0\n' >"$work/other-npm/npm"
chmod +x "$work/other-npm/npm"
rm -f "$work/dpkg-query.calls"
env PATH="$work/other-npm:$fake:$PATH" DPKG_ADMINDIR="$work/dpkg" bash "$deps_home/scripts/deps.sh" >"$work/npm.log" 2>&1 || true
check "deps: npm found elsewhere is checked again" "$([ "$(calls dpkg-query)" -eq 1 ] && echo yes || echo no)"

# A scratch checkout: the real scripts, a project whose engine is a small C program.
make_checkout() {  # $1: folder
  mkdir -p "$1/scripts" "$1/src" "$1/cmake"
  cp "$root/scripts/run.sh" "$root/scripts/deps.sh" "$root/scripts/build.sh" "$1/scripts/"
  cp "$root/cmake/OmbrixGlob.cmake" "$1/cmake/"
  cat >"$1/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES C)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
include(cmake/OmbrixGlob.cmake)
ombrix_glob(sources ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
add_executable(ombrix-desktop-engine ${sources})
EOF
  cat >"$1/src/main.c" <<'EOF'
#include <stdio.h>
int main(void) { puts("scratch engine ran"); return 0; }
EOF
}

run() {  # $1: checkout, $2: log name; the rest: environment settings
  local at=$1 log=$work/$2.log
  shift 2
  (cd "$at" && env -u DISPLAY -u WAYLAND_DISPLAY OMBRIX_BUILD_JOBS=2 "$@" bash scripts/run.sh) >"$log" 2>&1 ||
    echo "exit $?" >>"$log"
}
lacks() { grep -q -- "$2" "$1" && echo no || echo yes; }

# What is done again and what is not, in a checkout with a UI whose npm is a stand-in that
# records what it is asked and writes a page.
steps=$work/steps/checkout
make_checkout "$steps"
mkdir -p "$steps/ui/src" "$work/npm-bin"
echo '{ "name": "scratch", "version": "1.0.0" }' >"$steps/ui/package.json"
echo '{ "lockfileVersion": 3 }' >"$steps/ui/package-lock.json"
echo '<div id="root"></div>' >"$steps/ui/index.html"
echo 'export const a = 1;' >"$steps/ui/src/main.ts"
cat >"$work/npm-bin/npm" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$SETUP_TEST_WORK/npm.calls"
case $1 in
  ci) mkdir -p node_modules && cp package-lock.json node_modules/.package-lock.json ;;
  run) mkdir -p dist && echo '<html></html>' >dist/index.html ;;
esac
EOF
chmod +x "$work/npm-bin/npm"
step() {  # $1: log name; the rest: environment settings
  rm -f "$work/npm.calls"
  run "$steps" "$@" PATH="$work/npm-bin:$PATH"
}
ui_built() { grep -qx 'run build' "$work/npm.calls" 2>/dev/null && echo yes || echo no; }
started() { has "$work/$1.log" 'scratch engine ran'; }

step s-first
check "steps: a new checkout installs the UI's packages, builds it and the engine, and starts" \
  "$([ "$(grep -c . "$work/npm.calls")" -eq 2 ] && [ "$(started s-first)" = yes ] && echo yes || echo no)"
step s-second
check "steps: run again, the UI is not built" "$([ "$(ui_built)" = no ] && echo yes || echo no)"
check "steps: run again, Ninja is not started" "$(has "$work/s-second.log" 'c++: nothing changed since the last build')"
check "steps: run again, it starts" "$(started s-second)"
check "steps: it says how long the set-up took" "$(has "$work/s-second.log" '\[run\] set-up took [0-9]*\.[0-9] s')"

# The C++ build: each change below must reach Ninja, and through it the program.
touch "$steps/src/main.c"
step s-touched
check "steps: a touched source is compiled" "$(has "$work/s-touched.log" 'Building C object.*main.c')"
cat >"$steps/src/added.c" <<'EOF'
#include <stdio.h>
__attribute__((constructor)) static void added(void) { puts("added source ran"); }
EOF
step s-added
check "steps: an added source is found and built in" "$(has "$work/s-added.log" 'added source ran')"
rm "$steps/src/added.c"
step s-removed
check "steps: a removed source is left out" \
  "$([ "$(lacks "$work/s-removed.log" 'added source ran')" = yes ] && [ "$(started s-removed)" = yes ] && echo yes || echo no)"
rm "$steps/build/bin/ombrix-desktop-engine"
step s-output
check "steps: a deleted program is built again" "$(has "$work/s-output.log" 'Linking C executable')"
check "steps: and starts" "$(started s-output)"
# A package installed or removed: the database's time moves past the last build's.
touch "$work/dpkg/status"
step s-package DPKG_ADMINDIR="$work/dpkg"
check "steps: after the package database changed, Ninja checks the build" "$(has "$work/s-package.log" 'ninja: no work to do')"
step s-settled DPKG_ADMINDIR="$work/dpkg"
check "steps: and then is not started again" "$(has "$work/s-settled.log" 'c++: nothing changed since the last build')"

# The UI: each change below builds it again, and a run after it does not.
ui_case() {  # $1: name, $2: what
  step "u-$1"
  check "steps: the UI is built after $2" "$(ui_built)"
  step "u-$1-after"
  check "steps: and not on the run after that ($2)" "$([ "$(ui_built)" = no ] && echo yes || echo no)"
}
touch -r "$steps/ui/src/main.ts" "$work/main-time"
touch -d '+2 seconds' "$steps/ui/src/main.ts"
ui_case touched "a source is touched"
touch -r "$work/main-time" "$steps/ui/src/main.ts"
ui_case put-back "a source's time is put back"
echo 'export const b = 2;' >"$steps/ui/src/extra.ts"
ui_case added "a source is added"
mv "$steps/ui/src/extra.ts" "$steps/ui/src/renamed.ts"
ui_case renamed "a source is renamed"
rm "$steps/ui/src/renamed.ts"
ui_case removed "a source is removed"
echo 'export default {};' >"$steps/ui/vite.config.ts"
ui_case config "a build configuration file is added"
echo '{ "name": "scratch", "version": "1.0.0", "dependencies": { "x": "1" } }' >"$steps/ui/package.json"
step u-packages
check "steps: a changed package list installs the packages" "$(grep -qx 'ci --no-audit --no-fund' "$work/npm.calls" && echo yes || echo no)"
check "steps: and builds the UI" "$(ui_built)"
step u-packages-after
check "steps: and neither on the run after that" "$([ ! -e "$work/npm.calls" ] && echo yes || echo no)"


first=$work/first/checkout
make_checkout "$first"
run "$first" built
check "run: a fresh checkout builds and starts" "$(has "$work/built.log" 'scratch engine ran')"

moved=$work/moved/checkout
mkdir -p "$work/moved"
mv "$first" "$moved"
run "$moved" moved
check "run: a moved checkout builds and starts" "$(has "$work/moved.log" 'scratch engine ran')"
check "run: a moved checkout does not stop at the old build folder's cache" \
  "$(grep -q 'is different' "$work/moved.log" && echo no || echo yes)"

copied=$work/copied/checkout
mkdir -p "$work/copied"
cp -a "$moved" "$copied"
run "$copied" copied
check "run: a copied checkout builds and starts" "$(has "$work/copied.log" 'scratch engine ran')"
check "run: the copy builds in its own folder" \
  "$(grep -q "CMAKE_HOME_DIRECTORY:INTERNAL=$copied\$" "$copied/build/CMakeCache.txt" && echo yes || echo no)"

# A project that cannot be configured: the set-up stops and names the step.
echo 'message(FATAL_ERROR "scratch configure failure")' >>"$copied/CMakeLists.txt"
rm -rf "$copied/build"
run "$copied" broken
check "run: a failed set-up stops" "$(has "$work/broken.log" '^exit ')"
check "run: a failed set-up does not start anything" "$(grep -q 'scratch engine ran' "$work/broken.log" && echo no || echo yes)"
check "run: a failed set-up says which step failed" "$(has "$work/broken.log" '\[run\] set-up failed while building')"

echo "set-up: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || { for f in "$work"/*.log; do echo "--- $(basename "$f")"; cat "$f"; done; exit 1; }
