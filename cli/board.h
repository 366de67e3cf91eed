#pragma once
// One board of a run: its own serial transport and engine, and what it has reported so far.

#include "board_outcome.h"
#include "download_engine.h"
#include "output.h"
#include "serial_transport.h"

#include <QElapsedTimer>
#include <QObject>
#include <memory>

namespace cli {

class Board : public QObject, public core::DownloadReporter {
    Q_OBJECT
public:
    // `payloadBytes`: the firmware's data bytes, to tell a rate from the progress.
    Board(int index, BoardOutcome identity, qint64 payloadBytes, Output& output,
          QObject* parent = nullptr);
    ~Board() override;

    // Starts the download on `engine`; `done` follows (never from inside this call).
    void start(const core::DownloadRequest& request, std::unique_ptr<core::DownloadEngine> engine);
    // Ends without starting: the port name means no device, and so on.
    void refuse(core::DownloadResult result, const QString& message);
    void cancel();
    // The production record gave this board `number` for its image.
    void tookSerialNumber(std::uint64_t number);
    // The engine did not stop in time: drop it, releasing the line, and report it cancelled.
    void abandon();

    bool isDone() const { return state_.result.has_value(); }
    const BoardOutcome& outcome() const { return state_; }

    void status(const QString& text) override;
    void logLine(const QString& line) override;
    void progress(int percent) override;
    void identified(const core::ChipIdentity& identity) override;
    void traceLine(const QString& line) override;
    void blockStatus(const QString& text) override;
    void diagnosis(const QString& text) override;
    void failedStep(const QString& step) override;
    void finished(core::DownloadResult result, const QString& message) override;

signals:
    void done();

private:
    int index_;
    BoardOutcome state_;
    qint64 payloadBytes_;
    Output& output_;
    QString previousStage_;      // the stage before the last status text
    QString failedStep_;         // the step the engine said failed; empty: none said
    int percentBeforeReset_ = 0; // the progress before the last drop back to 0
    bool heldBackZero_ = false;  // a drop to 0 not shown yet
    // Refused before its line was opened: the reason given is the whole story, and looking
    // at who holds the device would name unrelated programs (every shell holds /dev/null).
    bool refusedUnopened_ = false;
    QElapsedTimer clock_;
    QElapsedTimer phaseClock_; // since the progress last started over
    int phaseStartPercent_ = 0;
    std::unique_ptr<core::SerialTransport> transport_;
    std::unique_ptr<core::DownloadEngine> engine_;
};

} // namespace cli
