/*
 * Implements the shared test fixtures: an environment override for the settings folders, a dialog
 * recorder, a line-request recorder, and a check of this process's open descriptors. Each recorder
 * installs itself in its constructor and removes itself with nullptr in its destructor, so it must
 * outlive every call made to it, and a second live instance would replace the first. LineRecorder
 * keeps its lists under a mutex and hands them out as copies.
 */
#include "test_support.h"

#include <QDir>
#include <QFileInfo>

namespace testing_support {

PrivateConfigHome::PrivateConfigHome()
    : oldConfig_(qgetenv("XDG_CONFIG_HOME")), oldData_(qgetenv("XDG_DATA_HOME")) {
    // Only the variables are set here; the config and data subfolders are not created.
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toLocal8Bit());
}

PrivateConfigHome::~PrivateConfigHome() {
    // Restores the variables in the body; dir_ and its contents are removed after the body ends.
    if (oldConfig_.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    if (oldData_.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData_);
}

RecordingDialogs::RecordingDialogs() {
    platform::setDialogs(this);
}
RecordingDialogs::~RecordingDialogs() {
    platform::setDialogs(nullptr);
}

void RecordingDialogs::showMessage(QWidget*, const platform::MessageRequest& request) {
    messages.push_back(request);
}

bool RecordingDialogs::askYesNo(QWidget*, const platform::MessageRequest& request) {
    messages.push_back(request);
    // Answers are taken front first: with yesNoAnswers {true}, the first question gets yes and
    // every later one gets no.
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

QString RecordingDialogs::openFileName(QWidget*, const QString&, const QString&,
                                       const QString& filter) {
    // The filter is recorded even when the answer is a cancel.
    filtersSeen << filter;
    return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
}

QString RecordingDialogs::saveFileName(QWidget*, const QString&, const QString&,
                                       const QString& filter) {
    filtersSeen << filter;
    return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
}

QStringList RecordingDialogs::texts() const {
    QStringList all;
    for (const auto& m : messages)
        all << m.text;
    return all;
}

LineRecorder::LineRecorder() {
    platform::setLineObserver(this);
}
LineRecorder::~LineRecorder() {
    platform::setLineObserver(nullptr);
}

void LineRecorder::lineConfigured(const QString&, const platform::LineSettings& settings) {
    std::lock_guard lock(mutex_);
    configurations_.push_back(settings);
}

void LineRecorder::modemLineSet(const QString& path, platform::ModemLine line, bool raised) {
    std::lock_guard lock(mutex_);
    modemEvents_.push_back({path, line, raised});
}

void LineRecorder::queuesPurged(const QString&, bool, bool) {
    std::lock_guard lock(mutex_);
    ++purges_;
}

std::vector<platform::LineSettings> LineRecorder::configurations() const {
    std::lock_guard lock(mutex_);
    return configurations_;
}

std::vector<LineRecorder::ModemEvent> LineRecorder::modemEvents() const {
    std::lock_guard lock(mutex_);
    return modemEvents_;
}

bool LineRecorder::lastModemState(platform::ModemLine line) const {
    std::lock_guard lock(mutex_);
    // Searches from the newest event and ignores the path, so an event on any device counts: Dtr
    // raised, Rts raised, Dtr lowered gives false for Dtr.
    for (auto it = modemEvents_.rbegin(); it != modemEvents_.rend(); ++it)
        if (it->line == line) return it->raised;
    return false;
}

int LineRecorder::purgeCount() const {
    std::lock_guard lock(mutex_);
    return purges_;
}

void LineRecorder::clear() {
    std::lock_guard lock(mutex_);
    configurations_.clear();
    modemEvents_.clear();
    purges_ = 0;
}

bool processHoldsDevice(const QString& path) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Reads this process's descriptor links; QDir::System is needed so that links to device nodes
    // are listed.
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        // A removed node reads back with " (deleted)" after its name.
        const QString target = QFileInfo(fds.filePath(name)).symLinkTarget();
        // Requiring a space after the path matches the " (deleted)" form without letting
        // "/dev/ttyUSB1" match "/dev/ttyUSB10".
        if (target == path || target.startsWith(path + QLatin1Char(' '))) return true;
    }
    return false;
}

} // namespace testing_support
