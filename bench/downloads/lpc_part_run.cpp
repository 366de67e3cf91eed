// 256 KB through the main window into the simulated LPC1768 boot loader at the given rate,
// every byte held for its wire time. Its reference is the stop-and-wait wire time: every
// byte the program sent and every byte the chip answered, one after the other at the line
// rate, as a protocol that waits for each answer before it sends on must at least take.

#include "application_forms.h"
#include "bench_run.h"
#include "device_table.h"
#include "lpc_harness.h"
#include "lpc_sim.h"
#include "settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>

namespace bench {

Row runLpc1768(std::uint32_t baud, bool flashTimes) {
    constexpr std::size_t kSize = 256 * 1024;
    const std::vector<std::uint8_t> image = lpctest::makeImage(kSize, 1);
    QTemporaryDir dir;
    const QString file = lpctest::writeFile(dir, "bench.hex", lpctest::toHex(image));

    lpcsim::Options options;
    options.partId = lpcsim::partIdFor("LPC1768");
    options.wireTime = true;
    if (flashTimes) lpcsim::useDatasheetTimings(options);
    lpcsim::Simulator sim(options);
    platform::SettingsStore::setPortMapping("COM1", sim.slavePath());
    ApplicationForms forms;
    TMainForm& main = *forms.MainForm;
    main.CheckBox1->setChecked(false);
    main.CheckBox2->setChecked(false);
    main.ComboBox1->setCurrentIndex(0);
    main.ComboBox2->setCurrentIndex(baud == 115200 ? 12 : 11);
    main.Edit3->setText(QStringLiteral("1"));
    main.Edit2->setText(file);
    main.MCUType->setCurrentIndex(main.MCUType->findText(QStringLiteral("LPC1768")));

    sim.start();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    main.BitBtn1->click();
    runEventLoopUntil([&] { return main.BitBtn1->isEnabled(); }, 900000);
    Row row;
    row.elapsedS = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    row.cpuS = processCpuSeconds() - cpuBefore - double(sim.threadCpuUs()) / 1e6;

    // The flash holds the file with the vector checksum in word 7.
    const QString last = main.Memo1->toPlainText().split('\n').back();
    auto want = image;
    const auto flash = sim.flash();
    std::copy_n(flash.begin() + 0x1C, 4, want.begin() + 0x1C);
    row.ok = last == QStringLiteral("写入完成") && sim.lineBaud() == baud &&
             std::equal(want.begin(), want.end(), flash.begin()) && sim.userCodeValid();
    row.download = QStringLiteral("LPC1768, wait factor 1, stop-and-wait reference");
    row.image = QStringLiteral("256 KB");
    row.baud = baud;
    row.wireS = double(sim.bytesIn() + sim.bytesOut()) * 10.0 / baud;
    row.chipS = double(sim.chipBusyUs()) / 1e6;
    return row;
}

} // namespace bench
