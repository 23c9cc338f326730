# bash completion for grix                                 -*- shell-script -*-
#
# Options complete by name; "--background=" completes its two values and
# "--output=" any file name. Every other word completes to JPEG files (any
# case of .jpg and .jpeg) and directories. Values are attached with "=" only,
# so a word after an option is never taken as that option's value.

_grix()
{
    # shellcheck disable=SC2034 # words and cword are set for _init_completion
    local cur prev words cword split
    _init_completion -s || return

    if [[ $split == true ]]; then
        case $prev in
            --background)
                mapfile -t COMPREPLY < <(compgen -W 'dark light' -- "$cur")
                return
                ;;
            --output)
                _filedir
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
            --clear --color --colors -d --debug --fast-decode --fill -x --flipx -y --flipy
            -f --term-fit --term-height --term-width -z --term-zoom
            --grayscale --green= --height= -h --help --html --html-fontsize=
            --html-no-bold --html-raw --html-title= -i --invert --output=
            --red= --size= -v --verbose -V --version --width=' -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    _filedir '[jJ][pP]?([eE])[gG]'
} &&
    complete -F _grix grix

# ex: filetype=sh
