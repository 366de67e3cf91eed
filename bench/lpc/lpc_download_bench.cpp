// Benchmark: a 128 KB image downloaded through the main window into the simulated LPC2000
// boot loader at 57600 baud, the simulator holding every byte for its wire time, with the
// per-line wait factor at 1 and at 5. Prints the elapsed time and its ratio to the pure
// wire time of all bytes exchanged.
//
//   lpc_download_bench [size-in-KB]

#include "application_forms.h"
#include "lpc_sim.h"
#include "settings_store.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

namespace {

QByteArray hexOf(const std::vector<std::uint8_t>& image) {
    QByteArray text;
    auto record = [&text](std::uint16_t address, std::uint8_t type, const std::uint8_t* data,
                          std::size_t n) {
        QByteArray raw;
        raw.append(char(n));
        raw.append(char(address >> 8));
        raw.append(char(address & 0xFF));
        raw.append(char(type));
        raw.append(reinterpret_cast<const char*>(data), qsizetype(n));
        std::uint8_t sum = 0;
        for (char c : raw)
            sum = static_cast<std::uint8_t>(sum + std::uint8_t(c));
        raw.append(char(std::uint8_t(0x100 - sum)));
        text += ":" + raw.toHex().toUpper() + "\r\n";
    };
    for (std::size_t at = 0; at < image.size(); at += 32) {
        if (at % 65536 == 0) {
            const std::uint8_t base[2] = {std::uint8_t(at >> 24), std::uint8_t(at >> 16)};
            record(0, 4, base, 2);
        }
        record(std::uint16_t(at & 0xFFFF), 0, image.data() + at,
               std::min<std::size_t>(32, image.size() - at));
    }
    return text + ":00000001FF\r\n";
}

struct Result {
    bool done;
    double seconds;
    double wireSeconds;
};

Result runOnce(const QString& file, const std::vector<std::uint8_t>& image, int factor) {
    lpcsim::Options options;
    options.wireTime = true;
    lpcsim::Simulator sim(options);
    sim.start();
    platform::SettingsStore::setPortMapping("COM1", sim.slavePath());
    ApplicationForms forms;
    TMainForm& main = *forms.MainForm;
    main.CheckBox2->setChecked(false);
    main.ComboBox1->setCurrentIndex(0);
    main.ComboBox2->setCurrentIndex(11); // 57600
    main.Edit3->setText(QString::number(factor));
    main.Edit2->setText(file);
    main.MCUType->setCurrentIndex(4);
    QElapsedTimer clock;
    clock.start();
    main.BitBtn1->click();
    testing_support::waitUntil([&] { return main.BitBtn1->isEnabled(); }, 600000);
    const double seconds = double(clock.elapsed()) / 1000.0;
    const QString last = main.Memo1->toPlainText().split('\n').back();
    const auto flash = sim.flash();
    const bool same = std::equal(image.begin(), image.end(), flash.begin());
    const double wire = double(sim.bytesIn() + sim.bytesOut()) * 10.0 / 57600.0;
    return {last == QString::fromUtf8("写入完成") && same, seconds, wire};
}

} // namespace

int main(int argc, char** argv) {
    testing_support::PrivateConfigHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t kb = argc > 1 ? std::size_t(std::atoi(argv[1])) : 128;
    std::vector<std::uint8_t> image(kb * 1024);
    std::mt19937 random(1);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    // Valid vectors, so the flash must equal the file byte for byte.
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < 32; at += 4)
        if (at != 0x14)
            sum += std::uint32_t(image[at]) | std::uint32_t(image[at + 1]) << 8 |
                   std::uint32_t(image[at + 2]) << 16 | std::uint32_t(image[at + 3]) << 24;
    for (int i = 0; i < 4; ++i)
        image[0x14 + std::size_t(i)] = std::uint8_t((0u - sum) >> (8 * i));
    QTemporaryDir dir;
    const QString file = dir.filePath("bench.hex");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(hexOf(image));
    out.close();

    std::printf("LPC2000 download, %zu KB at 57600 baud, wire time held by the simulator\n", kb);
    int failures = 0;
    for (int factor : {1, 5}) {
        const Result r = runOnce(file, image, factor);
        std::printf("wait factor %d: %s, elapsed %.2f s, wire time %.2f s, ratio %.2f\n", factor,
                    r.done ? "finished, flash equals image" : "FAILED", r.seconds, r.wireSeconds,
                    r.seconds / r.wireSeconds);
        failures += r.done ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
