#!/usr/bin/env bash
# volmint-extract's speed and memory. Paired, alternating runs; medians.
#  - 1,000 files / 50 MiB in 20 folders, written by volmint-fill: volmint-extract
#    (a data file and a "._" sidecar each), volmint-extract -data, and cat of the
#    same files into one file (every byte read and written once); beside them
#    hfsutils' hcopy -r, one call a file (one run: it takes seconds).
#  - volmint-fill -add of 10 files to that disk, against volmint-fill of all 1,010.
#  - Peak resident memory of the extraction.
# Neither volmint-extract nor cat flushes what it writes, so neither is synced.
# Target: volmint-extract within 1.5x of cat.
#   bench/extract.sh [RUNS]          (default 11 runs of each command)
# Trees and images go under $BENCH_DIR (default: a new directory under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}

build=build-bench
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DVOLMINT_TESTS=OFF >/dev/null
cmake --build $build -j "$(nproc)" --target volmint-fill volmint-extract >/dev/null
fill=$(realpath $build/volmint-fill)
extract=$(realpath $build/volmint-extract)
dir=${BENCH_DIR:-$(mktemp -d /tmp/volmint-extract-bench.XXXXXX)}
mkdir -p "$dir"
export HOME=$dir # hfsutils' state
# shellcheck source=testing/make_tree.sh
source testing/make_tree.sh
# shellcheck source=bench/common.sh
source bench/common.sh
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

cat_tree() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 cat) > "$2"; }
extract_all() { rm -rf "$2" && "$extract" "$1" "$2"; }
extract_data() { rm -rf "$2" && "$extract" -data "$1" "$2"; }
# One hcopy -r a file, folders made first, as a user of hfsutils would script it.
hcopy_each() { # image out
    rm -rf "$2" && mkdir -p "$2" && hmount "$1" >/dev/null
    while IFS= read -r path; do
        mkdir -p "$2/$(dirname "$path")"
        hcopy -r ":${path//\//:}" "$2/$path"
    done < "$dir/files.txt"
    humount
}

echo "# volmint-extract benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $runs paired runs (1 for hcopy)"
echo
rm -rf "$dir/t1000" && mkdir -p "$dir/t1000"
make_tree1000 "$dir/t1000"
(cd "$dir/t1000" && find . -type f -printf '%P\n' | sort) > "$dir/files.txt"
"$fill" -force "$dir/t1000.nqd" Bench "$dir/t1000" >/dev/null 2>&1

declare -A t=([all]="" [data]="" [cat]="")
for ((i = 0; i < runs; i++)); do
    t[all]+="$(seconds extract_all "$dir/t1000.nqd" "$dir/out") "
    t[data]+="$(seconds extract_data "$dir/t1000.nqd" "$dir/out") "
    t[cat]+="$(seconds cat_tree "$dir/t1000" "$dir/b.cat") "
done
hcopy_time=$(seconds hcopy_each "$dir/t1000.nqd" "$dir/hc")
diff -r "$dir/t1000" "$dir/hc" >/dev/null || echo "(hcopy's copy differs from the tree)"
extract_all "$dir/t1000.nqd" "$dir/out" >/dev/null
diff -r -x '._*' "$dir/t1000" "$dir/out" >/dev/null || echo "(volmint-extract's copy differs from the tree)"
declare -A m=()
for name in "${!t[@]}"; do m[$name]=$(tr ' ' '\n' <<< "${t[$name]}" | grep . | median); done
echo "| 1,000 files / 50 MiB | time | against cat |"
echo "|---|---|---|"
echo "| volmint-extract | $(ms "${m[all]}") ms | $(ratio "${m[all]}" "${m[cat]}") |"
echo "| volmint-extract -data | $(ms "${m[data]}") ms | $(ratio "${m[data]}" "${m[cat]}") |"
echo "| cat into one file | $(ms "${m[cat]}") ms | 1.00 |"
echo "| hcopy -r, one a file | $(ms "$hcopy_time") ms | $(ratio "$hcopy_time" "${m[cat]}") |"
echo
# volmint-fill -add of 10 files to the 1,000-file disk, against writing all 1,010
# afresh (both flush their image, as volmint-fill always does).
rm -rf "$dir/ten" && mkdir -p "$dir/ten" && make_files 10 52428 10 "$dir/ten"
cp -r "$dir/t1000" "$dir/t1010" && mkdir -p "$dir/t1010/ten" && cp "$dir/ten"/* "$dir/t1010/ten/"
mkdir -p "$dir/tenfolder/ten" && cp "$dir/ten"/* "$dir/tenfolder/ten/"
add_ten() { rm -f "$dir/added.nqd" && "$fill" -add "$dir/t1000.nqd" "$dir/added.nqd" Bench "$dir/tenfolder"; }
fill_all() { rm -f "$dir/all.nqd" && "$fill" "$dir/all.nqd" Bench "$dir/t1010"; }
declare -A a=([add]="" [all]="")
for ((i = 0; i < runs; i++)); do
    a[add]+="$(seconds add_ten) "
    a[all]+="$(seconds fill_all) "
done
add_m=$(tr ' ' '\n' <<< "${a[add]}" | grep . | median)
all_m=$(tr ' ' '\n' <<< "${a[all]}" | grep . | median)
echo "| 10 files onto the 1,000-file disk | time |"
echo "|---|---|"
echo "| volmint-fill -add | $(ms "$add_m") ms |"
echo "| volmint-fill of all 1,010 from their folder | $(ms "$all_m") ms |"
echo
rm -rf "$dir/out"
echo "Peak RSS of volmint-extract: $(/usr/bin/time -f %M "$extract" "$dir/t1000.nqd" "$dir/out" 2>&1 >/dev/null | tail -1) KiB"
[ -n "${BENCH_DIR:-}" ] && rm -rf "${dir:?}"/* || rm -rf "$dir"
