#!/bin/sh
# Builds the program and its Debian package; when lintian is installed, any error or
# warning it reports fails the build. Prints where the package is.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
rm -rf build/package
cpack --config build/CPackConfig.cmake -B build/package
if command -v lintian >/dev/null 2>&1; then
    # The package is our own, so unpacking it as root (as CI does) is no risk.
    lintian --allow-root --fail-on error,warning build/package/*.deb
else
    echo "lintian is not installed; the package was not checked" >&2
fi
ls build/package/*.deb
