#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 VORNEK
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from a build tree and checks what a technician gets from it: the
# programs, their manual pages, the licence and changelog, menu entries that pass
# desktop-file-validate and name programs and icons that are in the package, the AppStream data
# (appstreamcli validate), the completion, the sounds; control fields as Debian wants them; no
# lintian error, warning or unexplained info tag (skipped with a message where lintian is
# missing); then runs the unpacked tool against the unpacked simulator and checks that it keeps
# its settings in the user's configuration folder, not beside the program.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
sim_pid="" tool_pid=""
cleanup() {
    [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/out/*.deb)"
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/list"
programs=(kserlnk-tool kserlnk-tool-qvra kserlnk-tool-qvrb kserlnk-tool-qvrc kserlnk kserlnk-sim)
for p in "${programs[@]}" InstallLauncher; do
    [ "$p" = InstallLauncher ] || grep -qx "/usr/bin/$p" "$work/list" || fail "the package lacks /usr/bin/$p"
    grep -qx "/usr/share/man/man1/$p.1.gz" "$work/list" || fail "the package lacks the manual page of $p"
done
# The launcher, the menu of an installation medium, is started with the medium's settings file:
# off every user's PATH, where its generic name would do nothing.
grep -qx /usr/libexec/kserlnk/InstallLauncher "$work/list" || fail "the package lacks /usr/libexec/kserlnk/InstallLauncher"
! grep -q '^/usr/bin/InstallLauncher$' "$work/list" || fail "the package puts InstallLauncher on the PATH"
for f in /usr/share/applications/kserlnk-tool.desktop /usr/share/icons/hicolor/scalable/apps/kserlnk-tool.svg \
         /usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/kserlnk-tool.png \
         /usr/share/doc/kserlnk/copyright /usr/share/doc/kserlnk/changelog.gz \
         /usr/share/metainfo/jp.co.vornek.kserlnk_tool.metainfo.xml /usr/share/bash-completion/completions/kserlnk \
         /usr/share/kserlnk/sounds/chimes.wav /usr/share/kserlnk/sounds/chord.wav /usr/share/kserlnk/sounds/notify.wav; do
    grep -qx "$f" "$work/list" || fail "the package lacks $f"
done
# The launcher is the menu of an installation medium: no menu entry on an installed system.
! grep -q 'kserlnk-launcher' "$work/list" || fail "the package installs the launcher's menu entry or icon"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kserlnk ] || fail "package name"
depends="$(field Depends)"
for d in libc6 libstdc++6 libqt6serialport6 libqt6widgets6 libudev1 libcanberra0; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$d" || fail "Depends lacks $d: $depends"
done
! echo "$depends" | grep -q fonts-noto-cjk || fail "the 91 MB font is a Depends: $depends"
field Recommends | grep -q fonts-noto-cjk || fail "fonts-noto-cjk is not recommended"
field Homepage | grep -q '^https://' || fail "no Homepage"
description="$(field Description)"
! echo "$description" | grep -q ';' || fail "the description carries a list's ';': $description"
[ "$(echo "$description" | wc -l)" -gt 3 ] || fail "the description has no body"
# The changelog's newest entry: this version, signed by the maintainer.
changelog="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/kserlnk/changelog.gz | gunzip)"
echo "$changelog" | head -n1 | grep -q "^kserlnk ($(field Version)) " || fail "changelog: $(echo "$changelog" | head -n1)"
echo "$changelog" | grep -m1 '^ -- ' | grep -qF " -- $(field Maintainer)  " || fail "changelog signed by another than $(field Maintainer)"

if command -v lintian >/dev/null; then
    # Info tags too: each is mended or overridden with its reason.
    lintian --info --display-info --fail-on error,warning,info "$deb" >"$work/lintian" 2>&1 ||
        { cat "$work/lintian"; fail "lintian"; }
    echo "lintian: no error, warning or info tag"
else
    echo "SKIP lintian: not installed (scripts/setup installs it)"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") is not a valid desktop entry"
    exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    icon="$(sed -n 's/^Icon=//p' "$entry")"
    [ -x "$root/usr/bin/$exec_name" ] || fail "$(basename "$entry") starts $exec_name, not in the package"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$entry"): no icon $icon"
done
echo "desktop entries: $(ls "$root"/usr/share/applications | wc -l) valid"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml >"$work/appstream" 2>&1 ||
        { cat "$work/appstream"; fail "appstreamcli validate"; }
    echo "AppStream data: valid"
else
    echo "SKIP appstreamcli: not installed (scripts/setup installs appstream)"
fi

# The unpacked tool, as a user whose home is empty, against the unpacked simulator.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
"$root/usr/bin/kserlnk-sim" --link "$work/ttySIM" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/ttySIM" ] && break; sleep 0.1; done
[ -e "$work/ttySIM" ] || fail "the simulator did not start"
config="$XDG_CONFIG_HOME/kserlnk-tool"
mkdir -p "$config"
printf '[COMPORT]\r\nPortName=%s\r\n' "$work/ttySIM" >"$config/kserlnk-tool.ini"
"$root/usr/bin/kserlnk-tool" >"$work/tool.out" 2>&1 &
tool_pid=$!
pts="$(readlink -f "$work/ttySIM")"
# The tool has shown its window and opened the port once the pseudo-terminal is among its files.
opened=""
for _ in $(seq 300); do
    if ls -l "/proc/$tool_pid/fd" 2>/dev/null | grep -q -- "-> $pts\$"; then opened=1; break; fi
    kill -0 "$tool_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$opened" ] || { cat "$work/tool.out"; fail "the installed tool did not open the configured port"; }
kill -TERM "$tool_pid"
wait "$tool_pid" || fail "the tool did not end cleanly on SIGTERM"
tool_pid=""
grep -q '^RecvTout=' "$config/kserlnk-tool.ini" || fail "the tool did not save its settings in $config"
[ ! -e "$root/usr/bin/kserlnk-tool.ini" ] || fail "the tool wrote its settings beside the program"
[ -z "$(ls "$root/usr/bin" | grep -v -x -e 'kserlnk.*')" ] || fail "files left in usr/bin"
echo "installed tool: settings kept in \$XDG_CONFIG_HOME/kserlnk-tool"
