// Benchmark: a 128 KB image downloaded through the main window into the simulated LPC2000
// boot loader at 57600 baud, the simulator holding every byte for its wire time, with the
// per-line wait factor at 1 and at 5. Prints the elapsed time and its ratio to the pure
// wire time of all bytes exchanged.
//
//   lpc_download_bench [size-in-KB]

#include "application_forms.h"
#include "lpc_harness.h"
#include "lpc_sim.h"
#include "settings_store.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

namespace {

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
    // Valid vectors, so the flash must equal the file byte for byte.
    const std::vector<std::uint8_t> image = lpctest::makeImage(kb * 1024, 1);
    QTemporaryDir dir;
    const QString file = lpctest::writeFile(dir, "bench.hex", lpctest::toHex(image));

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
