#!/usr/bin/env bash
# Installs the packages as a user does, with apt-get install ./PACKAGE.deb, uses
# every installed command and manual page, then removes and purges them and finds
# none of their files left. It changes the machine, so it is a CI step of its own
# (.ci/run), not a test of make check; it refuses to run where either package is
# already installed, and purges them on every way out.
#   apt_test.sh SOURCE_DIR CXX       (as root)
# shellcheck source=packaging/test_setup.sh
source "$(dirname "$0")/test_setup.sh" "$@"
packages=(volmint libmkvol-dev)
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
        fail "$p is installed already; this test installs and purges it"
    fi
done
export DEBIAN_FRONTEND=noninteractive
# dpkg purges: once removed, packages from files are unknown to apt-get.
purge() { dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; }
trap 'purge; rm -rf "$work"' EXIT

mk deb
debs=("$work"/build-deb/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "not two packages: ${debs[*]}"
apt-get install -y -qq "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" | grep -q 'install ok installed' || fail "$p is not installed"
done
echo "PASS apt-get install ./*.deb"

# Every file of the packages, as installed.
for deb in "${debs[@]}"; do
    dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | grep -v '/$'
done > "$work/files"

# Every command: found on PATH where it was installed, it runs and names itself in
# its usage text; then volmint makes an image that hfsutils reads.
while read -r program; do
    name=$(basename "$program")
    [ "$(command -v "$name")" = "$program" ] || fail "$name is not found on PATH"
    status=0
    usage=$("$name" -help 2>&1) || status=$?
    [ "$status" -ne 126 ] && [ "$status" -ne 127 ] && grep -q "Usage: $name" <<< "$usage" ||
        fail "$name -help: status $status, $usage"
done < <(grep '^/usr/bin/' "$work/files")
(cd "$work" && volmint installed Installed 20M 2>/dev/null) || fail "the installed volmint"
mkdir -p "$work/home"
out=$(HOME=$work/home hmount "$work/installed.nqd" && HOME=$work/home humount)
grep -q 'Volume name is "Installed"' <<< "$out" || fail "hfsutils: $out"
echo "PASS the installed commands"

# Every manual page, as man finds it by name, renders without a warning.
while read -r page; do
    file=$(basename "$page" .gz)
    section=${file##*.}
    text=$(MANWIDTH=80 man --warnings "$section" "${file%.*}" 2>"$work/man.err") || fail "man $section ${file%.*}"
    [ ! -s "$work/man.err" ] || fail "man $section ${file%.*}: $(cat "$work/man.err")"
    grep -q NAME <<< "$text" || fail "man $section ${file%.*} shows no NAME"
done < <(grep '^/usr/share/man/' "$work/files")
echo "PASS the installed manual pages"

# The library, found without help under /usr.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/example" "$src/examples/memory_volume.c" \
    $(pkg-config --cflags --libs mkvol)
"$work/example" "$work/example.nqd" >/dev/null || fail "the example against the installed library"
echo "PASS the installed library"

# Removed with apt-get, then purged: not one of their files or folders of their own is left.
apt-get remove -y -qq "${packages[@]}" >/dev/null 2>&1 || fail "apt-get remove"
left=$(while read -r file; do [ ! -e "$file" ] || echo "$file"; done < "$work/files")
[ -z "$left" ] || fail "apt-get remove left: $left"
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
for p in "${packages[@]}"; do
    ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q -v 'not-installed' || fail "$p is still known to dpkg"
done
for dir in /usr/include/mkvol /usr/share/doc/volmint /usr/share/doc/libmkvol-dev; do
    [ ! -e "$dir" ] || fail "$dir is left"
done
[ -z "$(find /usr/lib -path '*/cmake/volmint')" ] || fail "the CMake package's folder is left"
echo "PASS apt-get remove and dpkg --purge leave nothing"
