/*
 * Builds the text that the two listings print, one line per entry, either as a compact JSON object
 * or as padded columns. deviceListing walks the device table. It names STC models by their series
 * and adds their EEPROM size and magic, then appends the STM32 part listing at the end.
 * portListing joins the port assignments with the serial devices found now, matching them by
 * canonical path. The adapter's vendor, product and serial number from that scan fill in whatever
 * the assignment itself lacks.
 */
#include "listings.h"

#include "device_table.h"
#include "engine_families.h"
#include "output.h"
#include "port_map.h"
#include "stm32_part_listing.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace cli {

namespace {

// Compact JSON followed by a newline, so every object stands on a line of its own in the listing.
QString jsonLine(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

// The path with links resolved, or the path as given when it cannot be resolved (for instance when
// no such file exists), so a comparison still has something to match.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

QString deviceListing(bool json) {
    QString text;
    for (const devices::Device& device : devices::deviceTable()) {
        // The STC models of today go by their own series, and have an EEPROM besides.
        const devices::StcModel* model = device.stcModel;
        const QString family =
            model ? devices::stcSeriesName(model->series) : core::familyName(device.family);
        if (json) {
            QJsonObject o;
            o[QStringLiteral("device")] = device.displayName();
            o[QStringLiteral("family")] = family;
            o[QStringLiteral("flashBytes")] = qint64(device.flashBytes);
            if (model) {
                o[QStringLiteral("eepromBytes")] = qint64(model->eepromBytes);
                // The magic as at least four upper-case hex digits, zero padded: 0x1f3 becomes
                // "01F3".
                o[QStringLiteral("magic")] =
                    QStringLiteral("%1").arg(model->magic, 4, 16, QLatin1Char('0')).toUpper();
            }
            text += jsonLine(o);
            continue;
        }
        // Columns: the name padded by padColumns to 24, the family to 10, then the flash size in
        // whole KB right-justified in 8, so 65536 bytes prints "64 KB".
        text += padColumns(device.displayName(), 24) + family.leftJustified(10) +
                QStringLiteral("%1 KB").arg(device.flashBytes / 1024).rightJustified(8);
        if (model && model->eepromBytes)
            text += QStringLiteral("  EEPROM %1 Byte").arg(model->eepromBytes);
        text += QLatin1Char('\n');
    }
    return text + stm32PartListing(json);
}

QString portListing(bool json) {
    const QList<platform::PortAssignment> ports = platform::assignPorts();
    const QList<platform::SerialDevice> present = platform::scanSerialDevices();
    QString text;
    for (int i = 0; i < ports.size(); ++i) {
        const platform::PortAssignment& port = ports[i];
        QString vendor, product = port.product, serial = port.serial;
        for (const platform::SerialDevice& device : present) {
            // A port without a device path never matches. Otherwise both paths are compared
            // canonically, so a link to a device and the device itself count as the same port.
            if (port.devicePath.isEmpty() || canonical(device.path) != canonical(port.devicePath))
                continue;
            vendor = device.vendor;
            // The assignment's own product and serial win and the scan only fills gaps, while
            // vendor comes from the scan alone, from the last device that matched.
            if (product.isEmpty()) product = device.product;
            if (serial.isEmpty()) serial = device.serial;
        }
        // A remembered port whose adapter is unplugged. With no device path it reads "(adapter not
        // connected)" rather than "(no device)", and in JSON it is never connected.
        const bool absent = port.remembered && !port.connected;
        if (json) {
            QJsonObject o;
            o[QStringLiteral("port")] = platform::portName(i);
            o[QStringLiteral("device")] = port.devicePath;
            o[QStringLiteral("connected")] = !port.devicePath.isEmpty() && !absent;
            o[QStringLiteral("vendor")] = vendor;
            o[QStringLiteral("product")] = product;
            o[QStringLiteral("serial")] = serial;
            text += jsonLine(o);
            continue;
        }
        QString line =
            platform::portName(i).leftJustified(6) +
            (port.devicePath.isEmpty() ? (absent ? QStringLiteral("(adapter not connected)")
                                                 : QStringLiteral("(no device)"))
                                       : port.devicePath);
        QStringList adapter;
        if (!vendor.isEmpty()) adapter << QStringLiteral("vendor ") + vendor;
        if (!product.isEmpty()) adapter << QStringLiteral("product ") + product;
        if (!serial.isEmpty()) adapter << QStringLiteral("serial ") + serial;
        if (!adapter.isEmpty()) line += QStringLiteral("  ") + adapter.join(QStringLiteral(", "));
        text += line + QLatin1Char('\n');
    }
    return text;
}

} // namespace cli
