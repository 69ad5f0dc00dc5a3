# bash completion for volmint-fill: the option words, the image file's name, and
# the folder. The volume name and the size after --size or -size are free text.
_volmint_fill() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i nargs=0 options=1
    COMPREPLY=()
    # Operands before this one: words that are neither options nor a size; after
    # "--" every word is an operand.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if ((options)); then
            case ${COMP_WORDS[i]} in
            --) options=0 ;;
            -size | --size) i=$((i + 1)) ;;
            -?*) ;;
            *) nargs=$((nargs + 1)) ;;
            esac
        else
            nargs=$((nargs + 1))
        fi
    done
    if ((options)); then
        [[ $prev == -size || $prev == --size ]] && return
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W '--force --zeros --plain --strict --size --dry-run --follow
                --quiet --help --version -force -zeros -plain -strict -size -dry-run' -- "$cur")
            return
        fi
    fi
    case $nargs in
    0)
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    2)
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        ;;
    esac
}
complete -F _volmint_fill volmint-fill
