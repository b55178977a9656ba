#!/usr/bin/env bash
# Builds the web UI (when Node is there) and the two C++ programs, doing only what changed:
# packages are installed when missing or when the lock file changed; the UI is built when a
# file it is built from changed (path, size or time of its sources, index.html, the package
# and lock files, the build configuration, the installed packages); CMake is configured when
# the build folder is new or its options changed, and again by the build when a file is added
# to or removed from a folder of sources; Ninja runs when a file of the checkout, an output or
# a package changed; the shell re-embeds the page only when ui/dist changed (the build's own
# file dependencies).
# Usage: scripts/build.sh [build-dir] [cmake options...]
set -euo pipefail
# While nothing changed, the one process this starts is a walk over the files' times: each
# process costs a tenth of a second or more on a busy machine.
self=${BASH_SOURCE[0]}
case $self in */*) root=${self%/*}/.. ;; *) root=.. ;; esac
cwd=$PWD
cd "$root"
root=$PWD
cd "$cwd"
dir=${1:-$root/build}
shift || true
# Unless told, as many jobs as the cores this may run on: what nproc answers, read here.
jobs=${OMBRIX_BUILD_JOBS:-}
if [ -z "$jobs" ]; then
  cpus=
  while read -r line; do
    case $line in Cpus_allowed_list:*) cpus=${line#*:} cpus=${cpus//[[:space:]]/} ;; esac
  done 2>/dev/null </proc/self/status || true
  if [ -n "$cpus" ]; then
    jobs=0
    IFS=, read -ra ranges <<<"$cpus"
    for r in "${ranges[@]}"; do
      case $r in *-*) jobs=$((jobs + ${r#*-} - ${r%-*} + 1)) ;; *) jobs=$((jobs + 1)) ;; esac
    done
  else
    jobs=$(nproc)
  fi
fi

case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
ui=$root/ui
status=${DPKG_ADMINDIR:-/var/lib/dpkg}/status

# What is to be done. Each stamp's time is when the last good run of its step started, so a
# file changed while the step ran counts as changed next time.
build_ui=no build_cxx=no configure=no
if [ -f "$ui/package.json" ]; then
  if [ ! -d "$ui/node_modules" ] || [ ! "$ui/node_modules/.package-lock.json" -nt "$ui/package-lock.json" ] ||
    [ ! "$ui/node_modules/.package-lock.json" -nt "$ui/package.json" ]; then
    echo "[build] ui: installing packages"
    (cd "$ui" && npm ci --no-audit --no-fund)
  fi
  # What the UI's build reads, those of them that are there.
  inputs=() ui_paths=()
  for p in "$ui"/{src,index.html,public,package.json,package-lock.json,vite.config.ts} "$ui"/tsconfig*.json \
    "$ui"/node_modules/.package-lock.json; do
    if [ -e "$p" ]; then inputs+=("${p#"$ui"/}") ui_paths+=("$p"); fi
  done
  printf -v names '%s\n' "${inputs[@]}"
  # Kept beside the packages, out of ui/dist, so the shell does not embed it; it holds the names
  # of the inputs. Any change to a file (its contents, size, time or name, even a time put back)
  # sets the file's change time, which no one can set back; adding, removing or renaming one
  # sets its folder's. So the UI is up to date when its inputs are the same names and none of
  # them changed after the stamp: a walk over the files' times, without reading a line of them.
  ui_stamp=$ui/node_modules/.ombrix-dist-built
  built=
  if [ -f "$ui_stamp" ]; then IFS= read -r -d '' built <"$ui_stamp" || true; fi
  if [ ! -f "$ui/dist/index.html" ] || [ -z "$built" ] || [ "$built" != "$names" ]; then build_ui=yes; fi
fi

# Configure again only when the folder is new or is asked for other options; the build
# itself re-runs CMake when a CMakeLists.txt or a folder of sources changed.
printf -v args '%s\n' -S "$root" -G Ninja "$@"
configured=
if [ -f "$dir/.ombrix-configure-args" ]; then IFS= read -r -d '' configured <"$dir/.ombrix-configure-args" || true; fi
if [ ! -f "$dir/build.ninja" ] || [ "$configured" != "$args" ]; then configure=yes; fi

# Ninja is not even started when nothing it could see changed since its last good run: no
# file of the checkout (but the UI's sources, the UI's build output stands for them), no output
# in the build folder since that run ended, and no package (headers, libraries, compiler and
# CMake come from the package database). A file added or removed changes its folder's time.
cxx_stamp=$dir/.ombrix-built outputs_stamp=$dir/.ombrix-built-outputs
if [ "$build_ui" = yes ] || [ "$configure" = yes ] || [ ! -f "$cxx_stamp" ] || [ ! -f "$outputs_stamp" ] ||
  [ "$status" -nt "$cxx_stamp" ]; then
  build_cxx=yes
fi

# One walk decides the rest: the UI's inputs first, so that a hit among them is the first one.
if [ "$build_ui" = no ] || [ "$build_cxx" = no ]; then
  starts=() ui_test=(-false) cxx_test=(-false)
  if [ "$build_ui" = no ] && [ -f "$ui/package.json" ]; then
    starts+=("${ui_paths[@]}")
    ui_test=(-path "$ui/*" ! -path "$ui/dist" ! -path "$ui/dist/*" -cnewer "$ui_stamp" -printf 'ui\n' -quit)
  fi
  if [ "$build_cxx" = no ]; then
    # The checkout but for what is no input of this build: its history, the UI (whose output is
    # walked instead), other build folders and the tests' artifacts.
    starts+=("$root")
    case $dir/ in "$root"/*) ;; *) starts+=("$dir") ;; esac
    if [ -d "$ui/dist" ]; then starts+=("$ui/dist"); fi
    # The packages' check keeps its stamp in the build folder, but it is no output.
    cxx_test=(
      -path "$root/build/.ombrix-deps" -prune
      -o \( -path "$dir" -o -path "$dir/*" \) \( -newer "$outputs_stamp" -printf 'c++\n' -quit -o -true \)
      -o \( -path "$root/.git" -o -path "$root/ui" -o -path "$root/build*" -o -path "$root/artifacts" \) -prune
      -o -newer "$cxx_stamp" -printf 'c++\n' -quit)
  fi
  case $(find "${starts[@]}" \( "${ui_test[@]}" \) -o \( "${cxx_test[@]}" \) 2>/dev/null || true) in
    ui) build_ui=yes build_cxx=yes ;;
    c++) build_cxx=yes ;;
  esac
fi

if [ -f "$ui/package.json" ]; then
  if [ "$build_ui" = no ]; then
    echo "[build] ui: up to date, not rebuilt"
  else
    echo "[build] ui: building"
    rm -f "$ui_stamp" "$ui_stamp.new"
    printf '%s' "$names" >"$ui_stamp.new"
    (cd "$ui" && npm run build)
    mv "$ui_stamp.new" "$ui_stamp"
  fi
fi

if [ "$configure" = yes ]; then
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
  printf '%s' "$args" >"$dir/.ombrix-configure-args"
fi

if [ "$build_cxx" = no ]; then
  echo "[build] c++: nothing changed since the last build, not run"
  return 0 2>/dev/null || exit 0  # the run command sources this
fi
rm -f "$cxx_stamp" "$outputs_stamp"
: >"$cxx_stamp.new"
# Ninja itself rather than through cmake --build, one process fewer; it runs CMake again when a
# CMakeLists.txt or a folder of sources changed.
ninja -C "$dir" -j "$jobs" || { echo "[build] building in $dir failed" >&2; exit 1; }
# The folder's own time changes with these two; the outputs' stamp comes last, so it is not older.
mv "$cxx_stamp.new" "$cxx_stamp"
: >"$outputs_stamp"
