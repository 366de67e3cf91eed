#!/bin/sh
# Builds and runs every test, side by side (each test has its own settings folder, ptys
# and offscreen display); then, unless SKIP_SANITIZERS=1, builds and runs them again
# with AddressSanitizer and UndefinedBehaviorSanitizer; then, unless SKIP_FUZZ=1, builds
# every fuzz target with clang and those sanitizers and runs each for FUZZ_SECONDS (25).
set -eu
cd "$(dirname "$0")/.."
BUILD_TARGETS=all scripts/build.sh build
ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)"
if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
    BUILD_TARGETS=all scripts/build.sh build-sanitize -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-sanitize --output-on-failure --timeout 900 -j"$(nproc)"
fi
if [ "${SKIP_FUZZ:-0}" != "1" ]; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON -DSANITIZE=ON -DFUZZ_SECONDS="${FUZZ_SECONDS:-25}"
    cmake --build build-fuzz --target fuzz_targets --parallel "$(nproc)"
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$(nproc)"
fi
