// The STM32 engine on a serial line against the simulated boot loader playing parts other
// than the F10x, at the pace of the wire: Extended Erase spread over several frames, a slow
// sector erase, a file larger than the part, and read-out protection.

#include "stm32_rig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "hex_writer.h"

namespace {

class Stm32Parts : public ::testing::Test {
protected:
    QString writeBin(const std::vector<std::uint8_t>& data, const QString& name = "fw.bin") {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
        return path;
    }
    static stm32sim::Options part(std::uint16_t productId) {
        stm32sim::Options options;
        options.productId = productId;
        options.holdWireTime = true;
        return options;
    }
    static bool flashHolds(const Stm32Rig& rig, const std::vector<std::uint8_t>& data,
                           std::size_t at = 0) {
        const auto flash = rig.sim->flash();
        return flash.size() >= at + data.size() &&
               std::equal(data.begin(), data.end(), flash.begin() + std::ptrdiff_t(at));
    }
    QTemporaryDir dir;
};

// 17 KB on 128-byte pages: 136 page numbers, more than one Extended Erase frame carries.
TEST_F(Stm32Parts, ManySmallPagesAreErasedInSeveralFrames) {
    stm32sim::Options options = part(0x417); // STM32L05x: erased flash reads 0x00
    options.initialFill = 0x5A;
    Stm32Rig rig(options);
    rig.verify = true;
    const auto data = hexfile::pattern(17 * 1024 + 3);
    ASSERT_TRUE(rig.run(writeBin(data)));
    EXPECT_TRUE(rig.succeeded) << rig.endMessage.toStdString();
    EXPECT_TRUE(rig.lines.contains(QStringLiteral("校验通过")));
    EXPECT_TRUE(rig.lines.contains(QStringLiteral("擦除页 0 .. 136")));
    EXPECT_TRUE(flashHolds(rig, data));
    const auto stats = rig.sim->stats();
    ASSERT_EQ(stats.eraseFrames.size(), 2u);
    EXPECT_EQ(stats.eraseFrames[0].size(), 2u + 2 * 126 + 1);
    EXPECT_EQ(stats.eraseFrames[1].size(), 2u + 2 * 11 + 1);
    EXPECT_EQ(std::count(stats.commands.begin(), stats.commands.end(), 0x44), 2);
    std::vector<std::uint32_t> pages(137);
    std::iota(pages.begin(), pages.end(), 0u);
    EXPECT_EQ(stats.erasedUnits, pages);
    // The padding of the last word, the rest of page 136 erased (0x00), page 137 untouched.
    const auto flash = rig.sim->flash();
    EXPECT_EQ(flash[data.size()], 0xFF);
    EXPECT_EQ(flash[137 * 128 - 1], 0x00);
    EXPECT_EQ(flash[137 * 128], 0x5A);
}

// A 128 KB F4 sector may take up to 4 s: the download waits for it, however short the
// quiet-line ticks, and gives up only past that allowance.
TEST_F(Stm32Parts, ASlowSectorEraseFinishesInItsTime) {
    const auto data = hexfile::pattern(1000);
    const QString file = writeBin(data);
    const struct {
        int eraseMs;
        bool finishes;
    } cases[] = {{2500, true}, {7000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eraseMs);
        stm32sim::Options options = part(0x413);
        options.pageEraseMs = c.eraseMs;
        // Ticks of 200 ms: six of them (1.2 s) would not wait for the erase alone.
        Stm32Rig rig(options, 200);
        rig.startAddress = 0x08020000; // sector 5, the first of 128 KB
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(rig.run(file, 30000));
        EXPECT_EQ(rig.succeeded, c.finishes) << rig.endMessage.toStdString();
        EXPECT_EQ(rig.sim->stats().erasedUnits, (std::vector<std::uint32_t>{5}));
        if (c.finishes) {
            EXPECT_GE(clock.elapsed(), c.eraseMs);
            EXPECT_TRUE(rig.lines.contains(QStringLiteral("擦除扇区 5 .. 5")));
            EXPECT_TRUE(flashHolds(rig, data, 0x20000));
        } else {
            // The allowance: six ticks and the sector's longest erase (4 s), then the end.
            EXPECT_LT(clock.elapsed(), c.eraseMs);
            EXPECT_EQ(rig.lastStatus(), QStringLiteral("连机失败 ！"));
            EXPECT_TRUE(rig.endMessage.contains(QStringLiteral("擦除")))
                << rig.endMessage.toStdString();
        }
    }
}

// The file is measured against the part that answered, before anything is erased.
TEST_F(Stm32Parts, AFileLargerThanThePartIsRefusedBeforeTheErase) {
    const struct {
        std::uint16_t id;
        std::uint32_t flashKb; // the size word; 0: the part's largest
        std::size_t size;
        const char* refusal;
    } cases[] = {
        {0x444, 0, 32 * 1024 + 1, "文件太大 (32769 Byte)，超出芯片 Flash 容量 (32 KB)"},
        // An F0 loader reads the size word: a smaller chip of the row is measured by it.
        {0x444, 16, 16 * 1024 + 1, "文件太大 (16385 Byte)，超出芯片 Flash 容量 (16 KB)"},
        // An F4 loader refuses to read it: the row's largest flash bounds the file.
        {0x423, 0, 256 * 1024 + 8, "文件太大 (262152 Byte)，超出芯片 Flash 容量 (256 KB)"},
        {0x417, 0, 65 * 1024, "文件太大 (66560 Byte)，超出芯片 Flash 容量 (64 KB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        stm32sim::Options options = part(c.id);
        options.flashKb = c.flashKb;
        options.initialFill = 0x3C;
        Stm32Rig rig(options);
        ASSERT_TRUE(rig.run(writeBin(hexfile::pattern(c.size)), 10000));
        EXPECT_FALSE(rig.succeeded);
        EXPECT_EQ(rig.result, core::DownloadResult::FileError);
        EXPECT_EQ(rig.lastStatus(), QString::fromUtf8(c.refusal));
        EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
        EXPECT_TRUE(rig.sim->stats().writes.empty());
        const auto flash = rig.sim->flash();
        EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x3C), std::ptrdiff_t(flash.size()));
    }
}

// A read-protected chip is left as it is unless the request asks to lift the protection;
// then the whole chip is erased, the loader synchronised again and the image written.
TEST_F(Stm32Parts, AReadProtectedChipIsUnlockedOnlyWhenAsked) {
    const auto data = hexfile::pattern(3000);
    const QString file = writeBin(data);
    for (const std::uint16_t id : {std::uint16_t(0x414), std::uint16_t(0x413)}) {
        for (const bool unprotect : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << id << (unprotect ? " unprotect" : ""));
            stm32sim::Options options = part(id);
            options.readProtected = true;
            options.initialFill = 0x3C; // what the protection hides
            Stm32Rig rig(options);
            rig.unprotect = unprotect;
            rig.verify = true;
            ASSERT_TRUE(rig.run(file, 30000));
            const QString protectedText =
                QStringLiteral("芯片已设置读保护，拒绝读出和写入 Flash。解除读保护会擦除整个芯片："
                               "命令行加 --unprotect，窗口中在询问时确认");
            EXPECT_TRUE(rig.lines.contains(protectedText));
            EXPECT_EQ(rig.sim->stats().unprotects, unprotect ? 1 : 0);
            EXPECT_EQ(rig.sim->readProtected(), !unprotect);
            if (unprotect) {
                EXPECT_TRUE(rig.succeeded) << rig.lines.join('\n').toStdString();
                EXPECT_TRUE(rig.lines.contains(
                    QStringLiteral("读保护已解除，芯片已整片擦除；重新连接。。。")));
                EXPECT_TRUE(rig.lines.contains(QStringLiteral("校验通过")));
                EXPECT_TRUE(flashHolds(rig, data));
                EXPECT_EQ(rig.sim->flash().back(), 0xFF) << "the whole chip was erased";
                EXPECT_EQ(rig.sim->stats().syncs, 2);
            } else {
                EXPECT_EQ(rig.result, core::DownloadResult::ChipFailed);
                EXPECT_EQ(rig.endMessage, QStringLiteral("连机失败 ！（%1）").arg(protectedText));
                EXPECT_TRUE(rig.sim->stats().eraseFrames.empty());
                const auto flash = rig.sim->flash();
                EXPECT_EQ(std::count(flash.begin(), flash.end(), 0x3C),
                          std::ptrdiff_t(flash.size()));
            }
        }
    }
}

} // namespace
