// A 32 KB image into a simulated STC89C516RD+ with an 11.0592 MHz crystal (handshake at
// 1200 baud, transfer at 115200), every byte held for its time on the line. Reports the
// whole download and its upload phase (the data blocks and their answers).

#include "application_forms.h"
#include "bench_run.h"
#include "settings_store.h"
#include "stc_simulator.h"
#include "stc_test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

namespace bench {

QByteArray stcBenchImage(int bytes) {
    QByteArray image(bytes, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) % 251 + 1);
    return image;
}

QString writeStcBenchHex(const QTemporaryDir& dir, const QByteArray& image) {
    const QString path = dir.filePath("bench.hex");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(stc_e2e::hexText(image));
    return path;
}

std::vector<Row> runStc(bool flashTimes) {
    constexpr int kImageBytes = 32 * 1024;
    constexpr int kBlocks = kImageBytes / 128;
    constexpr double kTransferBaud = 115200;
    constexpr int kBlockFrameBytes = 142;

    stcsim::Options options = stc_e2e::optionsFor("STC89C516RD+", 11059200.0); // room for 32 KB
    options.wireTime = true;
    if (flashTimes) stcsim::useDatasheetTimings(options);
    stcsim::Simulator sim(options);
    platform::SettingsStore::setPortMapping("COM1", sim.devicePath());

    QTemporaryDir dir;
    const QByteArray image = stcBenchImage(kImageBytes);
    const QString path = writeStcBenchHex(dir, image);

    ApplicationForms forms;
    TMainForm& m = *forms.MainForm;
    m.MCUType->setCurrentIndex(10);
    m.ComboBox1->setCurrentIndex(0);
    m.CheckBox1->setChecked(false);
    m.CheckBox2->setChecked(false);
    m.Edit3->setText("5");
    m.Edit2->setText(path);

    QElapsedTimer clock;
    qint64 uploadStartNs = -1, uploadEndNs = -1;
    static const QRegularExpression optionLine(QStringLiteral("设置为(单|双)倍速 ！"));
    QObject::connect(m.Memo1, &QPlainTextEdit::textChanged, [&] {
        const QString text = m.Memo1->toPlainText();
        if (uploadStartNs < 0 && text.contains(QStringLiteral("正在上载数据 。。。")))
            uploadStartNs = clock.nsecsElapsed();
        if (uploadEndNs < 0 && text.contains(optionLine)) uploadEndNs = clock.nsecsElapsed();
    });
    sim.start();
    const double cpuBefore = processCpuSeconds();
    clock.start();
    m.BitBtn1Click();
    // The download goes on with the event loop, waiting in poll as the program does.
    runEventLoopUntil([&] { return !forms.STCFrm->downloadRunning(); }, 600000);
    Row whole;
    whole.elapsedS = double(clock.nsecsElapsed()) / 1e9;
    sim.stop();
    whole.cpuS = processCpuSeconds() - cpuBefore - double(sim.threadCpuUs()) / 1e6;
    whole.ok = m.Memo1->toPlainText().contains(QStringLiteral("上载数据成功 ！")) &&
               sim.flash().left(image.size()) == image;
    whole.download = QStringLiteral("STC89, whole download");
    whole.image = QStringLiteral("32 KB");
    whole.baud = std::uint32_t(kTransferBaud);
    whole.wireS = double(std::max(sim.wireToChipUs(), sim.wireFromChipUs())) / 1e6;
    whole.chipS = double(sim.chipBusyUs()) / 1e6;

    Row upload = whole;
    upload.download = QStringLiteral("STC89, upload phase");
    upload.elapsedS = double(uploadEndNs - uploadStartNs) / 1e9;
    upload.ok = whole.ok && uploadStartNs >= 0 && uploadEndNs > uploadStartNs;
    // The block frames are the busier direction; the chip programs each block's 128 bytes.
    upload.wireS = kBlocks * kBlockFrameBytes * 10.0 / kTransferBaud;
    upload.chipS = kBlocks * 128 * options.byteProgramUs / 1e6;
    // The processor time of the phase is not measured apart: the share of the whole stands.
    upload.cpuS = whole.cpuS / whole.elapsedS * upload.elapsedS;
    return {whole, upload};
}

} // namespace bench
