#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, only when something is missing.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3
  libboost-all-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libbrotli-dev brotli libpsl-dev
  nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev
  chromium xvfb xauth wrk
  php-cli golang-go  # the code generator's tests parse and run its PHP and Go output
)

missing=()
# Node may come from elsewhere; take Debian's only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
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
fi
