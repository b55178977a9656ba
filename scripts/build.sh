#!/usr/bin/env bash
# Builds the web UI (when Node is there) and the two C++ programs, doing only what changed:
# packages are installed when missing or when the lock file changed; the UI is built when a
# file it is built from changed (path, size or time of its sources, index.html, the package
# and lock files, the build configuration, the installed packages); CMake is configured when
# the build folder is new or its options changed; the shell re-embeds the page only when
# ui/dist changed (the build's own file dependencies).
# Usage: scripts/build.sh [build-dir] [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
jobs=${OMBRIX_BUILD_JOBS:-$(nproc)}

# What the UI's build reads, one line per file: path, size and modification time.
ui_inputs() (
  cd "$root/ui"
  present=()
  for p in src index.html public package.json package-lock.json vite.config.ts tsconfig*.json node_modules/.package-lock.json; do
    if [ -e "$p" ]; then present+=("$p"); fi
  done
  find "${present[@]}" -type f -printf '%p %s %T@\n' | LC_ALL=C sort
)

if [ -f "$root/ui/package.json" ]; then
  ui=$root/ui
  if [ ! -d "$ui/node_modules" ] || [ ! "$ui/node_modules/.package-lock.json" -nt "$ui/package-lock.json" ] ||
    [ ! "$ui/node_modules/.package-lock.json" -nt "$ui/package.json" ]; then
    echo "[build] ui: installing packages"
    (cd "$ui" && npm ci --no-audit --no-fund)
  fi
  # Kept beside the packages, out of ui/dist, so the shell does not embed it.
  stamp=$ui/node_modules/.ombrix-dist-inputs
  inputs=$(ui_inputs | sha256sum | cut -d' ' -f1)
  if [ -f "$ui/dist/index.html" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$inputs" ]; then
    echo "[build] ui: up to date, not rebuilt"
  else
    echo "[build] ui: building"
    rm -f "$stamp"
    (cd "$ui" && npm run build)
    echo "$inputs" >"$stamp"
  fi
fi

# Configure again only when the folder is new or is asked for other options; the build
# itself re-runs CMake when a CMakeLists.txt changed.
args=$(printf '%s\n' -S "$root" -G Ninja "$@")
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.ombrix-configure-args" 2>/dev/null)" != "$args" ]; then
  # A build folder that came along with a moved or copied checkout was made for the old paths,
  # and CMake refuses to reuse it: start it afresh (its outputs are rebuilt).
  if [ -f "$dir/CMakeCache.txt" ]; then
    cached_dir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$dir/CMakeCache.txt")
    cached_src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
    if [ "$(cd "$cached_dir" 2>/dev/null && pwd -P)" != "$(cd "$dir" && pwd -P)" ] ||
      [ "$(cd "$cached_src" 2>/dev/null && pwd -P)" != "$(cd "$root" && pwd -P)" ]; then
      echo "[build] $dir was configured for $cached_src into $cached_dir: configuring it afresh"
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" "$dir/build.ninja" "$dir/.ombrix-configure-args"
    fi
  fi
  cmake -S "$root" -B "$dir" -G Ninja "$@" || { echo "[build] configuring $dir with CMake failed" >&2; exit 1; }
  printf '%s\n' "$args" >"$dir/.ombrix-configure-args"
fi
cmake --build "$dir" --parallel "$jobs" || { echo "[build] building in $dir failed" >&2; exit 1; }
