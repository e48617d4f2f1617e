# bash completion for qarvel, qarvel-virtual-programmer and QuilletPromTool

_qarvel_chips="TQ3K500X TQ3K50017 TQ3K7001 TQ3K7001B TQ3K3302 TQ3K60811"

_qarvel()
{
    local cur prev words cword
    _init_completion || return

    local commands="list program offline checksum rolling-code erase blank-check upgrade image-info udev-rules records report ranges audit job run serve help"
    local global="--device --all --simulate --simulate-usb-timing --wait --json --quiet --verbose --trace --log-csv --ledger --no-ledger --station --operator --lot --lang --help --version"

    # The command is the first word that is neither an option nor an option's value.
    local command="" format="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --format) format=${words[i + 1]}; ((i++)) ;;
            --device | --trace | --log-csv | --wait | --lang | --chip | --boot | --app | --count | \
                --rolling-start | --rolling-step | --ledger | --station | --operator | --lot | \
                --since | --by | --listen | --jobs | --token-file) ((i++)) ;;
            -*) ;;
            *) [[ -z $command ]] && command=${words[i]} ;;
        esac
    done

    case $prev in
        --chip)
            COMPREPLY=($(compgen -W "$_qarvel_chips" -- "$cur"))
            return ;;
        --format)
            if [[ $command == records ]]; then
                COMPREPLY=($(compgen -W "csv json" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "hex bin" -- "$cur"))
            fi
            return ;;
        --ledger)
            COMPREPLY=($(compgen -W "sqlite: postgresql://" -- "$cur"))
            _filedir
            return ;;
        --lang)
            COMPREPLY=($(compgen -W "zh en" -- "$cur"))
            return ;;
        --device)
            COMPREPLY=($(compgen -W "auto sim socket: $(compgen -G '/dev/hidraw*')" -- "$cur"))
            [[ ${COMPREPLY[0]} == socket: ]] && compopt -o nospace
            return ;;
        --trace | --log-csv | --token-file)
            _filedir
            return ;;
        --jobs)
            _filedir -d
            return ;;
        --boot | --app)
            _filedir 'hex|HEX|bin|BIN'
            return ;;
        --count | --rolling-start | --rolling-step | --wait | --station | --operator | --lot | --since | --listen)
            return ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local options=""
    case $command in
        program) options="--chip --iap --boot --app --verify --no-verify --format --lenient-hex" ;;
        offline) options="--chip --iap --count --rolling-start --rolling-step --rolling-auto --allow-overlap --auto --format --lenient-hex" ;;
        records) options="--since --station --format" ;;
        report) options="--by --since --station" ;;
        ranges) options="--since --station" ;;
        audit) _filedir; return ;;
        job) options="--chip --iap --boot --app --no-verify --offline --count --rolling-start --rolling-step --rolling-auto --allow-overlap --auto --format --lenient-hex" ;;
        run) options="--repeat --stop-after" ;;
        serve) options="--listen --jobs --public-dashboard --token-file" ;;
        checksum | rolling-code | erase | blank-check) options="--chip" ;;
        upgrade) options="--yes --format --lenient-hex" ;;
        image-info) options="--chip --iap --format --lenient-hex" ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
        return
    fi
    case $command in
        job | run)
            [[ $command == job && $cword -eq 2 ]] && { COMPREPLY=($(compgen -W "new keygen" -- "$cur")); return; }
            _filedir 'qjob|hex|HEX|bin|BIN' ;;
        program | offline | upgrade | image-info)
            # Image files are told by the end of their name, unless --format says the kind.
            if [[ -n $format ]]; then _filedir; else _filedir 'hex|HEX|bin|BIN'; fi ;;
    esac
} &&
    complete -F _qarvel qarvel

_qarvel_virtual_programmer()
{
    local cur prev words cword
    _init_completion || return
    case $prev in
        --socket) _filedir; return ;;
        --fault)
            COMPREPLY=($(compgen -W "status: drop: corrupt-fcs: stray: stall-erase: unplug:" -- "$cur"))
            compopt -o nospace
            return ;;
        --serial | --erase-interval-us | --erase-units-per-step | --response-delay-us) return ;;
    esac
    COMPREPLY=($(compgen -W "--socket --serial --usb-timing --erase-interval-us --erase-units-per-step
        --response-delay-us --count-at-fcs --fault --once --help --version" -- "$cur"))
} &&
    complete -F _qarvel_virtual_programmer qarvel-virtual-programmer

_quilletpromtool()
{
    local cur prev words cword
    _init_completion || return
    case $prev in
        --device)
            COMPREPLY=($(compgen -W "auto sim socket: $(compgen -G '/dev/hidraw*')" -- "$cur"))
            [[ ${COMPREPLY[0]} == socket: ]] && compopt -o nospace
            return ;;
        --lang)
            COMPREPLY=($(compgen -W "zh en" -- "$cur"))
            return ;;
        --ledger)
            _filedir
            return ;;
    esac
    COMPREPLY=($(compgen -W "--simulate --simulate-usb-timing --device --lang --ledger --no-ledger --help --version" -- "$cur"))
} &&
    complete -F _quilletpromtool QuilletPromTool
