#!/usr/bin/env bash
# Renders the icon's PNG sizes from fotokml.svg: the hicolor sizes of the Debian package and the
# sizes that packaging/macos/bundle.cmake puts into the bundle's fotokml.icns. Run it after a change
# to the drawing and commit the PNGs with it; the build itself does not need an SVG renderer.
#
#   packaging/icons/render.sh            (needs rsvg-convert: apt-get install librsvg2-bin)
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256 512 1024; do
    rsvg-convert --width "$size" --height "$size" fotokml.svg --output "fotokml-$size.png"
done
