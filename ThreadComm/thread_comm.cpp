/*
 * Opens a terminal device found from a COM name or a path, applies the line settings, and starts a
 * read thread and a write thread. The threads share one Shared block with the descriptor, a close
 * eventfd, a queue eventfd, the notifier and the send-queue flag. SendBuffer copies data into
 * Shared's queue and wakes the writer through queueFd; events come back through the notifier and
 * dispatch hands them to the On callbacks. Closing stops the reader, then the writer, then
 * releases the descriptors, and an open that fails partway is unwound by abandonOpen, which throws
 * ECommsError.
 */
#include "thread_comm.h"

#include "port_map.h"
#include "thread_comm_threads.h"

#include <QRegularExpression>

#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace threadcomm_detail;

namespace {

// How long closing waits for each thread before giving up on it.
constexpr int kThreadStopWaitMs = 10000;

// Any value not listed, including None, gives Parity::None.
platform::Parity toPlatform(TParity p) {
    switch (p) {
    case TParity::Odd:
        return platform::Parity::Odd;
    case TParity::Even:
        return platform::Parity::Even;
    case TParity::Mark:
        return platform::Parity::Mark;
    case TParity::Space:
        return platform::Parity::Space;
    case TParity::None:
        break;
    }
    return platform::Parity::None;
}

// Any value not listed, including _1, gives one stop bit.
platform::StopBits toPlatform(TStopBits s) {
    switch (s) {
    case TStopBits::_1_5:
        return platform::StopBits::OneAndHalf;
    case TStopBits::_2:
        return platform::StopBits::Two;
    case TStopBits::_1:
        break;
    }
    return platform::StopBits::One;
}

} // namespace

// The send-queue flag is held by shared pointer so each opening's Shared block points at this same
// flag.
TComm::TComm(QObject* owner)
    : QObject(owner), notifier_(new Notifier(this)),
      sendQueueEmpty_(std::make_shared<std::atomic<bool>>(true)) {}

TComm::~TComm() {
    CloseComm();
    delete notifier_;
}

// "COM1" to "COM8", in any letter case, go through the port map as indexes 0 to 7: "com3" gives
// devicePathForPort(2). Anything else, such as "COM9" or a device path, is used just as given.
QString TComm::devicePathFor(const QString& commName) {
    static const QRegularExpression comName(QStringLiteral("^COM([1-8])$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = comName.match(commName);
    if (m.hasMatch()) return platform::devicePathForPort(m.captured(1).toInt() - 1);
    return commName;
}

bool TComm::SendQueueEmpty() const {
    return sendQueueEmpty_->load();
}

void TComm::OpenComm() {
    if (isOpen()) throw ECommsError("This serial port already opened");
    const QString path = devicePathFor(commName_);
    if (!line_.open(path)) throw ECommsError("Error opening serial port");
    // The line is closed before throwing, so a file that is not a terminal does not leave the port
    // open.
    if (!::isatty(line_.fd())) {
        line_.close();
        throw ECommsError("File handle is not a comm handle ");
    }
    // The kernel sizes its own queues; there is nothing to request here.
    line_.purge(true, true);
    sendQueueEmpty_->store(true);

    auto shared = std::make_shared<Shared>();
    shared->fd = line_.fd();
    shared->notifier = notifier_;
    shared->sendQueueEmpty = sendQueueEmpty_;
    // Read at opening only: a MessageComplete set later reaches the threads at the next OpenComm.
    shared->messageComplete = MessageComplete;
    // shared_ must be set first, since ApplyTimeouts returns false without it.
    shared_ = shared;
    ApplyTimeouts();
    ApplyLineSettings();

    shared->closeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    shared->queueFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // abandonOpen never returns; releaseLine closes only the eventfds that were created.
    if (shared->closeFd < 0 || shared->queueFd < 0) abandonOpen("Unable to create event");
    // Both threads are constructed before either starts, and the writer starts last.
    try {
        readThread_ = std::make_unique<ReadThread>(shared);
    } catch (...) {
        abandonOpen("Unable to create read thread");
    }
    try {
        writeThread_ = std::make_unique<WriteThread>(shared);
    } catch (...) {
        abandonOpen("Unable to create write thread");
    }
    try {
        readThread_->start();
    } catch (...) {
        abandonOpen("Unable to create read thread");
    }
    try {
        writeThread_->start();
    } catch (...) {
        abandonOpen("Unable to create write thread");
    }
}

void TComm::abandonOpen(const char* message) {
    // Resetting is enough for the writer: it is the last thread started, so whatever fails before
    // it leaves it not running.
    writeThread_.reset(); // it never runs by the time anything can fail
    stopReadThread();
    releaseLine();
    throw ECommsError(message);
}

void TComm::releaseLine() {
    // Runs after the threads are stopped, since they wait on these descriptors and the line.
    if (shared_->closeFd >= 0) ::close(shared_->closeFd);
    if (shared_->queueFd >= 0) ::close(shared_->queueFd);
    shared_.reset();
    line_.close();
}

void TComm::stopReadThread() {
    if (!readThread_) return;
    eventfd_write(shared_->closeFd, 1);
    line_.purge(true, false);
    readThread_->waitFor(kThreadStopWaitMs);
    readThread_.reset(); // waits for the end
}

void TComm::stopWriteThread() {
    if (!writeThread_) return;
    eventfd_write(shared_->closeFd, 1);
    line_.purge(false, true);
    // Output still queued was purged, so the flag reads empty again.
    sendQueueEmpty_->store(true);
    writeThread_->waitFor(kThreadStopWaitMs);
    writeThread_.reset();
}

void TComm::CloseComm() {
    if (!isOpen()) return;
    // Reader stops before writer, and both before releaseLine closes what they use.
    stopReadThread();
    stopWriteThread();
    releaseLine();
}

bool TComm::SendBuffer(const void* buffer, std::uint16_t length) {
    // False when the port is closed, the length is zero or the buffer is null.
    if (!writeThread_ || !shared_ || length == 0 || buffer == nullptr) return false;
    WriteRequest request;
    // The bytes are copied, with one spare zeroed byte, so the caller may reuse its buffer as soon
    // as this returns.
    request.data.reset(new char[length + 1u]());
    std::memcpy(request.data.get(), buffer, length);
    request.count = length;
    {
        std::lock_guard lock(shared_->queueMutex);
        if (!shared_->accepting) return false;
        // The flag goes false under the same lock that queues the request.
        sendQueueEmpty_->store(false);
        shared_->queue.push_back(std::move(request));
    }
    // The writer is woken only after the lock is released.
    eventfd_write(shared_->queueFd, 1);
    return true;
}

bool TComm::ApplyLineSettings() {
    if (!isOpen()) return false;
    platform::LineSettings settings;
    settings.baud = baudRate_;
    // The data-bits value counts from five: value 3 gives 8 bits.
    settings.dataBits = static_cast<int>(byteSize_) + 5;
    settings.parity = toPlatform(parity_);
    settings.stopBits = toPlatform(stopBits_);
    // RTS/CTS flow control is on when CTS output flow is asked for or RTS is in handshake mode.
    settings.rtsCtsFlowControl = outxCtsFlow_ || rtsControl_ == TRtsControl::RtsHandshake;
    settings.xonXoffFlowControl = outxXonXoffFlow_ || inxXonXoffFlow_;
    const bool configured = line_.configure(settings);
    // DTR is raised for every DTR mode except DtrDisable.
    line_.setModemLine(platform::ModemLine::Dtr, dtrControl_ != TDtrControl::DtrDisable);
    // In handshake mode RTS is left to the flow control and not set by hand.
    if (rtsControl_ != TRtsControl::RtsHandshake)
        line_.setModemLine(platform::ModemLine::Rts, rtsControl_ == TRtsControl::RtsEnable);
    // The threads read this atomic to learn whether RTS follows transmission.
    if (shared_)
        shared_->rtsWhileSending.store(rtsControl_ == TRtsControl::RtsTransmissionAvailable);
    // Only the configure result counts; the modem-line calls are not checked.
    return configured;
}

bool TComm::ApplyTimeouts() {
    if (!isOpen() || !shared_) return false;
    shared_->readInterval.store(readIntervalTimeout_);
    shared_->readTotalMultiplier.store(readTotalMultiplier_);
    shared_->readTotalConstant.store(readTotalConstant_);
    // Writes always run to completion here; the write time-outs are kept for the owner.
    return true;
}

void TComm::dispatch(int code, std::uint32_t count, std::uint32_t value, char* buffer) {
    switch (code) {
    case WM_COMM_DATA:
        // With no handler set, or an unknown code, the event is dropped.
        if (OnReceiveData) OnReceiveData(this, buffer, static_cast<std::uint16_t>(count));
        break;
    case WM_COMM_ERROR:
        if (OnReceiveError) OnReceiveError(this, value);
        break;
    case WM_COMM_HANGUP:
        if (OnRequestHangup) OnRequestHangup(this);
        break;
    case WM_COMM_MODEM:
        if (OnModemStateChange) OnModemStateChange(this, value);
        break;
    case WM_COMM_SENT:
        if (OnSendDataEmpty) OnSendDataEmpty(this);
        break;
    default:
        break;
    }
}
