#!/bin/sh
# Configures and builds into the folder given (default: build). Extra arguments go to cmake.
# BUILD_TARGETS names what to build: by default only what the program needs to start and to
# be installed (the program, mcu-flash, the simulators, the converter library, the manual
# pages); "all" adds the tests and benchmarks, as scripts/test.sh asks.
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
# shellcheck disable=SC2086 # a list of target names
cmake --build "$dir" --parallel "$(nproc)" --target ${BUILD_TARGETS:-installable}
