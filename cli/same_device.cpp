#include "same_device.h"

#include "network_address.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace cli {

namespace {

// What makes two names one device: the device number of a character device (a link, a
// by-id name and the node itself share it), else the path with every link followed.
QString deviceKey(const QString& path) {
    if (platform::looksLikeNetworkPort(path)) return QStringLiteral("net:") + path.toLower();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode))
        return QStringLiteral("chr:%1").arg(quint64(info.st_rdev));
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QStringLiteral("path:") + (canonical.isEmpty() ? path : canonical);
}

} // namespace

QString sameDeviceRefusal(const QStringList& ports,
                          const std::function<QString(const QString&)>& resolve) {
    QStringList keys;
    for (const QString& port : ports) {
        const QString path = resolve(port);
        if (path.isEmpty()) {
            keys << QString();
            continue;
        }
        const QString key = deviceKey(path);
        const qsizetype earlier = keys.indexOf(key);
        if (earlier >= 0) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            return QStringLiteral("%1 and %2 are the same device (%3): give it once")
                .arg(ports.at(earlier), port, canonical.isEmpty() ? path : canonical);
        }
        keys << key;
    }
    return {};
}

} // namespace cli
