// The simulator playing the parts with a layout of their own refuses what those parts
// refuse: a write into the RAM its boot loader keeps, a copy to a sector not prepared, a
// copy size the part does not take, an address past its flash. Driven by hand over the
// pseudo-terminal, after the handshake and "A 0" (so answers are return codes alone).

#include "lpc_sim.h"
#include "serial_line.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SimLine {
public:
    explicit SimLine(const char* part) : sim_(options(part)) {
        EXPECT_TRUE(sim_.start());
        EXPECT_TRUE(line_.open(sim_.slavePath()));
        line_.configure(platform::LineSettings{});
        for (const char* step : {"?", "Synchronized\r\n", "11059.2\r\n", "U 23130\r\n", "A 0\r\n"})
            talk(step);
    }
    // Sends `text` and returns what comes back until the answer is quiet for a while.
    QByteArray talk(const QByteArray& text) {
        line_.write(text.constData(), text.size());
        QByteArray got;
        for (int quiet = 0; quiet < 5;) {
            if (!line_.waitReadable(20)) {
                quiet += got.isEmpty() ? 0 : 1;
                if (got.isEmpty() && ++waited_ > 100) break;
                continue;
            }
            char buffer[512];
            const auto n = line_.read(buffer, sizeof buffer);
            if (n > 0) got.append(buffer, n);
        }
        waited_ = 0;
        return got;
    }
    lpcsim::Simulator& sim() { return sim_; }

private:
    static lpcsim::Options options(const char* part) {
        lpcsim::Options o;
        o.partId = lpcsim::partIdFor(part);
        return o;
    }
    lpcsim::Simulator sim_;
    platform::SerialLine line_;
    int waited_ = 0;
};

struct Refusal {
    const char* part;
    std::vector<QByteArray> before; // commands sent first, each answered "0"
    QByteArray command;
    QByteArray answer;
    const char* why;
};

TEST(LpcSimParts, RefusesWhatThePartRefuses) {
    const Refusal cases[] = {
        // LPC1768: RAM 0x10000000-0x10007FFF, the loader's up to 0x100001FF and the top 288.
        {"LPC1768", {}, "W 268435712 256", "14\r\n", "W into the loader's low RAM"},
        {"LPC1768", {}, "W 268467968 256", "14\r\n", "W running into the loader's top RAM"},
        {"LPC1768", {}, "W 268435970 256", "13\r\n", "W address not on a word"},
        {"LPC1768", {}, "W 268435968 250", "6\r\n", "W count not a multiple of 4"},
        {"LPC1768", {}, "C 0 268435968 256", "9\r\n", "C to a sector not prepared"},
        {"LPC1768", {"P 1 1"}, "C 0 268435968 256", "9\r\n", "C to another sector"},
        {"LPC1768", {"P 0 0"}, "C 0 268435968 2048", "6\r\n", "C of a size not taken"},
        {"LPC1768", {"P 0 0"}, "C 64 268435968 256", "3\r\n", "C to a flash address off 256"},
        {"LPC1768", {}, "P 30 30", "7\r\n", "P past the last sector"},
        {"LPC1768", {"P 29 29"}, "C 524288 268435968 256", "5\r\n", "C past the flash"},
        {"LPC1768", {}, "R 524288 4", "14\r\n", "R past the flash"},
        // LPC1343 and LPC1114: 8 KB RAM, the loader's up to 0x1000025B; 32 KB of flash.
        {"LPC1343", {}, "W 268436056 4", "14\r\n", "W into the loader's low RAM"},
        {"LPC1343", {}, "E 8 8", "7\r\n", "E past the last sector"},
        {"LPC1114", {"P 7 7"}, "C 32768 268436224 256", "5\r\n", "C past the flash"},
        {"LPC1114", {}, "W 268443392 512", "14\r\n", "W past its 8 KB of RAM"},
        // LPC812: 4 KB RAM, 16 KB flash; copies of 64 to 1024 bytes.
        {"LPC812", {"P 0 0"}, "C 0 268436080 2048", "6\r\n", "C larger than the part takes"},
        {"LPC812", {"P 0 0"}, "C 32 268436080 64", "3\r\n", "C to a flash address off 64"},
        {"LPC812", {}, "P 16 16", "7\r\n", "P past the last sector"},
        {"LPC812", {}, "W 268439296 1024", "14\r\n", "W running into the loader's top RAM"},
        // LPC2148 (ARM7): the LPC2000 codes; loader's RAM 0x40000120-0x400001FF.
        {"LPC2148", {}, "W 1073742112 256", "4\r\n", "W into the loader's low RAM"},
        {"LPC2148", {"P 0 0"}, "C 0 1073742336 8192", "6\r\n", "C of a size not taken"},
        {"LPC2148", {}, "P 27 27", "7\r\n", "P past the last sector"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.part) + ": " + c.why);
        SimLine line(c.part);
        for (const QByteArray& command : c.before)
            ASSERT_EQ(line.talk(command + "\r\n"), "0\r\n") << command.constData();
        EXPECT_EQ(line.talk(c.command + "\r\n"), c.answer);
        EXPECT_EQ(line.sim().erases(), 0);
    }
}

TEST(LpcSimParts, TakesWhatThePartTakes) {
    // The same commands within bounds are taken: the figures above are the edges.
    const Refusal cases[] = {
        {"LPC1768", {}, "W 268435968 256", "0\r\n", "W just above the loader's RAM"},
        {"LPC1768", {}, "W 268467680 256", "0\r\n", "W ending at the loader's top RAM"},
        {"LPC1768", {}, "P 29 29", "0\r\n", "P of the last sector"},
        {"LPC812",
         {"P 0 0", "E 0 0", "P 0 0"},
         "C 64 268436080 64",
         "0\r\n",
         "a 64-byte copy on 64"},
        {"LPC2148", {}, "P 26 26", "0\r\n", "P of the last sector"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.part) + ": " + c.why);
        SimLine line(c.part);
        for (const QByteArray& command : c.before)
            ASSERT_EQ(line.talk(command + "\r\n"), "0\r\n") << command.constData();
        EXPECT_EQ(line.talk(c.command + "\r\n"), c.answer);
    }
}

TEST(LpcSimParts, TheLpc812TakesRawBytesAndShowsItsBootRom) {
    SimLine line("LPC812");
    EXPECT_EQ(line.talk("J\r\n"), "0\r\n33058\r\n");
    // 64 raw bytes, CR and LF among them, no checksum line and no answer with echo off.
    QByteArray data;
    for (int i = 0; i < 64; ++i)
        data.append(char(i * 7 + 10));
    EXPECT_EQ(line.talk("W 268436080 64\r\n"), "0\r\n");
    EXPECT_EQ(line.talk(data), QByteArray());
    EXPECT_EQ(line.talk("P 1 1\r\n"), "0\r\n");
    EXPECT_EQ(line.talk("E 1 1\r\n"), "0\r\n");
    EXPECT_EQ(line.talk("P 1 1\r\n"), "0\r\n");
    EXPECT_EQ(line.talk("C 1024 268436080 64\r\n"), "0\r\n");
    EXPECT_EQ(line.talk("R 1024 64\r\n"), "0\r\n" + data);
    const auto flash = line.sim().flash();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(flash.data()) + 1024, 64), data);
    // The first 512 bytes read as the boot ROM, whatever the flash holds.
    const QByteArray shadowed = line.talk("R 0 8\r\n");
    ASSERT_EQ(shadowed.size(), 11);
    EXPECT_NE(shadowed.mid(3), QByteArray(reinterpret_cast<const char*>(flash.data()), 8));
}

TEST(LpcSimParts, PartNamesAndIds) {
    EXPECT_EQ(lpcsim::partIdFor("LPC1768"), "637615927");
    EXPECT_EQ(lpcsim::partIdFor("lpc2148"), "67305253");
    EXPECT_EQ(lpcsim::partIdFor("196387"), "196387");
    EXPECT_EQ(lpcsim::partIdFor("LPC9999"), QByteArray());
    EXPECT_NE(lpcsim::partModel("624955435"), nullptr);                       // LPC1114/302
    EXPECT_EQ(lpcsim::partModel("624955435"), lpcsim::partModel("71569451")); // and /301
    EXPECT_EQ(lpcsim::partModel("196387"), nullptr);                          // a classic part
}

} // namespace

namespace {

TEST(LpcSimParts, ARestartedSimulatorGoesOnFromItsFlashFile) {
    // The flash file holds what the last run left; a chip keeps its flash while off.
    QTemporaryDir dir;
    const QString path = dir.filePath("flash.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x11\x22\x33\x44kept", 8));
    file.close();
    lpcsim::Options options;
    options.partId = lpcsim::partIdFor("LPC1768");
    options.flashFile = path;
    const lpcsim::Simulator restarted(options);
    const std::vector<std::uint8_t> flash = restarted.flash();
    ASSERT_GE(flash.size(), 9u);
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + 8),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 'k', 'e', 'p', 't'}));
    EXPECT_EQ(flash[8], options.initialFlash); // the rest as the simulator always starts

    options.flashFile = dir.filePath("none-yet.bin"); // a first run: no file yet
    const lpcsim::Simulator fresh(options);
    EXPECT_EQ(fresh.flash()[0], options.initialFlash);
}

} // namespace
