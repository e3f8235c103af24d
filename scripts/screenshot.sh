#!/usr/bin/env bash
# Opens the real window under Xvfb, at its first size, over a prepared folder of photos with a long
# path, presses Start and saves a screenshot of the window when the run has ended: written photos,
# photos without geodata and failures (an unreadable photo, a KML file that cannot be written).
# With --overview it then saves the run's overview as a person does with the keyboard (Tab from
# Start to "Übersicht als KMZ speichern…", Space, Return on the name the save dialog proposes) and
# takes the screenshot once the window says "Übersicht gespeichert: Urlaub 2023.kmz".
#
#   scripts/screenshot.sh [--overview] [OUTPUT.png]        (default: fotokml-screenshot.png)
#
# FOTOKML_BUILD_DIR names the build to take the program from (default: build). The folder chosen
# last is pre-stored in a temporary preference store, so nothing of the user's is read or touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=run
if [ "${1:-}" = --overview ]; then
    mode=overview
    shift
fi
output=$(realpath -m "${1:-fotokml-screenshot.png}")
build=${FOTOKML_BUILD_DIR:-build}

missing=()
for tool in xvfb-run:xvfb xdotool:xdotool import:imagemagick; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -x "$build/fotokml" ]; then
    scripts/install-deps.sh
    cmake --preset default >/dev/null
    cmake --build --preset default --target fotokml
    build=build
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Photos of every outcome: written, no geodata, unreadable, one whose KML file cannot be written
# (a folder stands at its name), and one in a subfolder that the run leaves out because the
# subfolder option is off. The folder's path is longer than the folder row.
photos="$work/Fotos/Familie Müller/Reisen/2023 Sommerferien in Südtirol und am Gardasee/Wanderungen/Tag 3 – Rosengarten und Latemar/Urlaub 2023"
mkdir -p "$photos/Ausflug" "$photos/IMG_0005.kml"
fixtures="$root/tests/data/photos"
cp "$fixtures/be_north_east.jpg" "$photos/IMG_0001.JPG"
cp "$fixtures/le_south_west.jpg" "$photos/IMG_0002.jpg"
cp "$fixtures/no_gps.jpg" "$photos/IMG_0003.jpg"
cp "$fixtures/srational_lat.jpg" "$photos/IMG_0004.jpeg"
cp "$fixtures/be_north_east.jpg" "$photos/IMG_0005.jpg"
cp "$fixtures/truncated.jpg" "$photos/kaputt.jpg"
cp "$fixtures/text.jpg" "$photos/notizen.jpg"
cp "$fixtures/ref_with_nul.jpg" "$photos/Ausflug/IMG_0100.jpg"

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/fotokml"
printf '[General]\nselected_directory=%s\n' "$photos" >"$XDG_CONFIG_HOME/fotokml/fotokml.conf"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Inside the virtual screen: start the program, wait for its window, press Start with the mouse
# and move the mouse out of the way; for the overview, go on with the keyboard.
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
program=$1 output=$2 mode=$3
"$program" >"$(dirname "$output")/console.txt" 2>&1 &
pid=$!
window=$(xdotool search --sync --name '^Fotos in KML-Dateien umwandeln$' | head -n1)
sleep 1
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 60 230 click 1 sleep 0.5 mousemove --window "$window" 880 620
sleep 3
if [ "$mode" = overview ]; then
    # Start has the focus since the click.
    xdotool key Tab space
    sleep 2
    xdotool key Return
    sleep 3
fi
import -window "$window" "$output"
kill "$pid"
SESSION
chmod +x "$work/session.sh"

xvfb-run --auto-servernum --server-args='-screen 0 1280x900x24' \
    "$work/session.sh" "$(realpath "$build/fotokml")" "$work/screenshot.png" "$mode"
cp "$work/screenshot.png" "$output"
echo "Bildschirmfoto: $output"
if [ "$mode" = overview ] && [ ! -s "$photos/Urlaub 2023.kmz" ]; then
    echo "Die Übersicht wurde nicht gespeichert." >&2
    exit 1
fi
if [ -s "$work/console.txt" ]; then
    echo "Konsole des Programms:"
    cat "$work/console.txt"
fi
