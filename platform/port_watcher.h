#pragma once
// Tells when serial devices come or go while the program runs: watches the device folder
// and the by-id folder (which udev fills once a new adapter is ready to use) and reports
// a burst of changes once, after it has settled.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

namespace platform {

class PortWatcher : public QObject {
    Q_OBJECT
public:
    explicit PortWatcher(QObject* parent = nullptr);

signals:
    void portsChanged();

private:
    void watchWhatExists();
    void changed();

    QFileSystemWatcher watcher_;
    QTimer settle_;
};

} // namespace platform
