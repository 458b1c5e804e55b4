# bash completion for zorvo                                   -*- shell-script -*-
#
# Offers the commands (`status`, and `report`, `export`, `worklogs`,
# `publish`, `worklogs retry`, `config` and the timer commands, which the help
# does not list), the flags, and after a command its own flags; after `report`
# and `worklogs` the periods, the formats after `--format`, where a TIMER
# goes the timers' short identifiers from `zorvo list` (after `unarchive`,
# those `zorvo list --all` marks archived), and after `config` its keys, then
# the values of a key that has a few. Journal ids are left to the user.

_zorvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local flags="-h --help -v --verbose --version"
    local command="" period="" flags_ended="" word i operands=0
    local valued="--from|--to|--format|--at|--ago|--ticket|--comment|--folder"

    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $flags_ended && $word == -- ]]; then
            flags_ended=1
        elif [[ -z $flags_ended && $word == = ]]; then
            # "--verbose=2" arrives as "--verbose", "=", "2".
            ((i++))
        elif [[ -z $flags_ended && -n $command && $word == @($valued) ]]; then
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
            operands=$((operands + 1))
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
    elif [[ -n $command && $prev == @($valued) ]]; then
        flag=$prev
    fi
    if [[ -n $flag ]]; then
        case $command$flag in
            report--format | worklogs--format) mapfile -t COMPREPLY < <(compgen -W "text json csv" -- "$cur") ;;
            export--format) mapfile -t COMPREPLY < <(compgen -W "jsonl csv" -- "$cur") ;;
            list--format) mapfile -t COMPREPLY < <(compgen -W "text json" -- "$cur") ;;
            sync--folder) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            *) COMPREPLY=() ;;
        esac
        return
    fi

    local own=""
    case $command in
        status) own="--format --json" ;;
        report) own="--from --to --unpublished --ticket --format" ;;
        export) own="--from --to --format" ;;
        list) own="--format --all" ;;
        start) own="--at --ago --switch --quiet" ;;
        stop) own="--at --ago --quiet" ;;
        new) own="--ticket --comment --start --at --ago --quiet" ;;
        add) own="--from --to --quiet" ;;
        comment | set | assign | reset | undo | archive | unarchive) own="--quiet" ;;
        publish) own="--all --per-day --whole" ;;
        worklogs) own="--from --to --failed --format" ;;
        sync) own="--folder --quiet" ;;
    esac
    if [[ -z $flags_ended && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$flags $own" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "status report export worklogs publish config list start stop new add comment set assign reset undo archive unarchive sync" -- "$cur")
    elif [[ $command == worklogs && -z $period ]]; then
        mapfile -t COMPREPLY < <(compgen -W "retry today yesterday week last-week month" -- "$cur")
    elif [[ $command == report && -z $period ]]; then
        mapfile -t COMPREPLY < <(compgen -W "today yesterday week last-week month" -- "$cur")
    elif [[ $command == config && $operands == 0 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "settings.tickets publish.split publish.round publish.round_mode publish.minimum sync.folder sync.after_write jira.domain jira.user jira.token jira.deployment" -- "$cur")
    elif [[ $command == config && $operands == 1 ]]; then
        local values=""
        case $period in
            settings.tickets) values="jira file" ;;
            publish.split) values="day whole" ;;
            publish.round_mode) values="up nearest down" ;;
            sync.after_write) values="yes no" ;;
            jira.deployment) values="cloud datacenter" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    elif [[ $command == unarchive && $operands == 0 ]]; then
        # The archived timers: the word after the time in `zorvo list --all`.
        mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]}" list --all 2>/dev/null | awk '$5 == "archived" {print $2}')" -- "$cur")
    elif [[ $command == publish || ($command == @(start|stop|add|comment|set|assign|reset|undo|archive) && $operands == 0) ]]; then
        # The second column of `zorvo list`: each timer's short identifier.
        mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]}" list 2>/dev/null | awk '{print $2}')" -- "$cur")
    else
        COMPREPLY=()
    fi
}

complete -F _zorvo zorvo
