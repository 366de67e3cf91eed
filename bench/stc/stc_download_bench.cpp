// A 32 KB image into a simulated STC89C516RD+ with a crystal of 11.0592 MHz (transfer at
// 115200 baud), the simulator holding every byte for its time on the line. Prints the
// elapsed time of the whole download and of the upload phase, each against its wire time.
#include "application_forms.h"
#include "settings_store.h"
#include "stc_simulator.h"
#include "stc_test_files.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

constexpr int kImageBytes = 32 * 1024;
constexpr double kTransferBaud = 115200.0;

double wireSeconds(double bytes, double baud) {
    return bytes * 10.0 / baud;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;

    stcsim::Options options = stc_e2e::optionsFor("STC89C516RD+", 11059200.0); // room for 32 KB
    options.wireTime = true;
    stcsim::Simulator sim(options);
    platform::SettingsStore::setPortMapping("COM1", sim.devicePath());
    sim.start();

    QTemporaryDir dir;
    QByteArray image(kImageBytes, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) % 251 + 1);
    const QString path = dir.filePath("bench.hex");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(stc_e2e::hexText(image));
    f.close();

    ApplicationForms forms;
    TMainForm& m = *forms.MainForm;
    m.MCUType->setCurrentIndex(10);
    m.ComboBox1->setCurrentIndex(0);
    m.CheckBox2->setChecked(false);
    m.Edit3->setText("5");
    m.Edit2->setText(path);

    QElapsedTimer clock;
    qint64 uploadStart = -1, uploadEnd = -1;
    QObject::connect(m.Memo1, &QPlainTextEdit::textChanged, [&] {
        const QString text = m.Memo1->toPlainText();
        if (uploadStart < 0 && text.contains(QStringLiteral("正在上载数据 。。。")))
            uploadStart = clock.elapsed();
        if (uploadEnd < 0 && text.contains(QStringLiteral("设置为单倍速 ！")))
            uploadEnd = clock.elapsed();
    });
    clock.start();
    m.BitBtn1Click();
    const double total = double(clock.elapsed()) / 1000.0;
    sim.stop();

    const bool ok = m.Memo1->toPlainText().contains(QStringLiteral("上载数据成功 ！")) &&
                    sim.flash().left(image.size()) == image;
    const int blocks = kImageBytes / 128;
    // Upload: each block frame (142 bytes) and its answer (9 bytes) at the transfer rate.
    const double uploadWire = wireSeconds(blocks * (142.0 + 9.0), kTransferBaud);
    // Whole download: the upload plus the status frame (30 bytes) and the 0x8F/0x8E frames
    // (14 + 13 bytes) at 1200 baud, and the other frames and answers at the transfer rate.
    const double otherFast = 2 * 7 + 5 * (12 + 7) + (15 + 7) + (12 + 7) + (8 + 7) + 12;
    const double totalWire =
        uploadWire + wireSeconds(30 + 14 + 13, 1200) + wireSeconds(otherFast, kTransferBaud);
    const double upload = double(uploadEnd - uploadStart) / 1000.0;

    QTextStream out(stdout);
    out << "download " << (ok ? "succeeded" : "FAILED") << ", " << blocks << " blocks\n";
    out << QString("whole download: %1 s, wire time %2 s, ratio %3\n")
               .arg(total, 0, 'f', 2)
               .arg(totalWire, 0, 'f', 2)
               .arg(total / totalWire, 0, 'f', 2);
    out << QString("upload phase:   %1 s, wire time %2 s, ratio %3\n")
               .arg(upload, 0, 'f', 2)
               .arg(uploadWire, 0, 'f', 2)
               .arg(upload / uploadWire, 0, 'f', 2);
    return ok ? 0 : 1;
}
