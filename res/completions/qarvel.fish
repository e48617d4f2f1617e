# fish completion for qarvel

set -l qarvel_commands list program offline checksum rolling-code erase blank-check upgrade image-info udev-rules records report ranges audit job run serve help
set -l qarvel_chips TQ3K500X TQ3K50017 TQ3K7001 TQ3K7001B TQ3K3302 TQ3K60811

# Image files are told by the end of their name, unless --format says the kind.
function __qarvel_image_files
    set -l token (commandline -ct)
    if contains -- --format (commandline -opc); or string match -q -- '--format=*' (commandline -opc)
        __fish_complete_path $token
        return
    end
    # Each candidate comes as "path<TAB>description".
    for entry in (__fish_complete_path $token)
        set -l candidate (string split -m1 \t -- $entry)[1]
        if test -d $candidate; or string match -qr '(hex|HEX|bin|BIN)$' -- $candidate
            echo $entry
        end
    end
end

function __qarvel_devices
    set -l nodes /dev/hidraw*
    printf '%s\n' auto sim socket: $nodes
end

complete -c qarvel -f
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a list -d 'list the programmers attached'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a program -d 'program the chip now'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a offline -d 'store the image and its settings in the programmer'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a checksum -d 'read the checksum of what the chip holds'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a rolling-code -d 'read the rolling code'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a erase -d 'erase the chip'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a blank-check -d 'tell whether the chip is blank'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a upgrade -d "upgrade the programmer's own firmware"
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a image-info -d "show an image's length, checksum, findings and fit"
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a udev-rules -d 'print the udev rule for the programmer'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a records -d 'export the operation records of the ledger'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a report -d 'chips, first-pass and final yield, refusals and ranges'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a ranges -d 'every rolling-code range with its state'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a audit -d 'check rolling codes read back against the ranges issued'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a job -d 'job new: write a job file'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a run -d 'run a job file'
complete -c qarvel -n "__fish_seen_subcommand_from job; and not __fish_seen_subcommand_from new keygen" -a new -d 'write a job file'
complete -c qarvel -n "__fish_seen_subcommand_from job; and not __fish_seen_subcommand_from new keygen" -a keygen -d "make the station's job-signing key pair"
complete -c qarvel -n "__fish_seen_subcommand_from job run" -F
complete -c qarvel -n "__fish_seen_subcommand_from job" -l offline -d 'a job of offline updates'
complete -c qarvel -n "__fish_seen_subcommand_from run" -l repeat -d 'chip after chip'
complete -c qarvel -n "__fish_seen_subcommand_from run" -l stop-after -x -d 'stop after K failed chips in a row'
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a serve -d "serve the station's programmers and jobs"
complete -c qarvel -n "__fish_seen_subcommand_from serve" -l listen -x -d 'where the server listens (ADDR:PORT)'
complete -c qarvel -n "__fish_seen_subcommand_from serve" -l jobs -x -a '(__fish_complete_directories)' -d 'the jobs folder'
complete -c qarvel -n "__fish_seen_subcommand_from serve" -l public-dashboard -d 'the page and reading need no token'
complete -c qarvel -n "__fish_seen_subcommand_from serve" -l token-file -r -d "the station's token file"
complete -c qarvel -n "not __fish_seen_subcommand_from $qarvel_commands" -a help -d 'help on a command'
complete -c qarvel -n "__fish_seen_subcommand_from help" -a "$qarvel_commands"

# Global options.
complete -c qarvel -l device -x -a '(__qarvel_devices)' -d 'programmer to use'
complete -c qarvel -l all -d 'every attached programmer, in parallel'
complete -c qarvel -l simulate -d 'the built-in virtual programmer'
complete -c qarvel -l simulate-usb-timing -d 'the virtual programmer at USB full-speed timing'
complete -c qarvel -l lang -x -a 'zh en' -d 'language of the texts'
complete -c qarvel -l wait -x -d 'wait up to SECONDS for a programmer'
complete -c qarvel -l json -d 'JSON objects, one per line, on stdout'
complete -c qarvel -s q -l quiet -d 'no log lines and no progress bar'
complete -c qarvel -s v -l verbose -d 'device, image and phase times too'
complete -c qarvel -l trace -r -F -d 'every HID report, in hex'
complete -c qarvel -l log-csv -r -F -d 'append one record per operation and device'
complete -c qarvel -l ledger -r -F -d 'the ledger: PATH, sqlite:PATH or postgresql://...'
complete -c qarvel -l no-ledger -d 'no ranges taken, nothing recorded in the ledger'
complete -c qarvel -l station -x -d 'the station (the host name by default)'
complete -c qarvel -l operator -x -d 'the operator'
complete -c qarvel -l lot -x -d 'the production lot'
complete -c qarvel -s h -l help -d usage
complete -c qarvel -l version -d version

# Command options.
complete -c qarvel -n 'not __fish_seen_subcommand_from list upgrade udev-rules help' -l chip -x -a "$qarvel_chips" -d 'chip model'
complete -c qarvel -n "__fish_seen_subcommand_from program offline image-info" -l iap -d 'IAP download'
complete -c qarvel -n "__fish_seen_subcommand_from program" -l verify -d "compare the chip's checksum (the default)"
complete -c qarvel -n "__fish_seen_subcommand_from program" -l no-verify -d "skip the read-back of the chip's checksum"
complete -c qarvel -n "__fish_seen_subcommand_from program" -l boot -x -a '(__qarvel_image_files)' -d 'BOOT image'
complete -c qarvel -n "__fish_seen_subcommand_from program" -l app -x -a '(__qarvel_image_files)' -d 'APP image'
complete -c qarvel -n "__fish_seen_subcommand_from offline" -l count -x -d 'programming count limit, 0 to 9999999'
complete -c qarvel -n "__fish_seen_subcommand_from offline" -l rolling-start -x -d 'rolling code initial value, 8 hex digits'
complete -c qarvel -n "__fish_seen_subcommand_from offline" -l rolling-step -x -d 'rolling code step, 8 hex digits'
complete -c qarvel -n "__fish_seen_subcommand_from offline" -l auto -d 'automatic offline programming'
complete -c qarvel -n "__fish_seen_subcommand_from offline" -l rolling-auto -d 'the next free range of rolling codes'
complete -c qarvel -n "__fish_seen_subcommand_from offline" -l allow-overlap -d 'send rolling codes that overlap a taken range'
complete -c qarvel -n "__fish_seen_subcommand_from records report ranges" -l since -x -d 'from this UTC date on'
complete -c qarvel -n "__fish_seen_subcommand_from report" -l by -x -a 'day station serial operator lot job model' -d 'the keys of the rows'
complete -c qarvel -n "__fish_seen_subcommand_from records" -l format -x -a 'csv json' -d 'output format'
complete -c qarvel -n "__fish_seen_subcommand_from upgrade" -s y -l yes -d 'confirm without asking'
complete -c qarvel -n "__fish_seen_subcommand_from program offline upgrade image-info" -l format -x -a 'hex bin' -d 'take the files for this kind'
complete -c qarvel -n "__fish_seen_subcommand_from program offline upgrade image-info" -l lenient-hex -d 'load HEX files with findings as the dialog does'
complete -c qarvel -n "__fish_seen_subcommand_from program offline upgrade image-info" -a '(__qarvel_image_files)'
