#pragma once
// Appends what the assistant receives to a file while it receives: the raw bytes, or the
// text as the receive area shows it (UTF-8, a line per line). The file is written by a
// thread of its own, so that a slow or failing disk never holds up receiving; what arrived
// is handed to it at least twice a second. A write error stops the recording and is
// reported once through failed().

#include "receive_format.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class RecordFileWriter;

class ReceiveRecorder : public QObject {
    Q_OBJECT
public:
    explicit ReceiveRecorder(QObject* parent = nullptr);
    ~ReceiveRecorder() override;

    // Starts appending to `path` (created if absent). False, with the reason in `error`,
    // when the file cannot be opened for writing.
    bool start(const QString& path, bool raw, const receive::ViewFormat& textFormat,
               QString* error);
    // Ends the open text line, writes everything and closes the file.
    void stop();
    bool active() const { return writer_ != nullptr; }
    const QString& path() const { return path_; }
    bool raw() const { return raw_; }

    void take(const char* bytes, qsizetype count, qint64 arrivalMs);
    // The text form to record from now on (the view changed); the open line ends first.
    void setTextFormat(const receive::ViewFormat& format);
    // The port closed: the open text line ends and the file is made complete.
    void finishLine();
    // Hands what is pending to the writer; waits up to `waitMs` until it is in the file.
    void flush(int waitMs = 0);

signals:
    // The recording stopped because the file could not be written.
    void failed(const QString& path, const QString& reason);

private:
    void takeText(const receive::TextEdit& edit);
    void writerFailed(const QString& reason);

    static constexpr int kHandOverMs = 500;
    static constexpr qsizetype kHandOverBytes = 64 * 1024;

    std::unique_ptr<RecordFileWriter> writer_;
    QString path_;
    bool raw_ = false;
    receive::Formatter formatter_;
    QString heldText_; // produced but not yet final (the open row of a hex dump)
    QByteArray pending_;
    QTimer handOver_;
};
