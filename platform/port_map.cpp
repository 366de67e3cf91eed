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

QString mappedPath(int index) {
    return SettingsStore::portMapping(portName(index));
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

QString devicePathForPort(int index) {
    if (index < 0 || index >= kPortNameCount) return {};
    const QString explicitPath = mappedPath(index);
    if (!explicitPath.isEmpty()) return explicitPath;

    // Unmapped names take the detected devices that no name claims explicitly, in order.
    QStringList claimed;
    for (int i = 0; i < kPortNameCount; ++i)
        claimed << mappedPath(i);
    int unmappedBefore = 0;
    for (int i = 0; i < index; ++i)
        if (claimed[i].isEmpty()) ++unmappedBefore;
    int seen = 0;
    for (const QString& path : detectedSerialDevices()) {
        if (claimed.contains(path)) continue;
        if (seen++ == unmappedBefore) return path;
    }
    return {};
}

QString portDescription(int index) {
    const QString path = devicePathForPort(index);
    return path.isEmpty() ? QStringLiteral("%1 = (无设备)").arg(portName(index))
                          : QStringLiteral("%1 = %2").arg(portName(index), path);
}

} // namespace platform
