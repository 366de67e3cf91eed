#pragma once
// Which device a user's port name ("COM1".."COM8") means on this machine.
// First the settings store (group "Ports", e.g. COM1=/dev/ttyUSB0), else the serial
// devices present, in a stable order: ttyUSB*, ttyACM*, then ttyS* that have hardware.

#include <QString>
#include <QStringList>

namespace platform {

inline constexpr int kPortNameCount = 8;

QString portName(int index); // 0 -> "COM1"

// The device path of every port name, index 0..7; empty where nothing is mapped or present.
// Reads the settings and scans the devices once.
QStringList devicePathsForPorts();

// Device path for the port index 0..7; empty when nothing is mapped or present.
QString devicePathForPort(int index);

// What each COM name means right now, e.g. "COM1 = /dev/ttyUSB0"; for the user to see.
QStringList portDescriptions();

// Serial devices present, in the stable order used for unmapped names.
QStringList detectedSerialDevices();

} // namespace platform
