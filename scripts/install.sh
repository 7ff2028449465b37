#!/usr/bin/env bash
# Installs the Debian 12 packages Norvik needs to build, run and test.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  libqt6webchannel6-dev libqt6opengl6-dev libgl-dev
  nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libjs-leaflet
  libqt6sql6-sqlite
  fonts-noto-cjk
  xvfb xauth x11-utils imagemagick
  gpsbabel python3 python3-jsonschema
  poppler-utils
  clang-14 libclang-rt-14-dev llvm-14
  gpsbabel python3 python3-jsonschema
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
