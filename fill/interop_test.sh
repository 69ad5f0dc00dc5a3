#!/usr/bin/env bash
# Images made by volmint-fill, read back by two HFS readers nobody here wrote:
# hfsutils (hls -laR must list every entry with its size and each folder's count
# of entries; hcopy -r of every file must equal the source) and GRUB's reader
# (grub-fstest: a sample of files compared, the names it shows); Apple's checker
# judges every image.
#   interop_test.sh VOLMINT_FILL [CASE...]
# Cases: empty one edges names deep tree1000 small10000 big1g volume2g (default: all).
set -euo pipefail
fill=$(realpath "$1")
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(empty one edges names deep tree1000 small10000 big1g volume2g)
command -v hls >/dev/null || { echo "hfsutils is not installed"; exit 77; }
command -v grub-fstest >/dev/null || { echo "grub-fstest (grub-common) is not installed"; exit 77; }

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=testing/make_tree.sh
source "$here/../testing/make_tree.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home # hfsutils keeps its current volume in $HOME/.hcwd
mkdir -p "$HOME"
failed=0
fail() { echo "FAIL $case: $*"; failed=$((failed + 1)); }

# Every entry under a host folder, one a line: "d PATH ENTRIES" for a folder (its
# number of entries), "f PATH SIZE" for a file; paths relative, sorted.
host_listing() { # folder
    (cd "$1" && find . -mindepth 1 -printf '%y\t%P\t%s\t%h\n') | awk -F '\t' '
        { parent = substr($4, 3); count[parent]++ }
        $1 == "d" { dirs[$2] = 1 }
        $1 == "f" { print "f " $2 " " $3 }
        END { for (d in dirs) print "d " d " " (count[d] + 0) }' | LC_ALL=C sort
}

# The same list from hls -laR on the mounted volume (the Desktop file left out).
# Names are joined with single blanks, so test names hold no runs of blanks.
volume_listing() {
    hls -laR | awk '
        /^:.*:$/ { folder = substr($0, 2, length($0) - 2); gsub(":", "/", folder); folder = folder "/"; next }
        /^$/ { next }
        $1 == "d" { name = $7; for (i = 8; i <= NF; i++) name = name " " $i; print "d " folder name " " $2; next }
        { name = $8; for (i = 9; i <= NF; i++) name = name " " $i
          if (folder == "" && name == "Desktop") next
          print "f " folder name " " $4 }' | LC_ALL=C sort
}

# hcopy -r of every file, one call a folder (batches of 200), into a mirror that
# must equal the source; hcopy keeps names of letters, digits, ".", "-" and "_".
copy_everything() { # source mirror
    local src=$1 mirror=$2 folder hfs_folder
    rm -rf "$mirror" && mkdir -p "$mirror"
    while IFS= read -r -d '' folder; do
        folder=${folder#./}
        [ "$folder" = . ] && folder=
        mkdir -p "$mirror/$folder"
        hfs_folder=":${folder//\//:}"
        [ -n "$folder" ] && hfs_folder="$hfs_folder:"
        (cd "$src/$folder" && find . -mindepth 1 -maxdepth 1 -type f -printf '%P\0') |
            xargs -0 -r -n 200 sh -c 'dir=$1; shift; for f; do set -- "$@" "$dir$f"; shift; done; hcopy -r "$@" "$0/"' \
                "$mirror/$folder" "$hfs_folder" || return 1
    done < <(cd "$src" && find . -type d -print0)
    diff -r "$src" "$mirror" >/dev/null
}

# GRUB compares every nth file with its source.
grub_compare() { # image source n
    local image=$1 src=$2 n=$3 i=0 f bad=0
    while IFS= read -r -d '' f; do
        i=$((i + 1))
        [ $((i % n)) -eq 0 ] || continue
        grub-fstest "$image" cmp "(loop0)/$f" "$src/$f" >/dev/null 2>&1 || { echo "grub-fstest: $f differs"; bad=1; }
    done < <(cd "$src" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)
    return $bad
}

# Makes the image, then checks it with both readers.
check_tree() { # source grub_every [volmint-fill options...]
    local src=$1 every=$2 image=$work/$case.nqd
    shift 2
    rm -f "$image"
    if ! "$fill" "$@" "$image" "Case $case" "$src" 2>"$work/err"; then
        fail "volmint-fill: $(cat "$work/err")"
        return
    fi
    bash "$here/../testing/apple_check.sh" "$image" || fail "Apple's checker"
    hmount "$image" >/dev/null || { fail "hmount"; return; }
    if ! diff <(host_listing "$src") <(volume_listing) >"$work/diff"; then
        fail "hls -laR differs from the source: $(head -20 "$work/diff")"
    fi
    copy_everything "$src" "$work/mirror" || fail "hcopy -r: the copies differ from the source"
    humount >/dev/null
    grub_compare "$image" "$src" "$every" || fail "grub-fstest cmp"
    rm -rf "$work/mirror"
    echo "checked $case: $(host_listing "$src" | wc -l) entries, image $(stat -c %s "$image") bytes"
}

for case in "${cases[@]}"; do
    src=$work/src-$case
    mkdir -p "$src"
    case $case in
    empty)
        check_tree "$src" 1
        ;;
    one)
        echo "one file" > "$src/one"
        check_tree "$src" 1
        ;;
    edges)
        # Empty files, files ending exactly on a block (512 bytes on this volume,
        # computed size) and one byte either side, an empty folder.
        mkdir -p "$src/empty folder" "$src/in"
        for size in 0 1 511 512 513 1023 1024 1025 4096 65536 65537; do
            head -c "$size" /dev/urandom > "$src/in/size-$size"
        done
        : > "$src/zero"
        check_tree "$src" 1
        ;;
    names)
        # UTF-8 names become Mac OS Roman; a ":" becomes "/". GRUB shows the names
        # in UTF-8, hfsutils in Mac OS Roman.
        echo e > "$src/Café"
        echo d > "$src/Cafe$(printf '\xcc\x81') décomposé"
        echo c > "$src/a:b"
        echo p > "$src/€ price"
        image=$work/names.nqd
        "$fill" "$image" "Café names" "$src" 2>/dev/null || fail "volmint-fill"
        bash "$here/../testing/apple_check.sh" "$image" || fail "Apple's checker"
        got=$(grub-fstest "$image" ls '(loop0)/')
        for name in "Café" "Café décomposé" "€ price"; do
            grep -q -F "$name" <<< "$got" || fail "grub-fstest ls does not show \"$name\": $got"
        done
        grub-fstest "$image" cmp "(loop0)/Café" "$src/Café" || fail "grub-fstest cmp Café"
        hmount "$image" | grep -q -F "$(printf 'Volume name is "Caf\x8e names"')" || fail "the volume name"
        want=$(printf 'Caf\x8e\nCaf\x8e d\x8ecompos\x8e\nDesktop\na/b\n\xdb price')
        [ "$(hls -a1 | LC_ALL=C sort)" = "$want" ] || fail "hls shows: $(hls -a1 | od -c | head)"
        hcopy -r "$(printf ':a/b')" "$work/slash" && [ "$(cat "$work/slash")" = c ] || fail "hcopy a/b"
        humount >/dev/null
        ;;
    deep)
        # 1,000 levels of one-byte names, and 40 levels of 120-byte names (a path
        # of 4,840 bytes, longer than the host allows one to be): made relative to
        # open folders, as no such path can be used.
        python3 - "$src" <<'PY'
import os, sys
for name, levels, leaf in (("d", 1000, "deepest"), ("n" * 120, 40, "far")):
    fd = os.open(sys.argv[1], os.O_RDONLY)
    for _ in range(levels):
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
    out = os.open(leaf, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(out, leaf.encode() + b"\n")
    os.close(out)
    os.close(fd)
PY
        image=$work/deep.nqd
        "$fill" "$image" Deep "$src" 2>"$work/err" || fail "volmint-fill: $(tail -1 "$work/err")"
        bash "$here/../testing/apple_check.sh" "$image" || fail "Apple's checker"
        hmount "$image" >/dev/null || { fail "hmount"; continue; }
        [ "$(hls -R | grep -c '^:')" -eq 1040 ] || fail "hls -R lists $(hls -R | grep -c '^:') folders, not 1040"
        [ "$(hcopy -r ":$(printf 'd:%.0s' $(seq 1000))deepest" -)" = deepest ] || fail "hcopy of the deepest file"
        # Each long name shortened in the middle: 15 bytes, the ellipsis (0xC9 in
        # Mac OS Roman, as hfsutils takes names), 15 bytes.
        short=$(printf 'n%.0s' $(seq 15))$'\xc9'$(printf 'n%.0s' $(seq 15))
        [ "$(hcopy -r ":$(printf "$short:%.0s" $(seq 40))far" -)" = far ] || fail "hcopy of the far file"
        humount >/dev/null
        echo "checked deep: 1,040 levels"
        ;;
    tree1000)
        # 1,000 files, about 50 MiB, in 20 folders nested six deep.
        make_tree1000 "$src"
        check_tree "$src" 25
        ;;
    small10000)
        # 10,000 small files in 20 folders: the catalog passes 2,048 nodes, so it
        # needs map nodes.
        make_small10000 "$src"
        plan=$("$fill" -dry-run "$work/x.nqd" Small "$src" 2>/dev/null)
        grep -q -E '^catalog nodes: [0-9]+ \(depth [0-9]+, [1-9][0-9]* map node' <<< "$plan" ||
            fail "no map nodes in the plan: $plan"
        check_tree "$src" 500
        ;;
    big1g)
        # A 1 GiB file (sparse on the host, with bytes at both ends and the middle).
        truncate -s 1G "$src/big"
        for at in 0 536870911 1073741823; do
            printf 'X' | dd of="$src/big" bs=1 seek="$at" conv=notrunc status=none
        done
        echo small > "$src/after"
        check_tree "$src" 1
        ;;
    volume2g)
        # The largest size the size syntax allows: one sector short of 2 GiB.
        mkdir -p "$src/in"
        for size in 0 512 70000; do head -c "$size" /dev/urandom > "$src/in/size-$size"; done
        check_tree "$src" 1 -size 2097151.5K
        [ "$(stat -c %s "$work/volume2g.nqd")" -eq 2147483136 ] || fail "size $(stat -c %s "$work/volume2g.nqd")"
        ;;
    *)
        fail "no such case"
        ;;
    esac
    rm -rf "$src" "$work"/*.nqd
done
echo "$failed failed"
[ "$failed" -eq 0 ]
