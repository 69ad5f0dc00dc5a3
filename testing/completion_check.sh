# Sourced by the completion tests: loads COMPLETION_FILE into bash in a scratch
# folder holding disk.nqd, notes.txt and sub/inner.nqd, checks that COMMAND is
# completed by FUNCTION, and defines expect; the test ends with [ "$failures" -eq 0 ].
#   source completion_check.sh COMPLETION_FILE COMMAND FUNCTION
set -euo pipefail
completion=$(realpath "$1")
command=$2
function=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch disk.nqd notes.txt
mkdir sub && touch sub/inner.nqd

# shellcheck source=/dev/null
source "$completion"
complete -p "$command" | grep -q -- "-F $function" || { echo "FAIL: $command has no completion"; exit 1; }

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
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | grep . | sort | tr '\n' ' ' | sed 's/ $//' || true)
    if [ "$got" = "$want" ]; then
        echo "PASS '$*<TAB>': [$got]"
    else
        echo "FAIL '$*<TAB>': got [$got], want [$want]"
        failures=$((failures + 1))
    fi
}
