#!/usr/bin/env bash
# Installs the Debian packages of the given groups (packaging/test-packages.txt)
# that are missing, with apt-get, as root or through sudo. Where it cannot, it
# prints the one apt-get line to run and ends with status 1, so that nothing is
# built and no test fails for a missing package. Elsewhere than on Debian it only
# points to the list.
#   test_packages.sh GROUP...        (check, kernel, ci)
set -euo pipefail
list=$(dirname "$0")/test-packages.txt
[ $# -gt 0 ] || { echo "usage: $0 GROUP..." >&2; exit 2; }
if ! command -v dpkg-query >/dev/null; then
    echo "Not a Debian system: the packages the tests need cannot be checked; see $list"
    exit 0
fi
mapfile -t wanted < <(awk -v groups=" $* " '!/^#/ && NF == 2 && index(groups, " " $1 " ") { print $2 }' "$list")
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cannot_install() {
    echo "The tests need these packages, which are not installed. Run, then try again:" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    exit 1
}
command -v apt-get >/dev/null || cannot_install
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    as_root=(sudo)
else
    cannot_install
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || cannot_install
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || cannot_install
