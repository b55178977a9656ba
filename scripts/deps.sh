#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, only when something is missing.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  iproute2  # the test command gives each suite that needs port 4040 a loopback of its own
  libsqlite3-dev sqlite3
  libboost-all-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libbrotli-dev brotli libpsl-dev
  nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev
  chromium xvfb xauth wrk
  php-cli golang-go  # the code generator's tests parse and run its PHP and Go output
)

# The last check that found nothing missing is kept as a stamp whose time is from before it read
# the package database. While this list and the database (rewritten by every install and
# removal) are no newer than the stamp and npm is where it was, nothing can be missing, and the
# check is skipped without starting a single process: each one costs a tenth of a second or more
# on a busy machine.
self=${BASH_SOURCE[0]}
case $self in */*) here=${self%/*} ;; *) here=. ;; esac
# In a folder of its own, so that writing it changes no time the build looks at.
stamp=$here/../build/.ombrix-deps/checked
status=${DPKG_ADMINDIR:-/var/lib/dpkg}/status
npm_at=none
if hash npm 2>/dev/null; then npm_at=${BASH_CMDS[npm]}; fi
checked=
if [ -f "$stamp" ]; then read -r checked <"$stamp" || true; fi
if [ "$checked" = "npm=$npm_at" ] && [ ! "$self" -nt "$stamp" ] && [ ! "$status" -nt "$stamp" ]; then
  return 0 2>/dev/null || exit 0  # the run command sources this
fi
mkdir -p "$(dirname "$stamp")"
rm -f "$stamp"
echo "npm=$npm_at" >"$stamp.new"

missing=()
# Node may come from elsewhere; take Debian's only when there is none.
[ "$npm_at" != none ] || missing+=(nodejs npm)
# One question to the package database for all of them: one process per package costs seconds
# on a busy machine. Unknown names are left out of its answer (and make it exit non-zero).
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null || true)
for p in "${APT_PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # What was installed is checked again next time, and the stamp made then.
  rm -f "$stamp.new"
else
  mv "$stamp.new" "$stamp"  # keeps the time from before the question
fi
