// The simulated chip as the newer STC89 boot loader (7.x) plays it, from the chip's side:
// the status frame, then even parity, frames with a two-byte checksum and a length counted
// from the direction byte (payload + 6), and the answers of a recorded session.
#include "sim_bytes.h"
#include "stc_simulator.h"

#include <cmath>

namespace stcsim {

namespace {

// The status frame a real STC89C52 with boot loader 7.2.5C sent at 2400 baud (stcgal's
// doc/reverse-engineering/stc89a-c52rc.txt): 46 B9, 68, length 0x0029, 35 payload bytes,
// checksum 0x0DA0, 16.
const QByteArray kRecordedStatus = QByteArray::fromHex("46B9680029"
                                                       "50FD841E114D058E96277C0447017F408172"
                                                       "4300F051058000FFFFFFFF382020021960"
                                                       "0DA016");

// Where a status frame carries what the chip tells, counted from its 0x68: payload byte k
// is at k + 3 (stcgal/protocols.py, Stc89AProtocol).
constexpr int kOptionAt = 3 + 1;
constexpr int kClockCountAt = 3 + 13;
constexpr int kMagicAt = 3 + 20;

// The erase answer's bytes after the model, as the recorded chip sent them (stc89a-c52rc.txt):
// five bytes read as the chip's ID.
const QByteArray kChipId = QByteArray::fromHex("C5F2067C14");
// The second byte of the block and option answers (stc89a-c52rc.txt).
constexpr char kStatusByte = char(0x54);

int clockCountOf(const QByteArray& status) {
    const qsizetype at = status.indexOf(char(0x68));
    if (at < 0 || status.size() <= at + kClockCountAt + 1) return 0;
    return (u8(status[at + kClockCountAt]) << 8) | u8(status[at + kClockCountAt + 1]);
}

} // namespace

QByteArray Simulator::newerStatusFrame(std::uint32_t baud) const {
    if (!opt_.statusFrameBytes.isEmpty()) return opt_.statusFrameBytes;
    // The recorded frame with this chip's clock count, clock mode and model.
    QByteArray counted = kRecordedStatus.mid(2, kRecordedStatus.size() - 5);
    // f = 12 x count x rate (stcgal's Stc89AProtocol); the chip counts whole units.
    const int count = opt_.clockCount >= 0
                          ? opt_.clockCount
                          : int(std::floor(opt_.crystalHz / (12.0 * double(baud))));
    counted[kOptionAt] = char(opt_.clockMode);
    counted[kClockCountAt] = char((count >> 8) & 0xFF);
    counted[kClockCountAt + 1] = char(count & 0xFF);
    for (int i = 0; i < 2 && i < opt_.modelBytes.size(); ++i)
        counted[kMagicAt + i] = opt_.modelBytes[i];
    return chipFrame(counted.mid(3));
}

void Simulator::sendNewerStatus(std::uint32_t baud, bool spoilChecksum) {
    QByteArray status = newerStatusFrame(baud);
    if (spoilChecksum && !statusSpoilt_) {
        statusSpoilt_ = true;
        status[status.size() - 2] = char(u8(status[status.size() - 2]) + 1);
    }
    // A chip given its clock count, or a whole status frame, runs on the crystal that count
    // tells at this rate.
    const bool counted = !opt_.statusFrameBytes.isEmpty() || opt_.clockCount >= 0;
    chipHz_ = counted ? 12.0 * clockCountOf(status) * double(baud) : opt_.crystalHz;
    parityBit_ = false; // the status frame still goes as the 0x7F bytes came
    // Counted before it leaves: a host may read it, act and be gone before the last byte's
    // wire time is over.
    ++statusFramesSent_;
    sendBytes(opt_.beforeStatus + status, false);
    statusOutUs_ = nowUs();
    // From here on, both sides send with even parity.
    parityBit_ = true;
    phase_ = Phase::NewerAwaitRate;
    listenBaud_ = baud;
    resyncBytes_ = 0;
    frame_.clear();
}

void Simulator::answerFramed(const QByteArray& payload, bool spoilChecksum) {
    QByteArray frame = chipFrame(payload);
    if (spoilChecksum) frame[frame.size() - 2] = char(u8(frame[frame.size() - 2]) + 1);
    sendBytes(frame, true);
}

bool Simulator::newerFaultAt(Step step, int block) {
    if (opt_.faultStep != step || (step == Step::Block && block != opt_.faultBlock)) return false;
    switch (opt_.fault) {
    case Fault::Negative:
        // Answered, but with another command byte.
        answerFramed(QByteArray(1, char(0xFF)));
        return true;
    case Fault::Silent:
    case Fault::HangUp:
    case Fault::Garbage:
        return faultAt(step, block);
    default:
        return false;
    }
}

bool Simulator::spoilAt(Step step, int block) const {
    return opt_.fault == Fault::BadChecksum && opt_.faultStep == step &&
           (step != Step::Block || block == opt_.faultBlock);
}

void Simulator::handleNewerFrame(const QByteArray& f) {
    const int n = int(f.size());
    if (!hostFrameSound(f)) {
        // What the chip does with a spoilt frame is not known; it stays silent here.
        ++framesRejected_;
        return;
    }
    const QByteArray payload = f.mid(5, n - 8);
    const std::uint8_t command = u8(payload[0]);

    if (phase_ == Phase::NewerAwaitRate) {
        if (command != 0x01 || payload.size() < 4) return;
        const int divisor = 65536 - ((u8(payload[1]) << 8) | u8(payload[2]));
        if (divisor <= 0 || newerFaultAt(Step::Rate)) return;
        // The answer goes at the handshake rate; a host that has already moved on misses it.
        if (const std::uint32_t baud = hostBaud(); baud == listenBaud_) {
            answerFramed(QByteArray(1, char(0x01)), spoilAt(Step::Rate));
            noteAnsweredAt(baud);
        }
        transferBaud_ = std::uint32_t(std::lround(chipHz_ / (32.0 * divisor)));
        listenBaud_ = transferBaud_;
        phase_ = Phase::NewerRunning;
        return;
    }
    switch (command) {
    case 0x05:
        if (newerFaultAt(Step::Ping)) return;
        {
            const std::uint32_t baud = hostBaud();
            answerFramed(QByteArray(1, char(0x05)), spoilAt(Step::Ping));
            noteAnsweredAt(baud);
        }
        return;
    case 0x03:
        if (newerFaultAt(Step::Erase)) return;
        {
            std::lock_guard lock(mutex_);
            flash_.fill(char(0xFF));
        }
        busyFor(std::int64_t(opt_.sectorEraseMs) * 1000 * ((opt_.flashBytes + 511) / 512));
        erased_ = true;
        answerFramed(QByteArray(1, char(0x03)) + opt_.modelBytes.left(2) + kChipId,
                     spoilAt(Step::Erase));
        return;
    case 0x22:
    case 0x32:
    case 0x02:
        programNewerBlock(command, payload);
        return;
    case 0x04:
        if (payload.size() < 6 || newerFaultAt(Step::Option)) return;
        {
            std::lock_guard lock(mutex_);
            option_ = payload.mid(5, 1);
        }
        answerFramed(QByteArray(1, char(0x04)) + QByteArray(1, kStatusByte), spoilAt(Step::Option));
        return;
    case 0xFF:
        leaveForProgram();
        return;
    default:
        return;
    }
}

void Simulator::programNewerBlock(std::uint8_t command, const QByteArray& payload) {
    // CC, address, 46 B9, 128 data bytes; the first block goes as 0x22 or 0x32, the later
    // ones as 0x02 (stcgal's Stc89AProtocol; stc89a-c52rc.txt sent 0x32).
    const int address = payload.size() >= 3 ? (u8(payload[1]) << 8) | u8(payload[2]) : -1;
    const QByteArray data = payload.mid(5);
    const bool firstCommand = command == 0x22 || command == 0x32;
    if (address < 0 || data.size() != 128 || address % 128 != 0 || firstCommand != (address == 0) ||
        !erased_ || address + data.size() > opt_.flashBytes) {
        // Not what a host of this loader sends; what the chip would answer is not known.
        ++framesRejected_;
        return;
    }
    const int index = address / 128;
    if (newerFaultAt(Step::Block, index)) return;
    {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < data.size(); ++i)
            flash_[address + i] = char(u8(flash_[address + i]) & u8(data[i]));
    }
    busyFor(std::int64_t(opt_.byteProgramUs * double(data.size())));
    ++blocksWritten_;
    answerFramed(QByteArray(1, char(0x02)) + QByteArray(1, kStatusByte),
                 spoilAt(Step::Block, index));
}

} // namespace stcsim
