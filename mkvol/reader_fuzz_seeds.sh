#!/usr/bin/env bash
# The reader fuzzer's seed corpus: small real images, made afresh by volmint (a
# blank 50K volume), volmint-fill (a few folders and files with a resource fork)
# and, where installed, hfsutils (a volume written, with a file deleted and
# another written over the hole).
# Usage: reader_fuzz_seeds.sh VOLMINT VOLMINT_FILL CORPUS_DIR
set -euo pipefail
volmint=$(realpath "$1")
fill=$(realpath "$2")
corpus=$3
rm -rf "$corpus" && mkdir -p "$corpus"
corpus=$(realpath "$corpus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$volmint" "$corpus/blank.nqd" Blank 50K >/dev/null
mkdir -p tree/Folder/Inner
printf 'hello\n' > tree/Folder/a.txt
head -c 3000 /dev/zero | tr '\0' x > tree/Folder/Inner/b
printf '\x00\x05\x16\x07\x00\x02\x00\x00' > tree/Folder/._a.txt
"$fill" "$corpus/fill.nqd" Filled tree >/dev/null 2>&1 || "$fill" "$corpus/fill.nqd" Filled tree
if command -v hformat >/dev/null; then
    export HOME=$work
    head -c $((800 * 1024)) /dev/zero > "$corpus/hfsutils.img"
    hformat -l Written "$corpus/hfsutils.img" >/dev/null
    printf 'one\n' > one; head -c 5000 /dev/zero | tr '\0' y > two
    hmkdir :Dir
    hcopy -r one :Dir:one
    hcopy -r two :two
    hdel :Dir:one
    hcopy -r two :Dir:three
    humount
fi
