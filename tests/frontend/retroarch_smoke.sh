#!/bin/sh
# Runs the core in RetroArch under a virtual X server: the hello demo must
# load, greet and end by itself without a crash; the sprites demo must run
# FRAMES frames, and RetroArch's screenshot of the last one must show the
# picture that the headless frontend qrun got from the core for the same
# frame (give or take a few frames; scaled, maybe letterboxed or flipped).
# Then the input demo runs, RetroArch's Close Content ends it (a network
# command), the sprites demo is loaded from the menu, and a screenshot of it
# must show one of its frames.
#
#   retroarch_smoke.sh CORE QASM DEMOS_DIR WORK_DIR [FRAMES]
#
# qrun and shotcmp are taken from the build tree beside QASM
# (tools/qasm/qasm, tools/qrun/qrun, tools/mkdemo/shotcmp), or from QNL_QRUN
# and QNL_SHOTCMP.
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
TOOLS=$(dirname "$(dirname "$QASM")")
QRUN=${QNL_QRUN:-$TOOLS/qrun/qrun}
SHOTCMP=${QNL_SHOTCMP:-$TOOLS/mkdemo/shotcmp}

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
LOG=$TMP/retroarch.log
fail() {
    echo "retroarch_smoke: FAILED: $*"
    echo "--- RetroArch log (last 40 lines) ---"
    tail -n 40 "$LOG" 2>/dev/null
    KEEP=1
    echo "files kept in $TMP"
    exit 1
}

for tool in "$QRUN" "$SHOTCMP"; do
    [ -x "$tool" ] || fail "$tool is not built"
done
"$QASM" -o "$TMP/hello.dcb" "$DEMOS/hello.qasm" || fail "could not assemble the hello demo"
"$QASM" -o "$TMP/sprites.dcb" "$DEMOS/sprites.qasm" || fail "could not assemble the sprites demo"

mkdir -p "$TMP/system" "$TMP/saves" "$TMP/states" "$TMP/shots" "$TMP/cache" "$TMP/config"
# No filtering, shaders, messages or menu widgets over the picture; the
# refresh rate the game runs at, so the core does not pace frames.
cat >"$TMP/retroarch.cfg" <<EOF
audio_driver = "null"
input_driver = "null"
video_driver = "gl"
menu_driver = "rgui"
gamemode_enable = "false"
config_save_on_exit = "false"
load_dummy_on_core_shutdown = "false"
video_fullscreen = "false"
video_smooth = "false"
video_shader_enable = "false"
video_font_enable = "false"
video_gpu_screenshot = "true"
video_refresh_rate = "60.000000"
menu_enable_widgets = "false"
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

# retroarch GAME SHOT: runs GAME for FRAMES frames with a screenshot of the
# last one; the log goes to $LOG.
retroarch_run() {
    # shellcheck disable=SC2086
    HOME=$TMP XDG_CONFIG_HOME=$TMP/config timeout 90 dbus-run-session -- \
        env $PRELOAD retroarch -c "$TMP/retroarch.cfg" --verbose -L "$CORE" "$1" \
        --max-frames="$FRAMES" --max-frames-ss --max-frames-ss-path="$2" \
        >"$LOG" 2>&1
    status=$?
    [ $status -eq 124 ] && fail "RetroArch did not finish in time"
    [ $status -ge 128 ] && fail "RetroArch died of signal $((status - 128))"
    [ $status -eq 0 ] || fail "RetroArch exited with status $status"
    grep -q "Loading dynamic libretro core from: \"$CORE\"" "$LOG" || fail "the core was not loaded"
    grep -q "Failed to load content" "$LOG" && fail "the core refused the content"
}

# The hello demo greets and ends after three frames, before any screenshot.
retroarch_run "$TMP/hello.dcb" "$TMP/hello.png"
grep -q "Hello from Quenlo" "$LOG" || fail "the hello demo did not run"
grep -q "Goodbye" "$LOG" || fail "the hello demo did not reach its end"

# The sprites demo, and the frames around the last one as qrun gets them.
first=$((FRAMES - 3))
frames=$first
for f in $(seq $((first + 1)) $((FRAMES + 3))); do frames="$frames,$f"; done
"$QRUN" --quiet --frames $((FRAMES + 3)) --time-step 16666 --no-audio-callback \
    --png "$TMP/qrun_%d.png" --png-frames "$frames" "$CORE" "$TMP/sprites.dcb" >"$TMP/qrun.log" 2>&1 ||
    fail "qrun could not run the sprites demo (status $?)"
LOG=$TMP/retroarch_sprites.log
retroarch_run "$TMP/sprites.dcb" "$TMP/sprites.png"
[ -e "$TMP/sprites.png" ] || fail "RetroArch wrote no screenshot of the sprites demo"
magic=$(od -An -tx1 -N8 "$TMP/sprites.png" | tr -d ' \n')
[ "$magic" = "89504e470d0a1a0a" ] || fail "the screenshot is not a PNG file"
refs=""
for f in $(seq "$first" $((FRAMES + 3))); do refs="$refs $TMP/qrun_$f.png"; done
# shellcheck disable=SC2086
"$SHOTCMP" "$TMP/sprites.png" $refs >"$TMP/shotcmp.log" 2>&1
status=$?
cat "$TMP/shotcmp.log"
[ $status -eq 0 ] || fail "the screenshot does not show the sprites demo's frame"

# Close Content and a second game, through RetroArch's network commands
# (UDP on 127.0.0.1, a port picked here) and its menu: the input demo runs,
# is closed, and the sprites demo is loaded from the start directory, where
# it is the only file; the core and its .info file lie where RetroArch looks
# for them, so the .dcb finds its core. A screenshot of the second game must
# show one of its frames.
command -v python3 >/dev/null 2>&1 || { echo "retroarch_smoke: python3 is not installed, skipping"; exit 77; }
INFO=$(dirname "$CORE")/quenlo_libretro.info
[ -f "$INFO" ] || fail "no $INFO beside the core"
cp "$CORE" "$TMP/quenlo_libretro.so" && cp "$INFO" "$TMP/quenlo_libretro.info" || fail "could not copy the core"
"$QASM" -o "$TMP/input.dcb" "$DEMOS/input.qasm" || fail "could not assemble the input demo"
mkdir -p "$TMP/second" "$TMP/shots2"
cp "$TMP/sprites.dcb" "$TMP/second/sprites.dcb"
PORT=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
[ -n "$PORT" ] || fail "no free port"
sed -e "s|^screenshot_directory = .*|screenshot_directory = \"$TMP/shots2\"|" "$TMP/retroarch.cfg" >"$TMP/retroarch2.cfg"
{
    echo "network_cmd_enable = \"true\""
    echo "network_cmd_port = \"$PORT\""
    echo "rgui_browser_directory = \"$TMP/second\""
    # Frames at the game's rate, not as fast as they come.
    echo "vrr_runloop_enable = \"true\""
    # One QUIT ends RetroArch.
    echo "quit_press_twice = \"false\""
} >>"$TMP/retroarch2.cfg"
send() {
    python3 -c 'import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(sys.argv[1].encode(), ("127.0.0.1", int(sys.argv[2])))' "$1" "$PORT"
    sleep 0.7
}
LOG=$TMP/retroarch_second.log
# shellcheck disable=SC2086
HOME=$TMP XDG_CONFIG_HOME=$TMP/config timeout 90 dbus-run-session -- \
    env $PRELOAD retroarch -c "$TMP/retroarch2.cfg" --verbose -L "$TMP/quenlo_libretro.so" "$TMP/input.dcb" \
    >"$LOG" 2>&1 &
RA_PID=$!
i=0
until grep -q "SET_FRAME_TIME_CALLBACK" "$LOG" 2>/dev/null || [ $i -ge 300 ]; do
    sleep 0.1
    i=$((i + 1))
done
sleep 2
# Close Content; in the main menu Load Content, its Start Directory, and
# the one file there.
for c in CLOSE_CONTENT MENU_DOWN MENU_A MENU_A MENU_DOWN MENU_A; do send $c; done
sleep 1
send SCREENSHOT
sleep 1
send QUIT
wait $RA_PID
status=$?
[ $status -eq 124 ] && fail "RetroArch did not finish in time"
[ $status -ge 128 ] && fail "RetroArch died of signal $((status - 128))"
grep -q "Failed to load content" "$LOG" && fail "the core refused the second game"
[ "$(grep -c "Loading dynamic libretro core" "$LOG")" -ge 2 ] || fail "RetroArch did not load the core for the second game"
grep -q "second/sprites.dcb" "$LOG" || fail "the second game was not loaded"
shot=$(ls "$TMP"/shots2/*.png 2>/dev/null | head -n 1)
[ -n "$shot" ] || fail "RetroArch wrote no screenshot of the second game"
# Every frame of the sprites demo's first five seconds (the screenshot is
# taken about two seconds into the game).
"$QRUN" --quiet --frames 300 --time-step 16666 --no-audio-callback \
    --png "$TMP/all_%d.png" --png-frames "$(seq -s, 1 300)" "$CORE" "$TMP/sprites.dcb" >"$TMP/qrun_all.log" 2>&1
refs=""
for f in $(seq 1 300); do [ -e "$TMP/all_$f.png" ] && refs="$refs $TMP/all_$f.png"; done
[ -n "$refs" ] || fail "qrun wrote no frames of the sprites demo"
# shellcheck disable=SC2086
"$SHOTCMP" "$shot" $refs >"$TMP/shotcmp2.log" 2>&1 || {
    tail -n 3 "$TMP/shotcmp2.log"
    fail "the second game's screenshot does not show one of its frames"
}
echo "retroarch_smoke: the core ran both demos in RetroArch, and a second game after Close Content; the screenshots show the games' frames"
exit 0
