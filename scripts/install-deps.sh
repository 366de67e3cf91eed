#!/bin/sh
# Installs what building, running, testing and packaging need on Debian 12. clang with
# libclang-rt-dev (a recommendation only, so named here) builds the fuzz targets.
# ser2net serves simulators' pseudo-terminals over RFC 2217 for the network-port tests and
# benchmarks. Works as root or with sudo.
set -eu
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libgtest-dev libgmock-dev \
    fonts-noto-cjk xvfb xauth \
    dpkg-dev file desktop-file-utils appstream lintian \
    clang libclang-rt-dev \
    ser2net
