#!/usr/bin/env bash
# Installs volmint into a scratch prefix, builds the example against the installed
# library twice (CMake package, then pkg-config), runs each, and has hfsutils read
# the volumes they made.
#   test_example.sh SOURCE_DIR CXX
set -euo pipefail
src=$(realpath "$1")
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_INSTALL_PREFIX="$work/prefix" \
    -DVOLMINT_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null

cmake -S "$src/examples" -B "$work/example" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
pcdir=$(dirname "$(find "$work/prefix" -name mkvol.pc)")
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/memory_volume_pc" "$src/examples/memory_volume.cc" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs mkvol)

status=0
for program in "$work/example/memory_volume" "$work/memory_volume_pc"; do
    image=$work/example.nqd
    rm -f "$image"
    "$program" "$image" 2>/dev/null
    mkdir -p "$work/home"
    out=$(HOME=$work/home hmount "$image" && HOME=$work/home hls -a && HOME=$work/home humount)
    if grep -q 'Volume name is "Example"' <<< "$out" && grep -q 'Volume has 20473344 bytes free' <<< "$out" &&
        grep -qx 'Desktop' <<< "$out"; then
        echo "PASS $(basename "$program")"
    else
        echo "FAIL $(basename "$program"): $out"
        status=1
    fi
done
exit $status
