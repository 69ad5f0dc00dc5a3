#!/usr/bin/env bash
# Loads volmint-fill's bash completion into bash and checks the candidates it offers.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch disk.nqd notes.txt
mkdir files sub && touch sub/inner.nqd

# shellcheck source=/dev/null
source "$completion"
complete -p volmint-fill | grep -q -- '-F _volmint_fill' || { echo "FAIL: volmint-fill has no completion"; exit 1; }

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
    _volmint_fill
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | grep . | sort | tr '\n' ' ' | sed 's/ $//' || true)
    if [ "$got" = "$want" ]; then
        echo "PASS '$*<TAB>': [$got]"
    else
        echo "FAIL '$*<TAB>': got [$got], want [$want]"
        failures=$((failures + 1))
    fi
}
expect "--help --version -dry-run -force -size -zeros" volmint-fill -
expect "-dry-run" volmint-fill disk.nqd -d
expect "disk.nqd files notes.txt sub" volmint-fill ""
expect "disk.nqd" volmint-fill -force d
expect "sub/inner.nqd" volmint-fill -size 20M sub/
expect "" volmint-fill -size ""
expect "" volmint-fill -zeros disk.nqd ""
expect "files sub" volmint-fill disk.nqd Play ""
expect "files" volmint-fill -size 20M disk.nqd -force Play f
expect "" volmint-fill disk.nqd Play files ""
[ "$failures" -eq 0 ]
