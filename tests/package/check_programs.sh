#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 VORNEK
# SPDX-License-Identifier: Apache-2.0
#
# The manners of every program as a user meets them on a terminal: --help and --version (and
# their short forms) answer on stdout with exit 0, with no display, no window and no file written
# anywhere (each program runs from a folder of its own, with an empty home); kserlnk alone prints
# its usage. Each manual page renders without a warning, names every option its program's --help
# names and no other, and lists every exit code. Arguments: the build folder, the source folder,
# the version.
set -euo pipefail
build="$1" source="$2" version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# program:manual page
programs=(kserlnk-tool:kserlnk-tool kserlnk-tool-qvra:kserlnk-tool kserlnk-tool-qvrb:kserlnk-tool
          kserlnk-tool-qvrc:kserlnk-tool kserlnk:kserlnk kserlnk-sim:kserlnk-sim InstallLauncher:InstallLauncher)

# No display of any kind, nothing of the caller's home.
run() {
    (cd "$work/cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_SESSION_TYPE \
        -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR HOME="$work/home" "$@")
}
fresh() {
    rm -rf "$work/bin" "$work/cwd" "$work/home"
    mkdir -p "$work/bin" "$work/cwd" "$work/home"
    cp "$build/bin/$1" "$work/bin/"
}

# The option words of a text: -x and --word, as they stand in a help text or a rendered page.
options_of() { grep -oE '(^|[][ ,|(])--?[a-zA-Z][a-zA-Z-]*' | sed -E 's/^[][ ,|(]//' | sed -E 's/-$//' | sort -u; }

# A page as a reader sees it: no hyphenation, so no option is split at a line end.
render() { LC_ALL=C.UTF-8 MANWIDTH=80 man --nh --nj -l "$1" 2>&1 | col -b; }

for entry in "${programs[@]}"; do
    program="${entry%%:*}" page="$build/man/${entry#*:}.1"
    fresh "$program"
    for option in --help -h --version -V; do
        [ "$program" = kserlnk-sim ] && [ "$option" = -V ] && option=-v
        code=0
        run "$work/bin/$program" "$option" >"$work/out" 2>"$work/err" || code=$?
        [ "$code" = 0 ] || fail "$program $option exits $code: $(cat "$work/err")"
        [ -s "$work/out" ] || fail "$program $option prints nothing on stdout"
        [ ! -s "$work/err" ] || fail "$program $option writes on stderr: $(cat "$work/err")"
        if [ "$option" = --version ]; then
            head -n1 "$work/out" | grep -qx "$program $version" || fail "$program --version: $(head -n1 "$work/out")"
        fi
    done
    left="$(cd "$work" && find bin cwd home -mindepth 1 ! -path "bin/$program")"
    [ -z "$left" ] || fail "$program --help/--version left files: $left"

    run "$work/bin/$program" --help >"$work/help"
    [ -f "$page" ] || fail "no manual page for $program ($page)"
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$page: $warnings"
    render "$page" >"$work/page"
    grep -q "kserlnk $version" "$work/page" || fail "$page is not of version $version"
    grep -q "$program" "$work/page" || fail "$page does not name $program"
    options_of <"$work/help" >"$work/help.options"
    # Examples may show other programs' options (the simulator's show kserlnk's).
    sed '/^EXAMPLES/,/^[A-Z]/d' "$work/page" | options_of >"$work/page.options"
    missing="$(comm -23 "$work/help.options" "$work/page.options" | tr '\n' ' ')"
    [ -z "$missing" ] || fail "$page lacks options of $program --help: $missing"
    extra="$(comm -13 "$work/help.options" "$work/page.options" | tr '\n' ' ')"
    [ -z "$extra" ] || fail "$page names options $program --help does not: $extra"
    # Every exit code of the help is in the page's EXIT STATUS, and the other way round.
    sed -n '/^[Ee]xit [a-z]*:/,/^$/p' "$work/help" | grep -oE '^ +[0-9]+ ' | tr -d ' ' | sort -u >"$work/help.codes"
    sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/page" | grep -oE '^ {1,8}[0-9]+( |$)' | tr -d ' ' | sort -u >"$work/page.codes"
    [ -s "$work/help.codes" ] || fail "$program --help lists no exit code"
    cmp -s "$work/help.codes" "$work/page.codes" ||
        fail "exit codes of $program --help ($(tr '\n' ' ' <"$work/help.codes")) and $page ($(tr '\n' ' ' <"$work/page.codes")) differ"
done

# The window programs without a display: one line that says so and exit 1, before Qt is touched
# (no plugin error, no abort), nothing written. A platform named (QT_QPA_PLATFORM, -platform)
# starts them all the same: still running 2 s later.
for program in kserlnk-tool kserlnk-tool-qvra kserlnk-tool-qvrb kserlnk-tool-qvrc InstallLauncher; do
    fresh "$program"
    if [ "$program" = InstallLauncher ]; then
        expected="no display: InstallLauncher needs a graphical session to show its menu"
    else
        expected="no display: $program needs a graphical session; kserlnk does the same jobs on the command line"
    fi
    code=0
    run "$work/bin/$program" >"$work/out" 2>"$work/err" || code=$?
    [ "$code" = 1 ] || fail "$program without a display exits $code: $(head -c 300 "$work/err")"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$program without a display says: $(head -c 300 "$work/err")"
    [ ! -s "$work/out" ] || fail "$program without a display writes on stdout"
    left="$(cd "$work" && find bin cwd home -mindepth 1 ! -path "bin/$program")"
    [ -z "$left" ] || fail "$program without a display left files: $left"
done
for program in kserlnk-tool InstallLauncher; do
    for how in QT_QPA_PLATFORM=offscreen "-platform offscreen"; do
        fresh "$program"
        code=0
        if [ "${how%%=*}" = QT_QPA_PLATFORM ]; then
            run env "$how" timeout 2 "$work/bin/$program" >"$work/out" 2>"$work/err" || code=$?
        else
            # shellcheck disable=SC2086
            run timeout 2 "$work/bin/$program" $how >"$work/out" 2>"$work/err" || code=$?
        fi
        [ "$code" = 124 ] || fail "$program with $how ended ($code): $(head -c 300 "$work/err")"
    done
done

# The launcher reads the settings file named on its command line; one it cannot read, or two, are
# refused with exit 2 before the window shows.
fresh InstallLauncher
printf '[FILE]\r\nAP_TITLE=Medium\r\n' >"$work/cwd/menu.ini"
code=0
run env QT_QPA_PLATFORM=offscreen timeout 2 "$work/bin/InstallLauncher" menu.ini >"$work/out" 2>"$work/err" || code=$?
[ "$code" = 124 ] || fail "InstallLauncher menu.ini ended ($code): $(head -c 300 "$work/err")"
! grep -q 'not found' "$work/err" || fail "InstallLauncher menu.ini: $(cat "$work/err")"
for args in "absent.ini" "menu.ini menu.ini" "."; do
    code=0
    # shellcheck disable=SC2086
    run env QT_QPA_PLATFORM=offscreen timeout 5 "$work/bin/InstallLauncher" $args >"$work/out" 2>"$work/err" || code=$?
    [ "$code" = 2 ] || fail "InstallLauncher $args exits $code: $(head -c 300 "$work/err")"
    [ "$(grep -vc '^QStandardPaths' "$work/err")" = 1 ] || fail "InstallLauncher $args says: $(cat "$work/err")"
done

# kserlnk: every command of the usage has its entry in the page, every exit code of the program
# is in the usage, and with no argument at all it prints the usage and says what is missing.
run "$build/bin/kserlnk" --help >"$work/help"
render "$build/man/kserlnk.1" >"$work/page"
for command in $(sed -n '/^commands:/,/^options/p' "$work/help" | grep -oE '^  [a-z-]+' | tr -d ' '); do
    # grep reads it all (no -q): a sed cut short by SIGPIPE would fail the pipeline.
    sed -n '/^COMMANDS/,/^OPTIONS/p' "$work/page" | grep -E "^       $command( |$)" >/dev/null ||
        fail "kserlnk(1) has no entry for the command $command"
done
# Each command's own usage: "kserlnk COMMAND --help" and "kserlnk help COMMAND" print the same text
# (exit 0, nothing on stderr), headed by the command's line of the usage, and the page's entry for
# the command names the same options as that line.
for command in $(sed -n '/^commands:/,/^options/p' "$work/help" | grep -oE '^  [a-z-]+' | tr -d ' '); do
    head_line="$(sed -n '/^commands:/,/^options/p' "$work/help" | grep -E "^  $command( |$)" | sed -E 's/^  //; s/ {2,}.*//')"
    run "$build/bin/kserlnk" "$command" --help >"$work/one" 2>"$work/err" || fail "kserlnk $command --help fails"
    [ ! -s "$work/err" ] || fail "kserlnk $command --help writes on stderr: $(cat "$work/err")"
    run "$build/bin/kserlnk" help "$command" >"$work/two" 2>&1 || fail "kserlnk help $command fails"
    cmp -s "$work/one" "$work/two" || fail "kserlnk $command --help and kserlnk help $command differ"
    if [ "$command" = help ]; then
        cmp -s "$work/one" "$work/help" || fail "kserlnk help --help is not the usage"
    else
        [ "$(head -n1 "$work/one")" = "usage: kserlnk [options] $head_line" ] ||
            fail "kserlnk $command --help begins \"$(head -n1 "$work/one")\", not with \"$head_line\""
    fi
    entry="$(sed -n '/^COMMANDS/,/^OPTIONS/p' "$work/page" | grep -m1 -E "^       $command( |$)" || true)"
    [ "$(echo "$head_line" | options_of | tr '\n' ' ')" = "$(echo "$entry" | options_of | tr '\n' ' ')" ] ||
        fail "kserlnk(1) shows \"$entry\" for the usage's \"$head_line\""
done
for code in $(sed -n '/enum Exit/,/};/p' "$source/cli/CliSession.h" | grep -oE '= [0-9]+' | tr -d '= '); do
    grep -qE "^  $code +" "$work/help" || fail "kserlnk --help does not list exit code $code"
done
code=0
run "$build/bin/kserlnk" >"$work/out" 2>"$work/err" || code=$?
[ "$code" = 2 ] || fail "kserlnk without arguments exits $code"
grep -q '^usage: kserlnk' "$work/out" || fail "kserlnk without arguments prints no usage"
[ "$(wc -l <"$work/err")" = 1 ] || fail "kserlnk without arguments: $(cat "$work/err")"
echo "programs: --help and --version answered by ${#programs[@]} programs; manual pages agree; no display said in one line"
