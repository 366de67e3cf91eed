#include "stm32_sim_core.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace stm32sim {

namespace {

constexpr std::uint8_t kAck = 0x79;
constexpr std::uint8_t kNack = 0x1F;
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kInfoBase = 0x1FFFF7E0; // flash-size word, then the unique ID
constexpr std::uint32_t kInfoSize = 16;
constexpr std::uint32_t kRamBase = 0x20000000;
constexpr std::uint32_t kRamSize = 64 * 1024;
constexpr std::uint32_t kRamBootloaderUse = 0x1000; // the boot loader's own RAM
constexpr int kIdleFlushMs = 200;
constexpr int kResyncQuietMs = 50;
// Bytes found waiting this soon after the previous ones finished crossing are taken as sent
// back to back with them (a thread that wakes late must not slow the line down).
constexpr std::int64_t kBackToBackUs = 2000;

std::int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepUntilUs(std::int64_t when) {
    const std::int64_t left = when - nowUs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
}

std::uint8_t xorOf(const std::uint8_t* bytes, std::size_t count, std::uint8_t start = 0) {
    for (std::size_t i = 0; i < count; ++i)
        start ^= bytes[i];
    return start;
}

struct PageSizeRow {
    std::uint16_t productId;
    std::uint32_t pageSize;
};

// Low/medium density and value line parts erase 1 KB pages; high density, XL density,
// connectivity line and high-density value line parts erase 2 KB pages.
constexpr PageSizeRow kPageSizes[] = {
    {0x412, 1024}, {0x410, 1024}, {0x420, 1024}, {0x414, 2048},
    {0x430, 2048}, {0x418, 2048}, {0x428, 2048},
};

} // namespace

void useDatasheetTimings(Options& options) {
    options.pageEraseMs = 20;
    options.halfWordProgramUs = 52.5;
}

std::uint32_t pageSizeForProductId(std::uint16_t productId) {
    for (const auto& row : kPageSizes)
        if (row.productId == productId) return row.pageSize;
    return 1024;
}

Simulator::Simulator(Options options, int masterFd, std::function<void()> hangUp)
    : options_(std::move(options)), fd_(masterFd), hangUp_(std::move(hangUp)),
      pageSize_(pageSizeForProductId(options_.productId)),
      flash_(std::size_t(options_.flashKb) * 1024, options_.initialFill), ram_(kRamSize, 0),
      rng_(options_.seed * 6364136223846793005ULL + 1442695040888963407ULL) {
    if (!hangUp_)
        hangUp_ = [this] {
            ::close(fd_);
            fd_ = -1;
        };
}

Simulator::~Simulator() {
    stop();
}

void Simulator::start() {
    if (running_) return;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] {
        // A chip keeps its bit times: wake as close to the due time as the system can.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        run();
        struct timespec cpu {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        std::lock_guard lock(mutex_);
        stats_.threadCpuUs =
            std::uint64_t(cpu.tv_sec) * 1000000u + std::uint64_t(cpu.tv_nsec / 1000);
    });
}

void Simulator::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        const char b = 1;
        [[maybe_unused]] auto ignored = ::write(stopPipe_[1], &b, 1);
        thread_.join();
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    running_ = false;
    saveFlash();
}

std::vector<std::uint8_t> Simulator::flash() const {
    std::lock_guard lock(mutex_);
    return flash_;
}

Stats Simulator::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

bool Simulator::saveFlash() const {
    if (options_.flashFile.empty()) return false;
    std::vector<std::uint8_t> copy = flash();
    std::FILE* file = std::fopen(options_.flashFile.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(copy.data(), 1, copy.size(), file) == copy.size();
    return std::fclose(file) == 0 && ok;
}

double Simulator::byteTimeUs() const {
    struct termios2 tio {};
    std::uint32_t baud = 0;
    if (fd_ >= 0 && ::ioctl(fd_, TCGETS2, &tio) == 0) baud = tio.c_ospeed;
    if (baud == 0) baud = 9600;
    // The boot loader's frame: start bit, 8 data bits, even parity, 1 stop bit.
    return 11.0 * 1e6 / baud;
}

void Simulator::maybeFlush() {
    bool dirty;
    {
        std::lock_guard lock(mutex_);
        dirty = dirty_;
        dirty_ = false;
    }
    if (dirty) saveFlash();
}

bool Simulator::readBytes(std::uint8_t* out, int count, int timeoutMs) {
    const std::int64_t deadline = timeoutMs < 0 ? -1 : nowUs() + std::int64_t(timeoutMs) * 1000;
    int got = 0;
    while (got < count) {
        if (dead_ || stopping_ || fd_ < 0) return false;
        int waitMs = kIdleFlushMs;
        if (deadline >= 0) {
            const std::int64_t left = deadline - nowUs();
            if (left <= 0) return false;
            waitMs = int(std::min<std::int64_t>(waitMs, (left + 999) / 1000));
        }
        struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // Bytes already waiting were sent while the ones before were still crossing the
        // line: they cross right behind them, however late this thread woke up.
        const bool waiting = ::poll(fds, 1, 0) > 0 && (fds[0].revents & POLLIN);
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) {
            maybeFlush();
            continue;
        }
        if (fds[1].revents) return false;
        const std::int64_t readAt = nowUs();
        const ssize_t n = ::read(fd_, out + got, std::size_t(count - got));
        if (n <= 0) {
            // No program holds the line open right now: wait for it to come back.
            if (n < 0 && errno == EINTR) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            stats_.bytesIn += std::uint64_t(n);
        }
        if (options_.holdWireTime) {
            // Each byte is only "here" once it has crossed the line after the one before.
            const double bt = byteTimeUs();
            const bool backToBack = waiting && readAt - rxClockUs_ < kBackToBackUs;
            // Nothing waits here: the answer is held back until these bytes are in.
            rxClockUs_ = (backToBack ? rxClockUs_ : std::max(rxClockUs_, readAt)) +
                         std::int64_t(bt * double(n));
        }
        got += int(n);
    }
    return true;
}

void Simulator::busyFor(std::int64_t us) {
    if (us <= 0) return;
    if (options_.holdWireTime)
        readyUs_ = std::max(readyUs_, rxClockUs_) + us; // counted from the command's last byte
    else
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    std::lock_guard lock(mutex_);
    stats_.chipBusyUs += std::uint64_t(us);
}

void Simulator::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    std::int64_t lineAt = std::max({rxClockUs_, readyUs_, txClockUs_});
    while (done < bytes.size() && fd_ >= 0 && !dead_) {
        std::size_t piece = bytes.size() - done;
        if (options_.splitAnswers) {
            rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
            piece = 1 + std::size_t((rng_ >> 33) % piece);
            const int delay = int((rng_ >> 20) % std::uint64_t(options_.maxSplitDelayMs + 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        // Holding wire time, a piece leaves byte by byte, each once it has crossed the line:
        // the first no sooner than the command's last byte is in and the chip is done.
        const std::size_t step = options_.holdWireTime ? 1 : piece;
        if (done > 0) lineAt = std::max(lineAt, nowUs()); // after a pause between pieces
        const std::int64_t start = lineAt;
        for (std::size_t put = 0; put < piece;) {
            if (options_.holdWireTime) {
                txClockUs_ = lineAt = start + std::int64_t(byteTimeUs() * double(put + 1));
                sleepUntilUs(txClockUs_);
            }
            const ssize_t n = ::write(fd_, bytes.data() + done + put, std::min(step, piece - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // nobody listens: the answer is lost, as on a cut cable
            put += std::size_t(n);
            std::lock_guard lock(mutex_);
            stats_.bytesOut += std::uint64_t(n);
        }
        done += piece;
    }
}

void Simulator::nack() {
    {
        std::lock_guard lock(mutex_);
        ++stats_.nacks;
    }
    send({kNack});
}

bool Simulator::answer(std::vector<std::uint8_t> bytes, bool commandAck, std::uint8_t code) {
    const int index = answerIndex_++;
    if (dead_ || silent_) return false;
    const bool fire = !faultFired_ && options_.fault != Fault::None &&
                      (index == options_.faultAtAnswer ||
                       (commandAck && commandIndex_ == options_.faultAtCommand) ||
                       (commandAck && options_.faultCommandCode == int(code)));
    if (!fire) {
        send(bytes);
        return true;
    }
    faultFired_ = true;
    switch (options_.fault) {
    case Fault::Nack:
        nack();
        break;
    case Fault::Silence:
        silent_ = true;
        break;
    case Fault::Garbage: {
        // Babble that is neither an ACK nor a NACK nor a reset glitch.
        std::vector<std::uint8_t> junk(12);
        for (auto& b : junk) {
            rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
            b = std::uint8_t(0x20 + (rng_ >> 33) % 0xD0);
            if (b == kAck || b == kNack) b = 0x55;
        }
        send(junk);
        break;
    }
    case Fault::HangUp:
        dead_ = true;
        hangUp_();
        break;
    case Fault::None:
        break;
    }
    return false;
}

bool Simulator::inFlash(std::uint32_t address, std::uint32_t length) const {
    return address >= kFlashBase && address - kFlashBase <= flash_.size() &&
           length <= flash_.size() - (address - kFlashBase);
}

bool Simulator::readAddress(std::uint32_t& address) {
    std::uint8_t frame[5];
    if (!readBytes(frame, 5)) return false;
    address = std::uint32_t(frame[0]) << 24 | std::uint32_t(frame[1]) << 16 |
              std::uint32_t(frame[2]) << 8 | frame[3];
    if (xorOf(frame, 4) != frame[4]) {
        answerIndex_++;
        nack();
        return false;
    }
    return true;
}

void Simulator::run() {
    bool synced = false;
    while (!dead_ && !stopping_) {
        std::uint8_t code;
        if (!readBytes(&code, 1)) break;
        if (!synced) {
            if (code != 0x7F) continue; // noise before the sync byte is ignored
        } else if (code == 0x7F && !options_.staysSynchronised) {
            // After a reset the chip waits for a fresh sync byte: a 0x7F followed by quiet
            // is taken as one (the reset lines themselves do not cross a pseudo-terminal).
            std::uint8_t complement;
            if (readBytes(&complement, 1, kResyncQuietMs)) {
                answerIndex_++;
                nack(); // 0x7F is no command, whatever its complement
                continue;
            }
            synced = false;
        }
        if (!synced) {
            answerIndex_ = 0;
            commandIndex_ = 0;
            {
                std::lock_guard lock(mutex_);
                ++stats_.syncs;
            }
            if (options_.syncGlitch && !silent_) {
                send({0x00});
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
            if (answer({kAck}))
                synced = true;
            else
                synced = options_.fault != Fault::Garbage; // garbage leaves it unsynced
            continue;
        }
        std::uint8_t complement;
        if (!readBytes(&complement, 1)) break;
        if (complement != std::uint8_t(~code)) {
            answerIndex_++;
            nack();
            continue;
        }
        serveCommand(code);
        if (code == 0x21 && !dead_)
            synced = false; // the chip runs the user program until the next reset
    }
    running_ = false;
}

void Simulator::serveCommand(std::uint8_t code) {
    ++commandIndex_;
    {
        std::lock_guard lock(mutex_);
        stats_.commands.push_back(code);
    }
    const std::uint8_t v = options_.bootloaderVersion;
    switch (code) {
    case 0x00:
        answer(
            {kAck, 0x0B, v, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, kAck},
            true, code);
        return;
    case 0x01:
        answer({kAck, v, 0x00, 0x00, kAck}, true, code);
        return;
    case 0x02:
        answer({kAck, 0x01, std::uint8_t(options_.productId >> 8),
                std::uint8_t(options_.productId & 0xFF), kAck},
               true, code);
        return;
    case 0x11:
        if (ack(true, code)) cmdReadMemory();
        return;
    case 0x21:
        if (ack(true, code)) cmdGo();
        return;
    case 0x31:
        if (ack(true, code)) cmdWriteMemory();
        return;
    case 0x43:
        if (ack(true, code)) cmdErase();
        return;
    default:
        answerIndex_++;
        nack();
        return;
    }
}

void Simulator::cmdReadMemory() {
    std::uint32_t address;
    if (!readAddress(address)) return;
    const bool readable = inFlash(address, 1) ||
                          (address >= kInfoBase && address < kInfoBase + kInfoSize) ||
                          (address >= kRamBase && address < kRamBase + kRamSize);
    if (!readable) {
        answerIndex_++;
        nack();
        return;
    }
    if (!ack()) return;
    std::uint8_t count[2];
    if (!readBytes(count, 2)) return;
    if (count[1] != std::uint8_t(~count[0])) {
        answerIndex_++;
        nack();
        return;
    }
    std::vector<std::uint8_t> reply{kAck};
    {
        std::lock_guard lock(mutex_);
        for (std::uint32_t i = 0; i <= count[0]; ++i) {
            const std::uint32_t a = address + i;
            std::uint8_t b = 0xFF;
            if (inFlash(a, 1))
                b = flash_[a - kFlashBase];
            else if (a == kInfoBase)
                b = std::uint8_t(options_.flashKb & 0xFF);
            else if (a == kInfoBase + 1)
                b = std::uint8_t(options_.flashKb >> 8);
            else if (a >= kInfoBase + 8 && a < kInfoBase + kInfoSize)
                b = std::uint8_t(0xA0 + (a - kInfoBase));
            else if (a >= kRamBase && a < kRamBase + kRamSize)
                b = ram_[a - kRamBase];
            reply.push_back(b);
        }
    }
    answer(reply);
}

void Simulator::cmdGo() {
    std::uint32_t address;
    if (!readAddress(address)) return;
    if (!inFlash(address, 1) && !(address >= kRamBase && address < kRamBase + kRamSize)) {
        answerIndex_++;
        nack();
        return;
    }
    ack();
}

void Simulator::cmdWriteMemory() {
    std::uint32_t address;
    if (!readAddress(address)) return;
    const bool toRam = address >= kRamBase + kRamBootloaderUse && address < kRamBase + kRamSize;
    if (!inFlash(address, 1) && !toRam) {
        answerIndex_++;
        nack();
        return;
    }
    if (!ack()) return;
    std::uint8_t n;
    if (!readBytes(&n, 1)) return;
    const std::uint32_t length = std::uint32_t(n) + 1;
    std::vector<std::uint8_t> data(length + 1);
    if (!readBytes(data.data(), int(data.size()))) return;
    {
        std::lock_guard lock(mutex_);
        stats_.writes.push_back({address, n});
    }
    bool ok = xorOf(data.data(), length, n) == data[length];
    // Flash and RAM are written in whole words: the address and the length must be aligned.
    ok = ok && address % 4 == 0 && length % 4 == 0;
    if (ok && toRam) {
        ok = address - kRamBase + length <= kRamSize;
        if (ok) {
            std::lock_guard lock(mutex_);
            std::copy_n(data.begin(), length, ram_.begin() + (address - kRamBase));
        }
    } else if (ok) {
        ok = inFlash(address, length);
        std::lock_guard lock(mutex_);
        const std::uint32_t offset = address - kFlashBase;
        // A half-word can only be programmed where the flash is erased.
        for (std::uint32_t i = 0; ok && i < length; ++i)
            ok = flash_[offset + i] == 0xFF;
        if (ok) {
            std::copy_n(data.begin(), length, flash_.begin() + offset);
            const auto corrupt = std::int64_t(options_.corruptFlashOffset);
            if (corrupt >= offset && corrupt < std::int64_t(offset) + length)
                flash_[std::size_t(corrupt)] ^= 0x01;
            dirty_ = true;
        }
    }
    if (ok && !toRam) busyFor(std::int64_t(options_.halfWordProgramUs * double(length / 2)));
    if (ok)
        ack();
    else {
        answerIndex_++;
        nack();
    }
}

void Simulator::cmdErase() {
    std::uint8_t n;
    if (!readBytes(&n, 1)) return;
    const std::uint32_t pageCount = std::uint32_t(flash_.size() / pageSize_);
    std::vector<std::uint32_t> pages;
    std::vector<std::uint8_t> frame{n};
    bool ok = true;
    if (n == 0xFF) {
        std::uint8_t check;
        if (!readBytes(&check, 1)) return;
        frame.push_back(check);
        ok = check == 0x00;
        for (std::uint32_t p = 0; p < pageCount; ++p)
            pages.push_back(p);
    } else {
        std::vector<std::uint8_t> list(std::size_t(n) + 2);
        if (!readBytes(list.data(), int(list.size()))) return;
        frame.insert(frame.end(), list.begin(), list.end());
        ok = xorOf(list.data(), std::size_t(n) + 1, n) == list.back();
        for (std::size_t i = 0; i <= n; ++i) {
            ok = ok && list[i] < pageCount;
            pages.push_back(list[i]);
        }
    }
    {
        std::lock_guard lock(mutex_);
        stats_.eraseFrames.push_back(frame);
    }
    if (!ok) {
        answerIndex_++;
        nack();
        return;
    }
    busyFor(std::int64_t(options_.pageEraseMs) * 1000 * std::int64_t(pages.size()));
    {
        std::lock_guard lock(mutex_);
        for (std::uint32_t p : pages)
            std::fill_n(flash_.begin() + std::ptrdiff_t(p * pageSize_), pageSize_, 0xFF);
        dirty_ = true;
    }
    ack();
}

} // namespace stm32sim
