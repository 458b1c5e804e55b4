# fish completion for zorvo: the one visible command, `status`, and the flags.

complete -c zorvo -f
complete -c zorvo -n __fish_use_subcommand -a status -d 'Print a one-line summary of the timers.'
complete -c zorvo -s h -l help -d 'Show context-sensitive help.'
complete -c zorvo -s v -l verbose -d 'Log more (repeat for debug records)'
complete -c zorvo -l version -d 'Print the version report'
