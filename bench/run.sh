#!/usr/bin/env bash
# volmint's speed and memory against the floor of its own write pattern, against
# hfsutils' formatter, and (with -zeros) against dd; system calls on the image,
# peak memory, disk space, and the builder's instruction count. Paired,
# alternating runs; medians. volmint flushes the image to stable storage before it
# names it, so its rivals flush theirs too: hformat is followed by sync of the
# file, dd runs with conv=fsync. Targets: at most 0.7x hformat's time at every
# size, -zeros at most 1.3x dd bs=1M at 128M, at most 20 system calls on the image
# without -zeros, at most 4 MB peak resident memory.
#   bench/run.sh [RUNS]          (default 21 runs of each command per size)
# Images are written under $BENCH_DIR (default: a new directory under /tmp).
# Installs what it needs with apt-get when missing (cmake, g++, hfsutils, valgrind,
# time, strace); leaves no state of hfsutils behind.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}

missing=()
for p in cmake g++ hfsutils valgrind time strace; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-bench
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DVOLMINT_TESTS=OFF -DVOLMINT_BENCH=ON >/dev/null
cmake --build $build -j "$(nproc)" >/dev/null
cc -O2 -o $build/floor bench/floor.c
volmint=$(realpath $build/volmint)
dir=${BENCH_DIR:-$(mktemp -d /tmp/volmint-bench.XXXXXX)}  # emptied, or removed, at the end
mkdir -p "$dir"

# shellcheck source=bench/common.sh
source bench/common.sh
field() { # file offset width: an unsigned big-endian field
    local value=0 byte
    for byte in $(od -An -tu1 -j "$2" -N "$3" "$1"); do value=$((value * 256 + byte)); done
    echo "$value"
}
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }

# hformat records the volume it made as the current one in $HOME/.hcwd: a HOME of
# its own, removed at the end, leaves the user's hfsutils state untouched.
hfs_home=$(mktemp -d /tmp/volmint-bench-home.XXXXXX)
trap 'rm -rf "$hfs_home"' EXIT
hformat_image() { truncate -s "$1" "$2" && HOME=$hfs_home hformat -l Bench "$2" && sync "$2"; }

echo "# volmint benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $runs paired runs per figure"
echo
echo "| Size | volmint | floor | ratio | hformat + sync | ratio | volmint -zeros | dd bs=512 | ratio | dd bs=1M | ratio |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for row in "800K 1600" "20M 40960" "40M 81920" "128M 262144"; do
    read -r size nsecs <<< "$row"
    rm -f "$dir"/*
    "$volmint" "$dir/probe.nqd" Bench "$size" 2>/dev/null
    # The regions' sizes, read from the image's own layout: drAlBlSt - 3 bitmap
    # sectors, drXTFlSize / 512 nodes in each B-tree.
    nmap=$(( $(field "$dir/probe.nqd" 1052 2) - 3 ))
    ntree=$(( $(field "$dir/probe.nqd" 1154 4) / 512 ))
    declare -A t=()
    for name in volmint floor hformat zeros dd512 dd1m; do t[$name]=""; done
    for ((i = 0; i < runs; i++)); do
        rm -f "$dir"/*
        t[volmint]+="$(seconds "$volmint" "$dir/a.nqd" Bench "$size") "
        t[floor]+="$(seconds $build/floor "$dir" b.nqd "$nsecs" "$nmap" "$ntree") "
        t[hformat]+="$(seconds hformat_image $((nsecs * 512)) "$dir/c.nqd") "
        t[zeros]+="$(seconds "$volmint" -zeros "$dir/d.nqd" Bench "$size") "
        t[dd512]+="$(seconds dd if=/dev/zero of="$dir/e.nqd" bs=512 count="$nsecs" conv=fsync status=none) "
        t[dd1m]+="$(seconds dd if=/dev/zero of="$dir/f.nqd" bs=1M count=$((nsecs / 2048)) conv=fsync status=none) "
    done
    declare -A m=()
    for name in "${!t[@]}"; do m[$name]=$(tr ' ' '\n' <<< "${t[$name]}" | grep . | median); done
    echo "| $size | $(ms "${m[volmint]}") ms | $(ms "${m[floor]}") ms | $(ratio "${m[volmint]}" "${m[floor]}") |" \
         "$(ms "${m[hformat]}") ms | $(ratio "${m[volmint]}" "${m[hformat]}") |" \
         "$(ms "${m[zeros]}") ms | $(ms "${m[dd512]}") ms | $(ratio "${m[zeros]}" "${m[dd512]}") |" \
         "$(ms "${m[dd1m]}") ms | $(ratio "${m[zeros]}" "${m[dd1m]}") |"
done

echo
# System calls on the image, from its creation: those on its descriptor or its
# directory's (writes, seeks, flushes, the link or rename, the closes).
calls() { # args...: the calls volmint makes on the image
    strace -qq -e trace=openat,write,writev,lseek,close,fsync,linkat,renameat,renameat2 -o "$dir/strace.out" \
        "$volmint" "$@" 2>/dev/null
    awk '/O_DIRECTORY/ && /= [0-9]+$/ { d = $NF }
         /O_TMPFILE/ && /= [0-9]+$/ { f = $NF; counting = 1 }
         counting && ($0 ~ "^[a-z0-9]+\\((" f "|" d ")[,)]" || $0 ~ "/proc/self/fd/" f "\"") { n++ }
         END { print n + 0 }' "$dir/strace.out"
}
echo "| Size | calls on the image | calls -zeros | peak RSS | peak RSS -zeros | disk used | disk used -zeros |"
echo "|---|---|---|---|---|---|---|"
for size in 800K 20M 40M 128M; do
    rm -f "$dir"/*
    ncalls=$(calls "$dir/s.nqd" Bench "$size")
    ncallsz=$(calls -zeros "$dir/z.nqd" Bench "$size")
    rm -f "$dir"/*
    rss=$(/usr/bin/time -f %M "$volmint" "$dir/a.nqd" Bench "$size" 2>&1 >/dev/null | tail -1)
    rssz=$(/usr/bin/time -f %M "$volmint" -zeros "$dir/b.nqd" Bench "$size" 2>&1 >/dev/null | tail -1)
    echo "| $size | $ncalls | $ncallsz | $rss KiB | $rssz KiB | $(du -k "$dir/a.nqd" | cut -f1) KiB |" \
         "$(du -k "$dir/b.nqd" | cut -f1) KiB |"
done

echo
callgrind_out=$dir/callgrind.out
valgrind --tool=callgrind --callgrind-out-file="$callgrind_out" --toggle-collect='mkvol_build*' \
    $build/bench_discard 262144 >/dev/null 2>&1
instructions=$(callgrind_annotate "$callgrind_out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
echo "mkvol_build for 128M (262144 sectors, zero_fill) through a discarding sink: $instructions instructions (callgrind)"
[ -n "${BENCH_DIR:-}" ] && rm -f "$dir"/* || rm -rf "$dir"
