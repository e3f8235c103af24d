#!/usr/bin/env bash
# Installs what is missing, builds fotokml and runs every test: once in the default build, once
# under AddressSanitizer and UndefinedBehaviorSanitizer. Needs no display and no network.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

for preset in default asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

# The Exif reader under libFuzzer (clang, ASan, UBSan): the inputs that once failed, then one
# minute from the photo fixtures.
echo "== fuzz build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
