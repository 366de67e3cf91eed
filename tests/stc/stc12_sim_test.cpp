// The simulated STC12 boot loader, driven over its pseudo-terminal by a small scripted host,
// every byte held for its time on the wire: the status frame's counts tell the crystal, the
// recorded frame goes out byte for byte, the rate test and switch are answered only once the
// host is at the new rate, the erase clears what it names, blocks come back with their sum
// (a wrong one when the chip did not take them), the options are stored, and a malformed
// erase gets no answer.
#include "serial_line.h"
#include "stc_simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

std::uint8_t u8(char c) {
    return static_cast<std::uint8_t>(c);
}

// The status payload recorded from an STC12C5A60S2 with a 20 MHz crystal at 9600 baud.
const QByteArray kRecordedPayload =
    QByteArray::fromHex("5004BD04BC04BC04BD04BC04BC04BC04BC624900D17E8CFF7FF7FFFFFF00000003"
                        "00B0022E6B00CD800000");

// 6A (host) or 68 (chip), length from there to the final 16, payload, 16-bit sum, 16.
QByteArray frameOf(std::uint8_t direction, const QByteArray& payload) {
    QByteArray counted;
    const int length = int(payload.size()) + 6;
    counted.append(char(direction)).append(char(length >> 8)).append(char(length & 0xFF));
    counted.append(payload);
    unsigned sum = 0;
    for (char b : counted)
        sum += u8(b);
    counted.append(char((sum >> 8) & 0xFF)).append(char(sum & 0xFF)).append(char(0x16));
    return QByteArray::fromHex("46B9") + counted;
}

QByteArray greeting(std::uint8_t command, std::uint16_t magic) {
    QByteArray p = QByteArray(1, char(command)) + QByteArray::fromHex("00003601");
    return p.append(char(magic >> 8)).append(char(magic & 0xFF));
}

QByteArray erasePayload(std::uint8_t byte1, int blocks, int codeBlocks) {
    QByteArray p;
    p.append(char(0x84)).append(char(byte1)).append('\0').append(char(blocks));
    p.append('\0').append('\0').append(char(codeBlocks)).append(QByteArray(12, '\0'));
    for (int b = 0x80; b >= 0x0E; --b)
        p.append(char(b));
    return p;
}

QByteArray blockPayload(int address, const QByteArray& data) {
    QByteArray p = QByteArray::fromHex("000000");
    p.append(char(address >> 8)).append(char(address & 0xFF));
    p.append(char(data.size() >> 8)).append(char(data.size() & 0xFF));
    return p + data;
}

QByteArray pattern(int size, int seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 29 + seed * 7 + 3) & 0xFF);
    return data;
}

unsigned sumOf(const QByteArray& bytes) {
    unsigned sum = 0;
    for (char b : bytes)
        sum += u8(b);
    return sum;
}

std::uint32_t rateOf(double crystalHz, std::uint8_t brt) {
    return std::uint32_t(std::lround(crystalHz / (16.0 * (256 - brt))));
}

// The host's end of the line.
class Host {
public:
    explicit Host(const QString& path) { EXPECT_TRUE(line_.open(path)) << path.toStdString(); }

    void setRate(std::uint32_t baud, bool parity = true) {
        baud_ = baud;
        platform::LineSettings s;
        s.baud = baud;
        s.parity = parity ? platform::Parity::Even : platform::Parity::None;
        // A pseudo-terminal keeps the rate but not the parity, and says so; the simulator
        // counts the parity bit in its wire time all the same.
        line_.configure(s);
    }

    // 0x7F until a whole frame comes back; that frame, or nothing after `timeoutMs`.
    QByteArray seek(int timeoutMs = 3000) {
        const char seekByte = 0x7F;
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (!seen_.contains(QByteArray::fromHex("46B9"))) line_.write(&seekByte, 1);
            take(10);
            if (QByteArray whole = wholeFrame(); !whole.isEmpty()) return whole;
        }
        return {};
    }

    // Sends a frame and waits until it has left the wire, so that a rate change after it
    // does not cut it off.
    void send(const QByteArray& payload, bool spoilChecksum = false) {
        QByteArray frame = frameOf(0x6A, payload);
        if (spoilChecksum) frame[frame.size() - 2] = char(u8(frame[frame.size() - 2]) ^ 0x01);
        line_.write(frame.constData(), frame.size());
        const auto wireUs = std::int64_t(frame.size()) * 11 * 1'000'000 / baud_;
        std::this_thread::sleep_for(std::chrono::microseconds(wireUs + 30'000));
    }

    // The payload of the next chip frame, empty when none comes within `timeoutMs`.
    QByteArray answer(int timeoutMs = 3000) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (QByteArray whole = wholeFrame(); !whole.isEmpty())
                return whole.mid(5, whole.size() - 8);
            take(10);
        }
        return {};
    }

    QByteArray exchange(const QByteArray& payload, int timeoutMs = 3000) {
        send(payload);
        return answer(timeoutMs);
    }

    // Everything that came back, for a silence check.
    QByteArray drained(int waitMs) {
        take(waitMs);
        QByteArray all = seen_;
        seen_.clear();
        return all;
    }

private:
    void take(int waitMs) {
        if (!line_.waitReadable(waitMs)) return;
        char buffer[512];
        const auto n = line_.read(buffer, sizeof buffer);
        if (n > 0) seen_.append(buffer, qsizetype(n));
    }
    // A whole frame from 46 B9 68 on, removed from what was seen.
    QByteArray wholeFrame() {
        const qsizetype at = seen_.indexOf(QByteArray::fromHex("46B968"));
        if (at < 0 || seen_.size() < at + 5) return {};
        const int length = (u8(seen_[at + 3]) << 8) | u8(seen_[at + 4]);
        if (seen_.size() < at + 2 + length) return {};
        const QByteArray whole = seen_.mid(at, 2 + length);
        seen_.remove(0, at + 2 + length);
        EXPECT_EQ(frameOf(0x68, whole.mid(5, whole.size() - 8)), whole) << "checksum";
        return whole;
    }

    platform::SerialLine line_;
    std::uint32_t baud_ = 9600;
    QByteArray seen_;
};

stcsim::Options stc12(const char* part, double crystalHz) {
    stcsim::Options o;
    o.modernPart = part;
    o.crystalHz = crystalHz;
    o.wireTime = true;
    return o;
}

// The counts at payload 1..16 and what they say the crystal is at this rate.
double crystalFromCounts(const QByteArray& payload, std::uint32_t baud) {
    double sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += (u8(payload[1 + 2 * i]) << 8) | u8(payload[2 + 2 * i]);
    return double(baud) * (sum / 8) * 12.0 / 7.0;
}

// Connects, greets and switches to `brt`'s rate; the host ends at that rate.
void connectAndSwitch(Host& host, std::uint32_t handshake, std::uint32_t transfer,
                      std::uint16_t magic, std::uint8_t brt) {
    host.setRate(handshake, false);
    ASSERT_FALSE(host.seek().isEmpty());
    host.setRate(handshake);
    ASSERT_EQ(host.exchange(greeting(0x50, magic)), QByteArray::fromHex("8F"));
    QByteArray request = QByteArray::fromHex("8EC0003FFE90");
    request[2] = char(brt);
    host.send(request);
    host.setRate(transfer);
    const QByteArray expected = QByteArray(1, char(0x84)) + request.mid(1) + char(0x04);
    ASSERT_EQ(host.answer(), expected);
}

TEST(Stc12Simulator, StatusCountsTellTheCrystalAtTheRateOfThe0x7F) {
    struct C {
        const char* part;
        std::uint16_t magic;
        double crystalHz;
        std::uint32_t baud;
    };
    const C cases[] = {
        {"STC12C5A60S2", 0xD17E, 11059200, 9600},
        {"STC12C5A56S2", 0xD17C, 20000000, 9600},
        {"STC12C5A32S2", 0xD170, 20000000, 2400},
        {"STC11F08XE", 0xD364, 24000000, 4800},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.part);
        stcsim::Simulator sim(stc12(c.part, c.crystalHz));
        ASSERT_TRUE(sim.ok());
        sim.start();
        Host host(sim.devicePath());
        host.setRate(c.baud, false);
        const QByteArray status = host.seek();
        ASSERT_EQ(status.size(), 2 + 0x31);
        const QByteArray payload = status.mid(5, status.size() - 8);
        EXPECT_EQ(u8(payload[0]), 0x50);
        EXPECT_EQ((u8(payload[20]) << 8) | u8(payload[21]), c.magic);
        EXPECT_EQ(payload.mid(17, 2), QByteArray::fromHex("6249")) << "version 6.2I";
        const double told = crystalFromCounts(payload, c.baud);
        EXPECT_LE(std::fabs(told - c.crystalHz) / c.crystalHz, 0.005) << told;
        // Eight counts, not all alike, as a real chip measures them.
        int lowest = 0xFFFF, highest = 0;
        for (int i = 0; i < 8; ++i) {
            const int count = (u8(payload[1 + 2 * i]) << 8) | u8(payload[2 + 2 * i]);
            lowest = std::min(lowest, count);
            highest = std::max(highest, count);
        }
        EXPECT_GT(highest, lowest);
        EXPECT_LE(highest - lowest, 2);
        EXPECT_EQ(sim.lastStatusFrame(), status);
        // Further 0x7F bytes get no second frame.
        EXPECT_TRUE(host.seek(300).isEmpty());
        EXPECT_EQ(sim.statusFramesSent(), 1);
    }
}

TEST(Stc12Simulator, TheRecordedFrameGoesOutExactlyAndItsCountsSetTheChipsRate) {
    const QByteArray recorded = frameOf(0x68, kRecordedPayload);
    stcsim::Options o = stc12("STC12C5A60S2", 11059200);
    o.statusFrameBytes = recorded;
    stcsim::Simulator sim(o);
    ASSERT_TRUE(sim.ok());
    sim.start();
    Host host(sim.devicePath());
    host.setRate(9600, false);
    EXPECT_EQ(host.seek(), recorded);
    // Its counts say 20 MHz at 9600 baud: BRT BF gives 19 231 baud there (on 11.0592 MHz it
    // would be 10 634), so a host at 19 200 hears the switch answered.
    host.setRate(9600);
    ASSERT_EQ(host.exchange(greeting(0x50, 0xD17E)), QByteArray::fromHex("8F"));
    host.send(QByteArray::fromHex("8EC0BF3F8290"));
    host.setRate(19200);
    EXPECT_EQ(host.answer(), QByteArray::fromHex("84C0BF3F829004"));
    EXPECT_EQ(sim.baudsAnswered(), std::vector<std::uint32_t>{19200});
}

TEST(Stc12Simulator, ASessionAtWirePaceProgramsWhatWasWrittenAndStoresTheOptions) {
    struct C {
        const char* part;
        std::uint16_t magic;
        int codeBytes;
        double crystalHz;
        std::uint32_t handshake;
        std::uint8_t brt;
        std::uint32_t transfer;
    };
    const C cases[] = {
        {"STC12C5A60S2", 0xD17E, 61440, 11059200, 9600, 0xDC, 19200},
        {"STC12C5A32S2", 0xD170, 32768, 20000000, 2400, 0xBF, 19200},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.part);
        stcsim::Options o = stc12(c.part, c.crystalHz);
        o.sectorEraseMs = 2;
        o.byteProgramUs = 20;
        stcsim::Simulator sim(o);
        ASSERT_TRUE(sim.ok());
        const QByteArray before = sim.flash();
        sim.start();
        Host host(sim.devicePath());
        host.setRate(c.handshake, false);
        ASSERT_FALSE(host.seek().isEmpty());
        host.setRate(c.handshake);
        EXPECT_EQ(host.exchange(greeting(0x50, c.magic)), QByteArray::fromHex("8F"));

        // The rate test: unanswered while the host stays at the handshake rate, answered with
        // the request and 04 once it is at the new one; the chip listens here again after.
        QByteArray test = QByteArray::fromHex("8FC0003FFE9083");
        test[2] = char(c.brt);
        host.send(test);
        EXPECT_TRUE(host.drained(400).isEmpty());
        EXPECT_EQ(rateOf(c.crystalHz, c.brt) / 100, c.transfer / 100);
        host.setRate(c.transfer);
        EXPECT_EQ(host.answer(), test + char(0x04));
        host.setRate(c.handshake);
        QByteArray rate = QByteArray::fromHex("8EC0003FFE90");
        rate[2] = char(c.brt);
        host.send(rate);
        host.setRate(c.transfer);
        EXPECT_EQ(host.answer(),
                  QByteArray::fromHex("84C0") + char(c.brt) + QByteArray::fromHex("3FFE9004"));
        EXPECT_EQ(sim.baudsAnswered(), (std::vector<std::uint32_t>{c.transfer, c.transfer}));

        // Two 256-byte blocks erased (512 bytes), then blocks inside and outside them.
        const QByteArray erased = host.exchange(erasePayload(0xFF, 2, c.codeBytes / 256));
        ASSERT_EQ(erased.size(), 8);
        EXPECT_EQ(u8(erased[0]), 0x00);
        EXPECT_TRUE(sim.erased());
        const QByteArray first = pattern(128, 1), second = pattern(128, 2);
        struct Block {
            int address;
            QByteArray data;
            bool taken;
        };
        const Block blocks[] = {
            {0, first, true},
            {128, second, true},
            {512, pattern(128, 3), false}, // past the erased blocks
            {256, pattern(64, 4), false},  // not 128 bytes
        };
        for (const Block& b : blocks) {
            SCOPED_TRACE(b.address);
            const unsigned sum = sumOf(b.data) + (b.taken ? 0 : 1);
            EXPECT_EQ(host.exchange(blockPayload(b.address, b.data)),
                      QByteArray(1, '\0') + char(sum & 0xFF));
        }
        EXPECT_EQ(sim.blocksWritten(), 2);

        EXPECT_EQ(host.exchange(greeting(0x69, c.magic)), QByteArray::fromHex("8D"));
        const QByteArray options = QByteArray::fromHex("BF7FF7FF1122334455667788FFFFFFFF");
        const QByteArray clock = QByteArray::fromHex("0131F5AB"); // 20 051 371 Hz
        const QByteArray echoed = host.exchange(QByteArray(1, char(0x8D)) + options + clock);
        EXPECT_EQ(echoed, QByteArray(1, char(0x50)) + options.left(5) +
                              QByteArray::fromHex("03FF6249") + options.left(8) +
                              QByteArray::fromHex("000300B0022E6B"));
        EXPECT_EQ(sim.optionBytes(), options);
        EXPECT_EQ(sim.storedClockHz(), 20051371.0);

        host.send(QByteArray::fromHex("82"));
        EXPECT_TRUE(host.drained(200).isEmpty());
        ASSERT_TRUE(sim.finished());
        const QByteArray flash = sim.flash();
        EXPECT_EQ(flash.left(256), first + second);
        EXPECT_EQ(flash.mid(256, 256), QByteArray(256, char(0xFF)));
        EXPECT_EQ(flash.mid(512), before.mid(512)) << "only the erased blocks changed";

        // A new connect: the status frame reports the stored option bytes.
        host.setRate(c.handshake, false);
        const QByteArray again = host.seek();
        ASSERT_EQ(again.size(), 2 + 0x31);
        const QByteArray payload = again.mid(5, again.size() - 8);
        EXPECT_EQ(payload.mid(23, 3) + payload.mid(27, 1), options.left(4));
    }
}

TEST(Stc12Simulator, AnEraseBeyondTheCodeReachesTheEepromAndStopsAtTheEnd) {
    // STC11F08XE: 8 KB of code, 54 KB of EEPROM behind it; 254 blocks is more than both.
    stcsim::Simulator sim(stc12("STC11F08XE", 11059200));
    ASSERT_TRUE(sim.ok());
    sim.start();
    Host host(sim.devicePath());
    connectAndSwitch(host, 9600, 19200, 0xD364, 0xDC);
    ASSERT_EQ(host.exchange(erasePayload(0x00, 254, 8192 / 256)).size(), 8);
    EXPECT_EQ(sim.flash(), QByteArray(8192 + 55296, char(0xFF)));
    const QByteArray eepromBlock = pattern(128, 9);
    EXPECT_EQ(host.exchange(blockPayload(8192, eepromBlock)),
              QByteArray(1, '\0') + char(sumOf(eepromBlock) & 0xFF));
    EXPECT_EQ(sim.flash().mid(8192, 128), eepromBlock);
}

TEST(Stc12Simulator, AMalformedEraseGetsNoAnswerAndLeavesTheFlash) {
    struct C {
        const char* why;
        QByteArray payload;
        bool spoilChecksum;
    };
    const int codeBlocks = 61440 / 256;
    QByteArray shortTail = erasePayload(0x00, 2, codeBlocks);
    shortTail[shortTail.size() - 1] = char(0x0F);
    const C cases[] = {
        {"countdown ends at 0F", shortTail, false},
        {"countdown one byte short", erasePayload(0x00, 2, codeBlocks).chopped(1), false},
        {"odd block count", erasePayload(0x00, 3, codeBlocks), false},
        {"no blocks", erasePayload(0x00, 0, codeBlocks), false},
        {"wrong code size", erasePayload(0x00, 2, codeBlocks - 1), false},
        {"byte 1 neither 00 nor FF", erasePayload(0x01, 2, codeBlocks), false},
        {"wrong checksum", erasePayload(0x00, 2, codeBlocks), true},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.why);
        stcsim::Simulator sim(stc12("STC12C5A60S2", 11059200));
        ASSERT_TRUE(sim.ok());
        const QByteArray before = sim.flash();
        sim.start();
        Host host(sim.devicePath());
        connectAndSwitch(host, 9600, 19200, 0xD17E, 0xDC);
        host.send(c.payload, c.spoilChecksum);
        EXPECT_TRUE(host.drained(400).isEmpty());
        EXPECT_EQ(sim.framesRejected(), 1);
        EXPECT_FALSE(sim.erased());
        EXPECT_EQ(sim.flash(), before);
        // Nor does a block go into flash that was never erased.
        const QByteArray data = pattern(128, 5);
        EXPECT_EQ(host.exchange(blockPayload(0, data)),
                  QByteArray(1, '\0') + char((sumOf(data) + 1) & 0xFF));
        EXPECT_EQ(sim.flash(), before);
    }
}

// Runs a session on an STC12C5A60S2 (11.0592 MHz, 9600 then 19 200 baud) up to `step` (for
// Step::Block, up to block `block` of two) and returns everything that came back to it.
QByteArray replyAt(Host& host, stcsim::Step step, int block) {
    using stcsim::Step;
    const int waitMs = 600;
    host.setRate(9600, false);
    if (step == Step::Sync) return host.seek(waitMs);
    EXPECT_FALSE(host.seek().isEmpty());
    host.setRate(9600);
    host.send(greeting(0x50, 0xD17E));
    if (step == Step::Control) return host.drained(waitMs);
    EXPECT_EQ(host.answer(), QByteArray::fromHex("8F"));
    host.send(QByteArray::fromHex("8FC0DC3FFE9083"));
    host.setRate(19200);
    if (step == Step::Baud1) return host.drained(waitMs);
    EXPECT_EQ(host.answer(), QByteArray::fromHex("8FC0DC3FFE908304"));
    host.setRate(9600);
    host.send(QByteArray::fromHex("8EC0DC3FFE90"));
    host.setRate(19200);
    if (step == Step::Baud2) return host.drained(waitMs);
    EXPECT_EQ(host.answer(), QByteArray::fromHex("84C0DC3FFE9004"));
    host.send(erasePayload(0xFF, 2, 61440 / 256));
    if (step == Step::Erase) return host.drained(waitMs);
    EXPECT_EQ(host.answer().size(), 8);
    for (int b = 0; b < 2; ++b) {
        host.send(blockPayload(128 * b, pattern(128, b)));
        if (step == Step::Block && b == block) return host.drained(waitMs);
        EXPECT_EQ(host.answer(), QByteArray(1, '\0') + char(sumOf(pattern(128, b)) & 0xFF));
    }
    host.send(greeting(0x69, 0xD17E));
    if (step == Step::Final) return host.drained(waitMs);
    EXPECT_EQ(host.answer(), QByteArray::fromHex("8D"));
    host.send(QByteArray(1, char(0x8D)) + QByteArray(16, char(0xFF)) +
              QByteArray::fromHex("00A8C000"));
    return host.drained(waitMs);
}

TEST(Stc12Simulator, AFaultTakesOverTheStepItIsSetAt) {
    using stcsim::Fault;
    using stcsim::Step;
    auto spoilt = [](const char* payloadHex) {
        QByteArray f = frameOf(0x68, QByteArray::fromHex(payloadHex));
        f[f.size() - 2] = char(u8(f[f.size() - 2]) + 1);
        return f;
    };
    const QByteArray block1 = pattern(128, 1);
    struct C {
        const char* why;
        Fault fault;
        Step step;
        int block;
        QByteArray reply;
        int blocksWritten;
    };
    const C cases[] = {
        {"silent status", Fault::Silent, Step::Sync, 0, {}, 0},
        {"garbage for the greeting", Fault::Garbage, Step::Control, 0,
         QByteArray::fromHex("5AA5C3"), 0},
        {"silent rate test", Fault::Silent, Step::Baud1, 0, {}, 0},
        {"silent rate switch", Fault::Silent, Step::Baud2, 0, {}, 0},
        {"spoilt erase answer", Fault::BadChecksum, Step::Erase, 0, spoilt("00000300B0022E6B"), 0},
        {"second block refused", Fault::RejectBlock, Step::Block, 1,
         frameOf(0x68, QByteArray(1, '\0') + char((sumOf(block1) + 1) & 0xFF)), 1},
        {"silent 69 frame", Fault::Silent, Step::Final, 0, {}, 2},
        {"another command for the options", Fault::Negative, Step::Option, 0,
         frameOf(0x68, QByteArray::fromHex("FF")), 2},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.why);
        stcsim::Options o = stc12("STC12C5A60S2", 11059200);
        o.fault = c.fault;
        o.faultStep = c.step;
        o.faultBlock = c.block;
        stcsim::Simulator sim(o);
        ASSERT_TRUE(sim.ok());
        sim.start();
        Host host(sim.devicePath());
        EXPECT_EQ(replyAt(host, c.step, c.block).toHex(), c.reply.toHex());
        EXPECT_EQ(sim.blocksWritten(), c.blocksWritten);
        if (c.step == Step::Block) {
            EXPECT_EQ(sim.flash().mid(128, 128), QByteArray(128, char(0xFF)));
        }
        EXPECT_TRUE(sim.optionBytes().isEmpty());
    }
}

} // namespace
