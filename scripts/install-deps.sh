#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the program needs.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi
packages=(
    build-essential
    clang
    libclang-rt-14-dev
    cmake
    ninja-build
    pkg-config
    python3
    qtbase5-dev
    libqt5websockets5-dev
    qtmultimedia5-dev
    libqt5multimedia5-plugins
    qttranslations5-l10n
    nlohmann-json3-dev
    libsodium-dev
    libzstd-dev
    zlib1g-dev
    libespeak-ng-dev
    espeak-ng-data
    dbus
    tzdata
    fonts-noto-cjk
    fonts-dejavu-core
    googletest
    libgtest-dev
    libbenchmark-dev
    xvfb
    xauth
    trayer
    libgl1-mesa-dri
)
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
