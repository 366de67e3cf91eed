#!/bin/sh
# Builds the program and its Debian package; prints where the package is.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
cpack --config build/CPackConfig.cmake -B build/package
ls build/package/*.deb
