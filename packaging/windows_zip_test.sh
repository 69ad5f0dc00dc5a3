#!/usr/bin/env bash
# The Windows release zip as a user gets it: make windows-zip, then its contents
# (the three executables, their manual pages as text with Windows line ends, the
# licence) and each executable run from the unpacked folder under Wine, where
# nothing but the folder and Windows' own DLLs is at hand.
#   windows_zip_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(realpath "$1")
build=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

source "$src/testing/wine.sh"
tools="volmint volmint-fill volmint-extract"
# shellcheck disable=SC2086
wine_build "$src" "$build" $tools
version=$(awk '$1 ~ /^project/ { print $3 }' "$src/CMakeLists.txt")
make -s -C "$src" windows-zip WINDOWS="$build" >/dev/null || fail "make windows-zip"
zip=$build/volmint-$version-windows.zip
[ -f "$zip" ] || fail "no $zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
folder=$work/volmint-$version
want="LICENSE.txt"
for tool in $tools; do want="$want $tool.exe $tool.txt"; done
[ "$(cd "$folder" && ls | sort | tr '\n' ' ')" = "$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')" ] ||
    fail "the zip holds $(cd "$folder" && ls | tr '\n' ' '), not $want"
for text in "$folder"/*.txt; do
    [ "$(grep -c $'\r$' "$text")" = "$(wc -l <"$text")" ] || fail "${text##*/} has lines without Windows line ends"
    ! grep -q $'\b' "$text" || fail "${text##*/} keeps terminal overstrikes"
done
for tool in $tools; do
    grep -q "^NAME"$'\r' "$folder/$tool.txt" && grep -q "$tool" "$folder/$tool.txt" || fail "$tool.txt is not $tool's manual page"
    out=$(cd "$work" && "$wine" "$folder/$tool.exe" -help 2>&1) || true
    grep -q "^[Uu]sage" <<<"$out" || fail "$tool.exe -help from the zip said: $out"
done
echo "PASS volmint-$version-windows.zip: $want, each executable runs from the unpacked folder"
