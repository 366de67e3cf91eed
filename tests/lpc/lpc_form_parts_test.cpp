// The window with an LPC1768: the item comes after the items the list had, the download
// runs at 115200 (the Cortex-M loaders take it; the LPC2000 items stay at 57600), the
// simulated chip's flash ends up holding the file with the vector checksum in word 7, and
// the read-back passes.

#include "device_table.h"
#include "lpc_form_rig.h"
#include "lpc_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <gtest/gtest.h>

namespace {

TEST(LpcFormParts, TheWindowProgramsAnLpc1768) {
    testing_support::PrivateConfigHome home;
    lpctest::FormRig rig;
    TMainForm& form = *rig.forms->MainForm;
    // After every item the list had before, so that their stored indexes keep their meaning.
    const int item = form.MCUType->findText(QStringLiteral("LPC1768"));
    EXPECT_EQ(item, form.MCUType->count() - 6);
    EXPECT_EQ(form.MCUType->itemText(form.MCUType->count() - 1), QStringLiteral("LPC2148"));

    lpcsim::Options o;
    o.partId = lpcsim::partIdFor("LPC1768");
    o.wireTime = true;
    rig.startSim(o);
    form.ComboBox2->setCurrentIndex(12); // 115200
    form.CheckVerify->setChecked(true);
    const auto image = lpctest::makeImage(20000, 17, false);
    rig.setFile(lpctest::toHex(image));
    rig.pressDownload(item);
    ASSERT_TRUE(rig.waitDone(60000));

    EXPECT_EQ(rig.lastLine(), QStringLiteral("写入完成")) << rig.memo().join('|').toStdString();
    EXPECT_EQ(form.ComboBox2->currentIndex(), 12);
    EXPECT_EQ(rig.sim->lineBaud(), 115200u);
    EXPECT_TRUE(rig.memo().contains(QStringLiteral("读器件ID成功:637615927（LPC1768）")));
    EXPECT_TRUE(rig.memo().contains(QStringLiteral("校验通过")));
    EXPECT_TRUE(rig.sim->userCodeValid());
    auto want = lpctest::padded(image);
    const auto flash = rig.sim->flash();
    std::copy_n(flash.begin() + 0x1C, 4, want.begin() + 0x1C);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
    EXPECT_FALSE(rig.portOpen());
    EXPECT_TRUE(rig.dialogs.messages.empty());
}

} // namespace
