// The simulated chip as the STC15, STC8 and STC8G/STC8H boot loaders play it, from the
// chip's side:
// the recorded status frame, even parity after it, trim rounds answered with what this
// chip's own RC oscillator counts over the host's measuring pulses, the rate switch at the
// clock its trim gives, and the frames of a recorded session.
#include "sim_bytes.h"
#include "stc_simulator.h"

#include <cmath>

namespace stcsim {

namespace {

// Recorded status payloads: captures in stcgal's doc/reverse-engineering/, traces in its tests/.
constexpr const char* kStc12Status = // STC12C5A60S2, 6.2I, 20 MHz, stc12c5a60s2.txt
    "5004BD04BC04BC04BD04BC04BC04BC04BC624900D17E8CFF7FF7FFFFFF00000003"
    "00B0022E6B00CD800000";
constexpr const char* kStc15W4Status = // STC15W4K56S4, 7.3.4T, stc15w4k56s4.txt/.yml
    "508DFF7396F57B9FFFFFFFFFFF27ED0000735400F528040670960215191C1E2300ECE004D7F873BFFFFF15092560";
constexpr const char* kIap15Status = // IAP15F2K61S2, 7.1.4S, iap15f2k61s2.txt
    "5087D3759CF53B17FFFFFFFFFF09810000715300F4490406589C020E1417191900F4F404D2";
constexpr const char* kStc15L104Status = // STC15L104W, 7.1.4Q, stc15l104w.txt
    "50663C93BAF7BB9F005B6800FD00000000715103F2D4040658BA022A3132383080141004D9";
constexpr const char* kStc8AStatus = // STC8A8K64S4A12, 7.3.9U, stc8a8k64s4a12.yml
    "50016E0BD0780001FFFF8BBFFF2843F7FE735500F6280985E35F8007202020010000FE053A17052591FF";
constexpr const char* kStc8FStatus = // STC8F2K08S2, 7.3.10U, stc8f2k08s2-untrimmed.yml
    "50FFFFFFFF8F0004FFFF8BFDFF2738F573735500F6410A88866F8F0820202001000020053C18052232FF";

// Where the status payload carries what the simulator changes.
constexpr int kVersionAt = 17;
constexpr int kMagicAt = 20;
constexpr int kStc15ClockAt = 8;
constexpr int kStc8ClockAt = 1;

// The chip ID the erase answer carries (stcgal's doc/reverse-engineering/stc15w4k56s4.txt).
const QByteArray kChipId = QByteArray::fromHex("F52800A5032749");
constexpr char kAccepted = char(0x54);
const QByteArray kMark = QByteArray::fromHex("5AA5");

// The chip programs at its factory-trimmed 24 MHz (STC8).
constexpr double kStc8ProgrammingHz = 24e6;

QByteArray payloadFromHex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

int statusMagic(const QByteArray& frame) {
    // 46 B9 68 LL LL, then the payload.
    const qsizetype at = frame.indexOf(char(0x68));
    if (at < 0 || frame.size() < at + 3 + kMagicAt + 2) return -1;
    return (u8(frame[at + 3 + kMagicAt]) << 8) | u8(frame[at + 3 + kMagicAt + 1]);
}

} // namespace

const std::vector<ModernPart>& modernParts() {
    // Magic and sizes of the parts (stcgal/models.py).
    static const std::vector<ModernPart> table = {
        // The status frame of the stc12c5a60s2.txt capture for each of them.
        {"STC12C5A60S2", 0xD17E, ModernSeries::Stc12, 61440, 2048, kStc12Status},
        {"STC12C5A56S2", 0xD17C, ModernSeries::Stc12, 57344, 6144, kStc12Status},
        {"STC12C5A32S2", 0xD170, ModernSeries::Stc12, 32768, 30720, kStc12Status},
        {"STC11F08XE", 0xD364, ModernSeries::Stc12, 8192, 55296, kStc12Status},
        {"STC15W4K56S4", 0xF528, ModernSeries::Stc15, 57344, 3072, kStc15W4Status},
        {"IAP15F2K61S2", 0xF449, ModernSeries::Stc15, 62464, 0, kIap15Status},
        {"STC15F2K60S2", 0xF408, ModernSeries::Stc15, 61440, 1024, kStc15W4Status},
        {"STC15L104W", 0xF2D4, ModernSeries::Stc15, 4096, 1024, kStc15L104Status},
        {"STC8A8K64S4A12", 0xF628, ModernSeries::Stc8, 65024, 512, kStc8AStatus},
        {"STC8F2K08S2", 0xF641, ModernSeries::Stc8, 8192, 57344, kStc8FStatus},
        // No status frame of an STC8G/STC8H is recorded: they send the STC8A's with their
        // own magic.
        {"STC8H1K08", 0xF734, ModernSeries::Stc8dg, 8192, 4096, kStc8AStatus},
        {"STC8G1K08", 0xF754, ModernSeries::Stc8dg, 8192, 4096, kStc8AStatus},
        {"STC8H8K64U", 0xF784, ModernSeries::Stc8dg, 65024, 512, kStc8AStatus},
        {"STC8A8K64D4", 0xF7F4, ModernSeries::Stc8dg, 65024, 512, kStc8AStatus},
        {"STC8H3K64S4", 0xF744, ModernSeries::Stc8dg, 65024, 512, kStc8AStatus},
    };
    return table;
}

const ModernPart* modernPartNamed(const QString& name) {
    for (const ModernPart& part : modernParts())
        if (name.compare(QLatin1String(part.name), Qt::CaseInsensitive) == 0) return &part;
    return nullptr;
}

const ModernPart* modernPartOf(const Options& options) {
    if (!options.statusFrameBytes.isEmpty()) {
        const int magic = statusMagic(options.statusFrameBytes);
        for (const ModernPart& part : modernParts())
            if (part.magic == magic) return &part;
        // A frame of no known part: the part named plays it.
    }
    return modernPartNamed(options.modernPart);
}

double Simulator::rcHz(std::uint8_t trim, std::uint8_t range) const {
    if (modern_->series == ModernSeries::Stc8dg) {
        // Four overlapping bands, ranges 00, 10, 20 and 30, each rising by a constant ratio a
        // trim step. The lowest is the 20 MHz band of the STC8G data sheet's internal IRC
        // (about 14.7 to 25.8 MHz as an STC8G1K08A measured); the others are made up, higher.
        struct Band {
            double lowHz, highHz;
        };
        static constexpr Band kBands[] = {
            {14.7e6, 25.8e6}, {20.5e6, 36.0e6}, {27.5e6, 48.3e6}, {35.0e6, 61.4e6}};
        const Band& band = kBands[(range >> 4) & 0x03];
        return opt_.rcScale * band.lowHz * std::pow(band.highHz / band.lowHz, trim / 255.0);
    }
    if (modern_->series == ModernSeries::Stc8) {
        // 16 to 31 MHz over the trims; each range a quarter of a trim step higher.
        const double position = (trim + (range & 0x03) / 4.0) / 256.0;
        return opt_.rcScale * 16e6 * std::pow(31.0 / 16.0, position);
    }
    // Four ranges, C0 the slowest and 00 the fastest, overlapping; the frequency rises
    // with the trim by a constant ratio a step.
    struct Band {
        double lowHz, highHz;
    };
    static constexpr Band kBands[] = {
        {4.0e6, 8.6e6}, {7.6e6, 16.4e6}, {15.2e6, 32.4e6}, {27.0e6, 45.3e6}};
    const Band& band = kBands[3 - (range >> 6)];
    return opt_.rcScale * band.lowHz * std::pow(band.highHz / band.lowHz, trim / 255.0);
}

double Simulator::userClockHz() const {
    std::lock_guard lock(mutex_);
    return userHz_;
}

QList<QByteArray> Simulator::trimChallenges() const {
    std::lock_guard lock(mutex_);
    return trimChallenges_;
}

QByteArray Simulator::rateFramePayload() const {
    std::lock_guard lock(mutex_);
    return rateFramePayload_;
}

QByteArray Simulator::lastStatusFrame() const {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

QByteArray Simulator::modernStatusFrame(std::uint32_t baud) const {
    if (!opt_.statusFrameBytes.isEmpty()) return opt_.statusFrameBytes;
    const bool stc12 = modern_->series == ModernSeries::Stc12;
    QByteArray payload =
        stc12 ? stc12StatusPayload(baud) : payloadFromHex(modern_->statusPayloadHex);
    payload[kMagicAt] = char(modern_->magic >> 8);
    payload[kMagicAt + 1] = char(modern_->magic & 0xFF);
    const double stored = storedFromOptions_ >= 0 ? storedFromOptions_ : opt_.storedClockHz;
    if (stored >= 0 && !stc12) {
        const std::uint32_t hz = stored == 0 ? 0xFFFFFFFFu : std::uint32_t(std::lround(stored));
        const int at = modern_->series == ModernSeries::Stc15 ? kStc15ClockAt : kStc8ClockAt;
        for (int i = 0; i < 4; ++i)
            payload[at + i] = char((hz >> (24 - 8 * i)) & 0xFF);
    }
    return chipFrame(payload);
}

void Simulator::sendModernStatus(std::uint32_t baud) {
    QByteArray status = modernStatusFrame(baud);
    const bool spoil = opt_.fault == Fault::BadChecksum && opt_.faultStep == Step::Sync;
    if (spoil) status[status.size() - 2] = char(u8(status[status.size() - 2]) + 1);
    const qsizetype at = status.indexOf(char(0x68));
    modernStatus_ = status.mid(at + 3, status.size() - at - 6);
    marked_ = modernStatus_.size() > kVersionAt && u8(modernStatus_[kVersionAt]) >= 0x72;
    if (modern_->series == ModernSeries::Stc12) takeStc12Status(baud);
    {
        std::lock_guard lock(mutex_);
        lastStatus_ = status;
        // A new session: what the host sends now is its own.
        trimChallenges_.clear();
        rateFramePayload_.clear();
    }
    parityBit_ = false; // the status frame still goes as the 0x7F bytes came
    // Counted before it leaves: a host may read it, act and be gone before the last byte's
    // wire time is over.
    ++statusFramesSent_;
    sendBytes(opt_.beforeStatus + status, false);
    statusOutUs_ = nowUs();
    // From here on, both sides send with even parity; further 0x7F bytes go unanswered.
    parityBit_ = true;
    phase_ = Phase::ModernHandshake;
    listenBaud_ = baud;
    frame_.clear();
}

void Simulator::takePulse(std::uint32_t baud) {
    if (++pulsesSeen_ < pulsesWanted_) return;
    // Every setting measured over one pulse: count = f / (rate / 2), in 16 bits; the
    // STC8G/STC8H counts one bit time, f / rate. The answer is as long as the challenge;
    // slots beyond the count come back zero.
    const double bitTimes = modern_->series == ModernSeries::Stc8dg ? 1.0 : 2.0;
    const QByteArray& c = trimChallenge_;
    QByteArray answer;
    answer.append(char(0x00)).append(c[1]);
    const int pairs = int(c.size() - 2) / 2;
    for (int i = 0; i < pairs; ++i) {
        std::uint32_t count = 0;
        if (i < pulsesWanted_) {
            const double hz = rcHz(u8(c[2 + 2 * i]), u8(c[3 + 2 * i]));
            count = std::uint32_t(std::floor(hz / (double(baud) / bitTimes))) & 0xFFFF;
        }
        answer.append(char(count >> 8)).append(char(count & 0xFF));
    }
    phase_ = Phase::ModernHandshake;
    ++trimRounds_;
    if (opt_.faultStep == Step::Trim && opt_.fault == Fault::Silent) return;
    answerFramed(answer, opt_.faultStep == Step::Trim && opt_.fault == Fault::BadChecksum);
}

void Simulator::handleModernFrame(const QByteArray& f) {
    const int n = int(f.size());
    if (!hostFrameSound(f)) {
        // What the chip does with a spoilt frame is not known; it stays silent here.
        ++framesRejected_;
        return;
    }
    const QByteArray payload = f.mid(5, n - 8);
    if (modern_->series == ModernSeries::Stc12) {
        handleStc12Frame(payload);
        return;
    }
    const std::uint8_t command = u8(payload[0]);
    // 7.2 and later carry 5A A5 after a two-byte field; without it the chip stays silent.
    auto markedAt = [&](int at) { return !marked_ || payload.mid(at, 2) == kMark; };

    if (phase_ == Phase::ModernHandshake) {
        if (command == 0x00 && payload.size() >= 4) {
            trimChallenge_ = payload;
            {
                std::lock_guard lock(mutex_);
                trimChallenges_ << payload;
            }
            pulsesWanted_ = u8(payload[1]);
            pulsesSeen_ = 0;
            phase_ = Phase::ModernPulses;
            return;
        }
        if (command != 0x01 || payload.size() < 8 || newerFaultAt(Step::Rate)) return;
        {
            std::lock_guard lock(mutex_);
            rateFramePayload_ = payload;
        }
        const int divisor = 65536 - ((u8(payload[3]) << 8) | u8(payload[4]));
        if (divisor <= 0) return;
        const bool stc15 = modern_->series == ModernSeries::Stc15;
        const bool softUart = stc15 && (modern_->magic >> 8) == 0xF2;
        // The loader's UART runs on the clock of the programming trim (STC15) or of the
        // factory trim (STC8, STC8G/STC8H); the software UART of the F2xx parts takes a clock a
        // bit.
        const double clock = stc15 ? rcHz(u8(payload[1]), u8(payload[2])) : kStc8ProgrammingHz;
        // The answer goes at the handshake rate; a host that has already moved on misses it.
        if (const std::uint32_t baud = hostBaud(); baud == listenBaud_) {
            answerFramed(QByteArray(1, char(0x01)));
            noteAnsweredAt(baud);
        }
        transferBaud_ = std::uint32_t(std::lround(clock / ((softUart ? 1.0 : 4.0) * divisor)));
        listenBaud_ = transferBaud_;
        phase_ = Phase::ModernRunning;
        return;
    }
    if (phase_ != Phase::ModernRunning) return;
    switch (command) {
    case 0x05:
        if ((marked_ && payload != QByteArray::fromHex("050000") + kMark) ||
            newerFaultAt(Step::Ping))
            return;
        {
            const std::uint32_t baud = hostBaud();
            answerFramed(QByteArray(1, char(0x05)));
            noteAnsweredAt(baud);
        }
        return;
    case 0x03: {
        if (payload.size() < 2 || (marked_ && !markedAt(3)) || newerFaultAt(Step::Erase)) return;
        const bool withEeprom = u8(payload[1]) == 0x01;
        {
            std::lock_guard lock(mutex_);
            const int end = withEeprom ? int(flash_.size()) : modern_->codeBytes;
            for (int i = 0; i < end; ++i)
                flash_[i] = char(0xFF);
        }
        busyFor(std::int64_t(opt_.sectorEraseMs) * 1000 * ((modern_->codeBytes + 511) / 512));
        erased_ = true;
        eepromErased_ = withEeprom;
        answerFramed(QByteArray(1, char(0x03)) + kChipId, spoilAt(Step::Erase));
        return;
    }
    case 0x22:
    case 0x02:
        programModernBlock(command, payload);
        return;
    case 0x07:
        if (!marked_ || !markedAt(3)) return;
        answerFramed(QByteArray(1, char(0x07)) + QByteArray(1, kAccepted));
        return;
    case 0x04: {
        const int blockAt = marked_ ? 5 : 3;
        const int blockSize = modern_->series == ModernSeries::Stc15 ? 64 : 40;
        if (!markedAt(3) || payload.size() != blockAt + blockSize || newerFaultAt(Step::Option))
            return;
        takeModernOptions(payload.mid(blockAt));
        answerFramed(QByteArray(1, char(0x04)) + QByteArray(1, kAccepted), spoilAt(Step::Option));
        return;
    }
    case 0x82:
    case 0xFF:
        if ((command == 0x82) != (modern_->series == ModernSeries::Stc15)) return;
        leaveForProgram();
        return;
    default:
        return;
    }
}

void Simulator::programModernBlock(std::uint8_t command, const QByteArray& payload) {
    // CC, address, [5A A5], data; the first block goes as 0x22 at address 0, the later ones
    // as 0x02 (stcgal/protocols.py, Stc15Protocol).
    const int dataAt = marked_ ? 5 : 3;
    const int address = payload.size() >= 3 ? (u8(payload[1]) << 8) | u8(payload[2]) : -1;
    const QByteArray data = payload.mid(dataAt);
    const int writable = eepromErased_ ? int(flash_.size()) : modern_->codeBytes;
    if (address < 0 || (marked_ && payload.mid(3, 2) != kMark) ||
        (data.size() != 64 && data.size() != 128) || (command == 0x22) != (address == 0) ||
        !erased_ || address + data.size() > writable) {
        // Not what a host of this loader sends; what the chip would answer is not known.
        ++framesRejected_;
        return;
    }
    const int index = address / int(data.size());
    if (newerFaultAt(Step::Block, index)) return;
    const bool rejected = opt_.fault == Fault::RejectBlock && opt_.faultStep == Step::Block &&
                          index == opt_.faultBlock;
    if (!rejected) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < data.size(); ++i)
            flash_[address + i] = char(u8(flash_[address + i]) & u8(data[i]));
    }
    busyFor(std::int64_t(opt_.byteProgramUs * double(data.size())));
    if (!rejected) ++blocksWritten_;
    answerFramed(QByteArray(1, char(0x02)) + QByteArray(1, rejected ? char(0x00) : kAccepted),
                 spoilAt(Step::Block, index));
}

void Simulator::takeModernOptions(const QByteArray& block) {
    double hz = 0;
    auto bigEndian = [&](int at, int stride) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | u8(block[at + i * stride]);
        return double(value);
    };
    if (modern_->series == ModernSeries::Stc15) {
        // The user trim at 59 and its range + 0x3F at 60; the frequency at 23, 25, 27, 29
        // (stcgal's Stc15Protocol.build_options).
        hz = rcHz(u8(block[59]), std::uint8_t(u8(block[60]) - 0x3F));
        storedFromOptions_ = bigEndian(23, 2);
    } else {
        // Trim 28, range 29, divider 30; the frequency at 24..27.
        const int divider = std::max(1, int(u8(block[30])));
        hz = rcHz(u8(block[28]), u8(block[29])) / divider;
        storedFromOptions_ = bigEndian(24, 1);
    }
    std::lock_guard lock(mutex_);
    option_ = block;
    userHz_ = hz;
}

} // namespace stcsim
