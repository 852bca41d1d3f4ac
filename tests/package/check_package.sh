#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what a technician gets from it: the
# programs, menu entries that pass desktop-file-validate and name programs and icons that are in
# the package, the sounds; then runs the unpacked tool against the unpacked simulator and checks
# that it keeps its settings in the user's configuration folder, not beside the program.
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
for f in /usr/bin/kserlnk-tool /usr/bin/kserlnk-tool-qvra /usr/bin/kserlnk-tool-qvrb /usr/bin/kserlnk-tool-qvrc \
         /usr/bin/kserlnk /usr/bin/kserlnk-sim /usr/bin/InstallLauncher \
         /usr/share/applications/kserlnk-tool.desktop /usr/share/applications/kserlnk-launcher.desktop \
         /usr/share/icons/hicolor/scalable/apps/kserlnk-tool.svg \
         /usr/share/icons/hicolor/scalable/apps/kserlnk-launcher.svg \
         /usr/share/kserlnk/sounds/chimes.wav /usr/share/kserlnk/sounds/chord.wav /usr/share/kserlnk/sounds/notify.wav; do
    grep -qx "$f" "$work/list" || fail "the package lacks $f"
done
[ "$(dpkg-deb -f "$deb" Package)" = kserlnk ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q libqt6serialport6 || fail "Depends lacks Qt Serial Port"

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
[ -z "$(ls "$root/usr/bin" | grep -v -x -e 'kserlnk.*' -e InstallLauncher)" ] || fail "files left in usr/bin"
echo "installed tool: settings kept in \$XDG_CONFIG_HOME/kserlnk-tool"
