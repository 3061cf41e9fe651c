#!/bin/sh
# Runs the core in RetroArch under a virtual X server and checks that it
# loaded, ran the demo game and exited without a crash.
#
#   retroarch_smoke.sh CORE QASM DEMOS_DIR WORK_DIR [FRAMES]
#
# Exits 77 (skipped) when RetroArch, Xvfb or dbus-run-session is missing.
# A core built with AddressSanitizer needs its runtime loaded first: give
# its path in QNL_PRELOAD.
set -u
CORE=$1
QASM=$2
DEMOS=$3
WORK=$4
FRAMES=${5:-120}

for tool in retroarch Xvfb dbus-run-session; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "retroarch_smoke: $tool is not installed, skipping"
        exit 77
    fi
done

mkdir -p "$WORK"
TMP=$(mktemp -d "$WORK/run.XXXXXX") || exit 1
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    [ "${KEEP:-0}" = 1 ] || rm -rf "$TMP"
}
trap cleanup EXIT
fail() {
    echo "retroarch_smoke: FAILED: $*"
    echo "--- RetroArch log (last 40 lines) ---"
    tail -n 40 "$TMP/retroarch.log" 2>/dev/null
    KEEP=1
    echo "files kept in $TMP"
    exit 1
}

"$QASM" -o "$TMP/game.dcb" "$DEMOS/hello.qasm" || fail "could not assemble the demo"

mkdir -p "$TMP/system" "$TMP/saves" "$TMP/states" "$TMP/shots" "$TMP/cache" "$TMP/config"
cat >"$TMP/retroarch.cfg" <<EOF
audio_driver = "null"
input_driver = "null"
video_driver = "gl"
menu_driver = "rgui"
gamemode_enable = "false"
config_save_on_exit = "false"
load_dummy_on_core_shutdown = "false"
video_fullscreen = "false"
pause_nonactive = "false"
libretro_directory = "$TMP"
libretro_info_path = "$TMP"
system_directory = "$TMP/system"
savefile_directory = "$TMP/saves"
savestate_directory = "$TMP/states"
screenshot_directory = "$TMP/shots"
cache_directory = "$TMP/cache"
core_options_path = "$TMP/options.cfg"
playlist_directory = "$TMP/config"
content_history_path = "$TMP/config/history.lpl"
EOF

# A free display: Xvfb writes the number it took.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$TMP/display" >"$TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
i=0
while [ ! -s "$TMP/display" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
[ -s "$TMP/display" ] || fail "Xvfb did not start"
DISPLAY=:$(cat "$TMP/display")
export DISPLAY

PRELOAD=""
[ -n "${QNL_PRELOAD:-}" ] && PRELOAD="LD_PRELOAD=$QNL_PRELOAD ASAN_OPTIONS=detect_leaks=0"
# shellcheck disable=SC2086
HOME=$TMP XDG_CONFIG_HOME=$TMP/config timeout 90 dbus-run-session -- \
    env $PRELOAD retroarch -c "$TMP/retroarch.cfg" --verbose -L "$CORE" "$TMP/game.dcb" \
    --max-frames="$FRAMES" --max-frames-ss --max-frames-ss-path="$TMP/last.png" \
    >"$TMP/retroarch.log" 2>&1
status=$?

[ $status -eq 124 ] && fail "RetroArch did not finish in time"
[ $status -ge 128 ] && fail "RetroArch died of signal $((status - 128))"
[ $status -eq 0 ] || fail "RetroArch exited with status $status"
grep -q "Loading dynamic libretro core from: \"$CORE\"" "$TMP/retroarch.log" || fail "the core was not loaded"
grep -q "Failed to load content" "$TMP/retroarch.log" && fail "the core refused the content"
grep -q "Hello from Quenlo" "$TMP/retroarch.log" || fail "the game did not run"
# A game that runs to the last frame leaves a screenshot.
if [ -e "$TMP/last.png" ]; then
    magic=$(od -An -tx1 -N8 "$TMP/last.png" | tr -d ' \n')
    [ "$magic" = "89504e470d0a1a0a" ] || fail "the screenshot is not a PNG file"
fi
echo "retroarch_smoke: the core loaded and ran the demo in RetroArch"
exit 0
