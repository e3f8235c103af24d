#!/usr/bin/env bash
# The conversion benchmark. One command, as root on Debian 12 (root drops the page cache for the
# cold figures):
#
#   bench/run.sh
#
# Installs what it needs, builds with the default preset, makes (once) a corpus of photos like
# users' folders hold them under /var/tmp/fotokml-bench (bench/make_corpus.py: JPEGs with XMP
# packets, with large maker notes and ICC profiles, phone-style JPEGs with a second image, HEIC
# named .jpg) and measures, in the same run:
#   - photos/s of build/fotokml-batch over PHOTOS photos of the mix in one folder and over PHOTOS
#     photos in a nested tree (--recursive), with a warm page cache and with a cold one;
#   - the same over KIND_PHOTOS photos of each kind alone;
#   - the start-up of fotokml-batch and of the plain loop over an empty folder, warm and cold (the
#     programs' own libraries dropped as well), and the CPU time (user + system) per photo of both
#     over the flat folder;
#   - the same job done by ExifTool (bench/placemark.fmt) and by a plain serial loop of file
#     calls (bench/plain_loop.cpp), and fotokml's ratios to both;
#   - exiv2's own parse (bench/exiv2_parse.cpp): the whole image from the file and from a 64 KiB
#     head in memory, the Exif block alone, and the Exif block with its maker note left out; and
#     the conversion photo after photo on one thread without the run around it
#     (bench/library_loop.cpp), which shows what the run itself costs;
#   - the overview alone (bench/overview_bench.cpp): photos/s of writeOverview over the flat mix,
#     warm and cold, its peak memory, and the two ways to a thumbnail (embedded / decoded);
#   - peak memory (max RSS) and photos/s of fotokml-batch over 100,000 tiny photos;
#   - one display-list rebuild at 100,000 records (when the window's display list is built).
#
# Settings (environment):
#   FOTOKML_BENCH_DIR           corpus folder, kept between runs    (/var/tmp/fotokml-bench)
#   FOTOKML_BENCH_PHOTOS        photos in the folder and in the tree (2000)
#   FOTOKML_BENCH_KIND_PHOTOS   photos of each kind alone            (500)
#   FOTOKML_BENCH_RUNS          timed runs of fotokml and the loop   (5; the median is shown)
#   FOTOKML_BENCH_EXIFTOOL_RUNS timed runs of ExifTool               (1; it takes ~20 s a run)
#   FOTOKML_BENCH_BUILD         an existing build folder to use instead of the default preset's
#   FOTOKML_BENCH_SHARE         0 leaves out the simulated network share (bench/share.sh)
#
# "Cold" means that the photos, their folders and their inodes are not in the page cache (sync,
# then echo 3 > /proc/sys/vm/drop_caches); each program's own code and libraries are, because it
# is run once on a one-photo folder right after the drop, as it would be in a session that is
# already open. Written .kml files are deleted before every run.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

corpus=${FOTOKML_BENCH_DIR:-/var/tmp/fotokml-bench}
photos=${FOTOKML_BENCH_PHOTOS:-2000}
kind_photos=${FOTOKML_BENCH_KIND_PHOTOS:-500}
kinds=(xmp makernote phone heic)
runs=${FOTOKML_BENCH_RUNS:-5}
exiftool_runs=${FOTOKML_BENCH_EXIFTOOL_RUNS:-1}

# --- tools ------------------------------------------------------------------------------------
scripts/install-deps.sh
bench_packages=(imagemagick libimage-exiftool-perl libheif-examples time python3)
missing=()
for package in "${bench_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- build ------------------------------------------------------------------------------------
if [ -n "${FOTOKML_BENCH_BUILD:-}" ]; then
    build=$FOTOKML_BENCH_BUILD
    cmake -S "$project" -B "$build" -DFOTOKML_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$build" --target fotokml_bench_programs
else
    build=$project/build
    cmake --preset default -DFOTOKML_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build --preset default --target fotokml_bench_programs
fi
batch=$build/fotokml-batch
plain_loop=$build/bench/fotokml_bench_plain_loop
exiv2_parse=$build/bench/fotokml_bench_exiv2_parse
display_list=$build/bench/fotokml_bench_display_list

# --- corpus -----------------------------------------------------------------------------------
mkdir -p "$corpus"
python3 bench/make_corpus.py "$corpus" "$photos" "$kind_photos"
warmup=$corpus/warmup
if [ ! -f "$warmup/warmup.jpg" ]; then
    mkdir -p "$warmup"
    cp "$corpus/masters/tiny.jpg" "$warmup/warmup.jpg"
fi
log=$corpus/last-run.log
: >"$log"

can_drop=no
if [ -w /proc/sys/vm/drop_caches ]; then
    can_drop=yes
else
    echo "Not root: the cold-cache figures are left out." >&2
fi

count_photos() {
    find "$1" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l
}
count_kml() {
    find "$1" -type f -name '*.kml' | wc -l
}
delete_kml() {
    find "$1" -type f -name '*.kml' -delete
}
drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
now_ns() {
    date +%s%N
}

# Runs the converter TOOL (fotokml, exiftool, loop) over FOLDER (recursive or not).
convert_with() {
    local tool=$1 folder=$2 recursive=$3
    local flag=()
    [ "$recursive" = yes ] && flag=(--recursive)
    case $tool in
        # Exit status 1 only says that some photos failed (the corpus has broken ones).
        fotokml) "$batch" "${flag[@]}" "$folder" || [ $? -eq 1 ] ;;
        exiftool)
            exiftool -r -ext jpg -ext jpeg -if '$gpslatitude' -p "$project/bench/placemark.fmt" \
                -w! %d%f.kml "$folder" || true ;;
        loop) "$plain_loop" "${flag[@]}" "$folder" || [ $? -eq 1 ] ;;
    esac
}

# Prints the photos/s of one run of TOOL over FOLDER with a CACHE (warm, cold).
timed_run() {
    local tool=$1 folder=$2 recursive=$3 cache=$4 total=$5
    delete_kml "$folder"
    if [ "$cache" = cold ]; then
        drop_caches
        convert_with "$tool" "$warmup" no >>"$log" 2>&1
        delete_kml "$warmup"
    fi
    local start end
    start=$(now_ns)
    convert_with "$tool" "$folder" "$recursive" >>"$log" 2>&1
    end=$(now_ns)
    awk -v n="$total" -v ns="$((end - start))" 'BEGIN { printf "%.0f\n", n / (ns / 1e9) }'
}

declare -A result
measure() {
    local tool=$1 folder=$2 recursive=$3 cache=$4 count=$5 label=$6
    local total values=() kml
    total=$(count_photos "$folder")
    if [ "$cache" = warm ]; then
        # What this program reads must be in the cache right now: other processes may have
        # pushed the corpus out since it was read. ExifTool reads so much of each photo that a
        # second pass over the files stands in for its untimed run.
        if [ "$tool" = exiftool ]; then
            find "$folder" -type f -print0 | xargs -0 cat >/dev/null
        else
            convert_with "$tool" "$folder" "$recursive" >>"$log" 2>&1
        fi
    fi
    for _ in $(seq "$count"); do
        values+=("$(timed_run "$tool" "$folder" "$recursive" "$cache" "$total")")
    done
    kml=$(count_kml "$folder")
    result[$label]=$(median "${values[@]}")
    printf '  %-28s %8s photos/s  (runs: %s; %s KML files)\n' "$label" "${result[$label]}" \
        "${values[*]}" "$kml"
}

flat=$corpus/flat
tree=$corpus/tree
echo
echo "Corpus: $(count_photos "$flat") photos in $flat ($(du -sh "$flat" | cut -f1)),"
echo "        $(count_photos "$tree") photos in $tree ($(du -sh "$tree" | cut -f1))"

for place in flat tree; do
    folder=${!place}
    recursive=no
    [ "$place" = tree ] && recursive=yes
    echo
    echo "== $place (warm cache)"
    find "$folder" -type f -print0 | xargs -0 cat >/dev/null
    exiftool -ver >/dev/null
    convert_with fotokml "$warmup" no >>"$log" 2>&1
    measure fotokml "$folder" $recursive warm "$runs" "fotokml $place warm"
    measure loop "$folder" $recursive warm "$runs" "loop $place warm"
    measure exiftool "$folder" $recursive warm "$exiftool_runs" "exiftool $place warm"
    if [ "$can_drop" = yes ]; then
        echo "== $place (cold cache)"
        measure fotokml "$folder" $recursive cold "$runs" "fotokml $place cold"
        measure loop "$folder" $recursive cold "$runs" "loop $place cold"
        measure exiftool "$folder" $recursive cold "$exiftool_runs" "exiftool $place cold"
    fi
    delete_kml "$folder"
done

echo
echo "== start-up over an empty folder (ms; median of 30 starts warm, 5 cold) and CPU per photo"
empty=$corpus/empty
mkdir -p "$empty"
# Milliseconds of one start of TOOL over the empty folder (bash's clock: no process of its own).
start_ms() {
    local before after
    before=$EPOCHREALTIME
    convert_with "$1" "$empty" no >>"$log" 2>&1
    after=$EPOCHREALTIME
    awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}
for tool in fotokml loop; do
    values=()
    for _ in $(seq 30); do
        values+=("$(start_ms "$tool")")
    done
    result[$tool start warm]=$(median "${values[@]}")
    if [ "$can_drop" = yes ]; then
        # Cold: the program's own code and libraries are dropped from the cache too.
        cold=()
        for _ in $(seq 5); do
            drop_caches
            cold+=("$(start_ms "$tool")")
        done
        result[$tool start cold]=$(median "${cold[@]}")
    fi
    printf '  %-28s %8s ms warm, %s ms cold\n' "$tool" "${result[$tool start warm]}" \
        "${result[$tool start cold]:--}"
done
# User and system time per photo (ms) of PROGRAM over the flat folder, median of 3 warm runs.
cpu_ms() {
    local values=() user system
    for _ in 1 2 3; do
        delete_kml "$flat"
        /usr/bin/time -f '%U %S' -o "$corpus/time.txt" "$@" "$flat" >>"$log" 2>&1 || true
        read -r user system < <(tail -n 1 "$corpus/time.txt")
        values+=("$(awk -v u="$user" -v s="$system" -v n="$(count_photos "$flat")" \
            'BEGIN { printf "%.3f", (u + s) * 1000 / n }')")
    done
    delete_kml "$flat"
    median "${values[@]}"
}
find "$flat" -type f -print0 | xargs -0 cat >/dev/null
result[fotokml cpu]=$(cpu_ms "$batch")
result[loop cpu]=$(cpu_ms "$plain_loop")
printf '  %-28s %8s ms CPU per photo (user + system)\n' fotokml "${result[fotokml cpu]}" \
    loop "${result[loop cpu]}"

# FOTOKML_BENCH_KIND_PHOTOS=0 leaves the kinds out (the corpus then has no kinds/ folders).
measured_kinds=()
[ "$kind_photos" -gt 0 ] && measured_kinds=("${kinds[@]}")
for kind in "${measured_kinds[@]}"; do
    folder=$corpus/kinds/$kind
    echo
    echo "== $kind: $(count_photos "$folder") photos ($(du -sh "$folder" | cut -f1))"
    find "$folder" -type f -print0 | xargs -0 cat >/dev/null
    measure fotokml "$folder" no warm "$runs" "fotokml $kind warm"
    measure loop "$folder" no warm "$runs" "loop $kind warm"
    measure exiftool "$folder" no warm "$exiftool_runs" "exiftool $kind warm"
    if [ "$can_drop" = yes ]; then
        measure fotokml "$folder" no cold "$runs" "fotokml $kind cold"
        measure loop "$folder" no cold "$runs" "loop $kind cold"
        measure exiftool "$folder" no cold "$exiftool_runs" "exiftool $kind cold"
    fi
    delete_kml "$folder"
done

echo
echo "== exiv2's own parse and the conversion without the run (flat, warm cache)"
find "$flat" -type f -print0 | xargs -0 cat >/dev/null
library_loop=$build/bench/fotokml_bench_library_loop
# Prints the median photos/s of RUNS runs of a program that reports "... N photos/s".
self_timed() {
    local label=$1 values=() line
    shift
    for _ in $(seq "$runs"); do
        delete_kml "$flat"
        line=$("$@")
        values+=("$(echo "$line" | awk '{ print $(NF - 1) }')")
    done
    delete_kml "$flat"
    result[$label]=$(median "${values[@]}")
    printf '  %-28s %8s photos/s  (runs: %s)\n' "$label" "${result[$label]}" "${values[*]}"
}
self_timed "exiv2 parse file" "$exiv2_parse" "$flat"
self_timed "exiv2 parse memory" "$exiv2_parse" --memory "$flat"
self_timed "library loop" "$library_loop" "$flat"
for kind in "${measured_kinds[@]}"; do
    [ "$kind" = xmp ] || [ "$kind" = makernote ] || continue
    folder=$corpus/kinds/$kind
    find "$folder" -type f -print0 | xargs -0 cat >/dev/null
    self_timed "exiv2 whole $kind" "$exiv2_parse" --memory "$folder"
    self_timed "exiv2 block $kind" "$exiv2_parse" --exif-block "$folder"
    self_timed "exiv2 no makernote $kind" "$exiv2_parse" --skip-makernote "$folder"
done

echo
echo "== overview of the mix alone (writeOverview, as fotokml-batch --overview after its run)"
overview_bench=$build/bench/fotokml_bench_overview
overview_out=$corpus/overview.kmz
find "$flat" -type f -print0 | xargs -0 cat >/dev/null
# Prints the line of overview_bench that names LABEL and keeps its photos/s as result[KEY].
overview_figure() {
    local key=$1 label=$2 output=$3 line
    line=$(echo "$output" | grep "^$label")
    echo "  $line"
    result[$key]=$(echo "$line" | awk '{ print $(NF - 1) }')
}
output=$("$overview_bench" --paths "$flat" "$overview_out")
overview_figure "overview warm" "overview" "$output"
result[overview rss]=$(echo "$output" | grep "^overview" | sed 's/.*max RSS \([0-9]*\) MiB.*/\1/')
overview_figure "thumbnail embedded" "embedded" "$output"
overview_figure "thumbnail decode" "reduced" "$output"
if [ "$can_drop" = yes ]; then
    overview_figure "overview cold" "overview" "$("$overview_bench" --cold "$flat" "$overview_out")"
fi
rm -f "$overview_out"

echo
echo "== 100,000 tiny photos (fotokml-batch --recursive, warm cache)"
many=$corpus/many
many_total=$(count_photos "$many")
delete_kml "$many"
convert_with fotokml "$many" yes >>"$log" 2>&1
delete_kml "$many"
/usr/bin/time -f '%M %e' -o "$corpus/time.txt" "$batch" --recursive "$many" >>"$log" 2>&1 || true
# The last line: GNU time puts "Command exited with non-zero status 1" before it.
read -r max_rss_kib many_seconds < <(tail -n 1 "$corpus/time.txt")
delete_kml "$many"
result[many rss]=$((max_rss_kib / 1024))
result[many rate]=$(awk -v n="$many_total" -v s="$many_seconds" 'BEGIN { printf "%.0f", n / s }')
echo "  $many_total photos: max RSS ${result[many rss]} MiB, ${many_seconds} s" \
    "(${result[many rate]} photos/s)"

result[display]="-"
if [ -x "$display_list" ]; then
    echo
    echo "== display-list rebuild at 100,000 records"
    line=$("$display_list" 100000)
    echo "  $line"
    result[display]=$(echo "$line" | awk '{ for (i = 1; i <= NF; ++i) if ($i == "ms") print $(i - 1) }' | head -1)
fi

ratio() {
    awk -v a="${result[$1]:-0}" -v b="${result[$2]:-0}" \
        'BEGIN { if (b > 0) printf "%.1fx", a / b; else printf "-" }'
}
value() {
    echo "${result[$1]:--}"
}

echo
echo "== Summary (photos/s, median; $photos photos of the mix per folder, $kind_photos of each kind)"
printf '%-22s %10s %10s %10s %10s\n' "" "flat warm" "flat cold" "tree warm" "tree cold"
for tool in fotokml exiftool loop; do
    name=$tool
    [ "$tool" = fotokml ] && name="fotokml-batch"
    [ "$tool" = loop ] && name="plain loop"
    printf '%-22s %10s %10s %10s %10s\n' "$name" "$(value "$tool flat warm")" \
        "$(value "$tool flat cold")" "$(value "$tool tree warm")" "$(value "$tool tree cold")"
done
for other in exiftool loop; do
    name="fotokml / ExifTool"
    [ "$other" = loop ] && name="fotokml / plain loop"
    printf '%-22s %10s %10s %10s %10s\n' "$name" \
        "$(ratio "fotokml flat warm" "$other flat warm")" \
        "$(ratio "fotokml flat cold" "$other flat cold")" \
        "$(ratio "fotokml tree warm" "$other tree warm")" \
        "$(ratio "fotokml tree cold" "$other tree cold")"
done
echo
echo "Each kind alone (one folder; photos/s, and fotokml's ratios to ExifTool and the plain loop):"
printf '%-10s %9s %9s %9s %7s %7s %9s %9s %9s %7s %7s\n' "" "fotokml" "ExifTool" "loop" \
    "/ET" "/loop" "fotokml" "ExifTool" "loop" "/ET" "/loop"
printf '%-10s %45s %45s\n' "" "------------------ warm -------------------" \
    "------------------ cold -------------------"
for kind in "${kinds[@]}"; do
    printf '%-10s %9s %9s %9s %7s %7s %9s %9s %9s %7s %7s\n' "$kind" \
        "$(value "fotokml $kind warm")" "$(value "exiftool $kind warm")" \
        "$(value "loop $kind warm")" "$(ratio "fotokml $kind warm" "exiftool $kind warm")" \
        "$(ratio "fotokml $kind warm" "loop $kind warm")" \
        "$(value "fotokml $kind cold")" "$(value "exiftool $kind cold")" \
        "$(value "loop $kind cold")" "$(ratio "fotokml $kind cold" "exiftool $kind cold")" \
        "$(ratio "fotokml $kind cold" "loop $kind cold")"
done
echo
printf '%-50s %s\n' "exiv2's own parse, file, warm (photos/s):" "$(value "exiv2 parse file")"
printf '%-50s %s\n' "exiv2's own parse, 64 KiB head, warm (photos/s):" \
    "$(value "exiv2 parse memory")"
printf '%-50s %s\n' "conversion without the run, warm (photos/s):" "$(value "library loop")"
for kind in xmp makernote; do
    printf '%-50s %s / %s / %s\n' "exiv2 on $kind: whole image / Exif block / no maker note:" \
        "$(value "exiv2 whole $kind")" "$(value "exiv2 block $kind")" \
        "$(value "exiv2 no makernote $kind")"
done
printf '%-50s %s / %s\n' "overview of the mix, warm / cold (photos/s):" \
    "$(value "overview warm")" "$(value "overview cold")"
printf '%-50s %s\n' "overview of the mix: max RSS (MiB):" "$(value "overview rss")"
printf '%-50s %s / %s\n' "thumbnail on one thread, embedded / decoded:" \
    "$(value "thumbnail embedded")" "$(value "thumbnail decode")"
printf '%-50s %s / %s\n' "start-up over an empty folder, warm / cold (ms):" \
    "$(value "fotokml start warm")" "$(value "fotokml start cold")"
printf '%-50s %s / %s\n' "plain loop's start-up, warm / cold (ms):" \
    "$(value "loop start warm")" "$(value "loop start cold")"
printf '%-50s %s (plain loop %s)\n' "CPU per photo of the flat mix, warm (ms):" \
    "$(value "fotokml cpu")" "$(value "loop cpu")"
printf '%-50s %s\n' "100,000 tiny photos: max RSS (MiB):" "$(value "many rss")"
printf '%-50s %s\n' "100,000 tiny photos: photos/s:" "$(value "many rate")"
printf '%-50s %s\n' "display-list rebuild, 100,000 records (ms):" "$(value display)"
echo
echo "Program output: $log"

# --- simulated network share (bench/share.sh) ---------------------------------------------------
[ "${FOTOKML_BENCH_SHARE:-1}" = 0 ] && exit 0
# The same tools on a FUSE mount that adds a fixed latency to every request, at 0.5 and 2 ms.
FOTOKML_BENCH_DIR=$corpus FOTOKML_BENCH_BUILD=$build bench/share.sh
# --- end of the simulated network share ---------------------------------------------------------
