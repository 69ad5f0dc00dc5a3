#!/usr/bin/env bash
# The manual pages pass mandoc's lint with no message at all, neither their
# source nor their rendering at 80 columns has a longer line, and each shows the
# project's version, from the one place it is written: CMakeLists.txt's project().
#   check_manuals.sh PAGE...      (exit 77, skipped, without mandoc)
set -uo pipefail
command -v mandoc >/dev/null || { echo "mandoc is not installed"; exit 77; }
version=$(sed -n 's/^project(volmint VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no project version in CMakeLists.txt"; exit 1; }
status=0
for page in "$@"; do
    lint=$(mandoc -Tlint -Wall "$page" 2>&1)
    grep -q "^\.TH .* \"volmint $version\" " "$page" || lint+="${lint:+
}.TH does not show \"volmint $version\""
    long_source=$(awk 'length > 80 { print FILENAME ":" FNR ": " length " columns" }' "$page")
    long_rendered=$(mandoc -Tascii -Owidth=80 "$page" | sed 's/.\x08//g' | awk 'length > 80 { print "rendered: " $0 }')
    if [ -n "$lint$long_source$long_rendered" ]; then
        printf 'FAIL %s\n%s\n%s\n%s\n' "$page" "$lint" "$long_source" "$long_rendered"
        status=1
    else
        echo "PASS $page"
    fi
done
exit $status
