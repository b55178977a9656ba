#!/usr/bin/env bash
# Installs what is missing, builds everything and opens the desktop app.
set -euo pipefail
# The set-up starts no process of its own while nothing changed: each one costs a tenth of a
# second or more on a busy machine. So its two steps run in this shell rather than in one each.
started=${EPOCHREALTIME//[!0-9]/}
case $0 in */*) cd "${0%/*}/.." ;; *) cd .. ;; esac
root=$PWD
# A step that fails ends this shell; on the way out it says which one it was.
step=
trap 'rc=$?; [ -z "$step" ] || echo "[run] set-up failed while $step (exit status $rc); the messages above say why" >&2' EXIT
step="installing the packages the build needs (scripts/deps.sh)"
. scripts/deps.sh
step="building (scripts/build.sh into $root/build)"
. scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF -DOMBRIX_BENCH=OFF
step=
trap - EXIT
tenths=$(((${EPOCHREALTIME//[!0-9]/} - started + 50000) / 100000))
echo "[run] set-up took $((tenths / 10)).$((tenths % 10)) s"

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
