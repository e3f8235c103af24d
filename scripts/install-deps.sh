#!/usr/bin/env bash
# Installs what fotokml needs to build and test on Debian 12 (as root, or through sudo), and what
# the Debian package's test needs to make and check the package (dpkg-dev's dpkg-shlibdeps and
# file for its dependencies, lintian, desktop-file-validate, appstreamcli).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev libexiv2-dev libheif-dev libgtest-dev
    libxml2-utils e2fsprogs clang libclang-rt-14-dev clang-format
    qt6-translations-l10n fuse3 libfuse3-dev
    libzip-dev unzip libheif-examples dbus-daemon
    dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
