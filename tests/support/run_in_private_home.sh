#!/bin/sh
# Runs one test program with settings, data and runtime folders of its own, removed
# afterwards, so that tests running side by side never share a settings file or the
# converter library's copy.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/mcu-isp-test.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$@"
