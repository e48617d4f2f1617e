# fish completion for QuilletPromTool

function __qarvel_devices
    set -l nodes /dev/hidraw*
    printf '%s\n' auto sim socket: $nodes
end

complete -c QuilletPromTool -f
complete -c QuilletPromTool -l simulate -d 'attach the virtual programmer'
complete -c QuilletPromTool -l simulate-usb-timing -d 'the virtual programmer at USB full-speed timing'
complete -c QuilletPromTool -l device -x -a '(__qarvel_devices)' -d 'programmer to use'
complete -c QuilletPromTool -l lang -x -a 'zh en' -d 'language of the texts'
complete -c QuilletPromTool -l ledger -r -F -d 'production ledger (PATH, sqlite:PATH, postgresql://...)'
complete -c QuilletPromTool -l no-ledger -d 'consult no ledger'
complete -c QuilletPromTool -s h -l help -d options
complete -c QuilletPromTool -l version -d version
