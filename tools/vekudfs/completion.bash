# bash completion for vekudfs, installed as share/bash-completion/completions/vekudfs.
# The options are those of 'vekudfs COMMAND --help'; the test vekudfs_completion
# compares them: change both together.

_vekudfs() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="build layout export verify mount unmount"

    # The command is the first word that is no option; the words after it that are no
    # option or option value are its arguments.
    local command= arguments=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command ]]; then
            [[ $word != -* ]] && command=$word
            continue
        fi
        case $word in
            --layout | -o | --output | --media | --volume | --volume-set | --trace | --listing | -n | --name | --exclude | --date)
                ((i++)) ;;
            -*) ;;
            *) ((arguments++)) ;;
        esac
    done

    local options
    case $command in
        "") options="-h --help -V --version" ;;
        build) options="-h --help --layout -o --output --media --volume --volume-set --trace --listing -q --quiet
                        --follow-symlinks --exclude --date" ;;
        layout) options="-h --help --media -o --output --volume --volume-set --follow-symlinks --exclude" ;;
        export) options="-h --help -f --force -q --quiet --no-sync --sha256 --md5 --trust-folder" ;;
        verify) options="-h --help -q --quiet" ;;
        mount) options="-h --help -n --name -f --foreground --share --trust-folder" ;;
        unmount) options="-h --help" ;;
        *) return 0 ;;
    esac

    case $prev in
        --media)
            COMPREPLY=($(compgen -W "dvd+r dvd-r dvd+r-dl dvd-r-dl fit" -- "$cur"))
            return 0 ;;
        --layout | --trace | --listing)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0 ;;
        -o | --output)
            compopt -o filenames 2>/dev/null
            if [[ $command == layout ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            else
                COMPREPLY=($(compgen -d -- "$cur"))
            fi
            return 0 ;;
        --volume | --volume-set | -n | --name | --exclude | --date)
            COMPREPLY=()
            return 0 ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        # Every argument is a folder, but export's second, the image file.
        compopt -o filenames 2>/dev/null
        if [[ $command == export && $arguments -eq 1 ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
        else
            COMPREPLY=($(compgen -d -- "$cur"))
        fi
    fi
    return 0
}

complete -F _vekudfs vekudfs
