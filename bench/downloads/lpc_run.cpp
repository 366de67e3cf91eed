// A 128 KB image through the main window into the simulated LPC2000 boot loader at 57600
// baud (10 bits a byte), every byte held for its wire time, with the given wait factor.

#include "application_forms.h"
#include "bench_run.h"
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

Row runLpc(int waitFactor, bool flashTimes) {
    constexpr std::size_t kSize = 128 * 1024;
    constexpr double kBaud = 57600;
    // Valid vectors, so the flash must equal the file byte for byte.
    const std::vector<std::uint8_t> image = lpctest::makeImage(kSize, 1);
    QTemporaryDir dir;
    const QString file = lpctest::writeFile(dir, "bench.hex", lpctest::toHex(image));

    lpcsim::Options options;
    options.wireTime = true;
    if (flashTimes) lpcsim::useDatasheetTimings(options);
    lpcsim::Simulator sim(options);
    platform::SettingsStore::setPortMapping("COM1", sim.slavePath());
    ApplicationForms forms;
    TMainForm& main = *forms.MainForm;
    main.CheckBox1->setChecked(false);
    main.CheckBox2->setChecked(false);
    main.ComboBox1->setCurrentIndex(0);
    main.ComboBox2->setCurrentIndex(11); // 57600
    main.Edit3->setText(QString::number(waitFactor));
    main.Edit2->setText(file);
    main.MCUType->setCurrentIndex(4);

    sim.start();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    main.BitBtn1->click();
    runEventLoopUntil([&] { return main.BitBtn1->isEnabled(); }, 600000);
    Row row;
    row.elapsedS = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    row.cpuS = processCpuSeconds() - cpuBefore - double(sim.threadCpuUs()) / 1e6;

    const QString last = main.Memo1->toPlainText().split('\n').back();
    const auto flash = sim.flash();
    row.ok =
        last == QStringLiteral("写入完成") && std::equal(image.begin(), image.end(), flash.begin());
    row.download = QStringLiteral("LPC2000, wait factor %1").arg(waitFactor);
    row.image = QStringLiteral("128 KB");
    row.baud = std::uint32_t(kBaud);
    row.wireS = double(std::max(sim.bytesIn(), sim.bytesOut())) * 10.0 / kBaud;
    row.chipS = double(sim.chipBusyUs()) / 1e6;
    return row;
}

} // namespace bench
