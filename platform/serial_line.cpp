/*
 * Opens and drives one serial line. It is either a local tty device or, for names that look like
 * network ports, a NetworkLine whose socket descriptor fills fd_. open records why it failed in
 * openFailure_, which port_refusal explains to the user. configure, setModemLine and purge first
 * tell the process-wide LineObserver, if one is set, then act on the network line or through
 * termios2 ioctls. Reads and writes never block; waitReadable and the stall limit in write do the
 * waiting. close undoes the exclusive mode and the flock that open took.
 */
#include "serial_line.h"

#include "line_observer.h"
#include "network_address.h"
#include "network_line.h"

// The kernel's termios2 interface gives arbitrary baud rates (14400, 56000) through
// BOTHER. Its header clashes with <termios.h>, so this file uses the ioctls directly.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace platform {

namespace {

// Atomic, so an observer can be installed on one thread while lines on other threads read it.
std::atomic<LineObserver*> g_observer{nullptr};

constexpr int kModemDtr = 0x002; // TIOCM_DTR
constexpr int kModemRts = 0x004; // TIOCM_RTS

// Any size other than 5, 6 or 7, for instance 9 or 0, becomes eight data bits.
tcflag_t dataBitsFlag(int bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Even:
        return PARENB;
    case Parity::Mark:
        // CMSPAR gives stick parity: with PARODD the parity bit is always 1 (mark), and without it
        // always 0 (space).
        return PARENB | CMSPAR | PARODD;
    case Parity::Space:
        return PARENB | CMSPAR;
    case Parity::None:
        break;
    }
    return 0;
}

// Errors not listed here, for instance EIO, become Other and are shown to the user with strerror.
OpenFailureKind openFailureKindOf(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenFailureKind::Missing;
    case EACCES:
    case EPERM:
        return OpenFailureKind::PermissionDenied;
    case EBUSY: // another opener set TIOCEXCL
        return OpenFailureKind::Busy;
    default:
        return OpenFailureKind::Other;
    }
}

std::int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void setLineObserver(LineObserver* observer) {
    g_observer.store(observer);
}
LineObserver* lineObserver() {
    return g_observer.load();
}

SerialLine::SerialLine() = default;

SerialLine::~SerialLine() {
    close();
}

bool SerialLine::open(const QString& devicePath, QString* errorText) {
    // Closes any previous line and resets the failure record, so a failed open leaves no line open
    // and no stale reason.
    close();
    openFailure_ = {OpenFailureKind::None, devicePath, 0, {}};
    // An empty path means the port name maps to nothing; NoDevice lets the refusal text explain
    // the mapping rather than an errno.
    if (devicePath.isEmpty()) {
        openFailure_.kind = OpenFailureKind::NoDevice;
        if (errorText) *errorText = QStringLiteral("no device");
        return false;
    }
    if (looksLikeNetworkPort(devicePath)) return openNetwork(devicePath, errorText);
    const QByteArray native = devicePath.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting for carrier and stays set, so reads and writes never
    // block.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        openFailure_.error = error;
        openFailure_.kind = openFailureKindOf(error);
        if (errorText) *errorText = QString::fromLocal8Bit(strerror(error));
        return false;
    }
    // The advisory lock is what keeps a second opener out when we run as root,
    // which TIOCEXCL does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        openFailure_.error = EBUSY;
        openFailure_.kind = OpenFailureKind::Busy;
        if (errorText) *errorText = QStringLiteral("device is in use by another program");
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    path_ = devicePath;
    return true;
}

bool SerialLine::openNetwork(const QString& name, QString* errorText) {
    QString why;
    // This EINVAL is what the failure records when the address does not parse and NetworkLine
    // never runs.
    int error = EINVAL;
    const std::optional<NetworkAddress> address = parseNetworkAddress(name, &why);
    auto network = std::make_unique<NetworkLine>();
    if (!address || !network->open(*address, &why, &error)) {
        if (errorText) *errorText = why;
        openFailure_.detail = why;
        openFailure_.error = error;
        openFailure_.kind = OpenFailureKind::Network;
        return false;
    }
    // fd_ mirrors the NetworkLine's descriptor, so the fd_ checks in the other methods work for
    // both kinds of line.
    network_ = std::move(network);
    fd_ = network_->fd();
    path_ = name;
    return true;
}

QString SerialLine::failureReason() const {
    return network_ ? network_->failure() : QString();
}

bool SerialLine::hasPendingInput() const {
    return network_ && network_->pendingInput() > 0;
}

void SerialLine::close() {
    if (fd_ < 0) return;
    if (network_) {
        network_.reset();
        // fd_ belongs to the NetworkLine, so it is only cleared here, not closed.
        fd_ = -1;
        return;
    }
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool SerialLine::configure(const LineSettings& settings) {
    if (fd_ < 0) return false;
    // The observer hears the requested settings before they are applied, even when applying them
    // then fails.
    if (auto* observer = lineObserver()) observer->lineConfigured(path_, settings);
    if (network_) {
        if (network_->configure(settings)) return true;
        // The settings are part of what opening a network port means: a server that refuses
        // them leaves the reason where an open failure's is looked for.
        if (!network_->failure().isEmpty())
            openFailure_ = {OpenFailureKind::Network, path_, EPROTO, network_->failure()};
        return false;
    }

    struct termios2 tio {};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) return false;
    // Raw mode: no line editing, no translation, no signals, reads return at once.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Clearing CBAUD and setting BOTHER makes c_ispeed and c_ospeed carry the rate as a plain
    // number, such as 14400.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD);
    tio.c_cflag |= CREAD | CLOCAL | BOTHER;
    tio.c_cflag |= dataBitsFlag(settings.dataBits);
    tio.c_cflag |= parityFlags(settings.parity);
    // Termios has no 1.5 stop bits; two is the nearest the line can do.
    if (settings.stopBits != StopBits::One) tio.c_cflag |= CSTOPB;
    if (settings.rtsCtsFlowControl) tio.c_cflag |= CRTSCTS;
    if (settings.xonXoffFlowControl) tio.c_iflag |= IXON | IXOFF;
    // VMIN and VTIME of 0 make a read return at once with whatever is waiting, which matches the
    // non-blocking reads below.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    tio.c_ispeed = settings.baud;
    tio.c_ospeed = settings.baud;
    if (::ioctl(fd_, TCSETS2, &tio) != 0) return false;

    // Reads the settings back, because the call can succeed while the driver keeps a different
    // speed, size or parity; any difference makes configure return false.
    struct termios2 check {};
    if (::ioctl(fd_, TCGETS2, &check) != 0) return false;
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    return check.c_ospeed == settings.baud && (check.c_cflag & mask) == (tio.c_cflag & mask);
}

bool SerialLine::setModemLine(ModemLine line, bool raised) {
    if (fd_ < 0) return false;
    if (auto* observer = lineObserver()) observer->modemLineSet(path_, line, raised);
    if (network_) return network_->setModemLine(line, raised);
    // TIOCMBIS sets and TIOCMBIC clears only the bits given, leaving the other modem lines as they
    // are.
    int bits = line == ModemLine::Dtr ? kModemDtr : kModemRts;
    return ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool SerialLine::purge(bool input, bool output) {
    // A purge of neither queue is refused.
    if (fd_ < 0 || (!input && !output)) return false;
    if (auto* observer = lineObserver()) observer->queuesPurged(path_, input, output);
    if (network_) return network_->purge(input, output);
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ::ioctl(fd_, TCFLSH, which) == 0;
}

int SerialLine::queuedOutput() const {
    int count = 0;
    // Returns -1 when the line is closed or the driver cannot report; drain takes -1 as failure.
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &count) != 0) return -1;
    return count;
}

int SerialLine::queuedInput() const {
    int count = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0) return -1;
    // A network line's socket holds telnet commands as well; near enough for a count.
    return count + (network_ ? int(network_->pendingInput()) : 0);
}

std::int64_t SerialLine::read(void* buffer, std::int64_t maxBytes) {
    if (fd_ < 0) return -1;
    if (network_) return network_->read(buffer, maxBytes);
    // A read of zero bytes returns 0 without touching the device.
    if (maxBytes <= 0) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, static_cast<size_t>(maxBytes));
        if (got >= 0) {
            // A tty read of 0 with VMIN=0 means nothing is waiting, unless the line hung up.
            if (got == 0) {
                struct pollfd pfd {
                    fd_, POLLIN, 0
                };
                // A poll with no wait tells an empty line apart from a hang-up, since both read 0.
                // A hang-up returns -1, so the caller sees the line gone.
                if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
                    return -1;
            }
            return got;
        }
        if (errno == EINTR) continue;
        // No data on the non-blocking descriptor returns 0, the same as an empty line.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool SerialLine::waitReadable(int timeoutMs) {
    // Buffered network input counts as readable without polling. A closed line also returns true,
    // so the caller goes on to read and gets -1.
    if (fd_ < 0 || hasPendingInput()) return true;
    struct pollfd pfd {
        fd_, POLLIN, 0
    };
    const int r = ::poll(&pfd, 1, timeoutMs);
    // A poll error counts as readable too, so the read that follows reports it.
    return r != 0;
}

std::int64_t SerialLine::write(const void* data, std::int64_t count, int stallMs) {
    if (fd_ < 0) return -1;
    if (network_) return network_->write(data, count, stallMs);
    const auto* bytes = static_cast<const char*>(data);
    std::int64_t written = 0;
    std::int64_t lastProgress = monotonicMs();
    // stallMs limits the time without progress, not the total: every accepted chunk restarts the
    // clock. With stallMs 200, a write that moves a little every 100 ms keeps going, while 200 ms
    // with no progress returns the partial count.
    while (written < count) {
        const ssize_t put = ::write(fd_, bytes + written, static_cast<size_t>(count - written));
        if (put > 0) {
            written += put;
            lastProgress = monotonicMs();
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        // On a real error, returns the count written so far, or -1 if nothing was written.
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return written > 0 ? written : -1;
        const std::int64_t waited = monotonicMs() - lastProgress;
        if (waited >= stallMs) break;
        struct pollfd pfd {
            fd_, POLLOUT, 0
        };
        // Waits at most 50 ms at a time before checking the stall again.
        const int r =
            ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(stallMs - waited, 50)));
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return written > 0 ? written : -1;
    }
    return written;
}

bool SerialLine::drain(int timeoutMs) {
    const std::int64_t start = monotonicMs();
    for (;;) {
        const int queued = queuedOutput();
        // A queue of 0 means everything was sent; -1, an error or a closed line, returns false.
        if (queued <= 0) return queued == 0;
        if (monotonicMs() - start >= timeoutMs) return false;
        ::usleep(1000);
    }
}

} // namespace platform
