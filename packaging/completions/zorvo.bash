# bash completion for zorvo                                   -*- shell-script -*-
#
# Offers the commands (`status`, and `report`, `export`, `publish` and
# `worklogs retry`, which the help does not list), the flags, and after a
# command its own flags; after `report` the periods, and the formats after
# `--format`. TIMER and ID arguments are left to the user.

_zorvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local flags="-h --help -v --verbose --version"
    local command="" period="" flags_ended="" word i

    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $flags_ended && $word == -- ]]; then
            flags_ended=1
        elif [[ -z $flags_ended && $word == = ]]; then
            # "--verbose=2" arrives as "--verbose", "=", "2".
            ((i++))
        elif [[ -z $flags_ended && -n $command && $word == @(--from|--to|--format) ]]; then
            # "--from 2025-05-01": the next word is the value.
            [[ ${COMP_WORDS[i + 1]} != = ]] && ((i++))
        elif [[ -z $flags_ended && $word == -* ]]; then
            :
        elif [[ -z $command ]]; then
            command=$word
        elif [[ $command == worklogs && $word == retry ]]; then
            command="worklogs retry"
        else
            period=$word
        fi
    done

    # The value of a flag ("--format csv", "--format=csv", "--verbose=2"):
    # formats are offered, counts and dates are not.
    local flag=""
    if [[ $cur == = ]]; then
        flag=$prev
        cur=""
    elif [[ $prev == = ]]; then
        flag=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ -n $command && $prev == @(--from|--to|--format) ]]; then
        flag=$prev
    fi
    if [[ -n $flag ]]; then
        case $command$flag in
            report--format) mapfile -t COMPREPLY < <(compgen -W "text json csv" -- "$cur") ;;
            export--format) mapfile -t COMPREPLY < <(compgen -W "jsonl csv" -- "$cur") ;;
            *) COMPREPLY=() ;;
        esac
        return
    fi

    local own=""
    case $command in
        status) own="--format --json" ;;
        report | export) own="--from --to --format" ;;
        publish) own="--all" ;;
    esac
    if [[ -z $flags_ended && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$flags $own" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "status report export publish worklogs" -- "$cur")
    elif [[ $command == worklogs ]]; then
        mapfile -t COMPREPLY < <(compgen -W "retry" -- "$cur")
    elif [[ $command == report && -z $period ]]; then
        mapfile -t COMPREPLY < <(compgen -W "today yesterday week last-week month" -- "$cur")
    else
        COMPREPLY=()
    fi
}

complete -F _zorvo zorvo
