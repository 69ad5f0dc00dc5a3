#!/usr/bin/env bash
# Loads volmint's bash completion into bash and checks the candidates it offers.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch disk.nqd notes.txt
mkdir sub && touch sub/inner.nqd

# shellcheck source=/dev/null
source "$completion"
complete -p volmint | grep -q -- '-F _volmint' || { echo "FAIL: volmint has no completion"; exit 1; }

failures=0
# expect "CANDIDATES" WORD...: completing the last word of the command line WORD...
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _volmint
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | grep . | sort | tr '\n' ' ' | sed 's/ $//' || true)
    if [ "$got" = "$want" ]; then
        echo "PASS '$*<TAB>': [$got]"
    else
        echo "FAIL '$*<TAB>': got [$got], want [$want]"
        failures=$((failures + 1))
    fi
}
expect "-force" volmint -f
expect "-force -help -zeros" volmint -
expect "-zeros" volmint disk.nqd -z
expect "disk.nqd notes.txt sub" volmint ""
expect "disk.nqd" volmint -force d
expect "notes.txt" volmint -zeros -force no
expect "sub/inner.nqd" volmint sub/
expect "" volmint disk.nqd ""
expect "" volmint -force disk.nqd Play ""
[ "$failures" -eq 0 ]
