# bash completion for zorvo                                   -*- shell-script -*-
#
# Offers the one visible command, `status`, and the flags. The command takes
# no arguments of its own, so nothing is offered after it except flags.

_zorvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local flags="-h --help -v --verbose --version"
    local command="" flags_ended="" word i

    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $flags_ended && $word == -- ]]; then
            flags_ended=1
        elif [[ -z $flags_ended && $word == = ]]; then
            # "--verbose=2" arrives as "--verbose", "=", "2".
            ((i++))
        elif [[ -z $flags_ended && $word == -* ]]; then
            :
        else
            command=$word
        fi
    done

    # The value of "--verbose=": a count, nothing to offer.
    if [[ $cur == = || ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        COMPREPLY=()
        return
    fi

    if [[ -z $flags_ended && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "status" -- "$cur")
    else
        COMPREPLY=()
    fi
}

complete -F _zorvo zorvo
