# fish completion for qarvel-virtual-programmer

complete -c qarvel-virtual-programmer -f
complete -c qarvel-virtual-programmer -l socket -r -F -d 'where to listen'
complete -c qarvel-virtual-programmer -l serial -x -d 'the serial number it reports'
complete -c qarvel-virtual-programmer -l usb-timing -d 'at most one report per 1 ms each way'
complete -c qarvel-virtual-programmer -l erase-interval-us -x -d 'time between erase progress responses'
complete -c qarvel-virtual-programmer -l erase-units-per-step -x -d 'erase units added by each progress response'
complete -c qarvel-virtual-programmer -l response-delay-us -x -d 'delay every response'
complete -c qarvel-virtual-programmer -l count-at-fcs -d 'count byte points at the last FCS byte'
complete -c qarvel-virtual-programmer -l fault -x -a 'status: drop: corrupt-fcs: stray: stall-erase: unplug:' -d 'a scripted fault'
complete -c qarvel-virtual-programmer -l once -d 'exit after the first connection ends'
complete -c qarvel-virtual-programmer -l help -d 'options and faults'
complete -c qarvel-virtual-programmer -l version -d version
