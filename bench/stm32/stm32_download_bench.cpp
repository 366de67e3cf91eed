// Downloads a 64 KB image at 115200 baud through the main window's "下载" button while the
// simulated boot loader holds every byte for its wire time (8E1: 11 bits), and reports the
// elapsed time against the pure wire time of every byte that crossed the line.

#include "hex_writer.h"
#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "stm32_sim_core.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing_support::PrivateConfigHome home;
    QApplication app(argc, argv);
    testing_support::RecordingDialogs dialogs;

    const std::size_t size = 64 * 1024;
    const auto data = hexfile::pattern(size);
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(data.data()), qsizetype(size));
    }

    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping("COM1", pty.slavePath());
    stm32sim::Options options;
    options.holdWireTime = true;
    stm32sim::Simulator sim(options, pty.masterFd());
    sim.start();

    TMainForm form;
    form.MCUType->setCurrentIndex(6);
    form.ComboBox1->setCurrentIndex(0);
    form.ComboBox2->setCurrentIndex(12); // 115200
    form.ComboBox7->setCurrentIndex(12);
    form.CheckBox1->setChecked(false);
    form.CheckBox2->setChecked(false); // the 1 s reset pulse is not part of the transfer
    form.Edit2->setText(file);

    QElapsedTimer clock;
    clock.start();
    form.BitBtn1->click();
    const bool ended =
        testing_support::waitUntil([&] { return form.BitBtn1->isEnabled(); }, 120000);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();

    const auto stats = sim.stats();
    const auto flash = sim.flash();
    const bool ok = ended && form.statusText(0) == QStringLiteral("上载完成！") &&
                    std::equal(data.begin(), data.end(), flash.begin());
    const double wire = double(stats.bytesIn + stats.bytesOut) * 11.0 / 115200.0;
    std::printf("STM32 download of %zu bytes at 115200 baud: %s\n", size, ok ? "ok" : "FAILED");
    std::printf("bytes on the line: %llu to the chip, %llu from the chip\n",
                static_cast<unsigned long long>(stats.bytesIn),
                static_cast<unsigned long long>(stats.bytesOut));
    std::printf("elapsed %.3f s, pure wire time %.3f s, ratio %.2f\n", elapsed, wire,
                elapsed / wire);
    return ok ? 0 : 1;
}
