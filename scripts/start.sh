#!/bin/sh
# Starts the program. Without a display it says how to start it instead of failing.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat <<'TXT'
No graphical display is available (neither DISPLAY nor WAYLAND_DISPLAY is set), so the
window cannot be shown here. The program is built at build/app/mcu-isp. Start it:
  - on a desktop session:            build/app/mcu-isp
  - over SSH with X forwarding:      ssh -X this-machine, then build/app/mcu-isp
  - in a virtual screen (no desktop): xvfb-run -a build/app/mcu-isp
To try it without a board, run a chip simulator from build/tools/ and point a port name at
the device it prints (see README.md, "Trying it without hardware").
TXT
    exit 0
fi
exec build/app/mcu-isp
