// End to end through the main window, with the simulated boot loader holding the program
// to rules of the real chip: it starts the user code only when the exception vectors sum
// to zero, and a part has only so much flash.

#include "lpc_form_rig.h"
#include "lpc_harness.h"

#include <gtest/gtest.h>

namespace {

const QString kDone = QString::fromUtf8("写入完成");
const QString kVectorLine = QString::fromUtf8("已设置用户代码有效标志：地址0x14的向量校验字");

class LpcChipRules : public ::testing::Test {
protected:
    testing_support::PrivateConfigHome home;
    lpctest::FormRig rig;
};

TEST_F(LpcChipRules, VectorChecksumIsSetSoTheChipStartsTheCode) {
    struct Case {
        std::size_t size;
        bool valid;
        bool lineExpected;
    };
    const Case cases[] = {{8192, false, true}, {8192, true, false}, {28, false, false}};
    for (const Case& c : cases) {
        rig.startSim({});
        const auto image = lpctest::makeImage(c.size, 21, c.valid);
        rig.setFile(lpctest::toHex(image));
        rig.pressDownload();
        ASSERT_TRUE(rig.waitDone(30000));
        EXPECT_EQ(rig.lastLine(), kDone);
        EXPECT_EQ(rig.memo().contains(kVectorLine), c.lineExpected) << c.size << c.valid;
        const auto flash = rig.sim->flash();
        if (c.size >= 32) {
            EXPECT_TRUE(rig.sim->userCodeValid()) << c.size << c.valid;
            // Everything but the word at 0x14 is the file's.
            auto want = lpctest::padded(image);
            std::copy(flash.begin() + 0x14, flash.begin() + 0x18, want.begin() + 0x14);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
        } else {
            EXPECT_TRUE(rig.flashHolds(image)); // too short to hold the vectors: unchanged
        }
    }
}

TEST_F(LpcChipRules, ImageLargerThanThePartStopsBeforeErasing) {
    // The device chosen (LPC2214, 248 KB) cannot tell a small part: the chip's part ID does,
    // and the image is refused there, before anything is prepared or erased.
    struct Case {
        const char* partId;
        std::size_t size;
        bool fits;
    };
    const Case cases[] = {{"196353", 32768, true},
                          {"196353", 32769, false},
                          {"196369", 65536, true},
                          {"196369", 65537, false}};
    for (const Case& c : cases) {
        lpcsim::Options o;
        o.partId = c.partId;
        rig.startSim(o);
        const auto image = lpctest::makeImage(c.size, 5);
        rig.setFile(lpctest::toHex(image));
        rig.pressDownload(0);
        ASSERT_TRUE(rig.waitDone(30000));
        if (c.fits) {
            EXPECT_EQ(rig.lastLine(), kDone) << c.partId << " " << c.size;
            EXPECT_TRUE(rig.flashHolds(image));
            continue;
        }
        // The image is padded to whole words.
        EXPECT_EQ(rig.lastLine(),
                  QString::fromUtf8("文件太大 (%1 Byte)，超出器件的Flash容量(%2 KB)")
                      .arg((c.size + 3) / 4 * 4)
                      .arg(c.size / 1024))
            << c.partId;
        EXPECT_EQ(rig.sim->erases(), 0);
        for (const QByteArray& command : rig.sim->commands())
            EXPECT_FALSE(command.startsWith("P") || command.startsWith("E")) << command.constData();
        EXPECT_FALSE(rig.portOpen());
    }
}

TEST_F(LpcChipRules, ImageLargerThanTheDeviceChosenIsRefusedBeforeThePortOpens) {
    rig.startSim({});
    rig.setFile(lpctest::toHex(lpctest::makeImage(32769, 5)));
    rig.pressDownload(2); // LPC2131: 32 KB
    ASSERT_TRUE(rig.waitDone(10000));
    EXPECT_EQ(rig.lastLine(),
              QString::fromUtf8("文件太大 (32772 Byte)，超出器件的Flash容量(32 KB)"));
    EXPECT_TRUE(rig.sim->commands().empty());
    EXPECT_FALSE(rig.portOpen());
}

TEST_F(LpcChipRules, A300KImageProgramsTheLpc2138) {
    lpcsim::Options o;
    o.partId = "196389";
    rig.startSim(o);
    const auto image = lpctest::makeImage(300 * 1024, 7);
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload(5); // LPC2138: 512 KB, 500 KB for user code
    ASSERT_TRUE(rig.waitDone(240000));
    EXPECT_EQ(rig.lastLine(), kDone);
    auto want = lpctest::padded(image);
    const auto flash = rig.sim->flash();
    std::copy(flash.begin() + 0x14, flash.begin() + 0x18, want.begin() + 0x14);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
}

} // namespace
