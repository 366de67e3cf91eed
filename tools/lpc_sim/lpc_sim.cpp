/*
 * Simulates a chip's serial ISP boot loader on a pseudo-terminal. start() launches a worker thread
 * whose run() reads host bytes from the pty master, can pace them at the line's bit rate, and
 * passes them one by one to feed(). feed() drives a mode machine: NotSynced, AwaitSync,
 * AwaitCrystal, Command, Data and RawData. Lines become sync steps, commands or uuencoded data
 * that act on in-memory flash and RAM images, sized from a part model or from built-in sector
 * tables, and answers leave through send(), which can split, delay and pace them. A configurable
 * fault can replace chosen answers. mutex_ guards flash_, commands_ and erases_ for the accessors;
 * every flash change is written to an optional file that the next constructor reads back.
 */
#include "lpc_sim.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace lpcsim {

namespace {

// ISP return codes
enum Code {
    CMD_SUCCESS = 0,
    INVALID_COMMAND = 1,
    SRC_ADDR_ERROR = 2,
    DST_ADDR_ERROR = 3,
    SRC_ADDR_NOT_MAPPED = 4,
    DST_ADDR_NOT_MAPPED = 5,
    COUNT_ERROR = 6,
    INVALID_SECTOR = 7,
    SECTOR_NOT_BLANK = 8,
    SECTOR_NOT_PREPARED = 9,
    PARAM_ERROR = 12,
    ADDR_ERROR = 13,      // Cortex-M loaders: W or R address not on a word
    ADDR_NOT_MAPPED = 14, // Cortex-M loaders: W or R outside the memory it may touch
    CMD_LOCKED = 15,
    INVALID_CODE = 16,
};

// RAM window used when partModel finds no model; the constructor picks these or the model's
// ramBase and ramSize.
constexpr std::uint32_t kRamBase = 0x40000000;
constexpr std::uint32_t kRamSize = 16 * 1024;
constexpr std::uint32_t kRamUserStart = 0x40000200; // below: the boot loader's own RAM

// Sector sizes in KB, in order, by flash layout.
std::vector<std::uint32_t> sectorSizes(const QByteArray& partId) {
    // Only the sector count varies per ID; the sizes follow from the fixed pattern below.
    struct Part {
        const char* id;
        int sectors;
    };
    // LPC213x: 4 KB, 32 KB and 4 KB sectors; the count tells the flash size.
    static const Part kLpc213x[] = {
        {"196353", 8}, {"196369", 9}, {"196387", 15}, {"196389", 27}, {"4293984018", 15}};
    std::vector<std::uint32_t> sizes;
    // IDs compare as text with the partId from the options; an unknown ID falls through to the
    // 17-sector layout.
    for (const Part& p : kLpc213x) {
        if (partId == p.id) {
            // Sectors 0–7 and from 22 on are 4 KB, 8–21 are 32 KB: 15 sectors give 8×4 + 7×32 =
            // 256 KB, and 27 give 32 + 14×32 + 5×4 = 500 KB.
            for (int s = 0; s < p.sectors; ++s)
                sizes.push_back(s < 8 || s > 21 ? 4u : 32u);
            return sizes;
        }
    }
    // LPC2214/LPC2292: 8 KB, 64 KB and 8 KB sectors; sector 17 holds the boot loader.
    for (int s = 0; s < 17; ++s)
        sizes.push_back(s == 8 || s == 9 ? 64u : 8u);
    // Fallback: 15 sectors of 8 KB plus sectors 8 and 9 at 64 KB, 248 KB in all.
    return sizes;
}

// Bytes found within this time of the previous ones count as sent back to back with them.
constexpr double kBackToBackMs = 2.0;

// Milliseconds on the monotonic clock as a double, so wire-time sums keep fractions; only
// differences matter, since the epoch is arbitrary.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A deadline already passed returns at once; fractions below a microsecond are dropped by the
// cast.
void sleepUntil(double ms) {
    const double left = ms - nowMs();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(left * 1000)));
}

// ISP answers are decimal code lines: codeLine(0) gives "0\r\n".
QByteArray codeLine(int code) {
    return QByteArray::number(code) + "\r\n";
}

// Accepts only base-10 text that toULongLong reads whole and that fits 32 bits; "4294967296" or
// "12a" fail and leave value untouched.
bool parseNumber(const QByteArray& text, std::uint32_t& value) {
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// uuencode digit: subtracts the offset 32 and keeps 6 bits, so '`' (96) gives 0 just as a space
// does: 96 − 32 = 64, 64 & 63 = 0.
int uuValue(char c) {
    return (static_cast<unsigned char>(c) - 32) & 63;
}

} // namespace

Simulator::Simulator(Options options)
    : options_(std::move(options)), model_(partModel(options_.partId)), random_(options_.seed) {
    // A part model gives sector sizes in bytes, the fallback table in KB, hence the scaling below.
    std::vector<std::uint32_t> sizes = model_ ? model_->sectorBytes : sectorSizes(options_.partId);
    if (!model_)
        for (std::uint32_t& size : sizes)
            size *= 1024;
    ramBase_ = model_ ? model_->ramBase : kRamBase;
    ramSize_ = model_ ? model_->ramSize : kRamSize;
    // sectorStart_ gets each sector's start offset plus a last entry equal to the flash size, so
    // sector s spans [sectorStart_[s], sectorStart_[s+1]); the fallback layout gives 0, 8192,
    // 16384 and so on.
    std::uint32_t at = 0;
    for (std::uint32_t bytes : sizes) {
        sectorStart_.push_back(at);
        at += bytes;
    }
    sectorStart_.push_back(at);
    // Flash starts filled with initialFlash; initialProgram then overlays the first bytes, cut to
    // the flash size.
    flash_.assign(at, options_.initialFlash);
    std::copy_n(options_.initialProgram.begin(),
                std::min<std::size_t>(std::size_t(options_.initialProgram.size()), flash_.size()),
                flash_.begin());
    // The flash file an earlier run left is this chip's flash: a chip keeps its flash while
    // it is off, and a restarted simulator goes on from it.
    if (!options_.flashFile.isEmpty()) {
        // A file shorter than flash replaces only that many leading bytes; a file that won't open
        // leaves the initial image.
        QFile file(options_.flashFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray kept = file.read(qint64(flash_.size()));
            std::copy(kept.begin(), kept.end(), flash_.begin());
        }
    }
    // RAM is not kept in the flash file: it starts zeroed on every construction.
    ram_.assign(ramSize_, 0);
}

Simulator::~Simulator() {
    // The worker's lambda captures this, so it is joined before any member is destroyed.
    stop();
}

bool Simulator::start() {
    // Without a usable pty no thread is started. The thread runs run() until stop() or a hang-up,
    // then stores its own CPU time.
    if (!pty_.ok()) return false;
    thread_ = std::thread([this] {
        // A chip keeps its bit times: wake as close to the due time as the system can.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        run();
        struct timespec cpu {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        // Read after run() returns, so it covers the whole life of the thread.
        threadCpuUs_ = std::uint64_t(cpu.tv_sec) * 1000000u + std::uint64_t(cpu.tv_nsec / 1000);
    });
    return true;
}

void Simulator::stop() {
    // run() checks this flag once per pass, so the join waits for the current pass, including any
    // sleep in it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<std::uint8_t> Simulator::flash() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so callers get a consistent image while the worker writes.
    return flash_;
}

std::size_t Simulator::flashSize() const {
    // No lock: only the constructor sizes flash_; fill and copy keep its size.
    return flash_.size();
}

bool Simulator::userCodeValid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adds the first eight little-endian 32-bit words of flash modulo 2^32; the code counts as
    // valid when the sum is 0. If words 0–6 add up to 0x1000, word 7 must be 0xFFFFF000.
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 32; at += 4)
        sum += std::uint32_t(flash_[at]) | std::uint32_t(flash_[at + 1]) << 8 |
               std::uint32_t(flash_[at + 2]) << 16 | std::uint32_t(flash_[at + 3]) << 24;
    return sum == 0;
}

std::vector<QByteArray> Simulator::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every logged line in arrival order: the sync and crystal lines, commands, and checksum lines
    // prefixed with '#'.
    return commands_;
}

int Simulator::erases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts successful E commands only.
    return erases_;
}

void Simulator::run() {
    const int fd = pty_.masterFd();
    char buffer[4096];
    while (!stop_ && !hungUp_) {
        struct pollfd pfd {
            fd, POLLIN, 0
        };
        // A zero-timeout poll first records whether bytes were already waiting; only if not does
        // it block up to 20 ms. waiting tells the wire-time code that these bytes followed earlier
        // ones.
        const bool waiting = ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
        const int ready = waiting ? 1 : ::poll(&pfd, 1, 20);
        // Asked before the bytes are read: a new session's first bytes go to the restarted
        // boot loader.
        if (sessions_.sessionBegan()) restartBootLoader();
        // A timeout or poll error just loops, so stop_ and hungUp_ are checked at least every 20
        // ms.
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // EIO while the program has its end closed: wait for it to open again.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        bytesIn_ += std::uint64_t(n);
        if (options_.wireTime) {
            // Baud comes from the slave side's settings, floored at 50 so a zero rate can't divide
            // by zero.
            const std::uint32_t baud = std::max<std::uint32_t>(pty_.slaveBaud(), 50);
            // Bytes found waiting were sent right behind the ones still on the line: they
            // follow them without a gap, however late this thread woke up to them.
            const double now = nowMs();
            const bool backToBack = waiting && now - rxReadyAtMs_ < kBackToBackMs;
            // Ten bit times per byte (start, 8 data, stop): at 9600 baud 100 bytes take 100 ×
            // 10000 / 9600 ≈ 104 ms. Back-to-back bytes extend the previous arrival time;
            // otherwise timing restarts from now.
            rxReadyAtMs_ = (backToBack ? rxReadyAtMs_ : std::max(rxReadyAtMs_, now)) +
                           double(n) * 10000.0 / baud;
            // Nothing is handled until the last byte of the read would have fully arrived.
            sleepUntil(rxReadyAtMs_);
        }
        // Once a fault hangs up, the rest of the buffer is dropped.
        for (ssize_t i = 0; i < n && !hungUp_; ++i)
            feed(buffer[i]);
    }
}

void Simulator::restartBootLoader() {
    // Restores the state a fresh boot loader has: unsynced, echo on, locked, nothing prepared, no
    // write or read pending. Flash, RAM, the command log, answers_ and the wire-time clocks stay
    // as they are.
    mode_ = Mode::NotSynced;
    lineBuffer_.clear();
    echo_ = true;
    unlocked_ = false;
    preparedFirst_ = preparedLast_ = -1;
    writeAt_ = writeCount_ = written_ = groupStart_ = 0;
    groupSum_ = 0;
    groupLines_ = 0;
    expectChecksum_ = false;
    readGroups_.clear();
    readGroup_ = 0;
}

void useDatasheetTimings(Options& options) {
    const PartModel* model = partModel(options.partId);
    // Unknown parts get 400 ms per erase and 1 ms per 256 copied bytes.
    options.eraseMs = model ? model->eraseMs : 400;
    options.copyMsPer256 = model ? model->copyMsPer256 : 1.0;
}

Fault Simulator::takeFault() {
    // Each call uses up one answer number, faulty or not. Numbers faultAt to faultAt + faultCount
    // − 1 are faulty, or every number from faultAt when faultCount is negative; faultAt 2 with
    // faultCount 1 spoils only the third answer.
    const int number = answers_++;
    if (options_.fault == Fault::None || number < options_.faultAt) return Fault::None;
    if (options_.faultCount >= 0 && number >= options_.faultAt + options_.faultCount)
        return Fault::None;
    return options_.fault;
}

void Simulator::send(const QByteArray& bytes) {
    // With linePauseMs set, a multi-line answer goes one line at a time with that pause between:
    // "A\r\n0\r\n" becomes "A\r\n", a pause, then "0\r\n". The last line, or text without a
    // newline, goes in one piece.
    if (options_.linePauseMs > 0) {
        const qsizetype firstEnd = bytes.indexOf('\n');
        if (firstEnd >= 0 && firstEnd + 1 < bytes.size()) {
            sendPiece(bytes.left(firstEnd + 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.linePauseMs));
            return send(bytes.mid(firstEnd + 1));
        }
    }
    sendPiece(bytes);
}

void Simulator::sendPiece(const QByteArray& bytes) {
    const int fd = pty_.masterFd();
    qsizetype at = 0;
    while (at < bytes.size() && !hungUp_) {
        qsizetype piece = bytes.size() - at;
        // With split on, each round sends a random piece of 1 to all remaining bytes, then pauses
        // 0 to splitMaxDelayMs if bytes remain.
        if (options_.split) piece = std::uniform_int_distribution<qsizetype>(1, piece)(random_);
        // Holding wire time, the piece leaves byte by byte, each once it has crossed the line.
        const qsizetype step = options_.wireTime ? 1 : piece;
        for (const qsizetype end = at + piece; at < end && !hungUp_;) {
            if (options_.wireTime) {
                const std::uint32_t baud = std::max<std::uint32_t>(pty_.slaveBaud(), 50);
                // An answer starts once the command is in, however late this thread woke.
                const double now = nowMs();
                const double from = now - rxReadyAtMs_ < kBackToBackMs ? rxReadyAtMs_ : now;
                // Each byte takes ten bit times; sending starts from the later of the line's free
                // time and the command's arrival, so bytes never overlap. At 115200 baud a byte
                // adds about 0.087 ms.
                txFreeAtMs_ = std::max(txFreeAtMs_, from) + 10000.0 / baud;
                sleepUntil(txFreeAtMs_);
            }
            const ssize_t put =
                ::write(fd, bytes.constData() + at, static_cast<size_t>(std::min(step, end - at)));
            // An interrupted write retries the same bytes; any other error, or a zero-byte write,
            // drops the rest of the answer.
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return;
            bytesOut_ += std::uint64_t(put);
            at += put;
        }
        if (options_.split && at < bytes.size()) {
            const int pause =
                std::uniform_int_distribution<int>(0, options_.splitMaxDelayMs)(random_);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
}

void Simulator::busyFor(double ms) {
    if (ms <= 0) return;
    // The chip starts on its flash once the command is in; its answer follows when done.
    rxReadyAtMs_ = std::max(rxReadyAtMs_, nowMs() - kBackToBackMs) + ms;
    sleepUntil(rxReadyAtMs_);
    // chipBusyUs_ adds up the simulated busy time in microseconds.
    chipBusyUs_ += std::uint64_t(ms * 1000);
}

void Simulator::hangUp() {
    // hungUp_ stops the run loop, the feed loop and sendPiece.
    hungUp_ = true;
    pty_.hangUp();
}

void Simulator::feed(char byte) {
    // Raw data skips line handling, so CR and LF bytes in it are stored as data.
    if (mode_ == Mode::RawData) return takeRawByte(byte);
    if (mode_ == Mode::NotSynced) {
        // Before sync every byte but '?' is ignored.
        if (byte != '?') return;
        const Fault fault = takeFault();
        if (fault == Fault::HangUp) return hangUp();
        if (fault == Fault::Silence) return;
        // These faults send a line other than the sync answer and stay in NotSynced, so the host
        // has to try again.
        if (fault == Fault::Garbage || fault == Fault::Nack) {
            send("Synchron\xa5zed\r\n");
            return;
        }
        send("Synchronized\r\n");
        mode_ = Mode::AwaitSync;
        return;
    }
    if (mode_ == Mode::AwaitSync && byte == '?' && lineBuffer_.isEmpty()) {
        // The program asks again before it has seen the answer.
        send("Synchronized\r\n");
        return;
    }
    // Lines end at LF; a trailing CR is cut, so CRLF and bare LF both work.
    if (byte == '\n') {
        QByteArray line = lineBuffer_;
        lineBuffer_.clear();
        if (line.endsWith('\r')) line.chop(1);
        handleLine(line);
        return;
    }
    // Bytes past 512 in one line are dropped, so an overlong line arrives cut short.
    if (lineBuffer_.size() < 512) lineBuffer_.append(byte);
}

void Simulator::handleLine(QByteArray line) {
    // Built from the line as received and with echo_ as it stands now, before any mode change.
    const QByteArray echo = echo_ ? line + "\r\n" : QByteArray();
    if (mode_ == Mode::Data) return handleDataLine(line);
    if (mode_ == Mode::AwaitSync) {
        // Leading '?' bytes from repeated sync tries are stripped; any other line goes unanswered
        // and unlogged.
        while (line.startsWith('?'))
            line.remove(0, 1);
        if (line != "Synchronized") return;
    } else if (mode_ == Mode::Command && (line == "OK" || line == "RESEND" || line.isEmpty())) {
        // The host's answers to the groups of a read.
        if (readGroup_ < readGroups_.size() && !line.isEmpty()) {
            // OK moves to the next group, RESEND sends the current one again; after the last group
            // is acknowledged the read state is cleared. Such lines outside a read are swallowed.
            if (line == "OK") ++readGroup_;
            if (readGroup_ < readGroups_.size()) return send(readGroups_[readGroup_]);
            readGroups_.clear();
            readGroup_ = 0;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
    }
    // Only lines that get this far use up a fault number; read acknowledgements and ignored sync
    // lines don't.
    const Fault fault = takeFault();
    switch (fault) {
    case Fault::HangUp:
        return hangUp();
    case Fault::Silence:
        return;
    case Fault::Garbage: {
        QByteArray noise;
        // Garbage: 1 to 12 printable characters from '!' to '~' and a line end, with no echo.
        const int n = std::uniform_int_distribution<int>(1, 12)(random_);
        for (int i = 0; i < n; ++i)
            noise.append(static_cast<char>(std::uniform_int_distribution<int>(33, 126)(random_)));
        return send(noise + "\r\n");
    }
    case Fault::Nack:
        return send(echo + codeLine(options_.errorCode));
    case Fault::None:
        break;
    }
    if (mode_ == Mode::AwaitSync) {
        mode_ = Mode::AwaitCrystal;
        return send(echo + "OK\r\n");
    }
    if (mode_ == Mode::AwaitCrystal) {
        bool ok = false;
        const double khz = line.toDouble(&ok);
        // The crystal line must parse as kHz from 10 to 25000: "12000" passes, while "12 MHz" gets
        // PARAM_ERROR and the loader keeps waiting for a crystal line.
        if (!ok || khz < 10 || khz > 25000) return send(echo + codeLine(PARAM_ERROR));
        mode_ = Mode::Command;
        return send(echo + "OK\r\n");
    }
    handleCommand(line, echo);
}

void Simulator::handleCommand(const QByteArray& line, const QByteArray& echo) {
    // simplified() collapses runs of spaces, so "W  1073742336   4" yields three tokens.
    const QList<QByteArray> args = line.simplified().split(' ');
    const QByteArray& name = args.front();
    std::vector<std::uint32_t> n;
    for (qsizetype i = 1; i < args.size(); ++i) {
        std::uint32_t v = 0;
        // Each argument must be a 32-bit decimal, except G's second one, which enters n as 0 and
        // is read from args later.
        if (!parseNumber(args[i], v) && !(name == "G" && i == 2))
            return send(echo + codeLine(PARAM_ERROR));
        n.push_back(v);
    }
    // sectorStart_ has one entry more than there are sectors.
    const int sectors = static_cast<int>(sectorStart_.size()) - 1;
    auto reply = [&](int code) { send(echo + codeLine(code)); };

    if (name == "U" && n.size() == 1) {
        // Only this one code unlocks; until then E, C and G get CMD_LOCKED, and restartBootLoader
        // locks again.
        if (n[0] != 23130) return reply(INVALID_CODE);
        unlocked_ = true;
        return reply(CMD_SUCCESS);
    }
    if (name == "A" && n.size() == 1) {
        if (n[0] > 1) return reply(PARAM_ERROR);
        // The reply still carries the echo computed before the change.
        echo_ = n[0] == 1;
        return reply(CMD_SUCCESS);
    }
    if (name == "J" && n.empty()) return send(echo + "0\r\n" + options_.partId + "\r\n");
    if (name == "K" && n.empty()) return send(echo + "0\r\n1\r\n2\r\n");
    // "Read device serial number" (UM10360 32.8.12): the Cortex-M loaders only.
    if (name == "N" && n.empty() && model_ && model_->cortexM) {
        std::string words;
        for (std::uint32_t word : options_.serialWords)
            words += std::to_string(word) + "\r\n";
        return send(echo + "0\r\n" + QByteArray::fromStdString(words));
    }
    if ((name == "P" || name == "E") && n.size() == 2) {
        // A reversed range or a last sector past the end is refused: with 17 sectors, "P 0 17"
        // gives INVALID_SECTOR.
        if (n[0] > n[1] || int(n[1]) >= sectors) return reply(INVALID_SECTOR);
        if (name == "P") {
            // The range holds until the next successful erase or copy, or a restart, so each of
            // those needs its own P.
            preparedFirst_ = int(n[0]);
            preparedLast_ = int(n[1]);
            return reply(CMD_SUCCESS);
        }
        if (!unlocked_) return reply(CMD_LOCKED);
        // The whole erase range must lie inside the prepared one: after P 2 5, E 3 4 passes but E
        // 1 4 does not.
        if (int(n[0]) < preparedFirst_ || int(n[1]) > preparedLast_)
            return reply(SECTOR_NOT_PREPARED);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::fill(flash_.begin() + sectorStart_[n[0]], flash_.begin() + sectorStart_[n[1] + 1],
                      std::uint8_t(0xFF));
            ++erases_;
        }
        preparedFirst_ = preparedLast_ = -1;
        // Called after the lock is released, since saveFlash takes the lock itself.
        saveFlash();
        busyFor(options_.eraseMs);
        return reply(CMD_SUCCESS);
    }
    if (name == "W" && n.size() == 2) return handleWrite(n, echo);
    if (name == "C" && n.size() == 3) {
        const std::uint32_t dst = n[0], src = n[1], count = n[2];
        if (!unlocked_) return reply(CMD_LOCKED);
        // Destination alignment comes from the model, or 256 on classic parts; the RAM source must
        // be word-aligned.
        if (dst % (model_ ? model_->copyAlign : 256) != 0) return reply(DST_ADDR_ERROR);
        // 64-bit sums keep dst + count from wrapping.
        if (std::uint64_t(dst) + count > flash_.size()) return reply(DST_ADDR_NOT_MAPPED);
        if (src % 4 != 0) return reply(SRC_ADDR_ERROR);
        if (src < ramBase_ || std::uint64_t(src) + count > std::uint64_t(ramBase_) + ramSize_)
            return reply(SRC_ADDR_NOT_MAPPED);
        if (!copySizeTaken(count)) return reply(COUNT_ERROR);
        // The sectors of the first and last destination bytes must lie in the prepared range, and
        // preparedFirst_ < 0 means nothing is prepared. 4096 bytes at 0x2000 on the fallback
        // layout fall in sector 1 only.
        const int first = sectorOf(dst), last = sectorOf(dst + count - 1);
        if (first < preparedFirst_ || last > preparedLast_ || preparedFirst_ < 0)
            return reply(SECTOR_NOT_PREPARED);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto target = flash_.begin() + dst;
            // Flash bits only go from 1 to 0: a copy needs an erased destination.
            if (!std::all_of(target, target + count, [](std::uint8_t b) { return b == 0xFF; }))
                return send(echo + codeLine(SECTOR_NOT_BLANK));
            std::copy(ram_.begin() + (src - ramBase_), ram_.begin() + (src - ramBase_ + count),
                      target);
            // When this copy covers corruptFlashOffset, bit 0 of that flash byte is flipped.
            const auto corrupt = std::int64_t(options_.corruptFlashOffset);
            if (corrupt >= std::int64_t(dst) && corrupt < std::int64_t(dst) + count)
                flash_[std::size_t(corrupt)] ^= 0x01;
        }
        preparedFirst_ = preparedLast_ = -1;
        saveFlash();
        // Busy time grows with count: at 1 ms per 256 bytes a 4096-byte copy takes 16 ms.
        busyFor(options_.copyMsPer256 * count / 256.0);
        return reply(CMD_SUCCESS);
    }
    if (name == "R" && n.size() == 2) return handleRead(n, echo);
    if (name == "G" && n.size() == 2) {
        if (!unlocked_) return reply(CMD_LOCKED);
        // A Cortex-M core has no ARM state: its loader takes "T" only.
        if (model_ && model_->cortexM && args[2] != "T") return reply(PARAM_ERROR);
        // G only answers; nothing runs.
        return reply(CMD_SUCCESS);
    }
    // Reached by any unknown name or wrong number of arguments.
    reply(INVALID_COMMAND);
}

// RAM a write may go to: above the loader's own block and below the top it keeps (the
// classic parts: from 0x40000200 to the end of their 16 KB).
int Simulator::writeRefusal(std::uint32_t address, std::uint32_t count) const {
    const std::uint32_t first = model_ ? model_->loaderRamEnd : kRamUserStart;
    const std::uint64_t end =
        std::uint64_t(ramBase_) + ramSize_ - (model_ ? model_->loaderTopBytes : 0);
    // On classic parts W 1073742336 4096 (0x40000200) passes, as the end is 0x40000000 + 16384; a
    // write at 0x40000000 is refused.
    if (address >= first && std::uint64_t(address) + count <= end) return CMD_SUCCESS;
    // The refusal code depends on the loader family.
    return model_ && model_->cortexM ? ADDR_NOT_MAPPED : SRC_ADDR_NOT_MAPPED;
}

bool Simulator::copySizeTaken(std::uint32_t count) const {
    static const std::vector<std::uint32_t> kClassic = {256, 512, 1024, 4096};
    const std::vector<std::uint32_t>& sizes = model_ ? model_->copySizes : kClassic;
    // A model's list replaces the classic sizes entirely.
    return std::find(sizes.begin(), sizes.end(), count) != sizes.end();
}

void Simulator::handleWrite(const std::vector<std::uint32_t>& n, const QByteArray& echo) {
    auto reply = [&](int code) { send(echo + codeLine(code)); };
    const bool cortex = model_ && model_->cortexM;
    if (n[0] % 4 != 0) return reply(cortex ? ADDR_ERROR : SRC_ADDR_ERROR);
    if (n[1] % 4 != 0) return reply(COUNT_ERROR);
    if (const int refusal = writeRefusal(n[0], n[1]); refusal != CMD_SUCCESS) return reply(refusal);
    // writeAt_ is an offset into ram_, not an address.
    writeAt_ = n[0] - ramBase_;
    writeCount_ = n[1];
    written_ = groupStart_ = groupSum_ = 0;
    groupLines_ = 0;
    expectChecksum_ = false;
    const Mode data = model_ && model_->rawData ? Mode::RawData : Mode::Data;
    // A count of 0 answers success and stays in command mode; otherwise the input that follows is
    // data: uuencoded lines, or raw bytes on models with rawData.
    mode_ = n[1] > 0 ? data : Mode::Command;
    reply(CMD_SUCCESS);
}

// One byte of a raw write: stored, echoed while echo is on; the last one ends the write.
void Simulator::takeRawByte(char byte) {
    // Raw mode has no checksum: each byte goes straight to RAM.
    ram_[writeAt_ + written_++] = std::uint8_t(byte);
    if (echo_) send(QByteArray(1, byte));
    if (written_ >= writeCount_) mode_ = Mode::Command;
}

void Simulator::handleRead(const std::vector<std::uint32_t>& n, const QByteArray& echo) {
    auto reply = [&](int code) { send(echo + codeLine(code)); };
    const bool cortex = model_ && model_->cortexM;
    if (n[0] % 4 != 0) return reply(cortex ? ADDR_ERROR : SRC_ADDR_ERROR);
    if (n[1] % 4 != 0) return reply(COUNT_ERROR);
    std::vector<std::uint8_t> data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A range wholly inside flash reads flash; otherwise it must lie wholly inside RAM, and a
        // range across both is refused.
        if (std::uint64_t(n[0]) + n[1] <= flash_.size())
            data.assign(flash_.begin() + n[0], flash_.begin() + n[0] + n[1]);
        else if (n[0] >= ramBase_ &&
                 std::uint64_t(n[0]) + n[1] <= std::uint64_t(ramBase_) + ramSize_)
            data.assign(ram_.begin() + (n[0] - ramBase_), ram_.begin() + (n[0] - ramBase_ + n[1]));
        else
            return reply(cortex ? ADDR_NOT_MAPPED : SRC_ADDR_NOT_MAPPED);
    }
    // During ISP the first bytes of flash show the boot ROM, not the user's program.
    const std::uint32_t shadow = model_ ? model_->bootRomShadow : 0;
    // Only flash reads are masked: bytes below shadow are replaced by a generated pattern, and
    // classic parts (shadow 0) show flash as it is.
    for (std::uint32_t at = n[0]; at < shadow && at < n[0] + n[1] && n[0] < flash_.size(); ++at)
        data[at - n[0]] = std::uint8_t(0xB5 ^ (at * 29));
    // Raw models send the bytes unencoded after the success line, with no groups or checksums.
    if (model_ && model_->rawData) {
        return send(echo + "0\r\n" +
                    QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())));
    }
    readGroups_.clear();
    readGroup_ = 0;
    QByteArray out;
    std::uint32_t sum = 0;
    int lines = 0;
    // Uuencodes 45 bytes per line: a length character 32 + len, then four characters per three
    // bytes, with 0 written as '`' rather than a space; a full line is 61 characters.
    for (std::size_t at = 0; at < data.size(); at += 45) {
        const std::size_t len = std::min<std::size_t>(45, data.size() - at);
        out.append(char(32 + len));
        for (std::size_t i = 0; i < len; i += 3) {
            const unsigned b0 = data[at + i], b1 = i + 1 < len ? data[at + i + 1] : 0,
                           b2 = i + 2 < len ? data[at + i + 2] : 0;
            const unsigned v[4] = {b0 >> 2, ((b0 & 3) << 4) | (b1 >> 4),
                                   ((b1 & 15) << 2) | (b2 >> 6), b2 & 63};
            for (unsigned x : v)
                out.append(x == 0 ? '`' : char(x + 32));
        }
        out.append("\r\n");
        for (std::size_t i = 0; i < len; ++i)
            sum += data[at + i];
        // After 20 lines, or at the end, the decimal sum of the group's raw bytes closes the
        // group. 1024 bytes make 23 lines, so groups of 20 and 3 lines.
        if (++lines == 20 || at + len >= data.size()) {
            out.append(QByteArray::number(sum) + "\r\n");
            readGroups_.push_back(std::exchange(out, {}));
            sum = 0;
            lines = 0;
        }
    }
    // A zero-byte read answers a bare success.
    if (readGroups_.empty()) return reply(CMD_SUCCESS);
    // Only the first group goes now; handleLine sends each next one after the host's OK.
    send(echo + "0\r\n" + readGroups_.front());
}

void Simulator::handleDataLine(const QByteArray& line) {
    // Each data line is echoed, the checksum line too, before it is handled.
    if (echo_) send(line + "\r\n");
    if (!expectChecksum_) {
        if (line.isEmpty()) return;
        // The first character gives the byte count; each four characters decode three bytes, and
        // missing characters count as 0.
        const int count = uuValue(line[0]);
        std::uint32_t got = 0;
        for (int group = 0; group * 3 < count; ++group) {
            const qsizetype at = 1 + 4 * group;
            const int c0 = at < line.size() ? uuValue(line[at]) : 0;
            const int c1 = at + 1 < line.size() ? uuValue(line[at + 1]) : 0;
            const int c2 = at + 2 < line.size() ? uuValue(line[at + 2]) : 0;
            const int c3 = at + 3 < line.size() ? uuValue(line[at + 3]) : 0;
            const std::uint8_t bytes[3] = {std::uint8_t((c0 << 2) | (c1 >> 4)),
                                           std::uint8_t(((c1 & 15) << 4) | (c2 >> 2)),
                                           std::uint8_t(((c2 & 3) << 6) | c3)};
            for (int i = 0; i < 3 && group * 3 + i < count; ++i) {
                // Bytes past the write's count still add to the sum but are not stored.
                if (written_ + got < writeCount_) ram_[writeAt_ + written_ + got] = bytes[i];
                groupSum_ += bytes[i];
                ++got;
            }
        }
        written_ = std::min(written_ + got, writeCount_);
        ++groupLines_;
        // The checksum line is due after 20 data lines or once every byte has arrived.
        if (groupLines_ == 20 || written_ >= writeCount_) expectChecksum_ = true;
        return;
    }
    if (line.trimmed().isEmpty())
        return; // a data line of no bytes after the last byte: nothing to add
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back("#" + line);
    }
    const Fault fault = takeFault();
    if (fault == Fault::HangUp) return hangUp();
    if (fault == Fault::Silence) return;
    if (fault == Fault::Garbage) return send("\x7f\x01garbage\r\n");
    std::uint32_t sum = 0;
    // A Nack fault forces RESEND even when the sum matches.
    const bool ok = parseNumber(line.trimmed(), sum) && sum == groupSum_ && fault == Fault::None;
    expectChecksum_ = false;
    groupLines_ = 0;
    groupSum_ = 0;
    if (!ok) {
        written_ = groupStart_; // the group comes again
        return send("RESEND\r\n");
    }
    // groupStart_ marks where a resent group would start again.
    groupStart_ = written_;
    if (written_ >= writeCount_) mode_ = Mode::Command;
    send("OK\r\n");
}

int Simulator::sectorOf(std::uint32_t address) const {
    // A linear search over sector ranges; an address at or past the end of flash gives −1.
    for (std::size_t s = 0; s + 1 < sectorStart_.size(); ++s)
        if (address >= sectorStart_[s] && address < sectorStart_[s + 1]) return static_cast<int>(s);
    return -1;
}

void Simulator::saveFlash() {
    // The whole image is rewritten each time and the file truncated; if it can't be opened,
    // nothing is saved.
    if (options_.flashFile.isEmpty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    QFile file(options_.flashFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(flash_.data()), qsizetype(flash_.size()));
}

} // namespace lpcsim
