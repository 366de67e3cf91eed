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

} // namespace
