#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from a finished build folder, its files and
# control data checked, lintian, desktop-file-validate and appstreamcli run over it, then installed
# and both programs started from /usr/bin.
#
#   tests/packaging/check_deb.sh BUILD_DIR VERSION APPLICATION_ID PHOTOS_DIR
#
# As root the package is installed with apt-get, which brings what it depends on, and removed
# with dpkg at the end; a fotokml package installed before is left alone and the package is only
# unpacked. Otherwise it is unpacked into a temporary folder, and the programs run from there
# over the system's libraries. Needs no display and no network.
set -euo pipefail

build_dir="$1"
version="$2"
id="$3"
photos="$4"

work="$(mktemp -d)"
installed=false
cleanup() {
    if $installed; then
        dpkg -r fotokml >/dev/null || echo "dpkg -r fotokml failed" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "== $*"
}

step "cpack -G DEB in $build_dir"
if ! (cd "$build_dir" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack could not make the package"
fi
arch="$(dpkg --print-architecture)"
deb="$work/cpack/fotokml_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/cpack")"

step "control data"
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    [ "$(field "$1")" = "$2" ] || fail "$1 is \"$(field "$1")\", expected \"$2\""
}
expect_field Package fotokml
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section graphics
depends="$(field Depends)"
echo "Depends: $depends"
for library in libqt6core6 libqt6widgets6 libexiv2 libheif libc6; do
    grep -q "$library" <<<"$depends" || fail "Depends does not name $library"
done
for name in Maintainer Description; do
    [ -n "$(field "$name")" ] || fail "no $name"
done

step "files"
# Every file and link of the package, and nothing else: no headers, test or benchmark programs.
cat >"$work/expected" <<EOF
./usr/bin/fotokml
./usr/bin/fotokml-batch
./usr/lib/fotokml/fotokml-overview.so
./usr/share/applications/$id.desktop
./usr/share/doc/fotokml/changelog.gz
./usr/share/doc/fotokml/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/16x16/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/512x512/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/fotokml-batch.1.gz
./usr/share/man/man1/fotokml.1.gz
./usr/share/metainfo/$id.metainfo.xml
EOF
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | LC_ALL=C sort >"$work/files"
LC_ALL=C sort -o "$work/expected" "$work/expected"
if ! diff -u "$work/expected" "$work/files"; then
    fail "the package's files differ from the expected ones (- expected, + in the package)"
fi
for program in fotokml fotokml-batch; do
    grep -Eq "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" "$work/contents" ||
        fail "/usr/bin/$program is not root's executable: $(grep "/$program\$" "$work/contents")"
done

step "lintian"
# Errors fail the test; warnings and notes are shown.
lintian --fail-on error --display-info "$deb" || fail "lintian found errors"

step "desktop-file-validate, appstreamcli validate"
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
# The metadata, the desktop entry and the icon together, as a software centre reads them.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null &&
    ! dpkg-query -W -f='${Status}' fotokml 2>/dev/null | grep -q "ok installed"; then
    step "apt-get install $(basename "$deb")"
    installed=true
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "$deb" >"$work/apt.log" 2>&1; then
        cat "$work/apt.log"
        fail "apt-get could not install the package"
    fi
    prefix=""
else
    step "installing as root is not possible or a fotokml package is there: the unpacked package"
    prefix="$root"
fi
batch="$prefix/usr/bin/fotokml-batch"
program="$prefix/usr/bin/fotokml"

step "fotokml-batch --version"
[ "$("$batch" --version)" = "fotokml-batch $version" ] ||
    fail "fotokml-batch --version printed \"$("$batch" --version)\""

step "fotokml-batch --recursive over a folder of photos"
folder="$work/photos"
mkdir -p "$folder/Urlaub 2023"
cp "$photos/be_north_east.jpg" "$folder/IMG_0001.jpg"
cp "$photos/le_south_west.jpg" "$folder/Urlaub 2023/IMG_0002.JPG"
cp "$photos/no_gps.jpg" "$folder/IMG_0003.jpg"
status=0
"$batch" --recursive "$folder" >"$work/batch.out" 2>&1 || status=$?
cat "$work/batch.out"
[ "$status" -eq 0 ] || fail "fotokml-batch ended with status $status"
grep -q "^Fertig: 2 KML-Dateien geschrieben, 1 Foto ohne Geodaten, 0 Fehler\.$" "$work/batch.out" ||
    fail "fotokml-batch did not report two KML files"
# The placemark's coordinates (KML 2.2: longitude, latitude, altitude): 48.5 N 11 E in the first
# photo, south and west in the second.
coordinates() {
    local path="//*[local-name()='Placemark']/*[local-name()='Point']/*[local-name()='coordinates']"
    xmllint --nonet --xpath "string($path)" "$1"
}
[ "$(coordinates "$folder/IMG_0001.kml")" = "11.0,48.5,0" ] ||
    fail "IMG_0001.kml: coordinates \"$(coordinates "$folder/IMG_0001.kml")\""
[[ "$(coordinates "$folder/Urlaub 2023/IMG_0002.kml")" =~ ^-[0-9.]+,-[0-9.]+,0$ ]] ||
    fail "IMG_0002.kml: coordinates \"$(coordinates "$folder/Urlaub 2023/IMG_0002.kml")\""
[ ! -e "$folder/IMG_0003.kml" ] || fail "a KML file for the photo without a position"

step "fotokml-batch --overview: the installed module"
status=0
"$batch" --recursive --overview "$work/Urlaub.kmz" "$folder" >"$work/overview.out" 2>&1 ||
    status=$?
cat "$work/overview.out"
[ "$status" -eq 0 ] || fail "fotokml-batch --overview ended with status $status"
grep -q "^Übersicht geschrieben: $work/Urlaub.kmz$" "$work/overview.out" ||
    fail "fotokml-batch did not report the overview"
[ "$(unzip -Z1 "$work/Urlaub.kmz" | head -n 1)" = "doc.kml" ] ||
    fail "the overview's first entry is not doc.kml"

step "fotokml opens its window"
# Qt reports each time it draws a window and hands the picture to the platform (the logging
# category qt.widgets.painting): once the home screen is flushed, the window is shown. The
# program's own preferences live in a temporary home.
home="$work/home"
mkdir -p "$home"
chmod 700 "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home" \
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.widgets.painting=true" \
    "$program" >"$work/window.out" 2>"$work/window.err" &
pid=$!
# Only a guard against a hang: a slow machine takes as long as it needs within it.
deadline=$((SECONDS + 300))
until grep -q "^qt.widgets.painting: Flushing .* of fotokml::MyHomePage" "$work/window.err"; do
    # A child that ended and was not waited for yet is a zombie ("Z"), which kill -0 still finds.
    state="$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1 || true)"
    if [ -z "$state" ] || [ "$state" = Z ]; then
        status=0
        wait "$pid" || status=$?
        cat "$work/window.out" "$work/window.err"
        fail "fotokml ended with status $status before SIGTERM"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
        kill -KILL "$pid"
        tail -20 "$work/window.err"
        fail "fotokml showed no window in 300 seconds"
    fi
    sleep 0.2
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
# 128 + SIGTERM: the program was running when the signal came, and ended by it.
[ "$status" -eq 143 ] || fail "fotokml ended with status $status on SIGTERM, expected 143"
if grep -v "^qt\.widgets\.painting: " "$work/window.err" | grep -Ei "error|fatal|abort|cannot"; then
    fail "fotokml reported errors"
fi
# Standard output stays empty while the preference store opens.
[ ! -s "$work/window.out" ] || fail "fotokml printed: $(cat "$work/window.out")"

if $installed; then
    step "dpkg -r fotokml"
    dpkg -r fotokml >/dev/null
    installed=false
    [ ! -e /usr/bin/fotokml ] && [ ! -e /usr/bin/fotokml-batch ] ||
        fail "dpkg -r left the programs in /usr/bin"
fi
echo "The package $(basename "$deb") is fine."
