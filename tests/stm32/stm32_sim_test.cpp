// The simulated boot loader holds a download to the real chip's rules.

#include "pty.h"
#include "stm32_sim_core.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The program's end of the line, opened raw.
class Host {
public:
    explicit Host(stm32sim::Options options) : sim(std::move(options), pty.masterFd()) {
        fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios2 tio {};
        ::ioctl(fd, TCGETS2, &tio);
        tio.c_iflag = tio.c_oflag = tio.c_lflag = 0;
        tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE)) | CS8 | CREAD | CLOCAL;
        ::ioctl(fd, TCSETS2, &tio);
        sim.start();
    }
    ~Host() {
        sim.stop();
        ::close(fd);
    }
    Bytes exchange(const Bytes& out, std::size_t answer) {
        [[maybe_unused]] auto n = ::write(fd, out.data(), out.size());
        Bytes in;
        for (int i = 0; i < 400 && in.size() < answer; ++i) {
            std::uint8_t b[512];
            const ssize_t got = ::read(fd, b, sizeof b);
            if (got > 0)
                in.insert(in.end(), b, b + got);
            else
                ::usleep(5000);
        }
        return in;
    }
    std::uint8_t write(std::uint32_t address, const Bytes& data) {
        if (exchange({0x31, 0xCE}, 1) != Bytes{0x79}) return 0;
        Bytes a{std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                std::uint8_t(address >> 8), std::uint8_t(address)};
        a.push_back(a[0] ^ a[1] ^ a[2] ^ a[3]);
        const Bytes ack = exchange(a, 1);
        if (ack != Bytes{0x79}) return ack.empty() ? 0 : ack[0];
        return sendCounted(data);
    }
    std::uint8_t erase(const Bytes& pages) {
        if (exchange({0x43, 0xBC}, 1) != Bytes{0x79}) return 0;
        return sendCounted(pages);
    }
    // Extended Erase of `units`: two-byte count less one, two-byte numbers, XOR of all.
    std::uint8_t extendedErase(const std::vector<std::uint16_t>& units) {
        if (exchange({0x44, 0xBB}, 1) != Bytes{0x79}) return 0;
        const auto n = std::uint16_t(units.size() - 1);
        Bytes frame{std::uint8_t(n >> 8), std::uint8_t(n)};
        for (std::uint16_t u : units) {
            frame.push_back(std::uint8_t(u >> 8));
            frame.push_back(std::uint8_t(u));
        }
        std::uint8_t x = 0;
        for (auto b : frame)
            x ^= b;
        frame.push_back(x);
        const Bytes r = exchange(frame, 1);
        return r.empty() ? 0 : r[0];
    }
    // The first answer byte to a bare command (code and complement); 0 if none.
    std::uint8_t command(std::uint8_t code) {
        const Bytes r = exchange({code, std::uint8_t(~code)}, 1);
        return r.empty() ? 0 : r[0];
    }
    Bytes read(std::uint32_t address, std::size_t count) {
        if (command(0x11) != 0x79) return {};
        Bytes a{std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                std::uint8_t(address >> 8), std::uint8_t(address)};
        a.push_back(a[0] ^ a[1] ^ a[2] ^ a[3]);
        if (exchange(a, 1) != Bytes{0x79}) return {};
        const auto n = std::uint8_t(count - 1);
        const Bytes r = exchange({n, std::uint8_t(~n)}, count + 1);
        return r.size() == count + 1 && r[0] == 0x79 ? Bytes(r.begin() + 1, r.end()) : Bytes{};
    }
    // Where Read Memory of `count` bytes at `address` is refused: 1 at its address, 2 at its
    // length; 0 when the bytes come, -1 when nothing sensible comes.
    int refusedAt(std::uint32_t address, std::size_t count) {
        if (command(0x11) != 0x79) return -1;
        Bytes a{std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                std::uint8_t(address >> 8), std::uint8_t(address)};
        a.push_back(a[0] ^ a[1] ^ a[2] ^ a[3]);
        const Bytes ack = exchange(a, 1);
        if (ack == Bytes{0x1F}) return 1;
        if (ack != Bytes{0x79}) return -1;
        const auto n = std::uint8_t(count - 1);
        const Bytes r = exchange({n, std::uint8_t(~n)}, 1);
        if (r == Bytes{0x1F}) return 2;
        if (r.empty() || r[0] != 0x79) return -1;
        exchange({}, count + 1 - r.size()); // the bytes
        return 0;
    }
    // Sends the count less one, `body` and the XOR of both; returns the answer byte, 0 if none.
    std::uint8_t sendCounted(const Bytes& body) {
        Bytes frame{std::uint8_t(body.size() - 1)};
        frame.insert(frame.end(), body.begin(), body.end());
        std::uint8_t x = 0;
        for (auto b : frame)
            x ^= b;
        frame.push_back(x);
        const Bytes r = exchange(frame, 1);
        return r.empty() ? 0 : r[0];
    }

    platform::PtyPair pty;
    stm32sim::Simulator sim;
    int fd = -1;
};

TEST(Stm32Sim, AnswersTheIdentificationCommands) {
    stm32sim::Options options;
    options.flashKb = 256;
    Host host(options);
    EXPECT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(host.exchange({0x00, 0xFF}, 15),
              (Bytes{0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82,
                     0x92, 0x79}));
    EXPECT_EQ(host.exchange({0x02, 0xFD}, 5), (Bytes{0x79, 0x01, 0x04, 0x14, 0x79}));
    EXPECT_EQ(host.exchange({0x11, 0xEE}, 1), Bytes{0x79});
    EXPECT_EQ(host.exchange({0x1F, 0xFF, 0xF7, 0xE0, 0xF7}, 1), Bytes{0x79});
    EXPECT_EQ(host.exchange({0x03, 0xFC}, 5), (Bytes{0x79, 0x00, 0x01, 0xFF, 0xFF}));
    EXPECT_EQ(host.exchange({0x02, 0xFC}, 1), Bytes{0x1F}); // bad complement
    EXPECT_EQ(host.exchange({0x11, 0xEE}, 1), Bytes{0x79});
    EXPECT_EQ(host.exchange({0x1F, 0xFF, 0xF7, 0xE0, 0x00}, 1), Bytes{0x1F}); // bad checksum
}

TEST(Stm32Sim, WritesOnlyWholeWordsToErasedFlash) {
    stm32sim::Options options;
    options.initialFill = 0x00; // an older program
    Host host(options);
    ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    const Bytes word(236, 0x42), odd(233, 0x42);
    EXPECT_EQ(host.write(0x08000000, word), 0x1F) << "not erased";
    EXPECT_EQ(host.erase({0}), 0x79);
    EXPECT_EQ(host.write(0x08000000, odd), 0x1F) << "233 bytes are not whole words";
    EXPECT_EQ(host.write(0x08000002, Bytes(4, 1)), 0x1F) << "unaligned address";
    EXPECT_EQ(host.write(0x08000000, word), 0x79);
    // Page 0 of a high-density part is 2 KB: 0x800 is the next page, still not erased.
    EXPECT_EQ(host.write(0x08000800, Bytes(4, 1)), 0x1F);
    EXPECT_EQ(host.write(0x08000400, Bytes(4, 1)), 0x79);
    const auto flash = host.sim.flash();
    EXPECT_EQ(flash[0], 0x42);
    EXPECT_EQ(flash[236], 0xFF);
    EXPECT_EQ(flash[0x800], 0x00);
}

TEST(Stm32Sim, RefusesWhatLiesOutsideTheFlash) {
    stm32sim::Options options;
    options.flashKb = 16;
    options.productId = 0x0412; // 1 KB pages: 16 of them
    Host host(options);
    ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(host.erase({15}), 0x79);
    EXPECT_EQ(host.erase({16}), 0x1F);
    EXPECT_EQ(host.write(0x08003FFC, Bytes(4, 7)), 0x79);
    EXPECT_EQ(host.write(0x08004000, Bytes(4, 7)), 0x1F);
    EXPECT_EQ(host.write(0x08003FFC, Bytes(8, 7)), 0x1F);
}

TEST(Stm32Sim, ReSynchronisesAfterAQuietSyncByte) {
    Host host({});
    ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    ::usleep(100000);
    EXPECT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(host.sim.stats().syncs, 2);
}

TEST(Stm32Sim, ASilentChipStaysSilentWhenSyncBytesComeCloseTogether) {
    // The host repeats its sync byte; two of them read back to back once looked like a
    // command to the chip taken as synchronised, and it answered NACK.
    stm32sim::Options options;
    options.fault = stm32sim::Fault::Silence;
    options.faultAtAnswer = 0;
    Host host(options);
    EXPECT_EQ(host.exchange({0x7F}, 1), Bytes{});
    EXPECT_EQ(host.exchange({0x7F, 0x7F}, 1), Bytes{});
    EXPECT_EQ(host.sim.stats().nacks, 0);
}

// Each part answers with its own ID, version and erase command, and keeps its flash-size
// word where its reference manual puts it; where that lies outside what its loader maps,
// the loader refuses to read it.
TEST(Stm32Sim, PlaysThePartChosen) {
    const struct {
        std::uint16_t id;
        std::uint8_t version, eraseCommand;
        std::uint32_t sizeWord, flashKb;
        bool sizeWordMapped;
    } cases[] = {
        {0x414, 0x22, 0x43, 0x1FFFF7E0, 512, true},   {0x430, 0x21, 0x43, 0x1FFFF7E0, 1024, true},
        {0x440, 0x31, 0x44, 0x1FFFF7CC, 64, true},    {0x413, 0x31, 0x44, 0x1FFF7A22, 1024, false},
        {0x449, 0x31, 0x44, 0x1FF0F442, 1024, false}, {0x452, 0x31, 0x44, 0x1FF07A22, 512, true},
        {0x460, 0x31, 0x44, 0x1FFF75E0, 128, false},  {0x417, 0x31, 0x44, 0x1FF8007C, 64, false},
        {0x427, 0x31, 0x44, 0x1FF800CC, 256, false},  {0x450, 0x31, 0x44, 0x1FF1E880, 2048, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        stm32sim::Options options;
        options.productId = c.id;
        Host host(options);
        ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
        EXPECT_EQ(host.exchange({0x00, 0xFF}, 15),
                  (Bytes{0x79, 0x0B, c.version, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, c.eraseCommand,
                         0x63, 0x73, 0x82, 0x92, 0x79}));
        EXPECT_EQ(host.exchange({0x02, 0xFD}, 5),
                  (Bytes{0x79, 0x01, std::uint8_t(c.id >> 8), std::uint8_t(c.id), 0x79}));
        if (c.sizeWordMapped)
            EXPECT_EQ(host.read(c.sizeWord, 2),
                      (Bytes{std::uint8_t(c.flashKb), std::uint8_t(c.flashKb >> 8)}));
        else
            EXPECT_EQ(host.refusedAt(c.sizeWord, 2), 1);
        // The other erase command is not this loader's.
        EXPECT_EQ(host.command(c.eraseCommand == 0x43 ? 0x44 : 0x43), 0x1F);
    }
}

// A chip gone silent stays silent: a pair of sync bytes, which a synchronised loader would
// refuse as a command, gets no NACK either.
TEST(Stm32Sim, ASilentChipRefusesNothingEither) {
    stm32sim::Options options;
    options.fault = stm32sim::Fault::Silence;
    options.faultAtAnswer = 0;
    Host host(options);
    EXPECT_TRUE(host.exchange({0x7F}, 1).empty());
    EXPECT_TRUE(host.exchange({0x7F, 0x7F}, 1).empty());
    EXPECT_EQ(host.sim.stats().nacks, 0);
}

// Read Memory is answered only inside flash, RAM, system memory and the option bytes, each
// read wholly inside one of them (AN2606's per-part areas); a loader that maps flash and RAM
// only refuses the rest too.
TEST(Stm32Sim, ReadsOnlyInsideTheAreasItMaps) {
    const struct {
        const char* what;
        std::uint16_t id;
        bool flashAndRamOnly;
        std::uint32_t address;
        std::size_t count;
        int refusedAt; // 0 answered, 1 at the address, 2 at the length
    } cases[] = {
        {"flash", 0x413, false, 0x08000000, 256, 0},
        {"the last flash bytes", 0x440, false, 0x0800FF00, 256, 0},
        {"past the flash", 0x440, false, 0x08010000, 4, 1},
        {"running past the flash", 0x440, false, 0x0800FFF0, 32, 2},
        {"RAM", 0x413, false, 0x20000000, 16, 0},
        {"F4 system memory", 0x413, false, 0x1FFF0000, 16, 0},
        {"F4 unique ID, past system memory", 0x413, false, 0x1FFF7A10, 12, 1},
        {"F4 option bytes", 0x413, false, 0x1FFFC000, 16, 0},
        {"F4 option bytes and past them", 0x413, false, 0x1FFFC000, 32, 2},
        {"L0 option bytes", 0x417, false, 0x1FF80000, 32, 0},
        {"L0 size word", 0x417, false, 0x1FF8007C, 2, 1},
        {"F1 size word", 0x410, false, 0x1FFFF7E0, 4, 0},
        {"F1 size word, flash and RAM only", 0x410, true, 0x1FFFF7E0, 4, 1},
        {"F1 option bytes, flash and RAM only", 0x410, true, 0x1FFFF800, 16, 1},
        {"F1 flash, flash and RAM only", 0x410, true, 0x08000000, 16, 0},
        {"the PY32 option bytes on an ST F030", 0x440, false, 0x1FFF0E80, 16, 1},
        {"peripherals", 0x413, false, 0xE0042000, 4, 1},
    };
    for (const auto& c : cases) {
        stm32sim::Options options;
        options.productId = c.id;
        options.mapsOnlyFlashAndRam = c.flashAndRamOnly;
        Host host(options);
        ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79}) << c.what;
        EXPECT_EQ(host.refusedAt(c.address, c.count), c.refusedAt) << c.what;
        // A refused read leaves the loader waiting for the next command.
        EXPECT_EQ(host.read(0x08000000, 4).size(), 4u) << c.what;
    }
}

// What the real parts refuse: writes off their unit, erases past their last page or sector.
TEST(Stm32Sim, RefusesWhatThePartRefuses) {
    {
        // G0: double words with ECC.
        stm32sim::Options options;
        options.productId = 0x460;
        options.initialFill = 0x00;
        Host host(options);
        ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
        EXPECT_EQ(host.extendedErase({0, 63}), 0x79);
        EXPECT_EQ(host.extendedErase({64}), 0x1F) << "past the last 2 KB page";
        EXPECT_EQ(host.write(0x08000000, Bytes(12, 1)), 0x1F) << "12 bytes: not double words";
        EXPECT_EQ(host.write(0x08000004, Bytes(8, 1)), 0x1F) << "off an 8-byte boundary";
        EXPECT_EQ(host.write(0x08000000, Bytes(16, 1)), 0x79);
        EXPECT_EQ(host.write(0x0801F800, Bytes(8, 2)), 0x79) << "the last page was erased";
        EXPECT_EQ(host.write(0x08000800, Bytes(8, 2)), 0x1F) << "page 1 was not erased";
    }
    {
        // F4: twelve sectors of 16, 64 and 128 KB.
        stm32sim::Options options;
        options.productId = 0x413;
        options.initialFill = 0x00;
        Host host(options);
        ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
        EXPECT_EQ(host.extendedErase({12}), 0x1F) << "past the last sector";
        EXPECT_EQ(host.extendedErase({4, 11}), 0x79);
        EXPECT_EQ(host.write(0x08010000, Bytes(4, 3)), 0x79) << "sector 4 begins at 64 KB";
        EXPECT_EQ(host.write(0x080E0000, Bytes(4, 3)), 0x79) << "sector 11 begins at 896 KB";
        EXPECT_EQ(host.write(0x080DFFFC, Bytes(4, 3)), 0x1F) << "the end of sector 10 kept";
        const auto flash = host.sim.flash();
        EXPECT_EQ(flash[0x0FFFF], 0x00);
        EXPECT_EQ(flash[0x10004], 0xFF);
        EXPECT_EQ(flash[0x1FFFF], 0xFF);
        EXPECT_EQ(flash[0x20000], 0x00);
    }
    {
        // L0: 128-byte pages that erase to 0x00.
        stm32sim::Options options;
        options.productId = 0x417;
        options.initialFill = 0x5A;
        Host host(options);
        ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
        EXPECT_EQ(host.extendedErase({1}), 0x79);
        EXPECT_EQ(host.extendedErase({512}), 0x1F) << "64 KB hold 512 pages";
        EXPECT_EQ(host.write(0x08000080, Bytes(4, 0xFF)), 0x79);
        EXPECT_EQ(host.write(0x08000080, Bytes(4, 0x01)), 0x1F) << "programmed already";
        const auto flash = host.sim.flash();
        EXPECT_EQ(flash[0x7F], 0x5A);
        EXPECT_EQ(flash[0x84], 0x00);
        EXPECT_EQ(flash[0xFF], 0x00);
        EXPECT_EQ(flash[0x100], 0x5A);
    }
}

// Read-out protection refuses everything that touches the flash, until Readout Unprotect
// erases the whole chip and resets it.
TEST(Stm32Sim, ReadProtectionHoldsUntilUnprotect) {
    stm32sim::Options options;
    options.productId = 0x413;
    options.initialFill = 0x5A;
    options.readProtected = true;
    Host host(options);
    ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(host.exchange({0x02, 0xFD}, 5), (Bytes{0x79, 0x01, 0x04, 0x13, 0x79}));
    for (const int refused : {0x11, 0x31, 0x44, 0x21})
        EXPECT_EQ(host.command(std::uint8_t(refused)), 0x1F) << refused;
    EXPECT_EQ(host.exchange({0x92, 0x6D}, 2), (Bytes{0x79, 0x79}));
    EXPECT_EQ(host.sim.stats().unprotects, 1);
    EXPECT_FALSE(host.sim.readProtected());
    // The chip has reset: it waits for a new sync byte, then reads an erased flash.
    ::usleep(100000);
    ASSERT_EQ(host.exchange({0x7F}, 1), Bytes{0x79});
    EXPECT_EQ(host.read(0x08000000, 4), Bytes(4, 0xFF));
}

} // namespace
