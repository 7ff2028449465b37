#!/usr/bin/env bash
# Installs the Debian 12 packages Norvik needs to build, run and test.
# Does nothing, and needs no network, when every package is already there.
set -euo pipefail

# Real package names only: a virtual name (one that another package merely
# provides) never reads as installed, and would send every run to apt.
packages=(
  build-essential cmake ninja-build pkg-config ccache file
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-webchannel-dev qt6-declarative-dev libqt6opengl6-dev libgl-dev qt6-translations-l10n
  nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14 lld
  libjs-leaflet
  libqt6sql6-sqlite libqt6sql6-psql
  libgsl-dev
  postgresql-15
  qtkeychain-qt6-dev
  qt6-charts-dev
  fonts-noto-cjk
  xvfb xauth x11-utils imagemagick
  gpsbabel python3 python3-jsonschema
  poppler-utils
  libgeographiclib-dev
)

# One query for all of them: the package database is read once.
declare -A installed=()
while read -r name status; do
  [[ $status == installed ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install.sh: missing packages: ${missing[*]}; run as root or install them with apt-get" >&2
  exit 1
fi

echo "install.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The package lists are refreshed only when the ones on the machine do not
# know a missing package (a fresh machine has none).
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
