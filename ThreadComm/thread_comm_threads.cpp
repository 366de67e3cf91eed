/*
 * Runs the receive and transmit loops of TComm, each on its own thread, and hands everything they
 * see to the UI thread by posting CommEvents to the Notifier, whose event() calls TComm::dispatch
 * there. Both loops wait with poll on the port descriptor together with closeFd, which is the
 * shared stop signal. The receive loop gathers bytes and hands them over when the buffer fills,
 * the message test says the message is whole, or the interval time-out runs out; on each pass it
 * also compares the kernel's line counters. The transmit loop takes requests from the shared queue
 * under queueMutex and sleeps on queueFd while the queue is empty. When either loop ends, it
 * flushes its own direction of the port.
 */
#include "thread_comm_threads.h"

#include "thread_comm.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace threadcomm_detail {

namespace {

// Limits how many bytes are held before a hand-over, and is also the byte count in the total
// time-out: with multiplier 1 and constant 50, totalMs is 50 + 1 * 2048 = 2098.
constexpr std::size_t kReadChunk = 2048;
// How often the receive thread looks at the line's error and modem counters.
constexpr int kLineStatePollMs = 100;

std::int64_t nowMs() {
    using namespace std::chrono;
    // A steady clock, so a change of wall-clock time cannot stretch or cut the time-outs.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Line error flags as the owner sees them.
constexpr std::uint32_t CE_RXOVER = 0x0001;
constexpr std::uint32_t CE_OVERRUN = 0x0002;
constexpr std::uint32_t CE_RXPARITY = 0x0004;
constexpr std::uint32_t CE_FRAME = 0x0008;
constexpr std::uint32_t CE_BREAK = 0x0010;

} // namespace

QEvent::Type CommEvent::eventType() {
    // Registered only on the first call; a function-local static is initialised once even across
    // threads, so both threads and the Notifier see the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool Notifier::event(QEvent* e) {
    if (e->type() != CommEvent::eventType()) return QObject::event(e);
    auto* ce = static_cast<CommEvent*>(e);
    // Runs on the Notifier's thread, because that is where posted events are delivered. The buffer
    // stays owned by the event and is freed when Qt deletes the event after this returns.
    owner_->dispatch(ce->code, ce->count, ce->value, ce->data.get());
    return true;
}

void Shared::post(int code, std::uint32_t count, std::uint32_t value,
                  std::unique_ptr<char[]> data) {
    // postEvent takes ownership of the event. Events of one priority posted to the same receiver
    // are delivered in the order they were posted.
    QCoreApplication::postEvent(notifier, new CommEvent(code, count, value, std::move(data)));
}

bool Shared::closeSignalled() const {
    struct pollfd pfd {
        closeFd, POLLIN, 0
    };
    // A zero time-out makes this only look and never wait; because closeFd is never reset, it
    // stays readable once it has been signalled.
    return ::poll(&pfd, 1, 0) > 0;
}

WorkerThread::~WorkerThread() {
    // Joins the thread, so the thread must already have been told to stop, or destruction blocks
    // until it ends.
    join();
}

void WorkerThread::start() {
    // The future is taken before the thread exists so that waitFor can watch for the end; a second
    // start would fail at get_future.
    endedFuture_ = ended_.get_future();
    thread_ = std::thread([this] {
        run();
        // Set once run has returned, so waitFor can report the end before the thread has finished;
        // join is still needed.
        ended_.set_value();
    });
}

bool WorkerThread::waitFor(int ms) {
    // A thread that was never started counts as ended.
    if (!endedFuture_.valid()) return true;
    return endedFuture_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

void WorkerThread::join() {
    if (thread_.joinable()) thread_.join();
}

// ---- Receive ----

void ReadThread::run() {
    Shared& s = *shared_;
    struct serial_icounter_struct last {};
    // Only when the driver answers TIOCGICOUNT are there error and modem reports and the 100 ms
    // wake-up; the first sample is the baseline, so counts from before the thread started are
    // never reported.
    const bool lineCounters = ::ioctl(s.fd, TIOCGICOUNT, &last) == 0;

    char buffer[kReadChunk];
    std::size_t have = 0;
    std::int64_t lastByteAt = 0;
    std::int64_t readStartedAt = nowMs();

    auto handOver = [&]() -> bool {
        if (have == 0) return false; // a read that completes empty ends the thread
        std::unique_ptr<char[]> data(new (std::nothrow) char[have + 1]);
        if (!data) {
            s.post(WM_COMM_HANGUP);
            return false;
        }
        std::memcpy(data.get(), buffer, have);
        data[have] = '\0';
        s.post(WM_COMM_DATA, static_cast<std::uint32_t>(have), 0, std::move(data));
        have = 0;
        // Restarts the total time-out for the next read.
        readStartedAt = nowMs();
        return true;
    };

    for (;;) {
        const std::int64_t now = nowMs();
        const std::uint32_t interval = s.readInterval.load();
        const std::uint32_t totalMs =
            s.readTotalConstant.load() + s.readTotalMultiplier.load() * std::uint32_t(kReadChunk);
        int timeout = -1;
        // A timeout of -1 waits forever. The interval applies only while bytes are pending: with
        // interval 100 and the last byte 30 ms ago, the wait is 70.
        if (have > 0) {
            const std::int64_t left = lastByteAt + interval - now;
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        if (totalMs > 0) {
            const std::int64_t left = readStartedAt + totalMs - now;
            const int t = left > 0 ? static_cast<int>(left) : 0;
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        // Capped at 100 ms so that the counters are sampled even on a silent line.
        if (lineCounters)
            timeout = timeout < 0 ? kLineStatePollMs : std::min(timeout, kLineStatePollMs);

        struct pollfd fds[2] = {{s.closeFd, POLLIN, 0}, {s.fd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            s.post(WM_COMM_HANGUP);
            break;
        }
        // The stop signal is checked before the port, so a stop wins over pending data.
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLNVAL) break; // the port was closed under the thread
        if (fds[1].revents != 0) {
            // Reads only into the free part of the buffer, so have never exceeds kReadChunk.
            const ssize_t got = ::read(s.fd, buffer + have, kReadChunk - have);
            if (got > 0) {
                have += static_cast<std::size_t>(got);
                lastByteAt = nowMs();
                // A whole message goes at once; the interval time-out ends the others.
                const bool whole = s.messageComplete && s.messageComplete(buffer, have);
                if ((have == kReadChunk || whole) && !handOver()) break;
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The descriptor was closed under the thread; like POLLNVAL, this ends the thread
            // without a hang-up.
            if (got < 0 && errno == EBADF) break;
            // End of file or an I/O error: the device has gone.
            s.post(WM_COMM_HANGUP);
            break;
        }
        if (lineCounters) {
            struct serial_icounter_struct c {};
            if (::ioctl(s.fd, TIOCGICOUNT, &c) == 0) {
                std::uint32_t errors = 0;
                // A counter that changed since the last sample sets its flag, and all flags go out
                // in one post per pass.
                if (c.buf_overrun != last.buf_overrun) errors |= CE_RXOVER;
                if (c.overrun != last.overrun) errors |= CE_OVERRUN;
                if (c.parity != last.parity) errors |= CE_RXPARITY;
                if (c.frame != last.frame) errors |= CE_FRAME;
                if (c.brk != last.brk) errors |= CE_BREAK;
                std::uint32_t modem = 0;
                if (c.dcd != last.dcd) modem |= 8;
                if (c.rng != last.rng) modem |= 4;
                last = c;
                if (errors) s.post(WM_COMM_ERROR, 0, errors);
                if (modem) s.post(WM_COMM_MODEM, 0, modem);
            }
        }
        const std::int64_t after = nowMs();
        // The interval counts from the last byte: with the last byte at 1000, interval 100 and the
        // time now 1100, the bytes are handed over.
        if (have > 0 && after - lastByteAt >= interval) {
            if (!handOver()) break;
        } else if (have == 0 && totalMs > 0 && after - readStartedAt >= totalMs) {
            break; // the read completed empty
        }
    }
    ::tcflush(s.fd, TCIFLUSH);
}

// ---- Transmit ----

bool WriteThread::writeAll(const char* data, std::uint32_t count) {
    Shared& s = *shared_;
    std::uint32_t offset = 0;
    // A partial write only advances offset; the loop runs until all count bytes have gone out.
    while (offset < count) {
        const ssize_t put = ::write(s.fd, data + offset, count - offset);
        if (put > 0) {
            offset += static_cast<std::uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EBADF) return false;
        // EAGAIN, or a write of zero bytes, falls through to wait until the port is writable.
        if (put < 0 && errno != EAGAIN) {
            s.post(WM_COMM_HANGUP);
            return false;
        }
        struct pollfd fds[2] = {{s.closeFd, POLLIN, 0}, {s.fd, POLLOUT, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            s.post(WM_COMM_HANGUP);
            return false;
        }
        // A stop returns false without posting a hang-up.
        if (fds[0].revents != 0) return false;
        if (fds[1].revents & POLLNVAL) return false;
        if (fds[1].revents & (POLLERR | POLLHUP)) {
            s.post(WM_COMM_HANGUP);
            return false;
        }
    }
    return true;
}

void WriteThread::run() {
    Shared& s = *shared_;
    // Starts true, so the first empty queue posts WM_COMM_SENT; after that it posts again only
    // once a write has succeeded.
    bool notifyWhenEmpty = true;
    for (;;) {
        WriteRequest request;
        bool got = false;
        {
            std::lock_guard lock(s.queueMutex);
            if (!s.queue.empty()) {
                request = std::move(s.queue.front());
                s.queue.pop_front();
                got = true;
            } else {
                // Stored under the same lock as the emptiness check.
                s.sendQueueEmpty->store(true);
            }
        }
        if (!got) {
            if (notifyWhenEmpty) {
                s.post(WM_COMM_SENT);
                notifyWhenEmpty = false;
            }
            struct pollfd fds[2] = {{s.closeFd, POLLIN, 0}, {s.queueFd, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                s.post(WM_COMM_HANGUP);
                break;
            }
            if (fds[0].revents != 0) break;
            eventfd_t drained = 0;
            ::eventfd_read(s.queueFd, &drained);
            continue;
        }
        // Checked before each request, so a stop queued behind pending requests prevents further
        // writes.
        if (s.closeSignalled()) break;
        const bool toggleRts = s.rtsWhileSending.load();
        int rts = TIOCM_RTS;
        // rtsWhileSending is read for each request. RTS is raised before the write and lowered
        // only after tcdrain, once every byte has left the port.
        if (toggleRts) ::ioctl(s.fd, TIOCMBIS, &rts);
        const bool ok = writeAll(request.data.get(), request.count);
        if (toggleRts) {
            ::tcdrain(s.fd);
            ::ioctl(s.fd, TIOCMBIC, &rts);
        }
        if (!ok) break;
        notifyWhenEmpty = true;
    }
    {
        std::lock_guard lock(s.queueMutex);
        // Cleared together with the queue under one lock, marking that no thread takes requests
        // any more.
        s.accepting = false;
        s.queue.clear();
    }
    ::tcflush(s.fd, TCOFLUSH);
    // Reports the queue as empty after the output has been flushed.
    s.sendQueueEmpty->store(true);
}

} // namespace threadcomm_detail
