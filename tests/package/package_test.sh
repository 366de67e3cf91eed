#!/bin/sh
# Builds the Debian package from the build folder given, unpacks it into a scratch root,
# checks what it holds and declares, validates the menu entry and the metadata, and starts
# the installed program the way its menu entry does, without a screen.
set -eu
build="$1"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mcu-isp-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(ls "$scratch"/out/mcu-isp_*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 qt6-qpa-plugins fonts-noto-cjk; do
    case "$depends" in *"$needed"*) ;; *) fail "the package does not depend on $needed" ;; esac
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for file in bin/mcu-isp bin/mcu-flash bin/mcu-isp-sim-lpc bin/mcu-isp-sim-stc bin/mcu-isp-sim-stm32 \
    share/applications/com.velmorix.mcuisp.desktop \
    share/metainfo/com.velmorix.mcuisp.metainfo.xml \
    share/icons/hicolor/scalable/apps/com.velmorix.mcuisp.svg \
    share/man/man1/mcu-isp.1 share/man/man1/mcu-flash.1 share/man/man1/mcu-isp-sim-lpc.1 \
    share/man/man1/mcu-isp-sim-stc.1 share/man/man1/mcu-isp-sim-stm32.1; do
    [ -e "$root/usr/$file" ] || fail "the package lacks /usr/$file"
done

desktop-file-validate "$root/usr/share/applications/com.velmorix.mcuisp.desktop" ||
    fail "desktop-file-validate refused the menu entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.velmorix.mcuisp.metainfo.xml" ||
    fail "appstreamcli refused the metadata"

# Every simulator starts, serves a pseudo-terminal and prints its device.
for sim in lpc stc stm32; do
    device=$(cd "$scratch" && timeout 2 "$root/usr/bin/mcu-isp-sim-$sim" | head -n 1) || true
    case "$device" in /dev/*) ;; *) fail "mcu-isp-sim-$sim printed no device ('$device')" ;; esac
done

# The command-line flasher runs without a display and lists the devices.
QT_QPA_PLATFORM= DISPLAY= "$root/usr/bin/mcu-flash" --list-devices | grep -q '^STC89C52RC ' ||
    fail "mcu-flash --list-devices did not list STC89C52RC"

# The menu entry's command, found on the PATH the way a desktop finds it. The program has
# no way to end by itself: still running after a few seconds counts as started.
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/com.velmorix.mcuisp.desktop")
status=0
PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen timeout 5 "$command" \
    >"$scratch/run.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$scratch/run.log" >&2; fail "'$command' ended with status $status"; }
echo "the installed program started from its menu entry's command and kept running"
