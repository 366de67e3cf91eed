// The simulated chip as the STC12 boot loader plays it, from the chip's side: a crystal
// clock and no trimming. The status frame recorded from a real chip carries eight counts of
// the host's 0x7F bytes; the host greets the chip, tests a rate and switches to it (each
// answered at the new rate once the host's line is there), erases a number of 256-byte
// blocks, writes 128-byte blocks answered with their sum, and stores the option bytes
// (stcgal/protocols.py, Stc12Protocol; stcgal's doc/reverse-engineering/stc12c5a60s2.txt).
#include "sim_bytes.h"
#include "stc_simulator.h"

#include <algorithm>
#include <cmath>

namespace stcsim {

namespace {

// Where the status payload carries what the simulator changes or reads.
constexpr int kCountsAt = 1; // eight 16-bit counts, big endian
constexpr int kCounts = 8;
constexpr int kVersionAt = 17; // two bytes, 62 49 = 6.2I
constexpr int kMagicAt = 20;
constexpr int kOptionsAt[] = {23, 24, 25, 27}; // MS0..MS3
// Real chips count the eight 0x7F bytes a little apart; the spread keeps the mean.
constexpr int kCountSpread[kCounts] = {1, 0, 0, 1, 0, 0, -1, -1};

// The chip ID the erase and option answers carry: payload bytes 31..37 of the status frame
// in stcgal's doc/reverse-engineering/stc12c5a60s2.txt.
const QByteArray kChipId = QByteArray::fromHex("000300B0022E6B");

// The erase frame's fixed parts (stc12c5a60s2.txt, stc12-protocol.txt): 84 B1 00 BLKS 00 00 SIZE,
// twelve zeros, then a countdown from 80 to 0E.
constexpr int kEraseHeader = 7;
constexpr int kEraseZeros = 12;
constexpr int kCountdownFirst = 0x80;
constexpr int kCountdownLast = 0x0E;
constexpr int kEraseBytes = kEraseHeader + kEraseZeros + (kCountdownFirst - kCountdownLast + 1);

constexpr int kBlockHeader = 7; // 00, address (4 bytes), size (2 bytes)
constexpr int kBlockBytes = 128;
constexpr int kOptionBytes = 16;
constexpr int kOptionFrameBytes = 1 + kOptionBytes + 4; // 8D, MS0..MS15, clock

// The 50 and 69 frames: command, 00 00 36 01, the magic. Byte 1 may also be 07 in the
// 50 frame (an older host's value for the same thing).
bool isGreeting(const QByteArray& payload, std::uint8_t command, const QByteArray& magic) {
    if (payload.size() != 7 || u8(payload[0]) != command) return false;
    const bool firstByteTaken =
        u8(payload[1]) == 0x00 || (command == 0x50 && u8(payload[1]) == 0x07);
    return firstByteTaken && payload.mid(2, 3) == QByteArray::fromHex("003601") &&
           payload.mid(5, 2) == magic;
}

// The 8F and 8E frames: command, C0, BRT, 3F, and bytes the chip does not check.
bool isRateFrame(const QByteArray& payload, int minBytes, int maxBytes) {
    return payload.size() >= minBytes && payload.size() <= maxBytes && u8(payload[1]) == 0xC0 &&
           u8(payload[3]) == 0x3F;
}

} // namespace

double Simulator::storedClockHz() const {
    std::lock_guard lock(mutex_);
    return stc12ClockHz_;
}

QByteArray Simulator::stc12StatusPayload(std::uint32_t baud) const {
    QByteArray payload = QByteArray::fromHex(modern_->statusPayloadHex);
    // Each count is the crystal's clocks over the seven bits of a 0x7F, in machine cycles
    // of 12 clocks: clock = rate x count x 12 / 7 (stcgal/protocols.py, Stc12Protocol).
    const double exact = baud ? opt_.crystalHz * 7.0 / (12.0 * double(baud)) : 0;
    for (int i = 0; i < kCounts; ++i) {
        const long count = std::clamp(std::lround(exact) + kCountSpread[i], 0L, 0xFFFFL);
        payload[kCountsAt + 2 * i] = char(count >> 8);
        payload[kCountsAt + 2 * i + 1] = char(count & 0xFF);
    }
    // The option bytes the last option frame stored, as the chip reports them.
    std::lock_guard lock(mutex_);
    if (option_.size() >= int(std::size(kOptionsAt)))
        for (std::size_t i = 0; i < std::size(kOptionsAt); ++i)
            payload[kOptionsAt[i]] = option_[qsizetype(i)];
    return payload;
}

void Simulator::takeStc12Status(std::uint32_t baud) {
    // A chip given its status frame runs on the crystal its counts tell at this rate.
    if (!opt_.statusFrameBytes.isEmpty() && modernStatus_.size() >= kCountsAt + 2 * kCounts) {
        double sum = 0;
        for (int i = 0; i < kCounts; ++i)
            sum += (u8(modernStatus_[kCountsAt + 2 * i]) << 8) |
                   u8(modernStatus_[kCountsAt + 2 * i + 1]);
        chipHz_ = double(baud) * (sum / kCounts) * 12.0 / 7.0;
    } else {
        chipHz_ = opt_.crystalHz;
    }
    stc12Greeted_ = false;
    stc12ErasedEnd_ = 0;
}

bool Simulator::stc12RateSwitch(const QByteArray& answer, std::uint8_t brt, Step step) {
    // The loader's UART runs at crystal / (16 x (256 - BRT)) (stcgal's Stc12Protocol).
    transferBaud_ = std::uint32_t(std::lround(chipHz_ / (16.0 * (256 - brt))));
    if (newerFaultAt(step)) return false;
    // The answer goes at the new rate; it is heard only once the host follows.
    if (!waitForHostBaud(transferBaud_, 3000)) return false;
    // The rate is read, and noted, before the answer goes out: once its last byte is on the
    // wire the host may already have switched back, or be asking what the chip saw.
    noteAnsweredAt(hostBaud());
    answerFramed(answer, spoilAt(step));
    return true;
}

void Simulator::handleStc12Frame(const QByteArray& payload) {
    const std::uint8_t command = u8(payload[0]);
    const QByteArray magic = modernStatus_.mid(kMagicAt, 2);
    if (phase_ == Phase::ModernHandshake) {
        if (command == 0x50) {
            if (!isGreeting(payload, 0x50, magic) || newerFaultAt(Step::Control)) return;
            stc12Greeted_ = true;
            answerFramed(QByteArray(1, char(0x8F)), spoilAt(Step::Control));
            return;
        }
        if (!stc12Greeted_) return;
        if (command == 0x8F && isRateFrame(payload, 7, 7)) {
            // A test of the rate: answered there, then the chip listens here again.
            stc12RateSwitch(payload + QByteArray(1, char(0x04)), u8(payload[2]), Step::Baud1);
            return;
        }
        if (command == 0x8E && isRateFrame(payload, 6, 7)) {
            const QByteArray answer = QByteArray(1, char(0x84)) + payload.mid(1, 5) + char(0x04);
            if (!stc12RateSwitch(answer, u8(payload[2]), Step::Baud2)) return;
            listenBaud_ = transferBaud_;
            phase_ = Phase::ModernRunning;
        }
        // Trim challenges and anything else: an STC12 has nothing to say to them.
        return;
    }
    if (phase_ != Phase::ModernRunning) return;
    switch (command) {
    case 0x84:
        eraseStc12(payload);
        return;
    case 0x00:
        programStc12Block(payload);
        return;
    case 0x69:
        if (!isGreeting(payload, 0x69, magic) || newerFaultAt(Step::Final)) return;
        answerFramed(QByteArray(1, char(0x8D)), spoilAt(Step::Final));
        return;
    case 0x8D:
        takeStc12Options(payload);
        return;
    case 0x82:
        leaveForProgram();
        return;
    default:
        return;
    }
}

void Simulator::eraseStc12(const QByteArray& payload) {
    QByteArray expected;
    if (payload.size() == kEraseBytes) {
        // The frame as it must be, with the host's choice of byte 1 and block count.
        expected = payload.left(kEraseHeader);
        expected[2] = expected[4] = expected[5] = 0;
        expected[6] = char(modern_->codeBytes / 256);
        expected.append(QByteArray(kEraseZeros, '\0'));
        for (int b = kCountdownFirst; b >= kCountdownLast; --b)
            expected.append(char(b));
    }
    const int blocks = payload.size() > 3 ? u8(payload[3]) : 0;
    const std::uint8_t byte1 = payload.size() > 1 ? u8(payload[1]) : 0x01;
    // The loader erases in 512-byte steps: an odd or zero count is not what a host sends.
    if (payload != expected || (byte1 != 0x00 && byte1 != 0xFF) || blocks == 0 || blocks % 2 != 0) {
        ++framesRejected_;
        return;
    }
    if (newerFaultAt(Step::Erase)) return;
    // From address 0; past the code area the EEPROM behind it goes too.
    const int end = std::min(blocks * 256, int(flash_.size()));
    {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < end; ++i)
            flash_[i] = char(0xFF);
    }
    busyFor(std::int64_t(opt_.sectorEraseMs) * 1000 * ((end + 511) / 512));
    erased_ = true;
    stc12ErasedEnd_ = end;
    answerFramed(QByteArray(1, char(0x00)) + kChipId, spoilAt(Step::Erase));
}

void Simulator::programStc12Block(const QByteArray& payload) {
    if (payload.size() < kBlockHeader) {
        ++framesRejected_;
        return;
    }
    // 00, the address in four bytes (big endian), the size in two, the data.
    std::int64_t address = 0;
    for (int i = 1; i <= 4; ++i)
        address = (address << 8) | u8(payload[i]);
    const int size = (u8(payload[5]) << 8) | u8(payload[6]);
    const QByteArray data = payload.mid(kBlockHeader);
    const unsigned sum = sumOf(data);
    const int index = int(std::min<std::int64_t>(address / kBlockBytes, 0xFFFF));
    if (newerFaultAt(Step::Block, index)) return;
    const bool rejected = opt_.fault == Fault::RejectBlock && opt_.faultStep == Step::Block &&
                          index == opt_.faultBlock;
    // Programmed only inside what the erase cleared; otherwise the sum comes back wrong.
    const bool taken = !rejected && erased_ && size == kBlockBytes && data.size() == kBlockBytes &&
                       address + kBlockBytes <= stc12ErasedEnd_;
    if (taken) {
        {
            std::lock_guard lock(mutex_);
            for (int i = 0; i < kBlockBytes; ++i) {
                const qsizetype at = qsizetype(address) + i;
                flash_[at] = char(u8(flash_[at]) & u8(data[i]));
            }
        }
        ++blocksWritten_;
        busyFor(std::int64_t(opt_.byteProgramUs * kBlockBytes));
    }
    const unsigned answered = taken ? sum : sum + 1;
    answerFramed(QByteArray(1, char(0x00)) + char(answered & 0xFF), spoilAt(Step::Block, index));
}

void Simulator::takeStc12Options(const QByteArray& payload) {
    if (payload.size() != kOptionFrameBytes) {
        ++framesRejected_;
        return;
    }
    if (newerFaultAt(Step::Option)) return;
    const QByteArray options = payload.mid(1, kOptionBytes);
    std::uint32_t clock = 0;
    for (int i = 0; i < 4; ++i)
        clock = (clock << 8) | u8(payload[1 + kOptionBytes + i]);
    {
        std::lock_guard lock(mutex_);
        option_ = options;
        stc12ClockHz_ = double(clock);
    }
    // 50, MS0..MS4, 03 FF, the version, MS0..MS7, the chip ID (stc12c5a60s2.txt).
    const QByteArray answer = QByteArray(1, char(0x50)) + options.left(5) +
                              QByteArray::fromHex("03FF") + modernStatus_.mid(kVersionAt, 2) +
                              options.left(8) + kChipId;
    answerFramed(answer, spoilAt(Step::Option));
}

} // namespace stcsim
