#!/usr/bin/env bash
# The bash completion as a user meets it: the file sourced into a fresh bash, then what a Tab
# gives for a partly typed command line. Usage: completion_test.sh COMPLETION-FILE
set -u
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/people.csv" "$work/people.abk" "$work/notes.txt" "$work/corvaneh.so"
mkdir "$work/settings"

# What completing the last word of LINE offers, one word a line, sorted.
complete_line() {
    (
        cd "$work" || exit 1
        # shellcheck disable=SC1090
        source "$file" || exit 1
        read -r -a COMP_WORDS <<<"$1"
        [[ $1 == *' ' ]] && COMP_WORDS+=("")
        COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
        COMP_LINE=$1
        COMP_POINT=${#1}
        spec=$(complete -p "${COMP_WORDS[0]}") || exit 1
        function=${spec#*-F }
        function=${function%% *}
        COMPREPLY=()
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]:-}"
        printf '%s\n' "${COMPREPLY[@]}" | sort
    )
}

expect() {
    local line=$1 want=$2 got
    got=$(complete_line "$line" | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' completed to '$got', expected '$want'"
        failures=$(( failures + 1 ))
    fi
}

expect "ph --js" "--json"
expect "ph --s" "--server --siteinfo --status"
expect "ph -r name,ph" "name,phone"
expect "ph depa" "department="
expect "ph-web --con" "--config --connection-timeout"
expect "ph-web --config " "settings"
expect "corvane-host --che" "--check"
expect "corvane-host --module " "corvaneh.so settings"
expect "corvane-host --settings " "settings"
expect "corvane-host --metrics o" "off"
expect "abook " "--help --version check export generate import list sync"
expect "abook im" "import"
expect "abook import --enc" "--encoding"
expect "abook import --from " "csv ldif"
expect "abook import --map em" "email="
expect "abook import people.abk " "people.csv settings"
expect "abook list " "people.abk settings"
expect "abook sync --dr" "--dry-run"
expect "abook sync --scope " "one sub"
expect "abook export --l" "--ldif"

if (( failures )); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "every completion as expected"
