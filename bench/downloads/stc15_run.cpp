// A 32 KB image into a simulated STC15W4K56S4 whose RC oscillator runs 3 % fast: handshake
// at 2400 baud, the oscillator trimmed to 11.0592 MHz, transfer at 115200 (8E1), every byte
// held for its time on the line. Reports the whole download, handshake and trim included,
// and its upload phase against the stop-and-wait wire time of its blocks.

#include "application_forms.h"
#include "bench_run.h"
#include "settings_store.h"
#include "stc_simulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>

namespace bench {

std::vector<Row> runStc15(bool flashTimes) {
    constexpr int kImageBytes = 32 * 1024;
    constexpr int kBlocks = kImageBytes / 128;
    constexpr double kTransferBaud = 115200;
    // 46 B9 6A, length, 22/02, address, 5A A5, 128 data bytes, checksum, 16; and the answer
    // 46 B9 68, length, 02 54, checksum, 16. Eleven bits a byte with the parity bit.
    constexpr int kBlockFrameBytes = 141;
    constexpr int kBlockAnswerBytes = 10;
    constexpr int kBitsPerByte = 11;

    stcsim::Options options;
    options.modernPart = QStringLiteral("STC15W4K56S4");
    options.rcScale = 1.03;
    options.wireTime = true;
    if (flashTimes) stcsim::useDatasheetTimings(options);
    stcsim::Simulator sim(options);
    platform::SettingsStore::setPortMapping("COM1", sim.devicePath());

    QTemporaryDir dir;
    const QByteArray image = stcBenchImage(kImageBytes);
    const QString path = writeStcBenchHex(dir, image);

    ApplicationForms forms;
    TMainForm& m = *forms.MainForm;
    m.MCUType->setCurrentIndex(m.MCUType->findText(QStringLiteral("STC15W4K56S4")));
    m.MCUTypeChange();
    m.EditIRC->setText(QStringLiteral("11.0592"));
    m.ComboBox1->setCurrentIndex(0);
    m.CheckBox1->setChecked(false);
    m.CheckBox2->setChecked(false);
    m.Edit3->setText("5");
    m.Edit2->setText(path);

    QElapsedTimer clock;
    qint64 uploadStartNs = -1, uploadEndNs = -1;
    QObject::connect(m.Memo1, &QPlainTextEdit::textChanged, [&] {
        const QString text = m.Memo1->toPlainText();
        if (uploadStartNs < 0 && text.contains(QStringLiteral("正在上载数据 。。。")))
            uploadStartNs = clock.nsecsElapsed();
        if (uploadEndNs < 0 && text.contains(QStringLiteral("正在写入选项")))
            uploadEndNs = clock.nsecsElapsed();
    });
    sim.start();
    const double cpuBefore = processCpuSeconds();
    clock.start();
    m.BitBtn1Click();
    runEventLoopUntil([&] { return !forms.STCFrm->downloadRunning(); }, 600000);
    Row whole;
    whole.elapsedS = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    whole.cpuS = processCpuSeconds() - cpuBefore - double(sim.threadCpuUs()) / 1e6;
    const double reachedError = std::abs(sim.userClockHz() - 11059200.0) / 11059200.0;
    whole.ok = m.Memo1->toPlainText().contains(QStringLiteral("上载数据成功 ！")) &&
               sim.flash().left(image.size()) == image && reachedError <= 0.005;
    whole.download = QStringLiteral("STC15W4K56S4, whole download with trim");
    whole.image = QStringLiteral("32 KB");
    whole.baud = std::uint32_t(kTransferBaud);
    whole.wireS = double(std::max(sim.wireToChipUs(), sim.wireFromChipUs())) / 1e6;
    whole.chipS = double(sim.chipBusyUs()) / 1e6;

    Row upload = whole;
    upload.download = QStringLiteral("STC15W4K56S4, upload after the trim");
    upload.elapsedS = double(uploadEndNs - uploadStartNs) / 1e9;
    upload.ok = whole.ok && uploadStartNs >= 0 && uploadEndNs > uploadStartNs;
    // Stop and wait: each block frame, then its answer, one after the other on the line.
    upload.wireS =
        kBlocks * (kBlockFrameBytes + kBlockAnswerBytes) * double(kBitsPerByte) / kTransferBaud;
    upload.chipS = kBlocks * 128 * options.byteProgramUs / 1e6;
    upload.cpuS = whole.cpuS / whole.elapsedS * upload.elapsedS;
    return {whole, upload};
}

} // namespace bench
