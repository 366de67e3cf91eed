#pragma once
// Shared fixtures for the tests: a private settings folder, recorded dialogs, a recorder
// of line requests, and waiting while the event loop runs.

#include "dialogs.h"
#include "event_wait.h"
#include "line_observer.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at a fresh temporary folder for the
// lifetime of the object, so tests never touch the user's settings.
class PrivateConfigHome {
public:
    PrivateConfigHome();
    ~PrivateConfigHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray oldConfig_, oldData_;
};

// Records every message box and answers file dialogs from queues; installed while alive.
class RecordingDialogs : public platform::DialogSeam {
public:
    RecordingDialogs();
    ~RecordingDialogs() override;
    void showMessage(QWidget* parent, const platform::MessageRequest& request) override;
    // Recorded among the messages; answered from yesNoAnswers, front first (none left: No).
    bool askYesNo(QWidget* parent, const platform::MessageRequest& request) override;
    QString openFileName(QWidget*, const QString&, const QString&, const QString& filter) override;
    QString saveFileName(QWidget*, const QString&, const QString&, const QString& filter) override;

    std::vector<platform::MessageRequest> messages;
    QList<bool> yesNoAnswers;
    QStringList openAnswers; // taken front first; empty list answers "cancel"
    QStringList saveAnswers;
    QStringList filtersSeen;
    QStringList texts() const;
};

// Records what the serial layer was asked to do; installed while alive.
class LineRecorder : public platform::LineObserver {
public:
    struct ModemEvent {
        QString path;
        platform::ModemLine line;
        bool raised;
    };
    LineRecorder();
    ~LineRecorder() override;
    void lineConfigured(const QString& path, const platform::LineSettings& settings) override;
    void modemLineSet(const QString& path, platform::ModemLine line, bool raised) override;
    void queuesPurged(const QString& path, bool input, bool output) override;

    std::vector<platform::LineSettings> configurations() const;
    std::vector<ModemEvent> modemEvents() const;
    // The last state requested for a line on a device (false if never set).
    bool lastModemState(platform::ModemLine line) const;
    int purgeCount() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<platform::LineSettings> configurations_;
    std::vector<ModemEvent> modemEvents_;
    int purges_ = 0;
};

// Whether this process still holds a descriptor on the device at `path` (a vanished device
// held open keeps its name taken, and a replugged adapter comes back under another one).
bool processHoldsDevice(const QString& path);

} // namespace testing_support
