#!/usr/bin/env bash
# Installs what is missing, checks the formatting and runs every test: with GCC and warnings as
# errors (preset ci, which also makes the Debian package, checks it, installs it as root and runs
# it: tests/packaging), with clang under AddressSanitizer and UndefinedBehaviorSanitizer (preset
# asan), and the Exif reader under libFuzzer. Needs no display and no network.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

echo "== clang-format"
mapfile -d '' sources < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "Not formatted as .clang-format says: run clang-format -i on the files above." >&2
    exit 1
fi

for preset in ci asan; do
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
