#!/usr/bin/env bash
# Two builds of fotokml-batch side by side, their runs interleaved so that both meet the same load:
#
#   bench/compare.sh BEFORE/fotokml-batch AFTER/fotokml-batch
#
# As root on Debian 12, over the corpus that bench/run.sh made (FOTOKML_BENCH_DIR,
# /var/tmp/fotokml-bench) and with the plain serial loop of the build in build/ (or
# FOTOKML_BENCH_LOOP). Prints medians: photos/s over the flat folder and the tree, warm (5 runs)
# and cold (3 runs), against the plain loop; start-up over an empty folder, warm (30 starts) and
# cold (5, everything dropped from the cache); CPU time per photo (user + system) over the flat
# folder; and photos/s over the xmp kind against one run of ExifTool.
set -uo pipefail
cd "$(dirname "$0")/.."
project=$PWD
before=$1
after=$2
corpus=${FOTOKML_BENCH_DIR:-/var/tmp/fotokml-bench}
loop=${FOTOKML_BENCH_LOOP:-$project/build/bench/fotokml_bench_plain_loop}
warmup=$corpus/warmup
mkdir -p "$warmup" "$corpus/empty"
[ -f "$warmup/warmup.jpg" ] || cp "$corpus/masters/tiny.jpg" "$warmup/warmup.jpg"

delete_kml() { find "$1" -type f -name '*.kml' -delete; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
count_photos() { find "$1" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l; }
elapsed() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", n / (b - a) }'; }

# Photos/s of PROGRAM over FOLDER (recursive: yes/no) with a CACHE (warm/cold) of TOTAL photos.
rate() {
    local program=$1 folder=$2 recursive=$3 cache=$4 total=$5 flag=() start end
    [ "$recursive" = yes ] && flag=(--recursive)
    delete_kml "$folder"
    if [ "$cache" = cold ]; then
        drop_caches
        "$program" "$warmup" >/dev/null 2>&1
        delete_kml "$warmup"
    fi
    start=$EPOCHREALTIME
    "$program" "${flag[@]}" "$folder" >/dev/null 2>&1
    end=$EPOCHREALTIME
    printf '%.0f\n' "$(elapsed "$start" "$end" "$total")"
}
# Milliseconds of one start of PROGRAM over the empty folder.
start_ms() {
    local start end
    start=$EPOCHREALTIME
    "$1" "$corpus/empty" >/dev/null 2>&1
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}
report() {
    local label=$1
    shift
    local -n old=$1 new=$2 plain=$3
    printf '%-24s before %8s  after %8s  plain loop %8s   (before: %s; after: %s)\n' "$label" \
        "$(median "${old[@]}")" "$(median "${new[@]}")" "$(median "${plain[@]}")" "${old[*]}" \
        "${new[*]}"
}

for place in flat tree; do
    folder=$corpus/$place
    recursive=no
    [ "$place" = tree ] && recursive=yes
    total=$(count_photos "$folder")
    find "$folder" -type f -print0 | xargs -0 cat >/dev/null
    for cache in warm cold; do
        runs=5
        [ "$cache" = cold ] && runs=3
        b=() a=() l=()
        for _ in $(seq "$runs"); do
            b+=("$(rate "$before" "$folder" "$recursive" "$cache" "$total")")
            a+=("$(rate "$after" "$folder" "$recursive" "$cache" "$total")")
            l+=("$(rate "$loop" "$folder" "$recursive" "$cache" "$total")")
        done
        report "$place $cache (photos/s)" b a l
    done
    delete_kml "$folder"
done

b=() a=() l=()
for _ in $(seq 30); do
    b+=("$(start_ms "$before")") a+=("$(start_ms "$after")") l+=("$(start_ms "$loop")")
done
report "start-up warm (ms)" b a l
b=() a=() l=()
for _ in $(seq 5); do
    drop_caches
    b+=("$(start_ms "$before")")
    drop_caches
    a+=("$(start_ms "$after")")
    drop_caches
    l+=("$(start_ms "$loop")")
done
report "start-up cold (ms)" b a l

flat=$corpus/flat
total=$(count_photos "$flat")
find "$flat" -type f -print0 | xargs -0 cat >/dev/null
cpu_ms() {
    local user system
    delete_kml "$flat"
    /usr/bin/time -f '%U %S' -o "$corpus/time.txt" "$1" "$flat" >/dev/null 2>&1
    read -r user system < <(tail -n 1 "$corpus/time.txt")
    awk -v u="$user" -v s="$system" -v n="$total" 'BEGIN { printf "%.3f\n", (u + s) * 1000 / n }'
}
b=() a=() l=()
for _ in 1 2 3; do
    b+=("$(cpu_ms "$before")") a+=("$(cpu_ms "$after")") l+=("$(cpu_ms "$loop")")
done
delete_kml "$flat"
report "CPU per photo (ms)" b a l

xmp=$corpus/kinds/xmp
if [ -d "$xmp" ]; then
    total=$(count_photos "$xmp")
    find "$xmp" -type f -print0 | xargs -0 cat >/dev/null
    b=() a=()
    for _ in 1 2 3; do
        b+=("$(rate "$before" "$xmp" no warm "$total")") a+=("$(rate "$after" "$xmp" no warm "$total")")
    done
    delete_kml "$xmp"
    start=$EPOCHREALTIME
    exiftool -r -ext jpg -ext jpeg -if '$gpslatitude' -p "$project/bench/placemark.fmt" \
        -w! %d%f.kml "$xmp" >/dev/null 2>&1
    end=$EPOCHREALTIME
    delete_kml "$xmp"
    l=("$(printf '%.0f' "$(elapsed "$start" "$end" "$total")")")
    printf '%-24s before %8s  after %8s  ExifTool %8s\n' "xmp kind warm (photos/s)" \
        "$(median "${b[@]}")" "$(median "${a[@]}")" "${l[0]}"
fi
