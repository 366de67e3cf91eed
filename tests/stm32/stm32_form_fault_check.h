#pragma once
// How a download that the chip or the line let down must end in the main window.

#include "stm32_form_rig.h"

#include <gtest/gtest.h>

// `ending` ("连机失败 ！" after the time-out) in the status line and as the last line; port
// closed, "下载" and the port lists usable again, both timers stopped.
inline void expectTimedOut(const Stm32FormRig& rig,
                           const QString& ending = QStringLiteral("连机失败 ！")) {
    EXPECT_EQ(rig.status(), ending);
    EXPECT_EQ(rig.memoLines().back(), ending);
    EXPECT_FALSE(rig.form->ComDriver->IsOpen());
    EXPECT_FALSE(rig.form->PortOpened);
    EXPECT_TRUE(rig.form->BitBtn1->isEnabled());
    EXPECT_TRUE(rig.form->ComboBox1->isEnabled());
    EXPECT_TRUE(rig.form->ComboBox2->isEnabled());
    EXPECT_FALSE(rig.form->Timer5->enabled());
    EXPECT_FALSE(rig.form->OvertimeT->enabled());
    EXPECT_EQ(rig.form->ProgressBar1->value(), 0);
}
