#!/bin/sh
# Builds the Debian package from the build folder given, has lintian check it, unpacks it
# into a scratch root, checks what it holds and declares against the source folder given,
# validates the menu entry and the metadata, and starts the installed program the way its
# menu entry does, without a screen.
set -eu
build="$1"
source="$2"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mcu-isp-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(ls "$scratch"/out/mcu-isp_*.deb)
echo "package: $(basename "$deb")"

# Any lintian error or warning fails; it runs as root in CI, and the package is our own.
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --allow-root --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reported errors or warnings"; }
[ ! -s "$scratch/lintian.log" ] || { cat "$scratch/lintian.log" >&2; fail "lintian printed messages"; }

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
    share/doc/mcu-isp/copyright share/doc/mcu-isp/changelog.gz; do
    [ -e "$root/usr/$file" ] || fail "the package lacks /usr/$file"
done

# Executables go out stripped: file(1) says "stripped" only when there is neither a
# symbol table nor debug data.
for program in mcu-isp mcu-flash mcu-isp-sim-lpc mcu-isp-sim-stc mcu-isp-sim-stm32; do
    path="$root/usr/bin/$program"
    [ -x "$path" ] || fail "the package lacks the executable /usr/bin/$program"
    kind=$(file -b "$path")
    case "$kind" in
        ELF*", stripped"*) ;;
        *) fail "/usr/bin/$program is not a stripped executable: $kind" ;;
    esac
done

# Manual pages and the changelog are the source files compressed as Debian does it
# (gzip -9n: best compression, no name or time stamp), byte for byte.
for pair in man/mcu-isp.1:share/man/man1/mcu-isp.1.gz man/mcu-flash.1:share/man/man1/mcu-flash.1.gz \
    man/mcu-isp-sim-lpc.1:share/man/man1/mcu-isp-sim-lpc.1.gz \
    man/mcu-isp-sim-stc.1:share/man/man1/mcu-isp-sim-stc.1.gz \
    man/mcu-isp-sim-stm32.1:share/man/man1/mcu-isp-sim-stm32.1.gz \
    changelog:share/doc/mcu-isp/changelog.gz; do
    origin="$source/packaging/${pair%%:*}"
    shipped="$root/usr/${pair#*:}"
    [ -e "$shipped" ] || fail "the package lacks /usr/${pair#*:}"
    gzip -9n -c "$origin" | cmp -s - "$shipped" ||
        fail "/usr/${pair#*:} is not packaging/${pair%%:*} compressed with gzip -9n"
done

# The changelog's newest entry is the package's version.
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$root/usr/share/doc/mcu-isp/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's newest entry is $logged, the package is $version"

# The copyright file is machine-readable and names the licence the metadata declares.
copyright="$root/usr/share/doc/mcu-isp/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file is not in the machine-readable format"
licence=$(sed -n 's/^License: *//p' "$copyright" | head -n 1)
declared=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' \
    "$root/usr/share/metainfo/com.velmorix.mcuisp.metainfo.xml")
[ -n "$licence" ] && [ "$licence" = "$declared" ] ||
    fail "the copyright file names licence '$licence', the metadata '$declared'"

# No invented home page: the reserved example domains never name one.
for homepage in "$(dpkg-deb -f "$deb" Homepage)" \
    "$(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$root/usr/share/metainfo/com.velmorix.mcuisp.metainfo.xml")"; do
    case "$homepage" in *example.com* | *example.org* | *example.net*) fail "invented home page $homepage" ;; esac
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
