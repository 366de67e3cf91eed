#pragma once
// A fake /dev and /sys for the port map: USB serial adapters that can be plugged and
// unplugged, and built-in UARTs.

#include "port_map.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <ostream>

// Readable failures for paths and lists of paths.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace testing_support {

// A fake /dev and /sys with USB serial adapters and built-in UARTs, installed as the
// port map's roots while alive.
class FakePortTree {
public:
    FakePortTree() {
        QDir(root_.path()).mkpath(QStringLiteral("dev"));
        QDir(root_.path()).mkpath(QStringLiteral("sys/class/tty"));
        platform::setPortMapRoots({dev(), root_.path() + "/sys", dev() + "/serial/by-id"});
    }
    ~FakePortTree() { platform::setPortMapRoots({}); }

    QString dev() const { return root_.path() + "/dev"; }
    QString path(const QString& tty) const { return dev() + "/" + tty; }

    // Plugs an adapter in as `tty`; an empty serial means the adapter has none. Its device
    // node is a plain file, or a link to `device` (a pseudo-terminal that can be opened).
    void plugUsb(const QString& tty, const QString& vendor, const QString& product,
                 const QString& serial, const QString& name = QStringLiteral("USB Serial"),
                 const QString& interfaceNumber = QStringLiteral("00"),
                 const QString& device = QString()) {
        const QString usb = root_.path() + "/sys/devices/usb1/1-" + QString::number(++ports_);
        const QString iface = usb + "/1-" + QString::number(ports_) + ":1." + interfaceNumber;
        QDir().mkpath(iface + "/" + tty);
        write(usb + "/idVendor", vendor);
        write(usb + "/idProduct", product);
        write(usb + "/product", name);
        if (!serial.isEmpty()) write(usb + "/serial", serial);
        write(iface + "/bInterfaceNumber", interfaceNumber);
        addTty(tty, iface + "/" + tty, device);
    }

    // A built-in UART; type 0 is a ttyS node with no hardware behind it.
    void addUart(const QString& tty, int type) {
        const QString platformDir = root_.path() + "/sys/devices/platform/serial8250/" + tty;
        QDir().mkpath(platformDir);
        addTty(tty, platformDir);
        write(classDir(tty) + "/type", QString::number(type));
    }

    // The link udev makes in /dev/serial/by-id; returns its path.
    QString linkById(const QString& name, const QString& tty) {
        QDir().mkpath(dev() + "/serial/by-id");
        const QString link = dev() + "/serial/by-id/" + name;
        QFile::link(path(tty), link);
        return link;
    }

    void unplug(const QString& tty) {
        QFile::remove(path(tty));
        QDir(classDir(tty)).removeRecursively();
    }

private:
    QString classDir(const QString& tty) const { return root_.path() + "/sys/class/tty/" + tty; }
    void addTty(const QString& tty, const QString& deviceDir, const QString& device = {}) {
        if (device.isEmpty())
            write(path(tty), {});
        else
            ASSERT_TRUE(QFile::link(device, path(tty)));
        QDir().mkpath(classDir(tty));
        QFile::link(deviceDir, classDir(tty) + "/device");
    }
    static void write(const QString& file, const QString& text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8() + "\n");
    }

    QTemporaryDir root_;
    int ports_ = 0;
};

} // namespace testing_support
