# bash completion of blankpage, the reference host of kto_BlankPage.
# Installed as share/bash-completion/completions/blankpage, which
# bash-completion loads the first time "blankpage" is completed; it uses
# bash-completion's _init_completion and _filedir.
#
#   _blankpage            the completion function (complete -F _blankpage blankpage)
#   _blankpage_help_table the options of a blankpage's --help, with their arguments
#                         (into _blankpage_help_text)
#
# The options come from the --help text of the very blankpage being
# completed, so a new option completes with no change here. An option's
# value completes as the table in _blankpage says; an option it does not
# name completes a file when its argument's name in --help says one (FILE,
# OUT, DIR, PATH), else nothing (a number, a size).

# The steps of --prepare=LIST, as blankpage names them.
_blankpage_prepare_steps="holes borders margins paper showthrough"

# Sets _blankpage_help_text to one line "OPTION ARGUMENT" for every option
# of "$1 --help" (the option column of its Options: table): ARGUMENT is "-"
# for none, the argument's name (OUT, N) for one that follows as the next
# word or after "=", and "[=LIST]" for one that only follows "=". Empty when
# the program cannot be run. The table is made once per program named
# (again after a program that could not be run).
_blankpage_help_table()
{
    local program=$1
    if [[ ${_blankpage_help_program-} != "$program" ]]; then
        local line column form name argument table=""
        while IFS= read -r line; do
            # Option lines begin with a short indent and a dash; the
            # description begins after the first run of two spaces.
            [[ $line =~ ^\ {1,8}(-[^\ ].*)$ ]] || continue
            column=${BASH_REMATCH[1]%%  *}
            while [[ -n $column ]]; do
                form=${column%%, *}
                [[ $form == "$column" ]] && column="" || column=${column#*, }
                name=${form%%[ []*}
                argument=${form#"$name"}
                argument=${argument# }
                table+="$name ${argument:--}"$'\n'
            done
        done < <("$program" --help 2>/dev/null)
        _blankpage_help_text=$table
        # A program that could not be run is asked again next time.
        [[ -n $table ]] && _blankpage_help_program=$program
    fi
}

_blankpage()
{
    local cur prev words cword split
    _init_completion -s || return

    # After "--" every word is a file.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    local program=${words[0]}
    [[ $program == \~* ]] && __expand_tilde_by_ref program
    _blankpage_help_table "$program"

    # The value of the option before it (or after its "=").
    local name argument="" option_argument
    while read -r name option_argument; do
        if [[ $name == "$prev" ]]; then
            argument=$option_argument
            break
        fi
    done <<<"$_blankpage_help_text"
    if [[ -n $argument && $argument != - && ($argument != \[=* || $split == true) ]]; then
        case $prev in
            --prepare)
                # A comma-separated list: complete its last name, from the
                # steps not named yet.
                local named=${cur%"${cur##*,}"} step offered=()
                for step in $_blankpage_prepare_steps; do
                    [[ ,$named == *,"$step",* ]] || offered+=("$named$step")
                done
                COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
                compopt -o nospace 2>/dev/null
                ;;
            --remove-blank | --blank-pages | --review) _filedir '@(pdf|tif|tiff)' ;;
            --explain) _filedir png ;;
            --report) _filedir '@(html|htm)' ;;
            --script) _filedir lua ;;
            --module) _filedir '@(so|dll)' ;;
            --resume) _filedir jsonl ;;
            --files-from)
                _filedir
                [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
                ;;
            *)
                case $argument in
                    *FILE* | *OUT* | DIR | *PATH*) _filedir ;;
                esac
                ;;
        esac
        return
    fi
    [[ $split == true ]] && return

    if [[ $cur == -* ]]; then
        local words_offered=()
        while read -r name option_argument; do
            # --explain has two lines, one per kind of argument.
            [[ -n $name && " ${words_offered[*]} " != *" $name "* ]] || continue
            words_offered+=("$name")
            [[ $option_argument == \[=* ]] && words_offered+=("$name=")
        done <<<"$_blankpage_help_text"
        COMPREPLY=($(compgen -W "${words_offered[*]}" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    # The scans: any file, whatever its name (blankpage reads the kind from
    # the file's first bytes).
    _filedir
} &&
    complete -F _blankpage blankpage
