/*
 * Records received data to a file in two stages. On the GUI thread, ReceiveRecorder turns each
 * arrival into bytes, either raw or formatted through receive::Formatter, and gathers them in
 * pending_. A RecordFileWriter then writes those gathered pieces on its own thread, so a slow disk
 * never blocks the caller. Pieces are handed over when 64 KiB have gathered, when the 500 ms timer
 * fires, or on finishLine/stop. A write error surfaces on the writer thread and is posted back as
 * a queued call to writerFailed, which drops the writer and emits failed().
 */
#include "receive_recorder.h"

#include <QFile>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

// Writes handed-over pieces to an open file on a thread of its own, in order. After the
// first failed write it writes nothing more and reports the failure once.
class RecordFileWriter {
public:
    using FailureReport = std::function<void(const QString& reason)>;

    // thread_ is declared last, so the thread starts only after every other member, mutex and
    // queue among them, has been constructed.
    RecordFileWriter(int fd, FailureReport onFailure)
        : fd_(fd), onFailure_(std::move(onFailure)), thread_([this] { run(); }) {}

    // Writes what is queued, then closes the file.
    ~RecordFileWriter() {
        {
            // stopping_ is set under the mutex so run's wait predicate cannot miss it between
            // checking and sleeping.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // run returns only once the queue is empty, so the join waits for every queued piece to be
        // written before the descriptor is closed.
        thread_.join();
        ::close(fd_);
    }

    void hand(QByteArray bytes) {
        {
            std::lock_guard lock(mutex_);
            // After a failure, handed bytes are silently discarded.
            if (failed_) return;
            // queuedBytes_ drops only after a piece is fully written, so the limit counts the
            // piece being written as well as those waiting.
            queuedBytes_ += bytes.size();
            // A disk that cannot keep up would otherwise hold an ever longer queue.
            if (queuedBytes_ > kMostQueuedBytes) {
                fail(QStringLiteral("写入速度跟不上接收速度"));
                return;
            }
            queue_.push_back(std::move(bytes));
        }
        wake_.notify_all();
    }

    // Waits until everything handed over is written (or the writer failed).
    bool waitWritten(int timeoutMs) {
        std::unique_lock lock(mutex_);
        // Returns false on timeout; true when drained or when the writer has failed.
        return written_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return failed_ || (queue_.empty() && !writing_); });
    }

private:
    static constexpr qsizetype kMostQueuedBytes = 64 * 1024 * 1024;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Woken with an empty queue means stopping_ is set and nothing is left to write.
            if (queue_.empty()) return; // stopping, all written
            QByteArray piece = std::move(queue_.front());
            queue_.pop_front();
            // writing_ tells waitWritten that the piece just popped is not in the file yet,
            // although the queue may look empty.
            writing_ = true;
            // The write runs without the mutex, so hand() never waits on the disk.
            lock.unlock();
            const int error = writeAll(piece);
            lock.lock();
            writing_ = false;
            queuedBytes_ -= piece.size();
            // Only the first error is reported; fail() also empties the queue.
            if (error != 0 && !failed_) fail(QString::fromLocal8Bit(std::strerror(error)));
            written_.notify_all();
        }
    }

    // 0, or the errno of the write that failed.
    int writeAll(const QByteArray& piece) const {
        const char* at = piece.constData();
        qsizetype left = piece.size();
        while (left > 0) {
            // Loops over short writes, retries on EINTR, and treats a zero-byte write as EIO so
            // the loop cannot spin.
            const ssize_t n = ::write(fd_, at, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;
            at += n;
            left -= n;
        }
        return 0;
    }

    // With the mutex held.
    void fail(const QString& reason) {
        failed_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        written_.notify_all();
        // Runs with the mutex held; here the callback only posts a queued call, so it does not
        // re-enter the writer.
        onFailure_(reason);
    }

    const int fd_;
    FailureReport onFailure_;
    std::mutex mutex_;
    std::condition_variable wake_, written_;
    std::deque<QByteArray> queue_;
    qsizetype queuedBytes_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;
};

ReceiveRecorder::ReceiveRecorder(QObject* parent) : QObject(parent) {
    handOver_.setInterval(kHandOverMs);
    connect(&handOver_, &QTimer::timeout, this, [this] { flush(); });
}

ReceiveRecorder::~ReceiveRecorder() {
    stop();
}

bool ReceiveRecorder::start(const QString& path, bool raw, const receive::ViewFormat& textFormat,
                            QString* error) {
    // Starting while active first finishes and closes the previous file.
    stop();
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    path_ = path;
    raw_ = raw;
    receive::ViewFormat format = textFormat;
    format.zeroMark = true; // the file keeps every byte, a zero among them
    // A fresh formatter starts its hex dump offsets at 0 for each recording.
    formatter_ = receive::Formatter(format);
    heldText_.clear();
    pending_.clear();
    // The writer reports from its own thread; the report reaches this object on its own
    // thread, and is dropped if the recorder is gone by then.
    QPointer<ReceiveRecorder> self(this);
    // The QPointer is captured by value twice: the posted lambda checks it on the recorder's
    // thread, so a report arriving after the recorder is destroyed does nothing.
    writer_ = std::make_unique<RecordFileWriter>(fd, [self](const QString& reason) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, reason] {
                if (self) self->writerFailed(reason);
            },
            Qt::QueuedConnection);
    });
    handOver_.start();
    return true;
}

void ReceiveRecorder::stop() {
    if (!writer_) return;
    // The open line is ended and handed over, with up to 2 s of waiting, before the writer is
    // destroyed; destroying it then writes anything left.
    finishLine();
    handOver_.stop();
    writer_.reset(); // writes what is queued and closes the file
}

void ReceiveRecorder::take(const char* bytes, qsizetype count, qint64 arrivalMs) {
    if (!writer_ || count <= 0) return;
    if (raw_) {
        pending_.append(bytes, count);
    } else {
        receive::TextEdit edit;
        formatter_.feed(bytes, count, arrivalMs, edit);
        takeText(edit);
    }
    // In raw mode bytes accumulate here until 64 KiB or the next timer tick.
    if (pending_.size() >= kHandOverBytes) flush();
}

void ReceiveRecorder::takeText(const receive::TextEdit& edit) {
    heldText_.chop(edit.dropTail);
    heldText_ += edit.append;
    qsizetype final = heldText_.size();
    // For a hex dump only complete rows are final: with "…\n0010 41 42" held, final is the index
    // just past the last '\n', and "0010 41 42" stays held for the formatter to drop and rewrite;
    // with no '\n' at all, final is -1 + 1 = 0.
    if (formatter_.rewritesOpenLine()) final = heldText_.lastIndexOf(QLatin1Char('\n')) + 1;
    if (final == 0) return;
    pending_ += heldText_.left(final).toUtf8();
    heldText_.remove(0, final);
}

void ReceiveRecorder::setTextFormat(const receive::ViewFormat& format) {
    receive::ViewFormat fileFormat = format;
    fileFormat.zeroMark = true;
    // zeroMark is forced on before comparing because the file's formatter always has it set;
    // otherwise every call would look like a change.
    if (fileFormat == formatter_.format()) return;
    if (writer_ && !raw_) {
        receive::TextEdit edit;
        formatter_.endLine(edit);
        takeText(edit);
    }
    // The stream offset carries over, so a hex dump's offsets continue across the format change.
    formatter_ = receive::Formatter(fileFormat, formatter_.offset());
}

void ReceiveRecorder::finishLine() {
    if (!writer_) return;
    if (!raw_) {
        receive::TextEdit edit;
        formatter_.endLine(edit);
        takeText(edit);
    }
    flush(2000);
}

void ReceiveRecorder::flush(int waitMs) {
    if (!writer_) return;
    // std::exchange hands over the buffer and leaves pending_ empty in one step.
    if (!pending_.isEmpty()) writer_->hand(std::exchange(pending_, QByteArray()));
    if (waitMs > 0 && writer_) writer_->waitWritten(waitMs);
}

void ReceiveRecorder::writerFailed(const QString& reason) {
    if (!writer_) return;
    // path_ is copied before teardown so the signal carries the path of the file that failed.
    const QString path = path_;
    handOver_.stop();
    writer_.reset();
    pending_.clear();
    heldText_.clear();
    emit failed(path, reason);
}
