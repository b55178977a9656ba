#!/usr/bin/env bash
# Installs what is missing, builds everything and opens the desktop app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s.%N)
# Each step of the set-up; on failure, says which one failed before stopping.
step() {  # $1: what it does; the rest: the command
  local what=$1
  shift
  "$@" || {
    local rc=$?
    echo "[run] set-up failed while $what (exit status $rc); the messages above say why" >&2
    exit "$rc"
  }
}
step "installing the packages the build needs (scripts/deps.sh)" bash scripts/deps.sh
step "building (scripts/build.sh into $root/build)" \
  bash scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF -DOMBRIX_BENCH=OFF
echo "[run] set-up took $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"

if [ -x build/bin/ombrix ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "ombrix needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are not set)." >&2
    echo "Run this from a desktop session, or under Xvfb: xvfb-run -a scripts/run.sh" >&2
    exit 1
  fi
  exec build/bin/ombrix
fi
# Without the shell, run the engine in the foreground.
exec build/bin/ombrix-desktop-engine "$@"
