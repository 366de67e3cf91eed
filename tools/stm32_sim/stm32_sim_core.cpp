#include "stm32_sim_core.h"

#include "stm32_clones.h"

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
constexpr std::uint32_t kInfoSize = 16; // the flash-size word, then (8 on) a unique ID
constexpr std::uint32_t kRamBase = 0x20000000;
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

// The clone played, when the options ask for one.
const devices::Stm32Clone* clonePlayed(const Options& options) {
    if (!options.playsClone) return nullptr;
    for (const devices::Stm32Clone& clone : devices::stm32Clones())
        if (clone.part.productId == options.productId) return &clone;
    return nullptr;
}

const devices::Stm32Part& partPlayed(const Options& options) {
    if (const devices::Stm32Clone* clone = clonePlayed(options)) return clone->part;
    return partForProductId(options.productId);
}

// The flash a simulator holds: the size word asked for, else the part's largest flash (512 KB
// for an ID outside the table, as the simulator always had).
std::uint32_t flashKbOf(const Options& options) {
    if (options.flashKb > 0) return options.flashKb;
    if (const devices::Stm32Clone* clone = clonePlayed(options)) return clone->part.maxFlashKb;
    return devices::stm32PartById(options.productId)
               ? devices::stm32PartById(options.productId)->maxFlashKb
               : 512;
}

// The 32-bit word at the size-word address, as the chip played keeps it: flash KB in the low
// half (FF FF above it on ST parts, the SRAM KB on a GD32), or the PY32's coded sizes.
std::uint32_t sizeWordOf(const Options& options) {
    const std::uint32_t kb = options.sizeWord.value_or(std::uint16_t(options.flashKb));
    const devices::Stm32Clone* clone = clonePlayed(options);
    if (!clone) return 0xFFFF0000u | kb;
    if (clone->sizeCode == devices::Stm32SizeCode::Py32)
        return ((kb / 8 - 1) & 0x7) | (((clone->sramKb / 2 - 1) & 0x3) << 4);
    return clone->sramKb << 16 | kb;
}

// A new PY32's option bytes (RDP level 0, USER, their complements, SDK, WRP): blackmagic-debug
// src/target/puya.c and wagiminator/MCU-Flash-Tools puyaisp.py.
constexpr std::uint8_t kPy32OptionBytes[] = {0xAA, 0xBE, 0x55, 0x41, 0xFF, 0x00, 0x00, 0xFF};

} // namespace

void useDatasheetTimings(Options& options) {
    options.datasheetTimings = true;
}

const devices::Stm32Part& partForProductId(std::uint16_t productId) {
    const devices::Stm32Part* part = devices::stm32PartById(productId);
    return part ? *part : devices::stm32FallbackPart();
}

std::uint32_t pageSizeForProductId(std::uint16_t productId) {
    return devices::stm32UnitBytes(partForProductId(productId), 0);
}

Simulator::Simulator(Options options, int masterFd, std::function<void()> hangUp)
    : options_(std::move(options)), fd_(masterFd), hangUp_(std::move(hangUp)),
      part_(partPlayed(options_)), erased_(part_.erasedValue),
      readProtected_(options_.readProtected),
      flash_(std::size_t(flashKbOf(options_)) * 1024, options_.initialFill.value_or(erased_)),
      ram_(part_.ramEnd - kRamBase, 0),
      rng_(options_.seed * 6364136223846793005ULL + 1442695040888963407ULL) {
    options_.flashKb = flashKbOf(options_);
    if (options_.bootloaderVersion == 0) options_.bootloaderVersion = part_.protocolVersion;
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
    // A chip gone silent (or dead) answers nothing, not even to sync bytes that arrive
    // close together while it is taken as synchronised.
    if (dead_ || silent_) return;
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

bool Simulator::inRam(std::uint32_t address, std::uint32_t length) const {
    return address >= kRamBase && address - kRamBase <= ram_.size() &&
           length <= ram_.size() - (address - kRamBase);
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
        resetAfterCommand_ = false;
        serveCommand(code);
        // Go runs the user program until the next reset; Readout (Un)protect resets the chip.
        if (resetAfterCommand_ && !dead_) synced = false;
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
    // While read-out protection is set, the loader refuses to touch the flash at all.
    const bool touchesFlash =
        code == 0x11 || code == 0x21 || code == 0x31 || code == 0x43 || code == 0x44;
    if (readProtected_ && touchesFlash) {
        answerIndex_++;
        nack();
        return;
    }
    switch (code) {
    case 0x00:
        // The loader lists one erase command, Erase or Extended Erase, never both.
        answer({kAck, 0x0B, v, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, part_.eraseCommand, 0x63, 0x73,
                0x82, 0x92, kAck},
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
    case 0x44:
        if (code != part_.eraseCommand) {
            answerIndex_++;
            nack(); // the erase command this loader does not have
            return;
        }
        if (ack(true, code)) {
            if (code == 0x43)
                cmdErase();
            else
                cmdExtendedErase();
        }
        return;
    case 0x82:
        if (ack(true, code)) cmdReadoutProtect();
        return;
    case 0x92:
        if (ack(true, code)) cmdReadoutUnprotect();
        return;
    default:
        answerIndex_++;
        nack();
        return;
    }
}

bool Simulator::mapped(std::uint32_t address, std::uint32_t length) const {
    if (inFlash(address, length) || inRam(address, length)) return true;
    if (options_.mapsOnlyFlashAndRam) return false;
    const devices::Stm32LoaderAreas areas = devices::stm32LoaderAreas(part_);
    return areas.systemMemory.holds(address, length) || areas.optionBytes.holds(address, length);
}

void Simulator::cmdReadMemory() {
    std::uint32_t address;
    if (!readAddress(address)) return;
    // The loader answers only inside the areas it maps: an address outside them is refused,
    // and so is a length that runs past the end of the area.
    if (!mapped(address, 1)) {
        answerIndex_++;
        nack();
        return;
    }
    if (!ack()) return;
    std::uint8_t count[2];
    if (!readBytes(count, 2)) return;
    if (count[1] != std::uint8_t(~count[0]) || !mapped(address, std::uint32_t(count[0]) + 1)) {
        answerIndex_++;
        nack();
        return;
    }
    const std::uint32_t info = part_.sizeWordAddress;
    const std::uint32_t sizeWord = sizeWordOf(options_);
    const devices::Stm32Clone* clone = clonePlayed(options_);
    const std::uint32_t optionBytes = clone ? clone->probeAddress : 0;
    std::vector<std::uint8_t> reply{kAck};
    {
        std::lock_guard lock(mutex_);
        for (std::uint32_t i = 0; i <= count[0]; ++i) {
            const std::uint32_t a = address + i;
            std::uint8_t b = 0xFF;
            if (inFlash(a, 1))
                b = flash_[a - kFlashBase];
            else if (a >= info && a < info + 4)
                b = std::uint8_t(sizeWord >> (8 * (a - info)));
            else if (optionBytes != 0 && a >= optionBytes &&
                     a - optionBytes < sizeof kPy32OptionBytes)
                b = kPy32OptionBytes[a - optionBytes];
            else if (a >= info + 8 && a < info + kInfoSize)
                b = std::uint8_t(0xA0 + (a - info));
            else if (inRam(a, 1))
                b = ram_[a - kRamBase];
            reply.push_back(b);
        }
    }
    answer(reply);
}

void Simulator::cmdGo() {
    std::uint32_t address;
    if (!readAddress(address)) return;
    if (!inFlash(address, 1) && !inRam(address, 1)) {
        answerIndex_++;
        nack();
        return;
    }
    if (ack()) resetAfterCommand_ = true; // the user program runs until the next reset
}

void Simulator::cmdWriteMemory() {
    std::uint32_t address;
    if (!readAddress(address)) return;
    const bool toRam = address >= part_.ramFirstFree && address < part_.ramEnd;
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
    // RAM is written in whole words, flash in whole units of the part (words; double words
    // with their ECC; flash words): the address and the length must be aligned to them.
    const std::uint32_t unit = toRam ? 4 : part_.writeGranularity;
    ok = ok && address % unit == 0 && length % unit == 0;
    if (ok && toRam) {
        ok = inRam(address, length);
        if (ok) {
            std::lock_guard lock(mutex_);
            std::copy_n(data.begin(), length, ram_.begin() + (address - kRamBase));
        }
    } else if (ok) {
        ok = inFlash(address, length);
        std::lock_guard lock(mutex_);
        const std::uint32_t offset = address - kFlashBase;
        // Flash can only be programmed where it is erased (0xFF, or 0x00 on L0/L1).
        for (std::uint32_t i = 0; ok && i < length; ++i)
            ok = flash_[offset + i] == erased_;
        if (ok) {
            std::copy_n(data.begin(), length, flash_.begin() + offset);
            const auto corrupt = std::int64_t(options_.corruptFlashOffset);
            if (corrupt >= offset && corrupt < std::int64_t(offset) + length)
                flash_[std::size_t(corrupt)] ^= 0x01;
            dirty_ = true;
        }
    }
    if (ok && !toRam) {
        const double us = options_.halfWordProgramUs > 0 ? options_.halfWordProgramUs * length / 2
                          : options_.datasheetTimings    ? part_.programTypUsPer4Bytes * length / 4
                                                         : 0;
        busyFor(std::int64_t(us));
    }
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
    const std::uint32_t unitCount = devices::stm32UnitCount(part_, std::uint32_t(flash_.size()));
    std::vector<std::uint32_t> units;
    std::vector<std::uint8_t> frame{n};
    bool ok = true;
    if (n == 0xFF) {
        std::uint8_t check;
        if (!readBytes(&check, 1)) return;
        frame.push_back(check);
        ok = check == 0x00;
        for (std::uint32_t u = 0; u < unitCount; ++u)
            units.push_back(u);
    } else {
        std::vector<std::uint8_t> list(std::size_t(n) + 2);
        if (!readBytes(list.data(), int(list.size()))) return;
        frame.insert(frame.end(), list.begin(), list.end());
        ok = xorOf(list.data(), std::size_t(n) + 1, n) == list.back();
        for (std::size_t i = 0; i <= n; ++i) {
            ok = ok && list[i] < unitCount; // past the last page: refused
            units.push_back(list[i]);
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
    eraseUnits(units);
}

void Simulator::cmdExtendedErase() {
    std::uint8_t count[2];
    if (!readBytes(count, 2)) return;
    const std::uint32_t n = std::uint32_t(count[0]) << 8 | count[1];
    const std::uint32_t unitCount = devices::stm32UnitCount(part_, std::uint32_t(flash_.size()));
    std::vector<std::uint8_t> frame{count[0], count[1]};
    std::vector<std::uint32_t> units;
    bool ok = true;
    if (n >= 0xFFF0) {
        // Special erases: 0xFFFF the whole flash; the bank erases (0xFFFE, 0xFFFD) are not
        // played here and refused.
        std::uint8_t check;
        if (!readBytes(&check, 1)) return;
        frame.push_back(check);
        ok = n == 0xFFFF && check == std::uint8_t(count[0] ^ count[1]);
        for (std::uint32_t u = 0; u < unitCount; ++u)
            units.push_back(u);
    } else {
        std::vector<std::uint8_t> list(2 * (std::size_t(n) + 1) + 1);
        if (!readBytes(list.data(), int(list.size()))) return;
        frame.insert(frame.end(), list.begin(), list.end());
        ok = xorOf(list.data(), list.size() - 1, std::uint8_t(count[0] ^ count[1])) == list.back();
        for (std::size_t i = 0; i <= n; ++i) {
            const std::uint32_t unit = std::uint32_t(list[2 * i]) << 8 | list[2 * i + 1];
            ok = ok && unit < unitCount; // past the last page or sector: refused
            units.push_back(unit);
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
    eraseUnits(units);
}

std::int64_t Simulator::eraseUs(std::uint32_t unit) const {
    if (options_.pageEraseMs > 0) return std::int64_t(options_.pageEraseMs) * 1000;
    if (options_.datasheetTimings)
        return std::int64_t(devices::stm32UnitEraseTypMs(part_, unit)) * 1000;
    return 0;
}

void Simulator::eraseUnits(const std::vector<std::uint32_t>& units) {
    std::int64_t us = 0;
    for (std::uint32_t unit : units)
        us += eraseUs(unit);
    busyFor(us);
    {
        std::lock_guard lock(mutex_);
        for (std::uint32_t unit : units) {
            const auto offset = std::ptrdiff_t(devices::stm32UnitOffset(part_, unit));
            std::fill_n(flash_.begin() + offset, devices::stm32UnitBytes(part_, unit), erased_);
            stats_.erasedUnits.push_back(unit);
        }
        dirty_ = true;
    }
    ack();
}

void Simulator::cmdReadoutUnprotect() {
    // The whole flash is erased before the protection goes, then the chip resets.
    const std::uint32_t unitCount = devices::stm32UnitCount(part_, std::uint32_t(flash_.size()));
    std::int64_t us = 0;
    for (std::uint32_t u = 0; u < unitCount; ++u)
        us += eraseUs(u);
    busyFor(us);
    {
        std::lock_guard lock(mutex_);
        std::fill(flash_.begin(), flash_.end(), erased_);
        ++stats_.unprotects;
        dirty_ = true;
    }
    readProtected_ = false;
    ack();
    resetAfterCommand_ = true;
}

void Simulator::cmdReadoutProtect() {
    readProtected_ = true;
    ack();
    resetAfterCommand_ = true;
}

} // namespace stm32sim
