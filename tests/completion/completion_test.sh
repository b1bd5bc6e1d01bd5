#!/bin/bash
# The bash completion of hoardex and unhoard, as bash calls it: the file
# sourced, COMP_WORDS and COMP_CWORD set for a command line, the completion
# function called, and COMPREPLY (sorted) compared with what it must offer.
#   completion_test.sh COMPLETION_FILE HOARDEX UNHOARD
set -u
export LC_ALL=C
completion=$1
hoardex=$2
unhoard=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# unhoard is run by its name, as from the PATH of an installed package.
mkdir "$work/bin"
ln -s "$unhoard" "$work/bin/unhoard"
PATH=$work/bin:$PATH

# The fixtures: archives with the extension in three cases, one with a
# space in its name, a directory and a named pipe whose names end in .zip
# (the directory is offered, to go into; the pipe is not), other files.
mkdir "$work/make" "$work/make/sub" "$work/here" "$work/here/sub" "$work/here/dir.zip"
echo one > "$work/make/a.txt"
echo two > "$work/make/sub/b c.txt"
echo three > "$work/make/sub/another.txt"
(cd "$work/make" && "$hoardex" -rp STORE '*.*' >/dev/null) || { echo "hoardex could not make the fixture" >&2; exit 1; }
cp "$work/make/STORE.ZIP" "$work/here/STORE.ZIP"
cp "$work/make/STORE.ZIP" "$work/here/old.Zip"
cp "$work/make/STORE.ZIP" "$work/here/notes.zip"
cp "$work/make/STORE.ZIP" "$work/here/arch ive.zip"
echo data > "$work/here/data.txt"
echo list > "$work/here/list.lst"
mkfifo "$work/here/pipe.zip"
cd "$work/here" || exit 1

# shellcheck source=/dev/null
. "$completion"

failures=0
checked=0
# check WANT WORD...: the completion of the last WORD on the command line
# WORD... offers WANT: the replies sorted, joined by "|".
check() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function=$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    if [[ -z $function ]]; then
        echo "FAIL: no completion function for $1"
        failures=$((failures + 1))
        return
    fi
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd'|')
    checked=$((checked + 1))
    if [[ $got != "$want" ]]; then
        echo "FAIL: $*<TAB>"
        echo "  want: $want"
        echo "  got:  $got"
        failures=$((failures + 1))
    fi
}

archives="STORE.ZIP|arch ive.zip|dir.zip|notes.zip|old.Zip|sub"
# hoardex: the archive, in any case of the extension and of the name.
check "$archives" hoardex ""
check "$archives" hoardex -a ""
check "STORE.ZIP|sub" hoardex -u s
check "old.Zip" hoardex -f O
check "notes.zip" hoardex -# -v n
# hoardex: options, -e and -v with their letters, -bDIR.
check "-#|-a|-b|-d|-e|-eA|-eB|-eX|-f|-i|-l|-m|-o|-p|-r|-u|-v|-vD|-vN|-vR|-vS|-vT|-z" hoardex -
check "-e|-eA|-eB|-eX" hoardex -a -e
check "-v|-vD|-vN|-vR|-vS|-vT" hoardex -v
check "-bdir.zip/" hoardex -bd
check "-bsub/" hoardex -bs
# hoardex: after the archive, files and @listfiles.
check "data.txt|dir.zip" hoardex STORE d
check "@list.lst" hoardex -a STORE @l
check "STORE.ZIP|arch ive.zip|data.txt|dir.zip|list.lst|notes.zip|old.Zip|pipe.zip|sub" hoardex STORE ""
# unhoard: options, the archive, a directory after -d.
check "--directory|--help|--keep-special-bits|--list|--overwrite|--pipe|--test|--version" unhoard --
check "$archives" unhoard ""
check "$archives" unhoard -o -d sub ""
check "dir.zip|sub" unhoard -d ""
check "$archives" unhoard -t STORE ""
# unhoard: entry names of the archive, case ignored, quoted for the shell.
check "A.TXT|SUB/ANOTHER.TXT|SUB/B\\ C.TXT" unhoard STORE ""
check "SUB/ANOTHER.TXT|SUB/B\\ C.TXT" unhoard -l store.zip sub/
check "SUB/B\\ C.TXT" unhoard -p STORE.ZIP "sub/b"
check "A.TXT" unhoard -d sub arch\\\ ive.zip a
check "" unhoard STORE x
check "" unhoard missing.zip ""

echo "$checked command lines checked, $failures failed"
[[ $failures -eq 0 && $checked -gt 0 ]]
