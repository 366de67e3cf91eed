#include "port_watcher.h"

#include "port_map.h"

#include <QFileInfo>

namespace platform {

namespace {
// Plugging an adapter creates its device node, then udev sets its rights and links it into
// by-id a little later; one report after the burst sees the adapter ready.
constexpr int kSettleMs = 300;
} // namespace

PortWatcher::PortWatcher(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &PortWatcher::portsChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::changed);
    watchWhatExists();
}

void PortWatcher::watchWhatExists() {
    const PortMapRoots roots = portMapRoots();
    // The by-id folder and its parent come and go with the first and last adapter.
    for (const QString& dir : {roots.dev, QFileInfo(roots.byId).path(), roots.byId})
        if (QFileInfo(dir).isDir() && !watcher_.directories().contains(dir)) watcher_.addPath(dir);
}

void PortWatcher::changed() {
    watchWhatExists();
    settle_.start();
}

} // namespace platform
