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

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
scripts/build.sh build-asan -DVLQIMED_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    run_suite build-asan
