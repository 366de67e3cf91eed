#pragma once
// Which device a user's port name ("COM1".."COM8") means on this machine.
//
// 1. The settings store, group "Ports" (e.g. COM1=/dev/ttyUSB0), names a device outright.
// 2. A USB adapter with a serial number keeps the name it was given the first time it was
//    seen (group "PortAdapters" of the settings store), across replugging and reboots.
//    While it is unplugged its name stays reserved and shows it as not connected.
// 3. Every other name takes the devices left over in a stable order: ttyUSB*, ttyACM*,
//    then ttyS* that have hardware. A new adapter with a serial number is remembered under
//    the name this order gives it.

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

inline constexpr int kPortNameCount = 8;

QString portName(int index); // 0 -> "COM1"

// Where the port map looks; tests point these at fake trees.
struct PortMapRoots {
    QString dev = QStringLiteral("/dev");
    QString sys = QStringLiteral("/sys");
    QString byId = QStringLiteral("/dev/serial/by-id");
};
void setPortMapRoots(const PortMapRoots& roots);
PortMapRoots portMapRoots();

// A serial device present now.
struct SerialDevice {
    QString path;     // "/dev/ttyUSB0"
    QString identity; // "usb:1a86:7523:00:1234"; empty when it has no serial number
    QString product;  // what the adapter calls itself, e.g. "CH340"; may be empty
    QString serial;   // USB serial number; may be empty
    QString vendor; // the adapter's maker as it names itself, else its USB vendor ID; may be empty
};

// What a port name means right now.
struct PortAssignment {
    QString devicePath; // empty: nothing to open
    QString product;    // of the adapter behind it, present or remembered
    QString serial;
    bool remembered = false; // a remembered adapter holds this name
    bool connected = false;  // remembered adapter: whether it is plugged in
};

// A name whose device is open keeps that device while it stays open, whatever is plugged
// in meanwhile; the driver that opened it holds the name until it closes.
void holdPortName(int index, const QString& devicePath);
void releasePortName(int index);

// Serial devices present, in the stable order used for names without an adapter.
QList<SerialDevice> scanSerialDevices();
QStringList detectedSerialDevices();

// Every port name's meaning, index 0..7. Scans the devices once, and remembers adapters
// seen for the first time (only once the settings key exists).
QList<PortAssignment> assignPorts();

// The device path of every port name, index 0..7; empty where nothing is mapped or present.
QStringList devicePathsForPorts();

// Device path for the port index 0..7; empty when nothing is mapped or present.
QString devicePathForPort(int index);

// What a name means, for the user: "COM1 = /dev/ttyUSB0",
// "COM2 — CH340 序列号 1234 = /dev/ttyUSB1", "COM3 — CH340 序列号 77（未连接）",
// "COM4 = (无设备)".
QString portDescription(int index, const PortAssignment& assignment);
QStringList portDescriptions();

} // namespace platform
