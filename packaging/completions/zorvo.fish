# fish completion for zorvo: the commands (`status`, and `report`, `export`,
# `worklogs`, `publish`, `worklogs retry`, `config` and the timer commands,
# which the help does not list), the flags, and after a command its own flags,
# the periods of `report` and `worklogs`, the formats, where a TIMER goes the
# timers of `zorvo list` (after `unarchive`, the archived ones of
# `zorvo list --all`), and after `config` its keys and their values.

complete -c zorvo -f
complete -c zorvo -n __fish_use_subcommand -a status -d 'Print a one-line summary of the timers.'
complete -c zorvo -n __fish_use_subcommand -a report -d 'Time worked per day, per timer and ticket'
complete -c zorvo -n __fish_use_subcommand -a export -d 'The event log, for other tools'
complete -c zorvo -n __fish_use_subcommand -a publish -d 'Send the time of timers to the Jira site'
complete -c zorvo -n __fish_use_subcommand -a worklogs -d 'The journal of publications'
complete -c zorvo -n '__fish_seen_subcommand_from worklogs; and not __fish_seen_subcommand_from retry' -f -a retry -d 'Send failed publications again'
complete -c zorvo -n '__fish_seen_subcommand_from publish' -l all -d 'Every stopped timer with time and a ticket'
complete -c zorvo -n '__fish_seen_subcommand_from publish' -l per-day -d 'One worklog per local day worked'
complete -c zorvo -n '__fish_seen_subcommand_from publish' -l whole -d 'One worklog of the whole time'
complete -c zorvo -n __fish_use_subcommand -a config -d 'Read or change a setting'
complete -c zorvo -s h -l help -d 'Show context-sensitive help.'
complete -c zorvo -s v -l verbose -d 'Log more (repeat for debug records)'
complete -c zorvo -l version -d 'Print the version report'

complete -c zorvo -n '__fish_seen_subcommand_from status' -l format -x -d 'Print a template of {icon} {total} {title} {running} {more} {today}'
complete -c zorvo -n '__fish_seen_subcommand_from status' -l json -d 'Print the fields as one JSON object'
complete -c zorvo -n '__fish_seen_subcommand_from report worklogs; and not __fish_seen_subcommand_from today yesterday week last-week month retry' -a 'today yesterday week last-week month'
complete -c zorvo -n '__fish_seen_subcommand_from report export worklogs; and not __fish_seen_subcommand_from retry' -l from -x -d 'First day (YYYY-MM-DD)'
complete -c zorvo -n '__fish_seen_subcommand_from report export worklogs; and not __fish_seen_subcommand_from retry' -l to -x -d 'Last day (YYYY-MM-DD)'
complete -c zorvo -n '__fish_seen_subcommand_from report worklogs; and not __fish_seen_subcommand_from retry' -l format -x -a 'text json csv' -d 'Output format'
complete -c zorvo -n '__fish_seen_subcommand_from report' -l unpublished -d 'Only the time not yet published'
complete -c zorvo -n '__fish_seen_subcommand_from report' -l ticket -x -d 'Only the time of this ticket (repeatable)'
complete -c zorvo -n '__fish_seen_subcommand_from worklogs; and not __fish_seen_subcommand_from retry' -l failed -d 'Only failures not yet sent again'
complete -c zorvo -n '__fish_seen_subcommand_from export' -l format -x -a 'jsonl csv' -d 'Output format'

# The timer commands.
complete -c zorvo -n __fish_use_subcommand -a list -d 'The timers in the order of the interface'
complete -c zorvo -n __fish_use_subcommand -a start -d 'Start a timer'
complete -c zorvo -n __fish_use_subcommand -a stop -d 'Stop a timer'
complete -c zorvo -n __fish_use_subcommand -a new -d 'Create a timer'
complete -c zorvo -n __fish_use_subcommand -a add -d 'Add a finished stretch of work to a timer'
complete -c zorvo -n '__fish_seen_subcommand_from add' -l from -x -d 'Where the stretch began (HH:MM, yesterday HH:MM, YYYY-MM-DD HH:MM)'
complete -c zorvo -n '__fish_seen_subcommand_from add' -l to -x -d 'Where it ended'
complete -c zorvo -n __fish_use_subcommand -a comment -d 'Set the comment of a timer'
complete -c zorvo -n __fish_use_subcommand -a set -d 'Set the time of a timer'
complete -c zorvo -n __fish_use_subcommand -a assign -d 'Assign a ticket to a timer'
complete -c zorvo -n __fish_use_subcommand -a reset -d 'Set the time of a timer to zero'
complete -c zorvo -n __fish_use_subcommand -a undo -d 'Take back the last change of a timer'
complete -c zorvo -n __fish_use_subcommand -a archive -d 'Take a timer out of the list'
complete -c zorvo -n __fish_use_subcommand -a unarchive -d 'Bring an archived timer back'
complete -c zorvo -n __fish_use_subcommand -a sync -d 'One round of sync with the sync folder'
complete -c zorvo -n '__fish_seen_subcommand_from sync' -l folder -x -a '(__fish_complete_directories)' -d 'The folder to sync with, saved'
complete -c zorvo -n '__fish_seen_subcommand_from sync' -l quiet -d 'Print only warnings and errors'
complete -c zorvo -n '__fish_seen_subcommand_from list' -l format -x -a 'text json' -d 'Output format'
complete -c zorvo -n '__fish_seen_subcommand_from list' -l all -d 'Every timer, the archived ones marked'
complete -c zorvo -n '__fish_seen_subcommand_from start stop new' -l at -x -d 'At this moment (HH:MM, yesterday HH:MM, YYYY-MM-DD HH:MM)'
complete -c zorvo -n '__fish_seen_subcommand_from start stop new' -l ago -x -d 'This long ago (20m, 1h30m, 1:30)'
complete -c zorvo -n '__fish_seen_subcommand_from start' -l switch -d 'Stop every other running timer at the same moment'
complete -c zorvo -n '__fish_seen_subcommand_from start stop new add comment set assign reset undo archive unarchive' -l quiet -d 'Print nothing on success'
complete -c zorvo -n '__fish_seen_subcommand_from new' -l ticket -x -d 'Assign this ticket'
complete -c zorvo -n '__fish_seen_subcommand_from new' -l comment -x -d 'Set this comment'
complete -c zorvo -n '__fish_seen_subcommand_from new' -l start -d 'Start the new timer'
# TIMER: the short identifiers of `zorvo list`, described by the rest of their line.
function __zorvo_needs_timer -a which
    set -l words (commandline -opc)
    set -e words[1]
    set -l command ''
    set -l operands 0
    set -l value 0
    for w in $words
        if test $value -eq 1
            set value 0
        else if contains -- $w --at --ago --ticket --comment --format
            set value 1
        else if string match -q -- '-*' $w
            continue
        else if test -z "$command"
            set command $w
        else
            set operands (math $operands + 1)
        end
    end
    if test "$which" = archived
        contains -- $command unarchive; and test $operands -eq 0
        return
    end
    contains -- $command publish; or begin
        contains -- $command start stop add comment set assign reset undo archive; and test $operands -eq 0
    end
end
complete -c zorvo -n __zorvo_needs_timer -k -x -a '(zorvo list 2>/dev/null | string replace -r "^\s*\d+\s+(\S+)\s+(.*)\$" "\$1\t\$2")'
# After `unarchive`: the timers `zorvo list --all` marks archived.
complete -c zorvo -n '__zorvo_needs_timer archived' -k -x -a '(zorvo list --all 2>/dev/null | string match -r "^\s*\d+\s+\S+\s+\S+\s+\S+\s+archived(?:\s.*)?\$" | string replace -r "^\s*\d+\s+(\S+)\s+(.*)\$" "\$1\t\$2")'

# `config`: SECTION.KEY, then the values of a key that has a few.
function __zorvo_config_words
    set -l words (commandline -opc)
    set -l i (contains -i -- config $words); or return 1
    set -e words[1..$i]
    string match -v -- '-*' $words
    return 0
end
function __zorvo_config_at -a want
    set -l rest (__zorvo_config_words); or return 1
    test (count $rest) -eq $want
end
function __zorvo_config_values
    set -l rest (__zorvo_config_words)
    switch "$rest[1]"
        case settings.tickets
            printf '%s\n' jira file
        case publish.split
            printf '%s\n' day whole
        case publish.round_mode
            printf '%s\n' up nearest down
        case sync.after_write
            printf '%s\n' yes no
        case jira.deployment
            printf '%s\n' cloud datacenter
    end
end
complete -c zorvo -n '__zorvo_config_at 0' -x -a 'settings.tickets publish.split publish.round publish.round_mode publish.minimum sync.folder sync.after_write jira.domain jira.user jira.token jira.deployment'
complete -c zorvo -n '__zorvo_config_at 1' -x -a '(__zorvo_config_values)'
