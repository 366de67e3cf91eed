// End to end: the main window's "下载" button downloads images of several sizes into a
// simulated map A part and a simulated map B part; the simulator's flash must equal them.

#include "lpc_form_rig.h"
#include "lpc_harness.h"

#include <QComboBox>
#include <gtest/gtest.h>

namespace {

struct ImageCase {
    std::size_t size;
    const char* partId;
};

class LpcImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(LpcImages, FlashEqualsImage) {
    const ImageCase c = GetParam();
    testing_support::PrivateConfigHome home;
    lpctest::FormRig rig;
    lpcsim::Options o;
    o.partId = c.partId;
    rig.startSim(o);
    // 115200 is forced down to 57600 for this family.
    rig.forms->MainForm->ComboBox2->setCurrentIndex(12);
    const auto image = lpctest::makeImage(c.size, unsigned(c.size));
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload(c.partId[0] == '1' ? 5 : 0);
    ASSERT_TRUE(rig.waitDone(60000));
    EXPECT_EQ(rig.lastLine(), QString::fromUtf8("写入完成")) << rig.memo().join('|').toStdString();
    EXPECT_EQ(rig.status(), QString::fromUtf8("写入完成"));
    EXPECT_TRUE(rig.flashHolds(image));
    EXPECT_EQ(rig.forms->MainForm->ComboBox2->currentIndex(), 11);
    EXPECT_FALSE(rig.portOpen());
    EXPECT_TRUE(rig.dialogs.messages.empty());
}

// "196389" is a map B part (LPC2138); "33685266" stands for any other part (map A).
INSTANTIATE_TEST_SUITE_P(Sizes, LpcImages,
                         ::testing::Values(ImageCase{1, "33685266"}, ImageCase{4096, "33685266"},
                                           ImageCase{4097, "33685266"},
                                           ImageCase{45 * 91, "33685266"},
                                           ImageCase{204800, "33685266"}, ImageCase{1, "196389"},
                                           ImageCase{4096, "196389"}, ImageCase{4097, "196389"},
                                           ImageCase{45 * 91, "196389"},
                                           ImageCase{204800, "196389"}));

} // namespace
