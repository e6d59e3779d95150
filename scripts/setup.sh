#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    ca-certificates openssl
    juce-modules-source libpoco-dev libboost-dev libboost-filesystem-dev libboost-system-dev
    librapidxml-dev libssl-dev zlib1g-dev libfreetype-dev libpng-dev libjpeg-dev
    libgtest-dev libgmock-dev
    xvfb xauth x11-apps imagemagick fonts-dejavu-core libx11-dev
    ninja-build
    zip unzip libarchive-tools p7zip-full python3
)

# One query for all of them: a run with everything in place starts at once.
installed=" $(dpkg-query -W -f='${Package}:${Status}\n' "${packages[@]}" 2>/dev/null |
    sed -n 's/:install ok installed$//p' | tr '\n' ' ' || true) "
missing=()
for package in "${packages[@]}"; do
    [[ $installed == *" $package "* ]] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: root or sudo is needed to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo -n)
fi

# apt can fail transiently; each step is tried twice.
twice() { "$@" || { sleep 5; "$@"; }; }

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
twice "${as_root[@]}" apt-get update -q
twice "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
