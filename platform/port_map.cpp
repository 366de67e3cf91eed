#include "port_map.h"

#include "settings_store.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

QStringList devicesMatching(const QString& pattern) {
    QDir dev(QStringLiteral("/dev"));
    QStringList names = dev.entryList({pattern}, QDir::System | QDir::Files | QDir::Readable);
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), collator);
    QStringList paths;
    for (const QString& name : names)
        paths << dev.filePath(name);
    return paths;
}

// The kernel creates ttyS0..ttyS31 whether or not a UART stands behind them;
// only those reporting a known UART type are real ports.
bool hasUartHardware(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct serial_struct info {};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

} // namespace

QString portName(int index) {
    return QStringLiteral("COM%1").arg(index + 1);
}

QStringList detectedSerialDevices() {
    QStringList all = devicesMatching(QStringLiteral("ttyUSB*"));
    all += devicesMatching(QStringLiteral("ttyACM*"));
    const QStringList uarts = devicesMatching(QStringLiteral("ttyS*"));
    for (const QString& path : uarts)
        if (hasUartHardware(path)) all << path;
    return all;
}

QStringList devicePathsForPorts() {
    QStringList paths;
    for (int i = 0; i < kPortNameCount; ++i)
        paths << SettingsStore::portMapping(portName(i));
    // Unmapped names take the detected devices that no name claims explicitly, in order.
    QStringList free;
    for (const QString& path : detectedSerialDevices())
        if (!paths.contains(path)) free << path;
    for (QString& path : paths)
        if (path.isEmpty() && !free.isEmpty()) path = free.takeFirst();
    return paths;
}

QString devicePathForPort(int index) {
    if (index < 0 || index >= kPortNameCount) return {};
    return devicePathsForPorts().at(index);
}

QStringList portDescriptions() {
    const QStringList paths = devicePathsForPorts();
    QStringList descriptions;
    for (int i = 0; i < kPortNameCount; ++i)
        descriptions << (paths[i].isEmpty() ? QStringLiteral("%1 = (无设备)").arg(portName(i))
                                            : QStringLiteral("%1 = %2").arg(portName(i), paths[i]));
    return descriptions;
}

} // namespace platform
