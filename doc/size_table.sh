#!/usr/bin/env bash
# The README's table of common sizes is the output of size_table, between the
# lines "<!-- size table -->" and "<!-- end of size table -->".
#   size_table.sh check README SIZE_TABLE    fails, showing the difference, when the copy differs
#   size_table.sh update README SIZE_TABLE   writes the program's table into the README
set -euo pipefail
mode=$1 readme=$2 program=$3
begin='<!-- size table -->'
end='<!-- end of size table -->'
grep -qx -- "$begin" "$readme" && grep -qx -- "$end" "$readme" || { echo "$readme has no size table markers"; exit 1; }
table=$("$program")
current=$(awk -v b="$begin" -v e="$end" '$0 == e { inside = 0 } inside { print } $0 == b { inside = 1 }' "$readme")
case $mode in
check)
    if [ "$table" != "$current" ]; then
        echo "The size table in $readme differs from what the library computes (run: make size-table):"
        diff <(echo "$current") <(echo "$table") || true
        exit 1
    fi
    echo "the size table in $readme matches the library" ;;
update)
    new=$(mktemp)
    awk -v b="$begin" -v e="$end" -v t="$table" '
        $0 == b { print; print t; skip = 1; next }
        $0 == e { skip = 0 }
        !skip { print }' "$readme" > "$new"
    cat "$new" > "$readme" && rm -f "$new" ;;
*)
    echo "usage: size_table.sh check|update README SIZE_TABLE"; exit 2 ;;
esac
