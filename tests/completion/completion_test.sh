#!/usr/bin/env bash
# Sources the bash completion of dictmerge and checks what it offers for
# each command line, in a directory of known files, and that it offers
# every option that --help lists.
#
#   completion_test.sh DICTMERGE COMPLETION_FILE
set -uo pipefail
dictmerge=$(realpath "$1")
completion=$(realpath "$2")

# shellcheck source=/dev/null
source "$completion" || exit 1
[[ $(complete -p dictmerge) == "complete -F _dictmerge dictmerge" ]] || {
  echo "dictmerge is not completed by _dictmerge: $(complete -p dictmerge)"
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch 'a list.txt' words.txt wild.txt

failures=0
# offers LINE EXPECTED: completes the last word of LINE (a trailing blank
# starts an empty word) and compares the offers, sorted, one a line.
offers() {
  local line=$1 expected=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _dictmerge dictmerge "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed '/^$/d')
  if [[ $got != "$expected" ]]; then
    printf 'FAIL "%s"\n  expected: %s\n  got:      %s\n' "$line" \
      "$(tr '\n' '|' <<<"$expected")" "$(tr '\n' '|' <<<"$got")"
    failures=$((failures + 1))
  fi
}

options=$'--check\n--directory\n--help\n--list\n--make-update\n--quiet\n--remove\n--undo\n--version\n-C\n-c\n-h\n-q'
files=$'a list.txt\nsub\nwild.txt\nwords.txt'
offers 'dictmerge ' "$options"
offers 'dictmerge -' "$options"
offers 'dictmerge --' $'--check\n--directory\n--help\n--list\n--make-update\n--quiet\n--remove\n--undo\n--version'
offers 'dictmerge --r' '--remove'
offers 'dictmerge --remove ' "$files"
offers 'dictmerge --remove words.txt w' $'wild.txt\nwords.txt'
offers 'dictmerge --m' '--make-update'
offers 'dictmerge --c' '--check'
offers 'dictmerge --u' '--undo'
offers 'dictmerge --undo ' ''
offers 'dictmerge w' ''
offers 'dictmerge --make-update ' "$files"
offers 'dictmerge --make-update w' $'wild.txt\nwords.txt'
offers 'dictmerge --make-update words.txt a' 'a list.txt'
offers 'dictmerge --make-update words.txt wild.txt s' 'sub'
offers 'dictmerge --list ' "$files"
offers 'dictmerge --list wo' 'words.txt'
offers 'dictmerge --list words.txt ' ''
offers 'dictmerge --check ' ''
offers 'dictmerge -c w' ''
offers 'dictmerge --help ' ''
offers 'dictmerge --version -' ''
offers 'dictmerge x ' ''
# The options before a command: -C takes a directory, then the command.
offers 'dictmerge -C ' 'sub'
offers 'dictmerge --directory s' 'sub'
offers 'dictmerge -C sub --m' '--make-update'
offers 'dictmerge -q -C sub --list w' $'wild.txt\nwords.txt'
offers 'dictmerge --directory=sub --quiet --list words.txt ' ''

# Every option in the Options part of --help is offered as the first word.
help_options=$("$dictmerge" --help | sed -n '/^Options:/,$p' |
  grep -oE '^  -[-a-zA-Z]+(, --[-a-z]+)?' | tr -d ' ' | tr ',' '\n' |
  LC_ALL=C sort)
[[ -n $help_options ]] || {
  echo "FAIL: --help lists no options"
  failures=$((failures + 1))
}
offers 'dictmerge ' "$help_options"

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
