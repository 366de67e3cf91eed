#include "stc_simulator.h"

#include "sim_bytes.h"

#include <QFile>

#include <algorithm>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace stcsim {

namespace {

void sleepUs(std::int64_t us) {
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// 0x7F bytes after the newer loader's status frame that make it send the frame again.
constexpr int kResyncSeekBytes = 6;

bool baudMatches(std::uint32_t host, std::uint32_t chip) {
    return chip != 0 && std::fabs(double(host) - double(chip)) / double(chip) <= 0.04;
}

} // namespace

const std::vector<Part>& parts() {
    static const std::vector<Part> table = {
        {"STC89C51RC", "F00182", 4 * 1024},
        {"STC89C52RC", "F00282", 8 * 1024},
        {"STC89C55RD+", "F10582", 20 * 1024},
        {"STC89C516RD+", "F11082", 63 * 1024},
        // The model of the newer boot loader (7.x), two bytes (stcgal/models.py; the
        // capture in stcgal's doc/reverse-engineering/stc89a-c52rc.txt).
        {"STC89C52", "F051", 8 * 1024},
    };
    return table;
}

Simulator::Simulator(Options options)
    : opt_(std::move(options)), random_(opt_.seed ? opt_.seed : 1) {
    // An STC12, STC15 or STC8 holds its code flash and its EEPROM in one address space.
    modern_ = modernPartOf(opt_);
    if (modern_) opt_.flashBytes = modern_->codeBytes + modern_->eepromBytes;
    // Flash as it comes from an earlier program: anything but erased.
    flash_.resize(opt_.flashBytes);
    for (int i = 0; i < flash_.size(); ++i)
        flash_[i] = static_cast<char>((i * 37 + 11) & 0xFF);
}

Simulator::~Simulator() {
    stop();
}

std::int64_t Simulator::byteTimeUs(std::uint32_t baud) const {
    // Start, eight data bits, the parity bit when there is one, stop.
    const std::int64_t bits = parityBit_ ? 11 : 10;
    return baud ? bits * 1'000'000 / baud : 0;
}

void useDatasheetTimings(Options& options) {
    options.sectorEraseMs = 21;
    options.byteProgramUs = 55;
}

void Simulator::start() {
    stop_ = false;
    thread_ = std::thread([this] {
        // A chip keeps its bit times: wake as close to the due time as the system can.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        run();
        struct timespec cpu {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        threadCpuUs_ = std::int64_t(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000;
    });
}

void Simulator::busyFor(std::int64_t us) {
    if (us <= 0) return;
    // The chip starts on its flash once the frame is in; its answer follows when done.
    lastDueUs_ = std::max(lastDueUs_, nowUs() - 2000) + us;
    sleepUs(lastDueUs_ - nowUs());
    chipBusyUs_ += us;
}

void Simulator::stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
        writeFlashFile();
    }
}

QByteArray Simulator::flash() const {
    std::lock_guard lock(mutex_);
    return flash_;
}

QByteArray Simulator::optionBytes() const {
    std::lock_guard lock(mutex_);
    return option_;
}

std::vector<std::uint32_t> Simulator::baudsAnswered() const {
    std::lock_guard lock(mutex_);
    return baudsAnswered_;
}

std::uint32_t Simulator::hostBaud() const {
    struct termios2 tio {};
    if (hungUp_ || ::ioctl(pty_.masterFd(), TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

void Simulator::writeFlashFile() const {
    if (opt_.flashFile.isEmpty()) return;
    QFile out(opt_.flashFile);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(flash());
}

// The status frame as a chip lays it out, counted from its 0x68: length, 00, eight
// measured clock counts, version digits and letter, clock mode, model, zeros up to the
// length, checksum, 0x16.
QByteArray Simulator::statusFrame() const {
    if (!opt_.statusFrameBytes.isEmpty()) return opt_.statusFrameBytes;
    const int length = std::max(opt_.statusLength, 5); // 68, length, checksum, 16
    QByteArray f(length, '\0');
    auto put = [&](int at, char byte) {
        if (at < length - 2) f[at] = byte;
    };
    put(0, char(0x68));
    put(1, char((length >> 8) & 0xFF));
    put(2, char(length & 0xFF));
    // The chip times the host's 0x7F bytes (7 bits at 1200 baud) in machine cycles of 12
    // clocks, 6 in 6T; it measures a little short.
    const double clocksPerCycle = (opt_.clockMode & 0x01) ? 12.0 : 6.0;
    const int count = opt_.clockCount >= 0
                          ? opt_.clockCount
                          : int(std::floor(opt_.crystalHz * 7.0 / (1200.0 * clocksPerCycle))) - 8;
    for (int i = 4; i < 20; i += 2) {
        put(i, char((count >> 8) & 0xFF));
        put(i + 1, char(count & 0xFF));
    }
    put(20, char(opt_.version));
    put(21, opt_.versionLetter);
    put(22, char(opt_.clockMode));
    for (int i = 0; i < opt_.modelBytes.size(); ++i)
        put(23 + i, opt_.modelBytes[i]);
    unsigned sum = 0;
    for (int i = 0; i < length - 2; ++i)
        sum += u8(f[i]);
    f[length - 2] = char(sum & 0xFF);
    f[length - 1] = 0x16;
    return opt_.statusFrameStart ? QByteArray::fromHex("46B9") + f : f;
}

void Simulator::sendBytes(const QByteArray& bytes, bool split) {
    std::vector<int> cuts;
    if (split && opt_.splitAfter > 0 && opt_.splitAfter < bytes.size()) {
        cuts.push_back(opt_.splitAfter);
    } else if (split && opt_.randomSplit && bytes.size() > 1) {
        random_ = random_ * 1103515245u + 12345u;
        const int pieces = 1 + int((random_ >> 16) % 3);
        for (int i = 0; i < pieces; ++i) {
            random_ = random_ * 1103515245u + 12345u;
            cuts.push_back(1 + int((random_ >> 16) % unsigned(bytes.size() - 1)));
        }
        std::sort(cuts.begin(), cuts.end());
    }
    const std::uint32_t baud = hostBaud();
    // The loader does not listen while it talks: what arrived before its last byte is lost.
    // (What the host sends once it has the whole answer must not be, however late this
    // thread gets to it.)
    auto forgetWhatArrived = [this] {
        char scratch[4096];
        struct pollfd pfd {
            pty_.masterFd(), POLLIN, 0
        };
        while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) &&
               ::read(pty_.masterFd(), scratch, sizeof scratch) > 0) {
        }
    };
    int done = 0;
    auto put = [&](int end) {
        // The answer starts when the frame's last byte is in, however late this thread
        // woke up to it (within reason); a later piece when its pause is over.
        const std::int64_t now = nowUs();
        const std::int64_t start = done == 0 ? std::max(lastDueUs_, now - 2000) : now;
        const std::int64_t each = opt_.wireTime ? byteTimeUs(baud) : 0;
        for (int i = done; i < end; ++i) {
            if (each > 0) sleepUs(start + (i - done + 1) * each - nowUs());
            if (each > 0 ? i == bytes.size() - 1 : end == bytes.size()) forgetWhatArrived();
            if (!pty_.send(bytes.mid(i, each > 0 ? 1 : end - i))) return;
            if (each == 0) break;
        }
        wireFromChipUs_ += std::int64_t(end - done) * byteTimeUs(baud);
        done = end;
    };
    for (int cut : cuts) {
        if (cut <= done) continue;
        put(cut);
        random_ = random_ * 1103515245u + 12345u;
        const int pause = opt_.splitAfter > 0
                              ? opt_.splitPauseMs
                              : int((random_ >> 16) % unsigned(opt_.splitPauseMs + 1));
        sleepUs(std::int64_t(pause) * 1000);
    }
    put(int(bytes.size()));
}

void Simulator::answer(const QByteArray& payload) {
    QByteArray f;
    const int length = int(payload.size()) + 5;
    f.append(char(0x46)).append(char(0xB9)).append(char(0x68));
    f.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    f.append(payload);
    unsigned sum = 0;
    for (int i = 2; i < f.size(); ++i)
        sum += u8(f[i]);
    f.append(char(sum & 0xFF)).append(char(0x16));
    sendBytes(f, true);
}

void Simulator::noteAnsweredAt(std::uint32_t baud) {
    std::lock_guard lock(mutex_);
    baudsAnswered_.push_back(baud);
}

void Simulator::leaveForProgram() {
    finished_ = true;
    writeFlashFile();
    restartBootLoader();
}

void Simulator::restartBootLoader() {
    phase_ = Phase::Sync;
    parityBit_ = false;
    listenBaud_ = 1200;
    syncBytes_ = 0;
    erased_ = false;
    stc12ErasedEnd_ = 0;
}

void Simulator::beginSession(char first) {
    // A download begins with sync bytes, sent while the chip is powered on: a session that
    // begins so finds the boot loader started again (the power cycle these chips need).
    // One that goes on with anything else is the program opening the line again at a new
    // rate or parity, in the middle of its download. Sync bytes right after the newer
    // loader's status frame are a host that goes on seeking, which that phase answers.
    if (u8(first) != 0x7F || phase_ == Phase::Sync || phase_ == Phase::ModernPulses ||
        phase_ == Phase::NewerAwaitRate || phase_ == Phase::Dead)
        return;
    frame_.clear();
    restartBootLoader();
}

bool Simulator::waitForHostBaud(std::uint32_t baud, int timeoutMs) {
    const std::int64_t deadline = nowUs() + std::int64_t(timeoutMs) * 1000;
    while (!stop_ && nowUs() < deadline) {
        if (baudMatches(hostBaud(), baud)) return true;
        sleepUs(1000);
    }
    return false;
}

// True when the fault takes this exchange over (the normal answer is not sent).
bool Simulator::faultAt(Step step, int block) {
    if (opt_.faultStep != step || opt_.fault == Fault::None || opt_.fault == Fault::RejectBlock)
        return false;
    if (step == Step::Block && block != opt_.faultBlock) return false;
    switch (opt_.fault) {
    case Fault::Silent:
        break;
    case Fault::HangUp:
        pty_.hangUp();
        hungUp_ = true;
        phase_ = Phase::Dead;
        break;
    case Fault::Garbage:
        sendBytes(QByteArray::fromHex("5AA5C3"), false);
        break;
    case Fault::Negative:
        answer(QByteArray(1, char(0xFF)));
        break;
    default:
        break;
    }
    return true;
}

void Simulator::handleFrame(const QByteArray& f, std::uint32_t baud) {
    (void)baud;
    if (phase_ == Phase::ModernHandshake || phase_ == Phase::ModernRunning) {
        handleModernFrame(f);
        return;
    }
    if (phase_ == Phase::NewerAwaitRate || phase_ == Phase::NewerRunning) {
        handleNewerFrame(f);
        return;
    }
    const int n = int(f.size());
    unsigned sum = 0;
    for (int i = 2; i < n - 2; ++i)
        sum += u8(f[i]);
    const std::uint8_t command = u8(f[5]);
    const QByteArray payload = f.mid(6, n - 8);
    if ((sum & 0xFF) != u8(f[n - 2]) || u8(f[n - 1]) != 0x16) {
        ++framesRejected_;
        if (phase_ == Phase::Running && command == 0x00) answer(QByteArray::fromHex("80FF"));
        return;
    }
    auto divisorBaud = [&]() -> std::uint32_t {
        if (payload.size() < 2) return 0;
        const int divisor = 65536 - ((u8(payload[0]) << 8) | u8(payload[1]));
        return divisor > 0 ? std::uint32_t(std::lround(opt_.crystalHz / (32.0 * divisor))) : 0;
    };

    switch (phase_) {
    case Phase::AwaitBaud1:
        if (command != 0x8F) return;
        transferBaud_ = divisorBaud();
        if (faultAt(Step::Baud1)) return;
        // The chip answers at the new rate; it is heard only once the host follows.
        if (!waitForHostBaud(transferBaud_, 3000)) return;
        {
            // Read before answering: the host may switch as soon as the answer is in.
            const std::uint32_t answeredAt = hostBaud();
            answer(QByteArray(1, char(0x8F)));
            noteAnsweredAt(answeredAt);
        }
        phase_ = Phase::AwaitBaud2;
        listenBaud_ = 1200;
        return;
    case Phase::AwaitBaud2:
        if (command != 0x8E || divisorBaud() != transferBaud_) return;
        if (faultAt(Step::Baud2)) return;
        if (!waitForHostBaud(transferBaud_, 3000)) return;
        {
            // Read before answering: the host may switch as soon as the answer is in.
            const std::uint32_t answeredAt = hostBaud();
            answer(QByteArray(1, char(0x8E)));
            noteAnsweredAt(answeredAt);
        }
        phase_ = Phase::Running;
        listenBaud_ = transferBaud_;
        return;
    case Phase::Running:
        break;
    default:
        return;
    }

    switch (command) {
    case 0x80:
        if (!faultAt(Step::Control)) answer(QByteArray(1, char(0x80)));
        return;
    case 0x84:
        if (faultAt(Step::Erase)) return;
        {
            std::lock_guard lock(mutex_);
            flash_.fill(char(0xFF));
        }
        busyFor(std::int64_t(opt_.sectorEraseMs) * 1000 * ((opt_.flashBytes + 511) / 512));
        erased_ = true;
        answer(QByteArray(1, char(0x80)));
        return;
    case 0x00: {
        if (payload.size() < 6) return;
        const int address = (u8(payload[2]) << 8) | u8(payload[3]);
        const int size = (u8(payload[4]) << 8) | u8(payload[5]);
        const QByteArray data = payload.mid(6, size);
        unsigned dataSum = 0;
        for (char b : data)
            dataSum += u8(b);
        const int index = address / 128;
        if (faultAt(Step::Block, index)) return;
        const bool rejected = opt_.fault == Fault::RejectBlock && opt_.faultStep == Step::Block &&
                              index == opt_.faultBlock;
        // A block is programmed only into erased flash inside the part.
        if (rejected || !erased_ || address + data.size() > opt_.flashBytes ||
            data.size() != size) {
            answer(QByteArray(1, char(0x80)) + QByteArray(1, char((dataSum + 1) & 0xFF)));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            for (int i = 0; i < data.size(); ++i)
                flash_[address + i] = char(u8(flash_[address + i]) & u8(data[i]));
        }
        ++blocksWritten_;
        busyFor(std::int64_t(opt_.byteProgramUs * double(data.size())));
        answer(QByteArray(1, char(0x80)) + QByteArray(1, char(dataSum & 0xFF)));
        return;
    }
    case 0x8D:
        if (faultAt(Step::Option)) return;
        {
            std::lock_guard lock(mutex_);
            option_ = payload;
        }
        answer(QByteArray(1, char(0x8D)));
        return;
    case 0x50:
        if (!faultAt(Step::Final)) answer(QByteArray(1, char(0x50)));
        return;
    case 0x82:
        leaveForProgram();
        return;
    default:
        return;
    }
}

void Simulator::handleByte(char byte, std::uint32_t baud) {
    if (phase_ == Phase::Sync && modern_) {
        // The STC12, STC15 and STC8 count the 0x7F bytes at whatever rate they come.
        if (u8(byte) != 0x7F || ++syncBytes_ < 2) return;
        if (opt_.faultStep == Step::Sync && opt_.fault == Fault::Silent) return;
        const bool takenOver = opt_.fault == Fault::HangUp || opt_.fault == Fault::Garbage;
        if (modern_->series == ModernSeries::Stc12 && takenOver && faultAt(Step::Sync)) return;
        sendModernStatus(baud);
        return;
    }
    if (phase_ == Phase::ModernPulses) {
        // Each byte after a trim challenge is a measuring pulse.
        if (baudMatches(baud, listenBaud_)) takePulse(baud);
        return;
    }
    if (phase_ == Phase::Sync && opt_.newerLoader) {
        // The newer loader counts the 0x7F bytes at whatever rate they come.
        if (u8(byte) != 0x7F || ++syncBytes_ < 2) return;
        if (newerFaultAt(Step::Sync)) return;
        sendNewerStatus(baud, spoilAt(Step::Sync));
        return;
    }
    if (phase_ == Phase::NewerAwaitRate && u8(byte) == 0x7F &&
        frame_.count(char(0x7F)) == frame_.size()) {
        // Seek bytes are no part of a host frame (those begin 46 B9), also when some were
        // still on the line as the status frame went out: kept as a frame's start, they
        // would hide every later one.
        frame_.clear();
        // The host goes on seeking: it did not take the status frame, which comes again. A
        // pair sent just before the frame reached the host is no sign of that; three are.
        if (lastDueUs_ > statusOutUs_ && ++resyncBytes_ >= kResyncSeekBytes)
            sendNewerStatus(baud, false);
        return;
    }
    if (phase_ == Phase::Sync) {
        if (baud != 1200 || u8(byte) != 0x7F) return;
        if (++syncBytes_ < 2) return;
        if (faultAt(Step::Sync)) return;
        // Counted before it leaves: a host may read it, act and be gone before the last
        // byte's wire time is over.
        ++statusFramesSent_;
        sendBytes(opt_.beforeStatus + statusFrame(), false);
        phase_ = Phase::AwaitBaud1;
        listenBaud_ = 1200;
        frame_.clear();
        return;
    }
    if (!baudMatches(baud, listenBaud_)) {
        // Heard at the wrong rate: noise, and whatever frame was building is spoiled.
        if (!frame_.isEmpty()) ++framesRejected_;
        frame_.clear();
        return;
    }
    frame_.append(byte);
    // Resynchronise on the start of a host frame.
    const QByteArray start = QByteArray::fromHex("46B96A");
    for (;;) {
        const qsizetype at = frame_.indexOf(start);
        if (at < 0) {
            frame_ = frame_.right(2);
            return;
        }
        if (at > 0) frame_.remove(0, at);
        if (frame_.size() < 5) return;
        const int length = (u8(frame_[3]) << 8) | u8(frame_[4]);
        if (length < 6 || length > 300) {
            frame_.remove(0, 1);
            continue;
        }
        if (frame_.size() < length + 2) return;
        const QByteArray whole = frame_.left(length + 2);
        frame_.remove(0, length + 2);
        handleFrame(whole, baud);
        if (hungUp_) return;
    }
}

void Simulator::pumpInput(std::vector<Incoming>& pending, std::int64_t& lineFreeUs) {
    struct pollfd pfd {
        pty_.masterFd(), POLLIN, 0
    };
    // Wait for input, but no longer than until the next byte on the line is due.
    std::int64_t waitUs = 20000;
    if (!pending.empty())
        waitUs = std::clamp<std::int64_t>(pending.front().dueUs - nowUs(), 0, waitUs);
    const struct timespec wait { time_t(waitUs / 1000000), long(waitUs % 1000000) * 1000 };
    const bool waiting = ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
    if (!waiting && (::ppoll(&pfd, 1, &wait, nullptr) <= 0 || !(pfd.revents & POLLIN))) return;
    char buffer[4096];
    // Asked before the bytes are read, so that a new session's first byte is known.
    const bool sessionBegan = sessions_.sessionBegan();
    const ssize_t got = ::read(pty_.masterFd(), buffer, sizeof buffer);
    if (got <= 0) return;
    const std::uint32_t baud = hostBaud();
    const std::int64_t now = nowUs();
    const std::int64_t each = opt_.wireTime ? byteTimeUs(baud) : 0;
    // Bytes found waiting were sent right behind the ones still on the line: they follow
    // them without a gap, however late this thread woke up to them.
    if (!waiting || lineFreeUs < now - 2000) lineFreeUs = std::max(lineFreeUs, now);
    wireToChipUs_ += std::int64_t(got) * byteTimeUs(baud);
    for (ssize_t i = 0; i < got; ++i) {
        lineFreeUs += each;
        pending.push_back(
            {buffer[i], baud, opt_.wireTime ? lineFreeUs : now, sessionBegan && i == 0});
    }
}

void Simulator::run() {
    std::vector<Incoming> pending;
    std::int64_t lineFreeUs = 0;
    while (!stop_ && !hungUp_) {
        pumpInput(pending, lineFreeUs);
        if (pending.empty()) continue;
        const std::int64_t now = nowUs();
        const std::uint32_t current = hostBaud();
        std::size_t used = 0;
        for (; used < pending.size() && !hungUp_; ++used) {
            const Incoming& in = pending[used];
            if (in.dueUs > now) {
                // Still on the line when the host changed its rate or closed: lost.
                if (current != in.baud) {
                    pending.clear();
                    lineFreeUs = now;
                    used = 0;
                }
                break;
            }
            lastDueUs_ = in.dueUs;
            if (in.sessionFirst) beginSession(in.byte);
            handleByte(in.byte, in.baud);
        }
        if (used > 0 && used <= pending.size())
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
    }
}

} // namespace stcsim
