#!/usr/bin/env bash
# The conversion on a simulated network share. One command, as root on Debian 12 (it mounts a FUSE
# file system); bench/run.sh calls it at its end:
#
#   bench/share.sh
#
# The share is tools/latency_fs.cpp: a FUSE file system that mirrors a folder of the corpus and
# answers every request (lookup, getattr, open, read, write, create, rename, close, listing, ...)
# a fixed time after taking it up, serving many requests at once, with a network client's caching
# (entries and attributes kept 1 s, no negative entries, pages dropped on open). The folder it
# mirrors stays in the page cache, as a server's disk cache would. Every timed run gets a fresh
# mount, so that none profits from another's cache in the kernel.
#
# Measures photos/s of build/fotokml-batch --recursive, of the plain serial loop of file calls
# (bench/plain_loop.cpp) and of ExifTool (bench/placemark.fmt) over SHARE_PHOTOS camera-like
# photos (the mix of bench/make_corpus.py) in SHARE_FOLDERS folders, at each latency.
#
# Settings (environment):
#   FOTOKML_BENCH_DIR           bench/run.sh's corpus, used when it is there (/var/tmp/fotokml-bench)
#   FOTOKML_SHARE_CORPUS        a corpus made for the share when not   (/var/tmp/fotokml-bench-share)
#   FOTOKML_SHARE_PHOTOS        photos on the share                     (1000)
#   FOTOKML_SHARE_FOLDERS       folders they are spread over, like an archive with a folder a
#                               day                                     (10)
#   FOTOKML_SHARE_LATENCIES     latencies per request in microseconds   ("500 2000")
#   FOTOKML_SHARE_RUNS          timed runs of each program, each on a fresh mount (3; the median
#                               is shown)
#   FOTOKML_SHARE_STRACE        yes: also count fotokml-batch's system calls per photo on the
#                               share at the last latency (strace -f -c -w; an untimed run)
#   FOTOKML_BENCH_BUILD         an existing build folder to use instead of the default preset's
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

bench_root=${FOTOKML_BENCH_DIR:-/var/tmp/fotokml-bench}
own_root=${FOTOKML_SHARE_CORPUS:-/var/tmp/fotokml-bench-share}
share_photos=${FOTOKML_SHARE_PHOTOS:-1000}
share_folders=${FOTOKML_SHARE_FOLDERS:-10}
read -r -a latencies <<<"${FOTOKML_SHARE_LATENCIES:-500 2000}"
runs=${FOTOKML_SHARE_RUNS:-3}
with_strace=${FOTOKML_SHARE_STRACE:-no}

echo
echo "== Photos on a simulated network share"
if [ "$(id -u)" -ne 0 ]; then
    echo "  Not root: the share figures are left out (mounting needs root)."
    exit 0
fi
[ -e /dev/fuse ] || modprobe fuse 2>/dev/null || true
if [ ! -e /dev/fuse ]; then
    echo "  No /dev/fuse on this machine: the share figures are left out."
    exit 0
fi

# --- tools ------------------------------------------------------------------------------------
share_packages=(fuse3 libfuse3-dev pkg-config libimage-exiftool-perl imagemagick libheif-examples
    python3)
[ "$with_strace" = yes ] && share_packages+=(strace)
missing=()
for package in "${share_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- build ------------------------------------------------------------------------------------
if [ -n "${FOTOKML_BENCH_BUILD:-}" ]; then
    build=$FOTOKML_BENCH_BUILD
    cmake -S "$project" -B "$build" -DFOTOKML_BUILD_BENCHMARKS=ON >/dev/null
else
    build=$project/build
    cmake --preset default -DFOTOKML_BUILD_BENCHMARKS=ON >/dev/null
fi
targets=(fotokml-batch fotokml_bench_plain_loop)
# The file system is a target only where CMake found libfuse3.
if [[ $(cmake --build "$build" --target help) == *fotokml_latency_fs* ]]; then
    targets+=(fotokml_latency_fs)
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null
batch=$build/fotokml-batch
plain_loop=$build/bench/fotokml_bench_plain_loop
latency_fs=$build/tools/fotokml_latency_fs
if [ ! -x "$latency_fs" ]; then
    echo "  $latency_fs was not built (libfuse3 missing?): the share figures are left out."
    exit 0
fi

# --- the share's folders ----------------------------------------------------------------------
count_photos() {
    find "$1" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l
}
root=$bench_root
if [ ! -f "$root/corpus.stamp" ] || [ ! -d "$root/flat" ] ||
    [ "$(count_photos "$root/flat")" -lt "$share_photos" ]; then
    root=$own_root
    mkdir -p "$root"
    python3 bench/make_corpus.py "$root" "$share_photos" 0
fi
source_folder=$root/share
mount_point=$root/share-mount
warmup=$root/share-warmup
mkdir -p "$mount_point" "$warmup"
[ -f "$warmup/warmup.jpg" ] || cp "$root/masters/tiny.jpg" "$warmup/warmup.jpg"

# The first SHARE_PHOTOS photos of flat/, hard-linked (made again when the corpus changes) into
# SHARE_FOLDERS folders named as a photographer's archive would have them.
layout="$(cat "$root/corpus.stamp") $share_photos $share_folders"
if [ "$(cat "$source_folder/.layout" 2>/dev/null)" != "$layout" ]; then
    rm -rf "$source_folder"
    mkdir -p "$source_folder"
    per_folder=$(((share_photos + share_folders - 1) / share_folders))
    index=0
    while IFS= read -r photo; do
        folder=$source_folder/$(printf '2023-%02d-trip' $((index / per_folder + 1)))
        mkdir -p "$folder"
        ln "$photo" "$folder/" 2>/dev/null || cp "$photo" "$folder/"
        index=$((index + 1))
    done < <(find "$root/flat" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) |
        sort | head -n "$share_photos")
    echo "$layout" >"$source_folder/.layout"
fi
total=$(count_photos "$source_folder")
log=$root/share-last-run.log
: >"$log"

# --- runs -------------------------------------------------------------------------------------
unmount_share() {
    local tries=0
    while mountpoint -q "$mount_point"; do
        if ! fusermount3 -u "$mount_point" 2>>"$log"; then
            tries=$((tries + 1))
            if [ $tries -ge 20 ]; then
                fusermount3 -u -z "$mount_point"
                break
            fi
            sleep 0.1
        fi
    done
}
trap unmount_share EXIT
mount_share() {
    unmount_share
    "$latency_fs" --latency="$1" "$source_folder" "$mount_point"
}

delete_kml() {
    find "$1" -type f -name '*.kml' -delete
}
count_kml() {
    find "$1" -type f -name '*.kml' | wc -l
}
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
now_ns() {
    date +%s%N
}
milliseconds() {
    awk -v us="$1" 'BEGIN { printf "%g ms", us / 1000 }'
}

# Runs the converter TOOL (fotokml, loop, exiftool) over FOLDER and its subfolders.
convert_with() {
    local tool=$1 folder=$2
    case $tool in
        # Exit status 1 only says that some photos failed (the corpus has broken ones).
        fotokml) "$batch" --recursive "$folder" || [ $? -eq 1 ] ;;
        loop) "$plain_loop" --recursive "$folder" || [ $? -eq 1 ] ;;
        exiftool)
            exiftool -r -ext jpg -ext jpeg -if '$gpslatitude' -p "$project/bench/placemark.fmt" \
                -w! %d%f.kml "$folder" || true ;;
    esac
}

# Prints the photos/s of one run of TOOL on a fresh mount with LATENCY microseconds per request.
timed_run() {
    local tool=$1 latency=$2 start end
    delete_kml "$source_folder"
    # The earlier run's files and their deletion reach the disk before the clock starts, so that
    # no run waits for another's writeback.
    sync
    mount_share "$latency"
    start=$(now_ns)
    convert_with "$tool" "$mount_point" >>"$log" 2>&1
    end=$(now_ns)
    unmount_share
    awk -v n="$total" -v ns="$((end - start))" 'BEGIN { printf "%.0f\n", n / (ns / 1e9) }'
}

declare -A result
measure() {
    local tool=$1 latency=$2 label values=() kml
    label="$tool $latency"
    # The server's disk cache holds the photos; the program's own code is loaded.
    find "$source_folder" -type f -print0 | xargs -0 cat >/dev/null
    convert_with "$tool" "$warmup" >>"$log" 2>&1
    delete_kml "$warmup"
    for _ in $(seq "$runs"); do
        values+=("$(timed_run "$tool" "$latency")")
    done
    kml=$(count_kml "$source_folder")
    delete_kml "$source_folder"
    result[$label]=$(median "${values[@]}")
    printf '  %-28s %8s photos/s  (runs: %s; %s KML files)\n' \
        "$tool, $(milliseconds "$latency")" "${result[$label]}" "${values[*]}" "$kml"
}

echo "  $total photos in $share_folders folders of $source_folder (FUSE mount at $mount_point," \
    "a fresh one for each run)"
for latency in "${latencies[@]}"; do
    echo "  -- $(milliseconds "$latency") per request"
    for tool in fotokml loop exiftool; do
        measure "$tool" "$latency"
    done
done

value() {
    echo "${result[$1]:--}"
}
ratio() {
    awk -v a="${result[$1]:-0}" -v b="${result[$2]:-0}" \
        'BEGIN { if (b > 0) printf "%.1fx", a / b; else printf "-" }'
}
echo
echo "== Summary on the share (photos/s, median of $runs runs; $total photos in $share_folders folders)"
printf '%-22s' ""
for latency in "${latencies[@]}"; do
    printf ' %10s' "$(milliseconds "$latency")"
done
echo
for tool in fotokml loop exiftool; do
    name=$tool
    [ "$tool" = fotokml ] && name="fotokml-batch"
    [ "$tool" = loop ] && name="plain loop"
    [ "$tool" = exiftool ] && name="ExifTool"
    printf '%-22s' "$name"
    for latency in "${latencies[@]}"; do
        printf ' %10s' "$(value "$tool $latency")"
    done
    echo
done
for other in loop exiftool; do
    name="fotokml / plain loop"
    [ "$other" = exiftool ] && name="fotokml / ExifTool"
    printf '%-22s' "$name"
    for latency in "${latencies[@]}"; do
        printf ' %10s' "$(ratio "fotokml $latency" "$other $latency")"
    done
    echo
done

if [ "$with_strace" = yes ]; then
    latency=${latencies[-1]}
    echo
    echo "== fotokml-batch's system calls on the share, $(milliseconds "$latency") per request" \
        "(strace -f -c -w: wall time in the calls, all threads; an untimed run)"
    delete_kml "$source_folder"
    mount_share "$latency"
    strace -f -c -w -o "$root/share-strace.txt" "$batch" --recursive "$mount_point" >>"$log" 2>&1 ||
        true
    unmount_share
    delete_kml "$source_folder"
    # strace's table: % time, seconds, usecs/call, calls, [errors,] name; the last line is the total.
    awk -v n="$total" '
        $1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && ($4 / n >= 0.05 || $NF == "total") {
            errors = NF == 6 ? $5 : 0
            printf "  %-16s %8d calls (%6d failed) %7.2f per photo  %8.3f s in the calls\n", \
                $NF, $4, errors, $4 / n, $2
        }
    ' "$root/share-strace.txt"
    echo "  (strace's whole table: $root/share-strace.txt)"
fi
echo
echo "Program output on the share: $log"
