#!/usr/bin/env bash
# volmint-fill's speed and memory. Paired, alternating runs; medians.
#  - 1,000 files / 50 MiB in 20 folders: volmint-fill against cat of the same files
#    into one file (every byte read and written once: the physical limit), and
#    beside them genisoimage -hfs (an ISO 9660/HFS hybrid) and hformat + hcopy
#    (one hcopy a folder, fewer runs: it takes seconds).
#  - 10,000 small files in 20 folders: volmint-fill against cat.
#  - 30,000 files in one folder whose names are equal once shortened to 31 bytes,
#    so that each but the first is numbered: volmint-fill against cat.
#  - Peak resident memory with one 1 GiB file and with 10,000 files.
# volmint-fill flushes every image to stable storage before naming it, so each
# alternative's output is flushed too (sync FILE) before its time is taken.
#  - One 1 GiB sparse file (a blank disk image: a few bytes at its start, middle
#    and end): volmint-fill, with and without -zeros, against cat of the same
#    bytes, and the host space each output takes.
# Targets: at most 1.3x cat's time for the 1,000 files; the 30,000 colliding
# names in under 2 s; at most 16 MB peak RSS.
#   bench/fill.sh [RUNS]          (default 11 runs of each command)
# Trees and images go under $BENCH_DIR (default: a new directory under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
hfs_runs=3

missing=()
for p in cmake g++ hfsutils genisoimage time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-bench
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DVOLMINT_TESTS=OFF >/dev/null
cmake --build $build -j "$(nproc)" --target volmint-fill >/dev/null
fill=$(realpath $build/volmint-fill)
dir=${BENCH_DIR:-$(mktemp -d /tmp/volmint-fill-bench.XXXXXX)}
mkdir -p "$dir"
export HOME=$dir # hfsutils' state
# shellcheck source=testing/make_tree.sh
source testing/make_tree.sh

# shellcheck source=bench/common.sh
source bench/common.sh
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

# The files of a tree, in one order, concatenated into one file.
cat_tree() { # tree out
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 cat) > "$2" && sync "$2"
}
fill_tree() { rm -f "$2" && "$fill" -force "$2" Bench "$1"; }
iso_tree() { rm -f "$2" && genisoimage -hfs -quiet -o "$2" "$1" && sync "$2"; }
# hformat a volume of volmint-fill's size, one hmkdir a folder, one hcopy a folder.
hfsutils_tree() { # tree out size
    local tree=$1 out=$2 folder hfs
    rm -f "$out" && truncate -s "$3" "$out" && hformat -l Bench "$out" >/dev/null
    while IFS= read -r folder; do
        hfs=":${folder//\//:}"
        [ "$folder" = . ] || hmkdir "$hfs"
        [ "$folder" = . ] && hfs=""
        (cd "$tree/$folder" && find . -maxdepth 1 -type f -printf '%P\n') | sed "s|^|$hfs:|" |
            tr '\n' '\0' | xargs -0 -r sh -c 'hcopy -r "$@" "$0"' "${hfs:-:}"
    done < <(cd "$tree" && find . -type d -printf '%P\n' | sed 's|^$|.|' | sort)
    humount >/dev/null && sync "$out"
}

echo "# volmint-fill benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $runs paired runs ($hfs_runs for hfsutils)"
echo
rm -rf "$dir/t1000" "$dir/t10000"
mkdir -p "$dir/t1000" "$dir/t10000"
make_tree1000 "$dir/t1000"
make_small10000 "$dir/t10000"

echo "| Tree | volmint-fill | cat | ratio | genisoimage -hfs | hformat + hcopy |"
echo "|---|---|---|---|---|---|"
for tree in t1000 t10000; do
    declare -A t=([fill]="" [cat]="" [iso]="" [hfs]="")
    fill_tree "$dir/$tree" "$dir/probe.nqd" 2>/dev/null
    size=$(stat -c %s "$dir/probe.nqd")
    for ((i = 0; i < runs; i++)); do
        t[fill]+="$(seconds fill_tree "$dir/$tree" "$dir/a.nqd") "
        t[cat]+="$(seconds cat_tree "$dir/$tree" "$dir/b.cat") "
        t[iso]+="$(seconds iso_tree "$dir/$tree" "$dir/c.iso") "
        if ((i < hfs_runs)); then
            t[hfs]+="$(seconds hfsutils_tree "$dir/$tree" "$dir/d.hfs" "$size") "
        fi
    done
    declare -A m=()
    for name in "${!t[@]}"; do m[$name]=$(tr ' ' '\n' <<< "${t[$name]}" | grep . | median); done
    label="1,000 files / 50 MiB"
    [ "$tree" = t10000 ] && label="10,000 small files"
    echo "| $label | $(ms "${m[fill]}") ms | $(ms "${m[cat]}") ms | $(ratio "${m[fill]}" "${m[cat]}") |" \
         "$(ms "${m[iso]}") ms | $(ms "${m[hfs]}") ms |"
    rm -f "$dir"/*.nqd "$dir"/*.cat "$dir"/*.iso "$dir"/*.hfs
done

# 30,000 names that differ only in their middle, which shortening to 31 bytes
# takes out: "Collected letters of a long correspondence 00001 from the archive.txt"
# and so on all become "Collected Let…m the archive.txt", then " 2" to " 30000".
rm -rf "$dir/collide" && mkdir -p "$dir/collide"
(cd "$dir/collide" && for i in $(seq -w 1 30000); do
    printf '%s\n' "$i" > "Collected letters of a long correspondence $i from the archive.txt"
done)
t_fill="" t_cat=""
for ((i = 0; i < runs; i++)); do
    t_fill+="$(seconds fill_tree "$dir/collide" "$dir/a.nqd") "
    t_cat+="$(seconds cat_tree "$dir/collide" "$dir/b.cat") "
done
m_fill=$(tr ' ' '\n' <<< "$t_fill" | grep . | median)
m_cat=$(tr ' ' '\n' <<< "$t_cat" | grep . | median)
echo
echo "| Tree | volmint-fill | cat | ratio |"
echo "|---|---|---|---|"
echo "| 30,000 names colliding in one folder | $(ms "$m_fill") ms | $(ms "$m_cat") ms | $(ratio "$m_fill" "$m_cat") |"
rm -rf "$dir"/*.nqd "$dir"/*.cat "$dir/collide"

echo
echo "| Input | peak RSS |"
echo "|---|---|"
rss() { /usr/bin/time -f %M "$fill" -force "$2" Bench "$1" 2>&1 >/dev/null | tail -1; }
mkdir -p "$dir/t1g" && truncate -s 1G "$dir/t1g/big"
echo "| one 1 GiB file | $(rss "$dir/t1g" "$dir/big.nqd") KiB |"
rm -f "$dir/big.nqd"
echo "| 10,000 small files | $(rss "$dir/t10000" "$dir/small.nqd") KiB |"
echo "| 1,000 files / 50 MiB | $(rss "$dir/t1000" "$dir/mid.nqd") KiB |"

# volmint-fill keeps a sparse file's holes: it skips them in the input (SEEK_DATA)
# and leaves them as holes in the image, unless -zeros.
bench_sparse() {
    local tree=$dir/sparse i
    rm -rf "$tree" && mkdir -p "$tree"
    truncate -s 1G "$tree/blank.img"
    for at in 0 536870912 1073741820; do
        printf 'disk' | dd of="$tree/blank.img" bs=1 seek="$at" conv=notrunc status=none
    done
    declare -A t=([fill]="" [zeros]="" [cat]="")
    for ((i = 0; i < runs; i++)); do
        t[fill]+="$(seconds fill_tree "$tree" "$dir/a.nqd") "
        t[zeros]+="$(seconds fill_zeros "$tree" "$dir/b.nqd") "
        t[cat]+="$(seconds cat_tree "$tree" "$dir/c.cat") "
    done
    declare -A m=()
    for name in "${!t[@]}"; do m[$name]=$(tr ' ' '\n' <<< "${t[$name]}" | grep . | median); done
    echo
    echo "| 1 GiB sparse file | time | ratio to cat | host space of the output |"
    echo "|---|---|---|---|"
    echo "| volmint-fill | $(ms "${m[fill]}") ms | $(ratio "${m[fill]}" "${m[cat]}") | $(du -k "$dir/a.nqd" | cut -f1) KiB |"
    echo "| volmint-fill -zeros | $(ms "${m[zeros]}") ms | $(ratio "${m[zeros]}" "${m[cat]}") | $(du -k "$dir/b.nqd" | cut -f1) KiB |"
    echo "| cat | $(ms "${m[cat]}") ms | 1.00 | $(du -k "$dir/c.cat" | cut -f1) KiB |"
    rm -rf "$tree" "$dir"/*.nqd "$dir"/*.cat
}
fill_zeros() { rm -f "$2" && "$fill" -force -zeros "$2" Bench "$1"; }
bench_sparse

[ -n "${BENCH_DIR:-}" ] && rm -rf "${dir:?}"/* || rm -rf "$dir"
