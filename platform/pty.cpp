/*
 * Creates and drives a pseudo-terminal pair that stands in for a serial cable. The constructor
 * opens and unlocks the controller end, then opens the device end once itself and makes it raw.
 * The program under test opens slavePath on its own. The test side writes with send, reads with
 * receive and reads, through the controller end, the line settings the program applied. hangUp,
 * which the destructor also runs, closes both descriptors so the program sees the device gone.
 */
#include "pty.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...);
extern "C" int posix_openpt(int flags);
extern "C" int grantpt(int fd);
extern "C" int unlockpt(int fd);
extern "C" int ptsname_r(int fd, char* buf, size_t buflen);

namespace platform {

namespace {

// Clears all input, output and local processing and sets 8 data bits with no parity, so bytes pass
// unaltered. VMIN and VTIME of 0 make reads return at once. If the settings cannot be read, the
// line is left as it is.
void makeRaw(int fd) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::ioctl(fd, TCSETS2, &tio);
}

// Uses the steady clock, so deadlines are not moved by changes to the wall clock.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

PtyPair::PtyPair() {
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return;
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return;
    }
    // Holding the device end open keeps the pair alive between the program's own opens.
    holdSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (holdSlave_ < 0) {
        ::close(master);
        return;
    }
    makeRaw(holdSlave_);
    // master_ is set only after every step succeeded, so ok() is false after any earlier failure.
    master_ = master;
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() {
    hangUp();
}

std::uint32_t PtyPair::slaveBaud() const {
    struct termios2 tio {};
    // The pair shares one set of termios, so reading it through the controller end shows what the
    // program set on its end. Returns 0 when there is no pair.
    if (master_ < 0 || ::ioctl(master_, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

bool PtyPair::slaveTwoStopBits() const {
    struct termios2 tio {};
    if (master_ < 0 || ::ioctl(master_, TCGETS2, &tio) != 0) return false;
    return (tio.c_cflag & CSTOPB) != 0;
}

bool PtyPair::send(const QByteArray& bytes) {
    qsizetype done = 0;
    // Loops over short writes. A write of 0, or any error other than EINTR, gives up and returns
    // false.
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t put =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += put;
    }
    return done == bytes.size();
}

QByteArray PtyPair::receive(int count, int timeoutMs) {
    QByteArray got;
    if (master_ < 0) return got;
    // The timeout covers the whole call, not each wait: with timeoutMs 100 and bytes arriving at
    // 30 ms and 80 ms, the later polls get 70 ms, then 20 ms.
    const std::int64_t deadline = nowMs() + timeoutMs;
    while (count < 0 || got.size() < count) {
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) break;
        struct pollfd pfd {
            master_, POLLIN, 0
        };
        // A poll that times out or fails ends the wait with whatever was gathered.
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        // Never reads more than is still needed, so bytes past count stay for the next call.
        const size_t want =
            count < 0 ? sizeof buffer : std::min(sizeof buffer, size_t(count - got.size()));
        const ssize_t n = ::read(master_, buffer, want);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // EIO: the program's end is closed right now; keep waiting until the deadline.
            ::usleep(1000);
            continue;
        }
        got.append(buffer, n);
    }
    return got;
}

void PtyPair::hangUp() {
    if (master_ >= 0) ::close(master_);
    if (holdSlave_ >= 0) ::close(holdSlave_);
    // Resetting both to -1 makes a second hangUp, such as the destructor's after an explicit one,
    // do nothing.
    master_ = holdSlave_ = -1;
}

} // namespace platform
