#!/bin/sh
# Builds and runs every test, side by side (each test has its own settings folder, ptys
# and offscreen display); then, unless SKIP_SANITIZERS=1, builds and runs them again
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)"
if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
    scripts/build.sh build-sanitize -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-sanitize --output-on-failure --timeout 900 -j"$(nproc)"
fi
