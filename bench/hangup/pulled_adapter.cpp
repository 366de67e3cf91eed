// The adapter pulled in the middle of a download through the window, for each family: how
// soon the device is let go after it vanished, and how long the window then takes to close.
// Each figure is given against its budget (1 s to let go, 2 s to close), as a ratio measured
// in this run.
//
//   QT_QPA_PLATFORM=offscreen pulled_adapter

#include "application_forms.h"
#include "hex_writer.h"
#include "lpc_harness.h"
#include "lpc_sim.h"
#include "pty.h"
#include "settings_store.h"
#include "stc_simulator.h"
#include "stc_test_files.h"
#include "stm32_sim_core.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr double kLetGoBudgetMs = 1000;
constexpr double kCloseBudgetMs = 2000;

struct Figures {
    double letGoMs = -1; // from the device vanishing to no descriptor held on it
    double closeMs = -1; // from the close request to the window gone
};

// Holds a simulated board for as long as the run lasts; the device path is its pty's.
struct Board {
    std::shared_ptr<void> keep;
    QString devicePath;
};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

Figures measure(int mcuIndex, const Board& board, const QString& firmware) {
    platform::SettingsStore::setPortMapping("COM1", board.devicePath);
    auto forms = std::make_unique<ApplicationForms>();
    TMainForm& m = *forms->MainForm;
    m.MCUType->setCurrentIndex(mcuIndex);
    m.MCUTypeChange();
    m.ComboBox1->setCurrentIndex(0);
    m.CheckBox1->setChecked(false);
    m.CheckBox2->setChecked(false);
    m.Edit3->setText("5");
    m.Edit2->setText(firmware);
    m.BitBtn1->click();

    Figures f;
    QElapsedTimer sinceGone;
    // The pty's node goes when the simulated chip closes its end: that is the pull.
    testing_support::waitUntil([&] { return !QFileInfo::exists(board.devicePath); }, 60000);
    sinceGone.start();
    if (testing_support::waitUntil(
            [&] { return !testing_support::processHoldsDevice(board.devicePath); }, 10000))
        f.letGoMs = double(sinceGone.nsecsElapsed()) / 1e6;
    testing_support::waitUntil([&] { return m.BitBtn1->isEnabled(); }, 10000);
    QElapsedTimer closing;
    closing.start();
    m.close();
    forms.reset();
    f.closeMs = double(closing.nsecsElapsed()) / 1e6;
    return f;
}

void report(const char* family, const Figures& f) {
    std::printf("%-8s  let go %8.1f ms (%.3f of 1 s)   close %8.1f ms (%.3f of 2 s)\n", family,
                f.letGoMs, f.letGoMs / kLetGoBudgetMs, f.closeMs, f.closeMs / kCloseBudgetMs);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    QTemporaryDir dir;

    {
        stcsim::Options o = stc_e2e::optionsFor("STC89C52RC", 11059200);
        o.wireTime = true;
        o.fault = stcsim::Fault::HangUp;
        o.faultStep = stcsim::Step::Block;
        o.faultBlock = 3;
        auto sim = std::make_shared<stcsim::Simulator>(o);
        sim->start();
        QByteArray image(4096, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i % 251 + 1);
        const QString file = writeFile(dir, "stc.hex", stc_e2e::hexText(image));
        report("STC89", measure(8, {sim, sim->devicePath()}, file));
        sim->stop();
    }
    {
        lpcsim::Options o;
        o.wireTime = true;
        o.fault = lpcsim::Fault::HangUp;
        o.faultAt = 8; // the erase
        auto sim = std::make_shared<lpcsim::Simulator>(o);
        sim->start();
        const QString file =
            lpctest::writeFile(dir, "lpc.hex", lpctest::toHex(lpctest::makeImage(9000, 1)));
        report("LPC2000", measure(0, {sim, sim->slavePath()}, file));
    }
    {
        auto pty = std::make_shared<platform::PtyPair>();
        stm32sim::Options o;
        o.fault = stm32sim::Fault::HangUp;
        o.faultAtAnswer = 12; // the second Write Memory command
        auto sim =
            std::make_shared<stm32sim::Simulator>(o, pty->masterFd(), [pty] { pty->hangUp(); });
        sim->start();
        QByteArray image(4096, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i % 253);
        const QString file = writeFile(dir, "stm32.bin", image);
        report("STM32", measure(6, {pty, pty->slavePath()}, file));
        sim->stop();
    }
    return 0;
}
