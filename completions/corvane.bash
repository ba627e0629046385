# bash completion for corvane-host, ph, ph-web and abook. Installed once under each command's
# name in bash-completion's directory, which loads it when that command is first completed.
# Uses only bash's own compgen, so it works without the bash-completion package as well.

# Words for the current one: COMPREPLY from a word list.
_corvane_words()
{
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$1" -- "$2"))
}

# Files ending in one of the given extensions (any file when none is given), and directories
# to walk into.
_corvane_files()
{
    local IFS=$'\n' cur=$1 ext
    shift
    COMPREPLY=()
    if (( $# == 0 )); then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        for ext in "$@"; do
            COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur"))
        done
        COMPREPLY+=($(compgen -d -- "$cur"))
    fi
    compopt -o filenames 2>/dev/null
}

_corvane_dirs()
{
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$1"))
    compopt -o filenames 2>/dev/null
}

_corvane_fields="name department address postal phone fax email other"

_corvane_host()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --settings) _corvane_dirs "$cur"; return ;;
        --module) _corvane_files "$cur" so; return ;;
        --user) COMPREPLY=($(compgen -u -- "$cur")); return ;;
        --metrics) _corvane_words "off 127.0.0.1:9105" "$cur"; return ;;
        --init-text) return ;;
    esac
    _corvane_words "--settings --module --init-text --gui --user --metrics --check --version --help" "$cur"
}

_corvane_ph()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -s|--server) COMPREPLY=($(compgen -A hostname -- "$cur")); return ;;
        -p|--port) _corvane_words "105" "$cur"; return ;;
        -t|--timeout|--raw) return ;;
        -r|--return)
            # A comma-separated list: complete the field after the last comma.
            local done=${cur%"${cur##*,}"}
            local IFS=$' \t\n'
            COMPREPLY=($(compgen -P "$done" -W "$_corvane_fields all" -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return ;;
    esac
    if [[ $cur == -* ]]; then
        _corvane_words "-s --server -p --port -t --timeout -r --return --json --csv --fields
            --status --siteinfo --raw --help --version" "$cur"
    elif [[ $cur != *=* ]]; then
        # A search term may name a field: name=TEXT.
        local IFS=$' \t\n'
        COMPREPLY=($(compgen -S = -W "$_corvane_fields" -- "$cur"))
        compopt -o nospace 2>/dev/null
    fi
}

_corvane_ph_web()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -c|--config) _corvane_files "$cur" conf; return ;;
        -s|--server) COMPREPLY=($(compgen -A hostname -- "$cur")); return ;;
        -l|--listen) _corvane_words "127.0.0.1:8105 [::1]:8105" "$cur"; return ;;
        -t|--timeout|--title|--max-connections|--connection-timeout) return ;;
    esac
    _corvane_words "-l --listen -s --server -c --config -t --timeout --title --max-connections
        --connection-timeout --help --version" "$cur"
}

_corvane_abook()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    if (( COMP_CWORD == 1 )); then
        _corvane_words "import list export check generate sync --help --version" "$cur"
        return
    fi
    local command=${COMP_WORDS[1]}
    case $prev in
        --from) _corvane_words "csv ldif" "$cur"; return ;;
        --scope) _corvane_words "sub one" "$cur"; return ;;
        --map)
            local IFS=$' \t\n'
            COMPREPLY=($(compgen -S = -W "$_corvane_fields" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return ;;
        --encoding)
            _corvane_words "UTF-8 ISO-8859-1 ISO-8859-15 WINDOWS-1252 UTF-16 UTF-16LE UTF-16BE
                MACINTOSH CP850 CP437" "$cur"
            return ;;
        --config|--password-file|--ca-file) _corvane_files "$cur"; return ;;
        --seed|--base|--uri|--filter|--bind-dn|--max-shrink|--time-limit) return ;;
    esac
    local options
    case $command in
        import) options="--from --map --ignore-unknown --encoding --truncate --keep-control" ;;
        list) options="--csv" ;;
        export) options="--ldif --base --csv" ;;
        check) options="" ;;
        generate) options="--seed" ;;
        sync) options="--uri --base --filter --scope --map --bind-dn --password-file --starttls
            --ca-file --insecure --truncate --keep-control --max-shrink --force --time-limit
            --quiet --config --dry-run" ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        _corvane_words "$options --help" "$cur"
    elif [[ $command == import && $cur != *.abk ]] && (( COMP_CWORD > 2 )); then
        _corvane_files "$cur" csv ldif ldi CSV LDIF
    elif [[ $command != generate ]]; then
        _corvane_files "$cur" abk
    fi
}

complete -F _corvane_host corvane-host
complete -F _corvane_ph ph
complete -F _corvane_ph_web ph-web
complete -F _corvane_abook abook
