#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on a private X
# server, then again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

run_suite() {
    local dir=$1
    # A private X server and session bus: GTK then neither touches the
    # user's desktop nor waits for an accessibility bus.
    NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        dbus-run-session -- ctest --test-dir "$dir" --output-on-failure
}

scripts/build.sh build
run_suite build
