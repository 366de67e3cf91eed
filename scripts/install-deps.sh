#!/bin/sh
# Installs what building, running, testing and packaging need on Debian 12. clang with
# libclang-rt-dev (a recommendation only, so named here) builds the fuzz targets.
# ser2net serves simulators' pseudo-terminals over RFC 2217 for the network-port tests and
# benchmarks. srecord's srec_cat is the independent HEX reader the HEX reader test is held to.
# Qt's SQLite and PostgreSQL drivers keep the production record; the postgresql server is
# started privately by the record's tests.
# Works as root or with sudo.
set -eu
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
had_ser2net=no
installed ser2net && had_ser2net=yes
had_postgresql=no
installed postgresql && had_postgresql=yes
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libgtest-dev libgmock-dev \
    fonts-noto-cjk xvfb xauth \
    dpkg-dev file desktop-file-utils appstream lintian \
    clang libclang-rt-dev \
    ser2net srecord \
    libqt6sql6-sqlite libqt6sql6-psql postgresql
# The tests start ser2net themselves; the package's own service would serve the sample ports of
# /etc/ser2net.yaml on this machine. Stop it, unless ser2net was here (and maybe in use) before.
if [ "$had_ser2net" = no ] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now ser2net.service >/dev/null 2>&1 || true
fi
# Likewise the record's tests run a private PostgreSQL server on a socket of their own.
if [ "$had_postgresql" = no ] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now postgresql.service >/dev/null 2>&1 || true
fi
