# fish completion for sorvel: the commands, each command's options, and the archive (*.sva, or '-'
# for standard input) as its first operand; paths inside the archive are not completed (that needs
# the password). The same choices as the bash completion (completion/sorvel).

set -l commands list test extract cat export info salvage mount help

# The operands typed after the command so far, options and their values left out.
function __sorvel_operands
    set -l words (commandline -opc)
    set -e words[1..2]
    set -l count 0
    set -l skip 0
    for word in $words
        if test $skip = 1
            set skip 0
            continue
        end
        switch $word
            case --password-file --password-fd --exclude -C --directory -o --output --cache-size
                set skip 1
            case '-*'
            case '*'
                set count (math $count + 1)
        end
    end
    echo $count
end

# The archive: *.sva files, and folders to reach them.
function __sorvel_archives
    for candidate in (__fish_complete_path (commandline -ct) | string split -f1 \t)
        if test -d $candidate; or string match -qi -- '*.sva' $candidate
            echo $candidate
        end
    end
end

function __sorvel_mount_options
    set -l token (commandline -ct)
    set -l done (string match -r '^.*,' -- $token)
    for option in ro allow_other auto_unmount default_permissions uid= gid= umask= fsname=
        echo $done$option
    end
end

complete -c sorvel -f
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the items'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a test -d 'Read and decrypt everything, write nothing'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a extract -d 'Extract everything, or the named items'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a cat -d "Write files' content to standard output"
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a export -d 'Write the tree as a tar file'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a info -d 'Survey the archive: facts, block use, problems'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a salvage -d 'Write everything a damaged archive still holds'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a mount -d 'Mount the archive read-only'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show the help of a command'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -l help -d 'Show the help'
complete -c sorvel -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c sorvel -n "__fish_seen_subcommand_from help; and test (__sorvel_operands) = 0" -a "$commands"

# The options every command but help takes (mount: only the password's and --help).
set -l reading "__fish_seen_subcommand_from list test extract cat export salvage"
set -l taking_password "__fish_seen_subcommand_from list test extract cat export info salvage mount"
complete -c sorvel -n $taking_password -l password-file -r -F -d 'Password from the first line of a file'
complete -c sorvel -n $taking_password -l password-fd -x -d 'Password from a descriptor'
complete -c sorvel -n $reading -l exclude -x -d 'Leave out what the pattern matches'
complete -c sorvel -n $reading -l wildcards-match-slash -d 'Let wildcards match /'
complete -c sorvel -n $reading -l quiet -d 'No progress line'
complete -c sorvel -n "__fish_seen_subcommand_from list test extract cat export info salvage mount" -l help -d "The command's help"

complete -c sorvel -n "__fish_seen_subcommand_from list" -l json -d 'One JSON document'
complete -c sorvel -n "__fish_seen_subcommand_from list" -l json-lines -d 'One JSON object per item'
complete -c sorvel -n "__fish_seen_subcommand_from extract" -s C -l directory -x -a "(__fish_complete_directories)" -d 'The folder to extract into'
complete -c sorvel -n "__fish_seen_subcommand_from extract" -s k -l keep -d 'Keep existing files'
complete -c sorvel -n "__fish_seen_subcommand_from extract" -l overwrite -d 'Replace existing files'
complete -c sorvel -n "__fish_seen_subcommand_from extract" -s v -l verbose -d 'List each item written'
complete -c sorvel -n "__fish_seen_subcommand_from salvage" -s C -l directory -x -a "(__fish_complete_directories)" -d 'The folder to write into'
complete -c sorvel -n "__fish_seen_subcommand_from salvage" -s k -l keep -d 'Keep existing files'
complete -c sorvel -n "__fish_seen_subcommand_from salvage" -l overwrite -d 'Replace existing files'
complete -c sorvel -n "__fish_seen_subcommand_from salvage" -s v -l verbose -d 'List every item'
complete -c sorvel -n "__fish_seen_subcommand_from salvage" -l json-lines -d 'One JSON object per item'
complete -c sorvel -n "__fish_seen_subcommand_from salvage" -l deleted -d 'Also the entries found in free blocks'
complete -c sorvel -n "__fish_seen_subcommand_from export" -s o -l output -r -F -d 'The tar file, or - for standard output'
complete -c sorvel -n "__fish_seen_subcommand_from mount" -s f -d 'Stay in the foreground'
complete -c sorvel -n "__fish_seen_subcommand_from mount" -s o -x -a "(__sorvel_mount_options)" -d 'Mount options'
complete -c sorvel -n "__fish_seen_subcommand_from mount" -l cache-size -x -d 'The block cache, in MiB'
complete -c sorvel -n "__fish_seen_subcommand_from mount" -s h -d 'The help'

# Operands: the archive first, then (mount) the mount point.
complete -c sorvel -n "__fish_seen_subcommand_from list test extract cat export info salvage mount; and test (__sorvel_operands) = 0" -a "(__sorvel_archives)"
complete -c sorvel -n "__fish_seen_subcommand_from mount; and test (__sorvel_operands) = 1" -a "(__fish_complete_directories)"
