#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on private X servers,
# then again built with AddressSanitizer and UndefinedBehaviorSanitizer, then
# short fuzzing runs. Ends with the time each step and each suite took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

# Tests that run side by side: the suites mostly wait on their helpers, X
# servers and encoders, so more of them than cores keeps both cores busy.
# Under the sanitizers every suite takes two to three times the processor
# time, and the checks that time a reaction (a close within a second) would
# wait behind the others: there, one and a half suites a core.
jobs=${VLQIMED_TEST_JOBS:-$(($(nproc) * 2))}
asan_jobs=${VLQIMED_TEST_JOBS:-$(($(nproc) * 3 / 2))}
times=$(mktemp)
# Where the time went, so that a slowdown shows: each step, then each suite
# of both builds, slowest first; printed on a failure too.
report_times() {
    [ -f "$times" ] || return 0
    echo "time: step seconds"
    sed 's/^/time: /' "$times"
    local dir
    for dir in build build-asan; do
        [ -f "$dir/ctest.out" ] || continue
        sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) [ .]*[^0-9]*([0-9.]+) sec$/\2 $dir:\1/p" \
            "$dir/ctest.out"
    done | sort -rn | sed 's/^/time: /'
    rm -f "$times"
}
trap report_times EXIT
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "$name $((SECONDS - start))" >>"$times"
}

run_suite() {
    local dir=$1 jobs=$2
    shift 2
    # A private X server and session bus: GTK then neither touches the
    # user's desktop nor waits for an accessibility bus. The window tests
    # start X servers of their own.
    NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        dbus-run-session -- ctest --test-dir "$dir" --output-on-failure --no-tests=error \
        -j"$jobs" "$@" | tee "$dir/ctest.out"
}

# The sources stay in the project's format.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

timed "build" scripts/build.sh build -DVLQIMED_BUILD_TESTS=ON -DVLQIMED_SANITIZE=OFF
timed "tests" run_suite build "$jobs"

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run. What does not depend on the build is checked
# once, above: the bench builds, the drawn images, the includes' arrows, the
# install and package (whose start and close of the program run here all the
# same, as program_lifecycle).
timed "build-asan" scripts/build.sh build-asan -DVLQIMED_BUILD_TESTS=ON -DVLQIMED_SANITIZE=ON \
    -DVLQIMED_BUILD_BENCH=OFF
once='^(images_drawn|include_arrows|install_and_package)$'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    timed "tests-asan" run_suite build-asan "$asan_jobs" -E "$once"
# The malformed pictures are meant to break the toolkit's decoders inside the
# decoding helper, whose reports land in the log; any report that does not
# end in the toolkit's own libraries is ours, and fails the run.
if grep -E "^SUMMARY: (Address|UndefinedBehavior)Sanitizer" build-asan/Testing/Temporary/LastTest.log |
    grep -v "libwx_"; then
    echo "sanitizer reports outside the toolkit's decoders (build-asan/Testing/Temporary/LastTest.log)"
    exit 1
fi

# Short fuzzing runs over everything that reads outside bytes, two at a time
# (one a core); README tells how to run a longer campaign.
fuzz() {
    local target=$1 seconds=$2 seeds=$3
    shift 3
    local corpus=build-fuzz/corpus-$target
    mkdir -p "$corpus"
    [ -n "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    if ! build-fuzz/"$target" -max_total_time="$seconds" "$@" "$corpus" \
        >build-fuzz/"$target".log 2>&1; then
        cat build-fuzz/"$target".log
        return 1
    fi
    echo "$target: $(grep -E '^Done' build-fuzz/"$target".log)"
}
# Waits for the two fuzzers in flight, and fails once both have ended if
# either failed.
both() {
    local failed=0 pid
    for pid in $(jobs -p); do
        wait "$pid" || failed=1
    done
    return $failed
}
fuzz_all() {
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVLQIMED_FUZZ=ON -DVLQIMED_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-fuzz -j"$(nproc)" --target fuzz_decode_reply fuzz_picture_size \
        fuzz_photo_metadata fuzz_webp_picture fuzz_reduced_jpeg fuzz_heif_picture \
        fuzz_terminal_text >/dev/null
    # The helper's metadata readers start from one of the profiles the tests
    # use and a small two-byte PNM.
    mkdir -p build-fuzz/seeds-metadata
    cp /usr/share/color/icc/colord/SwappedRedAndGreen.icc build-fuzz/seeds-metadata/
    printf 'P6\n2 2\n# deep\n65535\n\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27' \
        >build-fuzz/seeds-metadata/deep.ppm
    fuzz fuzz_decode_reply 20 fuzz/decode_reply_seeds -rss_limit_mb=4096 &
    fuzz fuzz_picture_size 10 "" -rss_limit_mb=2048 -dict=fuzz/picture_size.dict &
    both
    fuzz fuzz_photo_metadata 10 build-fuzz/seeds-metadata -rss_limit_mb=4096 &
    fuzz fuzz_webp_picture 10 fuzz/webp_seeds -rss_limit_mb=4096 -dict=fuzz/webp.dict &
    both
    # A JPEG's first byte picks the reduction. The two short ones take the
    # time of the long one beside them.
    {
        fuzz fuzz_reduced_jpeg 10 fuzz/jpeg_seeds -rss_limit_mb=4096 -max_len=65536
        fuzz fuzz_terminal_text 10 "" -rss_limit_mb=2048
    } &
    LSAN_OPTIONS=suppressions=$PWD/fuzz/heif_leaks.supp:print_suppressions=0 \
        fuzz fuzz_heif_picture 20 fuzz/heif_seeds -rss_limit_mb=4096 -max_len=65536 \
        -dict=fuzz/heif.dict &
    both
}
timed "fuzz" fuzz_all

# Every step above stops the script on a failure, so reaching here means all
# passed; the summary comes last.
report_times
count() { ctest --test-dir "$@" -N | grep -c "Test *#"; }
echo "summary: $(($(count build) + $(count build-asan -E "$once") + 7)) passed, 0 failed"
