#pragma once
// End-to-end fixture: the program's own windows drive the simulated STC89 chip over a
// pseudo-terminal through the ISP page's download button handler.

#include "application_forms.h"
#include "settings_store.h"
#include "stc_simulator.h"
#include "stc_test_files.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace stc_e2e {

class StcDownload : public ::testing::Test {
protected:
    void SetUp() override {
        forms_ = std::make_unique<ApplicationForms>();
        TMainForm& m = main();
        m.MCUType->setCurrentIndex(8);
        m.MCUTypeChange();
        m.ComboBox1->setCurrentIndex(0);
        m.CheckBox2->setChecked(false);
        m.Edit3->setText("5");
        m.BitBtn1->setEnabled(true);
        dialogs_.messages.clear();
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        forms_.reset();
    }

    TMainForm& main() { return *forms_->MainForm; }

    void startSimulator(const stcsim::Options& options) {
        sim_ = std::make_unique<stcsim::Simulator>(options);
        ASSERT_TRUE(sim_->ok());
        platform::SettingsStore::setPortMapping("COM1", sim_->devicePath());
        sim_->start();
    }

    QString writeFile(const QByteArray& content, const QString& name = "firmware.hex") {
        const QString path = dir_.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        main().Edit2->setText(path);
        return path;
    }

    // Presses the ISP page's download button the way the user does, and lets the event
    // loop run until the download has ended.
    void download() {
        main().BitBtn1Click();
        ASSERT_TRUE(testing_support::waitUntil(
            [this] { return !forms_->STCFrm->downloadRunning(); }, 120000));
    }

    QStringList memoLines() { return main().Memo1->toPlainText().split('\n'); }
    bool succeeded() { return memoLines().contains(QStringLiteral("上载数据成功 ！")); }

    // The window is usable again: button, file button and output enabled, lamp off, port closed.
    // The 1-second timer runs from the form's creation until a download stops it, so
    // refusals before the connect phase leave it running.
    void expectWindowRestored(bool timersStopped = true) {
        EXPECT_TRUE(main().BitBtn1->isEnabled());
        EXPECT_TRUE(main().BitBtn2->isEnabled());
        EXPECT_TRUE(main().Memo1->isEnabled());
        EXPECT_FALSE(main().BitBtn3->property("lampOpen").toBool());
        EXPECT_EQ(main().ProgressBar1->value(), 0);
        EXPECT_FALSE(forms_->STCFrm->ComPort1->isOpen());
        EXPECT_FALSE(forms_->STCFrm->engine().seekTimerActive());
        if (timersStopped) {
            EXPECT_FALSE(forms_->STCFrm->engine().tickTimerActive());
        }
    }

    testing_support::PrivateConfigHome home_;
    testing_support::RecordingDialogs dialogs_;
    QTemporaryDir dir_;
    std::unique_ptr<ApplicationForms> forms_;
    std::unique_ptr<stcsim::Simulator> sim_;
};

// For tests that depend on the status frame's shape: they run once with the frame as
// recorded chips send it (no 46 B9 in front) and once with the frame start.
class StcDownloadBothShapes : public StcDownload, public ::testing::WithParamInterface<bool> {
protected:
    bool withFrameStart() const { return GetParam(); }
    stcsim::Options shapedOptionsFor(const char* chipName, double crystalHz) const {
        stcsim::Options o = optionsFor(chipName, crystalHz);
        o.statusFrameStart = withFrameStart();
        return o;
    }
};

inline std::string shapeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "WithFrameStart" : "WithoutFrameStart";
}

} // namespace stc_e2e
