#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 VORNEK
# SPDX-License-Identifier: Apache-2.0
#
# kserlnk's bash completion, as bash calls it: for each command line (the cursor at its end), the
# words offered. Argument: the completion file.
set -uo pipefail
export LC_ALL=C
completion="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source "$completion"
failures=0

# The words offered for a line typed so far ("" as its last word: a new word).
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kserlnk
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
    local want="$1"
    shift
    local got
    got="$(offered "$@")"
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$*' offers '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

cd "$work" || exit 1
touch table.Csv notes.txt image.hex image.HEX other.bin settings.ini
mkdir tables

expect "flash help monitor ports probe read-keys send watch-keys write-keys" kserlnk ""
expect "watch-keys write-keys" kserlnk w
# A value of an option is no command, even when it reads like one.
expect "ports probe" kserlnk --port probe p
expect "--all --baud --help --port --report --settings --version" kserlnk probe --
expect "--baud --help --hex --log --port --settings --timestamps --version" kserlnk monitor --
expect "--ack-lines" kserlnk flash image.hex --ack
expect "--out" kserlnk read-keys --o
expect "9600 96000" kserlnk --baud 96
expect "image.HEX image.hex tables/" kserlnk flash ""
expect "notes.txt table.Csv tables/" kserlnk write-keys ""
expect "--no-verify" kserlnk write-keys table.Csv --no
expect "--expect" kserlnk watch-keys --exp
expect "all" kserlnk watch-keys --expect ""
expect "" kserlnk watch-keys --timeout ""
expect "settings.ini" kserlnk --settings s
expect "" kserlnk flash --ack-lines ""
# After "--" every word is a text to send.
expect "" kserlnk send -- --
# Before the command: every option that may stand there, a job command's included.
expect "--all --baud --help --port --report --settings --version" kserlnk --
expect "--all" kserlnk --a
expect "--report" kserlnk --port /dev/x --re
# A network port is a form of --port.
expect "rfc2217://" kserlnk --port rfc
expect "rfc2217://" kserlnk probe --port r
# "--port=X" reaches the completion cut at the "=": the value is the option's, not the command.
expect "ports probe" kserlnk --port = /dev/x p
expect "9600 96000" kserlnk --baud = 96
expect "--out" kserlnk --port = /dev/x read-keys --o
# The command after "--", and the commands after help.
expect "probe" kserlnk --port /dev/x -- pro
expect "flash help monitor ports probe read-keys send watch-keys write-keys" kserlnk help ""
expect "" kserlnk help probe ""
# Ports: only paths that exist, and the network form.
for port in $(offered kserlnk --port ""); do
    [ "$port" = rfc2217:// ] || [ -e "$port" ] ||
        { echo "FAIL: offered port $port does not exist"; failures=$((failures + 1)); }
done

[ "$failures" = 0 ] || exit 1
echo "completion: every case offered what it should"
