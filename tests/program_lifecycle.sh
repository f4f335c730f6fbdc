#!/usr/bin/env bash
# The built program as a user starts it from a menu: on its own X server
# under a real window manager, with no arguments (files given to it are
# tests/e2e/open_from_command_line.py's). The window must come up titled and
# centred, and its close box must end the process with status 0
# and take the private preview folder with it.
set -euo pipefail
program=$1

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home NO_AT_BRIDGE=1
unset GLIBC_TUNABLES
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Bounded wait: polls a command every 50 ms for up to $1 seconds.
wait_for() {
    local limit=$(($1 * 20)); shift
    for ((i = 0; i < limit; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    return 1
}

# Runs what ends the program and waits up to two seconds for its end; took
# is how many milliseconds that took.
timed_end() {
    local start
    start=$(date +%s%N)
    "$@"
    for ((i = 0; i < 100; i++)); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
    took=$((($(date +%s%N) - start) / 1000000))
}

# Silent from start to end. The toolkit's own complaint when the window
# manager first reports its borders is not the program's to fix: a bare
# frame with a menu bar, and nothing else, draws it under this manager too.
expect_silent() {
    local noise
    noise=$(grep -v -e '^$' -e "gtk_distribute_natural_allocation: assertion 'extra_space >= 0' failed" \
        "$work/out" || true)
    [ -z "$noise" ] || fail "the program wrote on the terminal$1: $noise"
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
wait_for 10 wmctrl -m || fail "openbox did not start"

"$program" >"$work/out" 2>&1 &
app=$!
wait_for 20 xdotool search --name '^VLQ image editor$' || fail "no window titled 'VLQ image editor'"
win=$(xdotool search --name '^VLQ image editor$' | head -1)

# Centred: the window manager's frame is 750 x 550 around the client area,
# so the client's centre sits within the decorations of the screen's centre.
centred() {
    eval "$(xdotool getwindowgeometry --shell "$win")"
    local cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
    [ $((cx - 640)) -ge -30 ] && [ $((cx - 640)) -le 30 ] &&
        [ $((cy - 512)) -ge -30 ] && [ $((cy - 512)) -le 30 ]
}
wait_for 5 centred || { xdotool getwindowgeometry "$win"; fail "window not centred"; }
# Not restarted with tunables of its own: the window runs in the environment
# it was given (here no tunables), under its own name; only the helper asks
# malloc for huge pages.
tr '\0' '\n' <"/proc/$app/environ" | grep -q '^GLIBC_TUNABLES=' &&
    fail "the program set malloc tunables for itself"
[ "$(cat "/proc/$app/comm")" = vlqimed ] || fail "the process is named $(cat "/proc/$app/comm")"
helper=$(pgrep -P "$app" -x vlqimed-decoder | head -1)
[ -n "$helper" ] || fail "no decoding helper started ahead"
# The helper waiting for its job lets its owner read it (it makes itself
# unreadable once the job comes): nothing of the desktop's environment, only
# its malloc's huge pages.
wait_for 5 grep -q -- --wait "/proc/$helper/cmdline" || fail "the helper never showed its arguments"
helper_env=$(tr '\0' '\n' <"/proc/$helper/environ" | grep -v -E '^(A|UB|L)SAN_OPTIONS=' || true)
[ "$helper_env" = GLIBC_TUNABLES=glibc.malloc.hugetlb=1 ] ||
    fail "the helper's environment holds more than its malloc tunables: $helper_env"
folder=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'vlqimed-*' -type d)
[ -n "$folder" ] || fail "no private preview folder in XDG_RUNTIME_DIR"
[ "$(stat -c %a "$folder")" = 700 ] || fail "preview folder is not private"

wmctrl -i -c "$win"
for ((i = 0; i < 200; i++)); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app" 2>/dev/null && fail "the program did not end after its close box"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -e "$folder" ] || fail "preview folder left behind"
expect_silent

# The close box, and the signals a session's end sends, during a long Open,
# before and after the progress indicator shows: the helper the Open takes is
# halted, so the Open waits for it as for a huge picture. The program must
# end within a second, stop the helper, and delete nothing outside its
# private folder.
end_program() {
    case $1 in
    close) wmctrl -i -c "$win" ;;
    *) kill -s "$1" "$app" ;;
    esac
}
close_during_open() {
    local delay=$1 how=${2:-close}
cp /dev/null "$work/out"
"$program" >"$work/out" 2>&1 &
app=$!
wait_for 20 xdotool search --name '^VLQ image editor$' || fail "no window the second time"
win=$(xdotool search --name '^VLQ image editor$' | head -1)
wait_for 10 pgrep -P "$app" -x vlqimed-decoder || fail "no decoding helper started ahead"
folder=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'vlqimed-*' -type d)
printf 'P6\n2 2\n255\n%012d' 0 >"$work/picture.ppm"
touch "$work/untouched"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
# The Open button, below the menu bar at the panel's top left.
xdotool mousemove --window "$win" 80 50 click 1
wait_for 10 xdotool search --onlyvisible --name '^Choose a file$' || fail "no open dialog"
helper=$(pgrep -P "$app" -x vlqimed-decoder | head -1)
kill -STOP "$helper"
xdotool key ctrl+l
sleep 0.3
xdotool type --delay 5 "$work/picture.ppm"
sleep 0.2
xdotool key Return
dialog_gone() { ! xdotool search --onlyvisible --name '^Choose a file$'; }
wait_for 10 dialog_gone || fail "the open dialog stayed"
sleep "$delay"
kill -0 "$helper" || fail "the helper ended before the close"
timed_end end_program "$how"
kill -0 "$app" 2>/dev/null && { kill -CONT "$helper"; fail "still running ${took} ms after $how during an Open"; }
[ "$took" -lt 1000 ] || fail "$how ${delay} s into an Open took ${took} ms"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after $how during an Open"
wait_for 1 sh -c "! kill -0 $helper" || fail "the helper outlived the program after $how"
[ ! -e "$folder" ] || fail "preview folder left behind after $how during an Open"
[ -e "$work/picture.ppm" ] && [ -e "$work/untouched" ] || fail "a file outside the folder went"
expect_silent " after $how during an Open"
times="$times $how ${delay} s: ${took} ms;"
}
times=""
close_during_open 0.2
close_during_open 0.9
close_during_open 0.2 TERM
close_during_open 0.9 HUP

# The end of the session while the window waits for the user, and while a
# modal dialog runs its own loop above the frame (the file chooser, the About
# box), where the frame cannot be destroyed under it: either way the program
# ends at once with status 0, its helper and folder with it.
for case in "idle TERM" "idle HUP" "open TERM" "about TERM"; do
    read -r dialog how <<<"$case"
    "$program" >"$work/out" 2>&1 &
    app=$!
    wait_for 20 xdotool search --name '^VLQ image editor$' || fail "no window before $case"
    win=$(xdotool search --name '^VLQ image editor$' | head -1)
    wait_for 10 pgrep -P "$app" -x vlqimed-decoder || fail "no decoding helper started ahead"
    helper=$(pgrep -P "$app" -x vlqimed-decoder | head -1)
    folder=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'vlqimed-*' -type d)
    [ -n "$folder" ] || fail "no private preview folder before $case"
    touch "$work/untouched"
    if [ "$dialog" != idle ]; then
        xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    fi
    if [ "$dialog" = open ]; then
        xdotool mousemove --window "$win" 80 50 click 1
        wait_for 10 xdotool search --onlyvisible --name '^Choose a file$' || fail "no open dialog"
    elif [ "$dialog" = about ]; then
        # The "?" menu, then its only item.
        xdotool key alt+question >/dev/null 2>&1 || true
        xdotool mousemove --window "$win" 93 20 click 1
        sleep 0.3
        xdotool key Down Return
        wait_for 10 xdotool search --onlyvisible --name '^About$' || fail "no About box"
    fi
    timed_end kill -s "$how" "$app"
    kill -0 "$app" 2>/dev/null && fail "still running ${took} ms after $case"
    status=0
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status after $case"
    wait_for 1 sh -c "! kill -0 $helper" || fail "the helper outlived the program after $case"
    [ ! -e "$folder" ] || fail "preview folder left behind after $case"
    [ -e "$work/untouched" ] || fail "a file outside the folder went after $case"
    times="$times $case: ${took} ms;"
done
# Closed while the WebP and AVIF sizes of a large result are being found:
# the AV1 encoder cannot be interrupted, and the process ends at once all the
# same, with status 0 and nothing on the terminal. Noise makes the encode of
# the 2000 x 1333 result last seconds.
{ printf 'P6\n3000 2000\n255\n'; head -c 18000000 /dev/urandom; } >"$work/noise.ppm"
"$program" "$work/noise.ppm" >"$work/out" 2>&1 &
app=$!
wait_for 20 xdotool search --name '^VLQ image editor$' || fail "no window for the sizes case"
win=$(xdotool search --name '^VLQ image editor$' | head -1)
folder=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'vlqimed-*' -type d)
# Threads at the lowest priority (policy 5, SCHED_IDLE: field 41 of stat,
# the 39th after the name) are the background encoders.
encoding() {
    for t in /proc/"$app"/task/*/stat; do sed 's/.*) //' "$t" | cut -d' ' -f39; done | grep -qx 5
}
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
# The Zoom Out button, until the picture is in and its result is encoded.
ran=false
for ((i = 0; i < 30; i++)); do
    xdotool mousemove --window "$win" 28 200 click 1
    if wait_for 1 encoding; then ran=true; break; fi
done
$ran || fail "no background encoder ever ran"
# At once: the encode just seen is still at work.
timed_end wmctrl -i -c "$win"
kill -0 "$app" 2>/dev/null && fail "still running ${took} ms after a close during an encode"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after a close during an encode"
[ ! -e "$folder" ] || fail "preview folder left behind after a close during an encode"
expect_silent " after a close during an encode"
times="$times close during an encode: ${took} ms;"

echo "program_lifecycle: window centred, no restart, silent, closed with status 0, folder removed; closed during an Open and by signals ($times)"
