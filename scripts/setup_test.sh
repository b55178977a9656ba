#!/usr/bin/env bash
# Checks the run command's set-up in a scratch checkout that holds this checkout's scripts and a
# small C project in place of the product:
# - scripts/deps.sh asks the package database once for all its packages, installs nothing when
#   all are there and names exactly the missing ones otherwise;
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

deps() {  # $1: log name; the rest: environment settings
  local log=$work/$1.log
  shift
  rm -f "$work/dpkg-query.calls" "$work/apt-get.calls"
  env PATH="$fake:$PATH" "$@" bash "$root/scripts/deps.sh" >"$log" 2>&1 || echo "exit $?" >>"$log"
}

deps present
check "deps: with everything installed, the package database is asked once" \
  "$([ "$(wc -l <"$work/dpkg-query.calls")" -eq 1 ] && echo yes || echo no)"
check "deps: with everything installed, nothing is installed" "$([ ! -e "$work/apt-get.calls" ] && echo yes || echo no)"
check "deps: with everything installed, nothing is said" "$([ ! -s "$work/present.log" ] && echo yes || echo no)"

deps hidden HIDE_PACKAGE=libsqlite3-dev
check "deps: with one package missing, the package database is still asked once" \
  "$([ "$(wc -l <"$work/dpkg-query.calls")" -eq 1 ] && echo yes || echo no)"
check "deps: the missing package and only it is installed" \
  "$(grep -qx -- 'install -y -qq --no-install-recommends libsqlite3-dev' "$work/apt-get.calls" 2>/dev/null &&
    echo yes || echo no)"
check "deps: it says what it installs" "$(has "$work/hidden.log" 'installing: libsqlite3-dev')"

# A scratch checkout: the real scripts, a project whose engine is a small C program.
make_checkout() {  # $1: folder
  mkdir -p "$1/scripts" "$1/src"
  cp "$root/scripts/run.sh" "$root/scripts/deps.sh" "$root/scripts/build.sh" "$1/scripts/"
  cat >"$1/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES C)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_executable(ombrix-desktop-engine src/main.c)
EOF
  cat >"$1/src/main.c" <<'EOF'
#include <stdio.h>
int main(void) { puts("scratch engine ran"); return 0; }
EOF
}

run() {  # $1: checkout, $2: log name
  (cd "$1" && env -u DISPLAY -u WAYLAND_DISPLAY OMBRIX_BUILD_JOBS=2 bash scripts/run.sh) >"$work/$2.log" 2>&1 ||
    echo "exit $?" >>"$work/$2.log"
}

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
