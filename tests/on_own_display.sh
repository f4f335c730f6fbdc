#!/usr/bin/env bash
# Runs a command on an X server of its own, so that suites needing a display
# can run side by side without taking each other's focus. Xvfb picks a free
# display itself (-displayfd), which two wrappers started at once cannot race for.
set -euo pipefail
work=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    cat "$work/xvfb.log" >&2
    echo "on_own_display: Xvfb did not start" >&2
    exit 1
fi
DISPLAY=:$(cat "$work/display") "$@"
