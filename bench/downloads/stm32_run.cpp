// A 64 KB image through the main window's "下载" button into the simulated STM32 boot loader
// at 115200 baud (8E1: 11 bits a byte), every byte held for its wire time.

#include "application_forms.h"
#include "bench_run.h"
#include "hex_writer.h"
#include "pty.h"
#include "settings_store.h"
#include "stm32_sim_core.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>

namespace bench {

Row runStm32(bool flashTimes) {
    constexpr std::size_t kSize = 64 * 1024;
    constexpr double kBaud = 115200;
    const auto data = hexfile::pattern(kSize);
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(data.data()), qsizetype(kSize));
    }

    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping("COM1", pty.slavePath());
    stm32sim::Options options;
    options.holdWireTime = true;
    if (flashTimes) stm32sim::useDatasheetTimings(options);
    stm32sim::Simulator sim(options, pty.masterFd());

    ApplicationForms forms;
    TMainForm& form = *forms.MainForm;
    form.MCUType->setCurrentIndex(6);
    form.ComboBox1->setCurrentIndex(0);
    form.ComboBox2->setCurrentIndex(12); // 115200
    form.ComboBox7->setCurrentIndex(12);
    form.CheckBox1->setChecked(false);
    form.CheckBox2->setChecked(false); // the 1 s reset pulse is not part of the transfer
    form.Edit2->setText(file);

    sim.start();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    form.BitBtn1->click();
    const bool ended = runEventLoopUntil([&] { return form.BitBtn1->isEnabled(); }, 120000);
    Row row;
    row.elapsedS = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    const auto stats = sim.stats();
    row.cpuS = processCpuSeconds() - cpuBefore - double(stats.threadCpuUs) / 1e6;

    const auto flash = sim.flash();
    row.ok = ended && form.statusText(0) == QStringLiteral("上载完成！") &&
             std::equal(data.begin(), data.end(), flash.begin());
    row.download = QStringLiteral("STM32F10x");
    row.image = QStringLiteral("64 KB");
    row.baud = std::uint32_t(kBaud);
    row.wireS = double(std::max(stats.bytesIn, stats.bytesOut)) * 11.0 / kBaud;
    row.chipS = double(stats.chipBusyUs) / 1e6;
    return row;
}

} // namespace bench
