# bash completion for grix                                 -*- shell-script -*-
#
# Options complete by name; "--background=", "--colors=" and "--symbols="
# complete their values and "--output=" any file name. Every other word
# completes to image files (any case of .jpg, .jpeg, .png, .gif, .webp, .pgm,
# .ppm and .pnm) and directories. Values are attached with "=" only, so a word after
# an option is never taken as that option's value.
#
# The helpers of the bash-completion package are used when it is loaded;
# without them (a shell that sourced only this file) plain compgen does the
# same, minus their finer points of quoting.

# The word being completed and, after "--option=", the option, without
# bash-completion: bash breaks "--output=a" into "--output" "=" "a".
_grix_plain_words()
{
    cur=${COMP_WORDS[COMP_CWORD]-} prev='' split=false
    if [[ $cur == = ]] && ((COMP_CWORD > 0)); then
        prev=${COMP_WORDS[COMP_CWORD - 1]} cur='' split=true
    elif ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]} split=true
    fi
}

# File names for the word: any file with "any", else image files; and
# directories either way.
_grix_files()
{
    if declare -F _filedir >/dev/null; then
        if [[ $1 == any ]]; then
            _filedir
        else
            _filedir '@([jJ][pP]?([eE])[gG]|[pP][nN][gG]|[gG][iI][fF]|[wW][eE][bB][pP]|[pP][gGpPnN][mM])'
        fi
        return
    fi
    local name
    COMPREPLY=()
    while IFS= read -r name; do
        if [[ $1 == any || -d $name ]]; then
            COMPREPLY+=("$name")
        else
            case $name in
                *.[jJ][pP][gG] | *.[jJ][pP][eE][gG] | *.[pP][nN][gG] | *.[gG][iI][fF] | *.[wW][eE][bB][pP] | *.[pP][gGpPnN][mM]) COMPREPLY+=("$name") ;;
            esac
        fi
    done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}

_grix()
{
    # shellcheck disable=SC2034 # words and cword are set for _init_completion
    local cur prev words cword split
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        _grix_plain_words
    fi

    if [[ $split == true ]]; then
        case $prev in
            --background)
                mapfile -t COMPREPLY < <(compgen -W 'dark light' -- "$cur")
                return
                ;;
            --colors)
                mapfile -t COMPREPLY < <(compgen -W '256 24bit truecolor' -- "$cur")
                return
                ;;
            --symbols)
                mapfile -t COMPREPLY < <(compgen -W 'ascii half braille' -- "$cur")
                return
                ;;
            --output)
                _grix_files any
                return
                ;;
        esac
        # The other values (numbers, a palette, a title) have no fixed set.
        return
    fi

    if [[ $cur == -* ]]; then
        # --html-fill is left out on purpose: it only warns and means --fill.
        mapfile -t COMPREPLY < <(compgen -W '
            --auto-orient -b --border --background=dark --background=light --blue= --chars=
            --clear --color --colors --colors=256 --colors=24bit --colors=truecolor
            -d --debug --dither --fast-decode --fill -x --flipx -y --flipy
            -f --term-fit --term-height --term-width -z --term-zoom
            --grayscale --green= --height= -h --help --html --html-fontsize=
            --html-no-bold --html-raw --html-title= -i --invert --max-memory= --output=
            --red= --size= --symbols=ascii --symbols=braille --symbols=half
            --timeout= -v --verbose -V --version --width=' -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    _grix_files jpeg
} &&
    complete -F _grix grix

# ex: filetype=sh
