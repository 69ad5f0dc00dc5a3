# bash completion for volmint: the option words, then the image file's name.
# The volume name and the size that follow are free text, so nothing is offered.
_volmint() {
    local cur=${COMP_WORDS[COMP_CWORD]} i nargs=0
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-help -force -zeros' -- "$cur")
        return
    fi
    # Arguments before this one that are not option words.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -help | -force | -zeros) ;;
        *) nargs=$((nargs + 1)) ;;
        esac
    done
    COMPREPLY=()
    if ((nargs == 0)); then
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _volmint volmint
