#!/usr/bin/env bash
# Regenerate the photo fixtures of this directory.
#
#   tests/data/photos/make_fixtures.sh [OUTDIR]     (default: this script's directory)
#
# Needs: python3, exiftool (libimage-exiftool-perl), heif-enc (libheif-examples,
# with the x265 and aom encoders) and cwebp (webp).  The JPEG fixtures are made
# byte by byte by craft_exif.py and do not depend on tool versions; the HEIC,
# AVIF, PNG, WebP and TIFF fixtures depend on the exiftool/libheif/libwebp
# versions (made with exiftool 12.57, libheif 1.15.1, libwebp 1.2.4, Debian 12).
# See README.md for what each file holds and what a reader should get from it.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

for tool in python3 exiftool heif-enc cwebp; do
    command -v "$tool" >/dev/null || { echo "make_fixtures.sh: $tool not found" >&2; exit 1; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Writes GPSLatitude 48.5 N, GPSLongitude 11 E (stored as 48/1 30/1 0/1 and
# 11/1 0/1 0/1) and DateTimeOriginal into the file's Exif block.
add_gps_and_date() {
    exiftool -q -overwrite_original -n \
        -GPS:GPSLatitude=48.5 -GPS:GPSLatitudeRef=N \
        -GPS:GPSLongitude=11 -GPS:GPSLongitudeRef=E \
        '-ExifIFD:DateTimeOriginal=2023:07:14 16:05:09' "$1"
}

# --- JPEGs with hand-built Exif blocks (see craft_exif.py) -----------------
#   be_north_east.jpg      big-endian Exif, 48.5 N / 11 E, capture time
#   le_south_west.jpg      little-endian Exif, S/W, seconds 3600/100, month 13
#   srational_lat.jpg      latitude of type SRATIONAL with -10 degrees
#   ref_as_bytes.jpg       latitude reference of type BYTE holding 'S'
#   lat_two_rationals.jpg  latitude with two values instead of three
#   lat_as_integers.jpg    latitude of type LONG
#   zero_denominator.jpg   latitude degrees 48/0
#   ref_with_nul.jpg       references "S\0" / "W\0" (the usual form)
#   ref_lowercase.jpg      references "s\0" / "w\0"
#   no_gps.jpg             Exif with a capture time, no GPS IFD
#   no_exif.jpg            JFIF JPEG without APP1
#   truncated.jpg          be_north_east.jpg cut after 132 bytes, inside its Exif block
#   xmp_before_exif.jpg    be_north_east.jpg's Exif segment after a 3 KB XMP packet and an
#                          ICC profile
#   xmp_after_exif.jpg     the same segments in the other order
#   canon_maker_note.jpg   big-endian Exif with Make "Canon" and a small Canon maker note
#   png_raw_profile.jpg    PNG with be_north_east.jpg's Exif block hex-encoded in a zTXt chunk
#                          ("Raw profile type exif", as ImageMagick wrote it before eXIf)
python3 "$here/craft_exif.py" jpegs "$out"

# --- Files that are not photos ----------------------------------------------
# text.jpg: plain text with a .jpg name.
printf 'This is not a photo.\nIt is a plain text file with a .jpg name.\n' > "$out/text.jpg"
# empty.jpg: 0 bytes.
: > "$out/empty.jpg"

# --- Other image formats, all named .jpg -------------------------------------
# Each holds GPS 48.5 N / 11 E and DateTimeOriginal 2023:07:14 16:05:09 in a
# big-endian Exif block written by exiftool (the TIFF one is little-endian).

# png_content.jpg: PNG with an eXIf chunk.
python3 "$here/craft_exif.py" png "$tmp/small.png"
cp "$tmp/small.png" "$tmp/exif.png"
add_gps_and_date "$tmp/exif.png"
cp "$tmp/exif.png" "$out/png_content.jpg"

# avif_content.jpg: AVIF whose Exif item heif-enc copied from the PNG's eXIf.
heif-enc -A -q 50 -o "$tmp/photo.avif" "$tmp/exif.png" >/dev/null
cp "$tmp/photo.avif" "$out/avif_content.jpg"

# heic_content.jpg: HEIC whose Exif item heif-enc copied from a 64x64 PNG's
# eXIf: a single coded image (smaller ones become grids, see heic_grid.jpg).
python3 "$here/craft_exif.py" png64 "$tmp/exif64.png"
python3 "$here/craft_exif.py" png64 "$tmp/small64.png"
add_gps_and_date "$tmp/exif64.png"
heif-enc -q 50 -o "$tmp/photo.heic" "$tmp/exif64.png" >/dev/null
cp "$tmp/photo.heic" "$out/heic_content.jpg"

# heic_grid.jpg: HEIC whose Exif item heif-enc copied from a 64x48 PNG's eXIf.
# libheif stores an image of that size as a grid of tiles: the Exif item describes
# the grid item, which is the primary image.
python3 "$here/craft_exif.py" png6448 "$tmp/exif6448.png"
add_gps_and_date "$tmp/exif6448.png"
heif-enc -q 50 -o "$tmp/grid.heic" "$tmp/exif6448.png" >/dev/null
cp "$tmp/grid.heic" "$out/heic_grid.jpg"

# heic_exif_added.jpg, avif_exif_added.jpg: encoded without metadata, then
# ExifTool adds an Exif item with the position (as it does for a photo that is
# geotagged later).
heif-enc -q 50 -o "$tmp/added.heic" "$tmp/small64.png" >/dev/null
heif-enc -A -q 50 -o "$tmp/added.avif" "$tmp/small.png" >/dev/null
add_gps_and_date "$tmp/added.heic"
add_gps_and_date "$tmp/added.avif"
cp "$tmp/added.heic" "$out/heic_exif_added.jpg"
cp "$tmp/added.avif" "$out/avif_exif_added.jpg"

# heic_exif_in_idat.jpg: heic_exif_added.jpg with its Exif item moved into an
# item data box (construction method 1); its old bytes in the media data are zero.
python3 "$here/craft_exif.py" idat "$tmp/added.heic" "$out/heic_exif_in_idat.jpg"

# webp_content.jpg: lossy WebP, then exiftool adds an EXIF chunk (VP8X form).
cwebp -quiet -q 75 "$tmp/small.png" -o "$tmp/photo.webp"
add_gps_and_date "$tmp/photo.webp"
cp "$tmp/photo.webp" "$out/webp_content.jpg"

# tiff_content.jpg: uncompressed little-endian TIFF, exiftool adds the GPS IFD
# and the Exif IFD.
python3 "$here/craft_exif.py" tiff "$tmp/photo.tif"
add_gps_and_date "$tmp/photo.tif"
cp "$tmp/photo.tif" "$out/tiff_content.jpg"

# exiftool_positions.txt: the position that ExifTool reads from each fixture
# (signed decimal degrees, "-" where it finds none); the tests compare with it.
# ExifTool fails on the empty file; it still prints the others.
(cd "$out" && exiftool -q -q -f -n -p '$FileName $GPSLatitude $GPSLongitude' ./*.jpg \
    2>/dev/null || true) |
    LC_ALL=C sort > "$out/exiftool_positions.txt"

echo "fixtures written to $out"
