# fish completion for zorvo: the commands (`status`, and `report`, `export`,
# `publish` and `worklogs retry`, which the help does not list), the flags,
# and after a command its own flags, the periods of `report` and the formats.

complete -c zorvo -f
complete -c zorvo -n __fish_use_subcommand -a status -d 'Print a one-line summary of the timers.'
complete -c zorvo -n __fish_use_subcommand -a report -d 'Time worked per day, per timer and ticket'
complete -c zorvo -n __fish_use_subcommand -a export -d 'The event log, for other tools'
complete -c zorvo -n __fish_use_subcommand -a publish -d 'Send the time of timers to the Jira site'
complete -c zorvo -n __fish_use_subcommand -a worklogs -d 'The journal of publications'
complete -c zorvo -n '__fish_seen_subcommand_from worklogs; and not __fish_seen_subcommand_from retry' -f -a retry -d 'Send failed publications again'
complete -c zorvo -n '__fish_seen_subcommand_from publish' -l all -d 'Every stopped timer with time and a ticket'
complete -c zorvo -s h -l help -d 'Show context-sensitive help.'
complete -c zorvo -s v -l verbose -d 'Log more (repeat for debug records)'
complete -c zorvo -l version -d 'Print the version report'

complete -c zorvo -n '__fish_seen_subcommand_from status' -l format -x -d 'Print a template of {icon} {total} {title} {running} {more} {today}'
complete -c zorvo -n '__fish_seen_subcommand_from status' -l json -d 'Print the fields as one JSON object'
complete -c zorvo -n '__fish_seen_subcommand_from report; and not __fish_seen_subcommand_from today yesterday week last-week month' -a 'today yesterday week last-week month'
complete -c zorvo -n '__fish_seen_subcommand_from report export' -l from -x -d 'First day (YYYY-MM-DD)'
complete -c zorvo -n '__fish_seen_subcommand_from report export' -l to -x -d 'Last day (YYYY-MM-DD)'
complete -c zorvo -n '__fish_seen_subcommand_from report' -l format -x -a 'text json csv' -d 'Output format'
complete -c zorvo -n '__fish_seen_subcommand_from export' -l format -x -a 'jsonl csv' -d 'Output format'
