// What the raw line trace costs a download: mcu-flash programs an STM32 simulator that holds
// every byte for its wire time at 115200 baud, once without and once with --trace FILE, and
// prints a Markdown table of the times the program reports, the trace file's size and the
// ratio of the two times. The trace must not change the download's time by more than 1 %.
//
//   build/bench/cli/cli_trace [kilobytes, default 64]

#include "pty.h"
#include "stm32_sim_core.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr std::uint32_t kBaud = 115200;

struct Run {
    double seconds = 0;
    int exitCode = -1;
    bool flashMatches = false;
};

Run program(const QString& firmware, const QByteArray& image, const QString& traceFile) {
    stm32sim::Options options;
    options.holdWireTime = true;
    platform::PtyPair pty;
    stm32sim::Simulator sim(options, pty.masterFd());
    sim.start();
    QStringList arguments = {"--device", "STM32F10xxExx", "--baud",       QString::number(kBaud),
                             "--json",   "--port",        pty.slavePath()};
    if (!traceFile.isEmpty()) arguments << "--trace" << traceFile;
    arguments << firmware;
    QProcess process;
    process.start(QStringLiteral(MCU_FLASH_PROGRAM), arguments);
    process.waitForFinished(600000);
    Run run;
    run.exitCode = process.exitCode();
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    const QJsonArray boards = summary["boards"].toArray();
    if (!boards.isEmpty()) run.seconds = double(boards[0]["elapsedMs"].toInteger()) / 1000.0;
    const std::vector<std::uint8_t> flash = sim.flash();
    run.flashMatches = flash.size() >= std::size_t(image.size()) &&
                       std::equal(image.begin(), image.end(), flash.begin(),
                                  [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
    sim.stop();
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int kilobytes = argc > 1 ? std::atoi(argv[1]) : 64;
    QTemporaryDir dir;
    QByteArray image(kilobytes * 1024, 0);
    std::mt19937 random(23);
    for (char& byte : image)
        byte = char(random());
    const QString firmware = dir.filePath("firmware.bin");
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) return 2;
    file.close();

    const QString traceFile = dir.filePath("line.trace");
    const Run plain = program(firmware, image, {});
    const Run traced = program(firmware, image, traceFile);
    const qint64 traceBytes = QFileInfo(traceFile).size();

    std::printf("| %d KB at %u baud, 8E1 | time (s) | exit | flash matches |\n", kilobytes, kBaud);
    std::printf("|---|---|---|---|\n");
    std::printf("| without trace | %.3f | %d | %s |\n", plain.seconds, plain.exitCode,
                plain.flashMatches ? "yes" : "no");
    std::printf("| with --trace (%lld bytes) | %.3f | %d | %s |\n", traceBytes, traced.seconds,
                traced.exitCode, traced.flashMatches ? "yes" : "no");
    const double ratio = plain.seconds > 0 ? traced.seconds / plain.seconds : 0;
    std::printf("\nratio with/without: %.4f (%+.2f %%)\n", ratio, (ratio - 1.0) * 100.0);
    return plain.exitCode == 0 && traced.exitCode == 0 ? 0 : 1;
}
