#include "port_map.h"

#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>

#include <algorithm>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

QMutex g_mutex;
PortMapRoots g_roots;
QMap<int, QString> g_held; // port index -> device path, while open

QStringList devicesMatching(const QString& devRoot, const QString& pattern) {
    QDir dev(devRoot);
    QStringList names = dev.entryList({pattern}, QDir::System | QDir::Files);
    // Numbered in order (ttyUSB2 before ttyUSB10) whatever the locale's collation can do:
    // the names share their prefix, so a shorter name has the smaller number.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    QStringList paths;
    for (const QString& name : names)
        paths << dev.filePath(name);
    return paths;
}

QString readAttribute(const QString& dir, const char* name) {
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The kernel creates ttyS0..ttyS31 whether or not a UART stands behind them; only those
// reporting a known UART type are real ports. The class attribute "type" tells without
// opening the device (which needs rights the user may lack); the ioctl is the fallback.
bool hasUartHardware(const QString& sysRoot, const QString& path) {
    const QString type =
        readAttribute(sysRoot + QStringLiteral("/class/tty/") + QFileInfo(path).fileName(), "type");
    if (!type.isEmpty()) return type != QStringLiteral("0");
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct serial_struct info {};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

// Vendor, product, interface and serial number of the USB device behind a tty, found by
// walking up from the tty's device folder in sysfs. Nothing for devices not on USB.
void describeUsbAdapter(const QString& sysRoot, SerialDevice& device) {
    const QString link =
        sysRoot + QStringLiteral("/class/tty/") + QFileInfo(device.path).fileName() + "/device";
    QString dir = QFileInfo(link).canonicalFilePath();
    if (dir.isEmpty()) return;
    QString interfaceNumber;
    for (int level = 0; level < 8 && dir.size() > 1; ++level) {
        if (interfaceNumber.isEmpty()) interfaceNumber = readAttribute(dir, "bInterfaceNumber");
        const QString vendor = readAttribute(dir, "idVendor");
        if (!vendor.isEmpty()) {
            device.product = readAttribute(dir, "product");
            device.serial = readAttribute(dir, "serial");
            device.vendor = readAttribute(dir, "manufacturer");
            if (device.vendor.isEmpty()) device.vendor = vendor;
            if (device.product.isEmpty())
                device.product = vendor + QLatin1Char(':') + readAttribute(dir, "idProduct");
            // Two adapters of one make without serial numbers cannot be told apart.
            if (!device.serial.isEmpty())
                device.identity = QStringLiteral("usb:%1:%2:%3:%4")
                                      .arg(vendor, readAttribute(dir, "idProduct"), interfaceNumber,
                                           device.serial);
            return;
        }
        dir = QFileInfo(dir).path();
    }
}

QString sameDevice(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

void setPortMapRoots(const PortMapRoots& roots) {
    QMutexLocker lock(&g_mutex);
    g_roots = roots;
}

PortMapRoots portMapRoots() {
    QMutexLocker lock(&g_mutex);
    return g_roots;
}

void holdPortName(int index, const QString& devicePath) {
    QMutexLocker lock(&g_mutex);
    g_held[index] = devicePath;
}

void releasePortName(int index) {
    QMutexLocker lock(&g_mutex);
    g_held.remove(index);
}

QString portName(int index) {
    return QStringLiteral("COM%1").arg(index + 1);
}

QList<SerialDevice> scanSerialDevices() {
    const PortMapRoots roots = portMapRoots();
    QStringList paths = devicesMatching(roots.dev, QStringLiteral("ttyUSB*"));
    paths += devicesMatching(roots.dev, QStringLiteral("ttyACM*"));
    for (const QString& path : devicesMatching(roots.dev, QStringLiteral("ttyS*")))
        if (hasUartHardware(roots.sys, path)) paths << path;
    QList<SerialDevice> devices;
    for (const QString& path : paths) {
        SerialDevice device;
        device.path = path;
        describeUsbAdapter(roots.sys, device);
        devices << device;
    }
    return devices;
}

QStringList detectedSerialDevices() {
    QStringList paths;
    for (const SerialDevice& device : scanSerialDevices())
        paths << device.path;
    return paths;
}

QList<PortAssignment> assignPorts() {
    QList<SerialDevice> present = scanSerialDevices();
    QList<PortAssignment> ports(kPortNameCount);
    QList<bool> taken(kPortNameCount, false);
    const QMap<int, QString> held = [] {
        QMutexLocker lock(&g_mutex);
        return g_held;
    }();
    const auto takeDevice = [&](const QString& path) -> std::optional<SerialDevice> {
        // A configured by-id link and the node it points at are one device.
        const QString node = sameDevice(path);
        for (qsizetype k = 0; k < present.size(); ++k)
            if (sameDevice(present[k].path) == node) return present.takeAt(k);
        return std::nullopt;
    };

    // Names the user configured, names held by an open port, names remembered for an adapter.
    for (int i = 0; i < kPortNameCount; ++i) {
        const QString configured = SettingsStore::portMapping(portName(i));
        if (!configured.isEmpty()) {
            ports[i].devicePath = configured;
            taken[i] = true;
            takeDevice(configured);
            continue;
        }
        const SettingsStore::Adapter adapter = SettingsStore::rememberedAdapter(portName(i));
        if (held.contains(i)) {
            const auto device = takeDevice(held[i]);
            ports[i] = {held[i], device ? device->product : adapter.product,
                        device ? device->serial : adapter.serial, !adapter.identity.isEmpty(),
                        device.has_value()};
            taken[i] = true;
            continue;
        }
        if (adapter.identity.isEmpty()) continue;
        PortAssignment& port = ports[i];
        port = {{}, adapter.product, adapter.serial, true, false};
        taken[i] = true;
        const auto found = std::find_if(present.begin(), present.end(), [&](const SerialDevice& d) {
            return d.identity == adapter.identity;
        });
        if (found == present.end()) continue;
        port.devicePath = found->path;
        port.connected = true;
        present.erase(found);
    }

    // The rest, in the stable order; an adapter with a serial number keeps the name it gets.
    int next = 0;
    for (const SerialDevice& device : present) {
        while (next < kPortNameCount && taken[next])
            ++next;
        // Every name taken: rather than leave a plugged-in device without one, it takes the
        // first name kept for an adapter that is not plugged in (for good if it has a serial
        // number; a device without one only borrows it).
        int index = next;
        if (index == kPortNameCount) {
            const auto reserved = std::find_if(ports.begin(), ports.end(), [](const auto& p) {
                return p.remembered && !p.connected && p.devicePath.isEmpty();
            });
            if (reserved == ports.end()) break;
            index = static_cast<int>(reserved - ports.begin());
            *reserved = {};
        }
        PortAssignment& port = ports[index];
        port.devicePath = device.path;
        port.product = device.product;
        port.serial = device.serial;
        if (!device.identity.isEmpty()) {
            SettingsStore::rememberAdapter(portName(index),
                                           {device.identity, device.product, device.serial});
            port.remembered = SettingsStore::keyExists();
            port.connected = true;
        }
        taken[index] = true;
    }
    return ports;
}

QStringList devicePathsForPorts() {
    QStringList paths;
    for (const PortAssignment& port : assignPorts())
        paths << port.devicePath;
    return paths;
}

QString devicePathForPort(int index) {
    if (index < 0 || index >= kPortNameCount) return {};
    return devicePathsForPorts().at(index);
}

QString portDescription(int index, const PortAssignment& port) {
    QString text = portName(index);
    if (!port.product.isEmpty() || !port.serial.isEmpty()) {
        text += QStringLiteral(" — ") + port.product;
        if (!port.serial.isEmpty()) text += QStringLiteral(" 序列号 ") + port.serial;
    }
    if (port.remembered && !port.connected) return text + QStringLiteral("（未连接）");
    if (port.devicePath.isEmpty()) return text + QStringLiteral(" = (无设备)");
    return text + QStringLiteral(" = ") + port.devicePath;
}

QStringList portDescriptions() {
    const QList<PortAssignment> ports = assignPorts();
    QStringList descriptions;
    for (int i = 0; i < kPortNameCount; ++i)
        descriptions << portDescription(i, ports[i]);
    return descriptions;
}

} // namespace platform
