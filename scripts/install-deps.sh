#!/bin/sh
# Installs what building, running, testing and packaging need on Debian 12. clang with
# libclang-rt-dev (a recommendation only, so named here) builds the fuzz targets.
# ser2net serves simulators' pseudo-terminals over RFC 2217 for the network-port tests and
# benchmarks. srecord's srec_cat is the independent HEX reader the HEX reader test is held to.
# Works as root or with sudo.
set -eu
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
had_ser2net=no
dpkg-query -W -f='${Status}' ser2net 2>/dev/null | grep -q 'install ok installed' && had_ser2net=yes
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libgtest-dev libgmock-dev \
    fonts-noto-cjk xvfb xauth \
    dpkg-dev file desktop-file-utils appstream lintian \
    clang libclang-rt-dev \
    ser2net srecord
# The tests start ser2net themselves; the package's own service would serve the sample ports of
# /etc/ser2net.yaml on this machine. Stop it, unless ser2net was here (and maybe in use) before.
if [ "$had_ser2net" = no ] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now ser2net.service >/dev/null 2>&1 || true
fi
