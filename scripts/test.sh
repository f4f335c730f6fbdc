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
        dbus-run-session -- ctest --test-dir "$dir" --output-on-failure --no-tests=error
}

# The sources stay in the project's format.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

scripts/build.sh build -DVLQIMED_BUILD_TESTS=ON -DVLQIMED_SANITIZE=OFF
run_suite build

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
scripts/build.sh build-asan -DVLQIMED_BUILD_TESTS=ON -DVLQIMED_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    run_suite build-asan
# The malformed pictures are meant to break the toolkit's decoders inside the
# decoding helper, whose reports land in the log; any report that does not
# end in the toolkit's own libraries is ours, and fails the run.
if grep -E "^SUMMARY: (Address|UndefinedBehavior)Sanitizer" build-asan/Testing/Temporary/LastTest.log |
    grep -v "libwx_"; then
    echo "sanitizer reports outside the toolkit's decoders (build-asan/Testing/Temporary/LastTest.log)"
    exit 1
fi

# A short fuzzing run over what the window reads back from the decoding
# helper; README tells how to run a longer campaign.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVLQIMED_FUZZ=ON -DVLQIMED_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_decode_reply fuzz_picture_size -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/corpus
cp fuzz/decode_reply_seeds/* build-fuzz/corpus/
if ! build-fuzz/fuzz_decode_reply -max_total_time=20 -rss_limit_mb=4096 build-fuzz/corpus \
    >build-fuzz/fuzz.log 2>&1; then
    cat build-fuzz/fuzz.log
    exit 1
fi
echo "fuzz_decode_reply: $(grep -E '^Done' build-fuzz/fuzz.log)"

# The same for the decoding helper's reader of picture headers.
mkdir -p build-fuzz/corpus-size
if ! build-fuzz/fuzz_picture_size -max_total_time=10 -rss_limit_mb=2048 \
    -dict=fuzz/picture_size.dict build-fuzz/corpus-size >build-fuzz/fuzz-size.log 2>&1; then
    cat build-fuzz/fuzz-size.log
    exit 1
fi
echo "fuzz_picture_size: $(grep -E '^Done' build-fuzz/fuzz-size.log)"

# The same for the metadata and colour profile the helper reads from a
# picture, and its own readers of JPEG segments and two-byte PNM rasters,
# starting from one of the profiles the tests use and a small two-byte PNM.
cmake --build build-fuzz --target fuzz_photo_metadata -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/corpus-metadata
cp /usr/share/color/icc/colord/SwappedRedAndGreen.icc build-fuzz/corpus-metadata/
printf 'P6\n2 2\n# deep\n65535\n\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27' \
    >build-fuzz/corpus-metadata/deep.ppm
if ! build-fuzz/fuzz_photo_metadata -max_total_time=10 -rss_limit_mb=4096 \
    build-fuzz/corpus-metadata >build-fuzz/fuzz-metadata.log 2>&1; then
    cat build-fuzz/fuzz-metadata.log
    exit 1
fi
echo "fuzz_photo_metadata: $(grep -E '^Done' build-fuzz/fuzz-metadata.log)"

# The same for WebP files as the helper decodes them, from small seeds: a
# lossy still, a lossless one with alpha, one turned by its EXIF, an animation.
cmake --build build-fuzz --target fuzz_webp_picture -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/corpus-webp
cp fuzz/webp_seeds/* build-fuzz/corpus-webp/
if ! build-fuzz/fuzz_webp_picture -max_total_time=10 -rss_limit_mb=4096 -dict=fuzz/webp.dict \
    build-fuzz/corpus-webp >build-fuzz/fuzz-webp.log 2>&1; then
    cat build-fuzz/fuzz-webp.log
    exit 1
fi
echo "fuzz_webp_picture: $(grep -E '^Done' build-fuzz/fuzz-webp.log)"

# The same for a JPEG the helper decodes reduced by libjpeg's DCT scaling,
# from small files of each layout (the first byte picks the reduction).
cmake --build build-fuzz --target fuzz_reduced_jpeg -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/corpus-jpeg
cp fuzz/jpeg_seeds/* build-fuzz/corpus-jpeg/
if ! build-fuzz/fuzz_reduced_jpeg -max_total_time=10 -rss_limit_mb=4096 -max_len=65536 \
    build-fuzz/corpus-jpeg >build-fuzz/fuzz-jpeg.log 2>&1; then
    cat build-fuzz/fuzz-jpeg.log
    exit 1
fi
echo "fuzz_reduced_jpeg: $(grep -E '^Done' build-fuzz/fuzz-jpeg.log)"

# The same for the helper's HEIF and AVIF decoder, from small files of each
# kind the encoders write.
cmake --build build-fuzz --target fuzz_heif_picture -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/corpus-heif
cp fuzz/heif_seeds/* build-fuzz/corpus-heif/
if ! LSAN_OPTIONS=suppressions=$PWD/fuzz/heif_leaks.supp:print_suppressions=0 \
    build-fuzz/fuzz_heif_picture -max_total_time=20 -rss_limit_mb=4096 -max_len=65536 \
    -dict=fuzz/heif.dict build-fuzz/corpus-heif >build-fuzz/fuzz-heif.log 2>&1; then
    cat build-fuzz/fuzz-heif.log
    exit 1
fi
echo "fuzz_heif_picture: $(grep -E '^Done' build-fuzz/fuzz-heif.log)"

# Every step above stops the script on a failure, so reaching here means all passed.
count() { ctest --test-dir "$1" -N | grep -c "Test *#"; }
echo "summary: $(($(count build) + $(count build-asan) + 6)) passed, 0 failed"
