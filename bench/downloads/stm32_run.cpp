// Images through the main window's "下载" button into the simulated STM32 boot loader at
// 115200 baud (8E1: 11 bits a byte), every byte held for its wire time: 64 KB into the
// STM32F10x, and 512 KB into an STM32F407 whose sectors erase as long as its data sheet says.

#include "application_forms.h"
#include "bench_run.h"
#include "hex_writer.h"
#include "pty.h"
#include "ser2net_server.h"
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
#include <optional>

namespace bench {

namespace {

struct Download {
    std::uint16_t productId;
    std::size_t size;
    bool flashTimes;
    bool stopAndWait; // wire time: both directions' bytes; false: the busier direction's
    // Through ser2net on the loopback address, with this chardelay; local pty when unset.
    std::optional<bool> ser2netCharDelay = {};
};

// One download through the window.
Row runDownload(const Download& d) {
    constexpr double kBaud = 115200;
    const auto data = hexfile::pattern(d.size);
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(data.data()), qsizetype(d.size));
    }

    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping("COM1", pty.slavePath());
    testing_support::Ser2netServer ser2net;
    if (d.ser2netCharDelay) {
        testing_support::Ser2netServer::Config config;
        config.charDelay = *d.ser2netCharDelay;
        if (!ser2net.start({pty.slavePath()}, config, nullptr)) return {};
        platform::SettingsStore::setPortMapping("COM1", ser2net.url(0));
    }
    stm32sim::Options options;
    options.productId = d.productId;
    options.holdWireTime = true;
    if (d.flashTimes) stm32sim::useDatasheetTimings(options);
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
    const bool ended = runEventLoopUntil([&] { return form.BitBtn1->isEnabled(); }, 300000);
    Row row;
    row.elapsedS = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    const auto stats = sim.stats();
    row.cpuS = processCpuSeconds() - cpuBefore - double(stats.threadCpuUs) / 1e6;

    const auto flash = sim.flash();
    row.ok = ended && form.statusText(0) == QStringLiteral("上载完成！") &&
             std::equal(data.begin(), data.end(), flash.begin());
    row.image = QStringLiteral("%1 KB").arg(d.size / 1024);
    row.baud = std::uint32_t(kBaud);
    const std::uint64_t wireBytes =
        d.stopAndWait ? stats.bytesIn + stats.bytesOut : std::max(stats.bytesIn, stats.bytesOut);
    row.wireS = double(wireBytes) * 11.0 / kBaud;
    row.chipS = double(stats.chipBusyUs) / 1e6;
    return row;
}

} // namespace

Row runStm32(bool flashTimes) {
    Row row = runDownload({0x414, 64 * 1024, flashTimes, false});
    row.download = QStringLiteral("STM32F10x");
    return row;
}

Row runStm32Network(bool charDelay) {
    Row row = runDownload({0x414, 64 * 1024, false, false, charDelay});
    row.download = charDelay ? QStringLiteral("STM32F10x through ser2net, chardelay on")
                             : QStringLiteral("STM32F10x through ser2net, chardelay: false");
    return row;
}

Row runStm32F4() {
    // The loader answers every frame before the next goes out, so the line carries one
    // direction at a time: the reference is both directions' bytes (stop and wait), plus the
    // typical erase time of sectors 0 to 7 (4 x 0.4 s + 1.1 s + 3 x 2 s) and programming.
    Row row = runDownload({0x413, 512 * 1024, true, true});
    row.download = QStringLiteral("STM32F407 (stop and wait)");
    return row;
}

} // namespace bench
