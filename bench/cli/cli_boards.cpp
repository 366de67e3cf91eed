// mcu-flash programming one board, then four at once, each an STM32 simulator holding every
// byte for its wire time at 115200 baud. Prints a Markdown table: per board, the time the
// program reports and the wire time of its bytes (the busier direction), their ratio, and
// the four-board run against the one-board run.
//
//   build/bench/cli/cli_boards [kilobytes, default 64]

#include "pty.h"
#include "ser2net_server.h"
#include "stm32_sim_core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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
// With 8E1 each byte is a start bit, eight data bits, a parity bit and a stop bit, so 65536 bytes
// in one direction take 65536 × 11 / 115200 ≈ 6.26 s.
constexpr double kBitsPerByte = 11.0; // 8E1

// Owns a pty pair whose master end the simulator serves; mcu-flash opens the slave path. The
// simulator starts in the constructor and stops in the destructor, so a Board serves exactly one
// run.
struct Board {
    platform::PtyPair pty;
    std::unique_ptr<stm32sim::Simulator> sim;
    Board() {
        stm32sim::Options options;
        options.holdWireTime = true;
        sim = std::make_unique<stm32sim::Simulator>(options, pty.masterFd());
        sim->start();
    }
    ~Board() { sim->stop(); }
    // Takes the larger byte count of the two directions, so the figure is the wire time of the
    // busier one.
    double wireSeconds() const {
        const stm32sim::Stats stats = sim->stats();
        return double(std::max(stats.bytesIn, stats.bytesOut)) * kBitsPerByte / kBaud;
    }
};

// Board times follow the order of the program's JSON "boards" array, and wire times follow the
// order the rigs were made. exitCode stays -1 if ser2net fails to start.
struct RunResult {
    double wallSeconds = 0;
    std::vector<double> boardSeconds;
    std::vector<double> wireSeconds;
    int exitCode = -1;
};

// `network`: each board through its own port of one ser2net on the loopback address.
RunResult run(int boards, const QString& firmware, bool network) {
    // Each Board is held by pointer, so none is moved or copied as the vector grows.
    std::vector<std::unique_ptr<Board>> rigs;
    QStringList arguments = {"--device", "STM32F10xxExx", "--baud", QString::number(kBaud),
                             "--json",   firmware};
    QStringList devices;
    for (int i = 0; i < boards; ++i) {
        rigs.push_back(std::make_unique<Board>());
        devices << rigs.back()->pty.slavePath();
    }
    // Declared after the rigs, so it is destroyed before the boards and their simulators stop.
    testing_support::Ser2netServer ser2net;
    RunResult result;
    if (network) {
        QString why;
        if (!ser2net.start(devices, &why)) {
            std::fprintf(stderr, "ser2net: %s\n", qPrintable(why));
            // The result is left with empty lists, so this run prints no rows and adds nothing to
            // the slowest times.
            return result;
        }
        for (int i = 0; i < boards; ++i)
            arguments << "--port" << ser2net.url(i);
    } else {
        for (const QString& device : devices)
            arguments << "--port" << device;
    }
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(QStringLiteral(MCU_FLASH_PROGRAM), arguments);
    // Waits up to 600 s, and then reads the output whatever the outcome.
    process.waitForFinished(600000);
    result.wallSeconds = double(clock.elapsed()) / 1000.0;
    result.exitCode = process.exitCode();
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    // Only the last line of output is parsed. If it is not a JSON object, no board times are kept.
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    for (const QJsonValue board : summary["boards"].toArray())
        result.boardSeconds.push_back(double(board["elapsedMs"].toInteger()) / 1000.0);
    for (const auto& rig : rigs)
        result.wireSeconds.push_back(rig->wireSeconds());
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int kilobytes = argc > 1 ? std::atoi(argv[1]) : 64;
    QTemporaryDir dir;
    const QString firmware = dir.path() + "/firmware.bin";
    {
        // A fixed seed writes the same firmware bytes on every invocation.
        std::mt19937 random(1);
        QByteArray bytes;
        for (int i = 0; i < kilobytes * 1024; ++i)
            bytes.append(char(random()));
        QFile file(firmware);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(bytes);
    }
    std::printf("mcu-flash, %d KB STM32F10x at %u baud, simulator holding each byte for its "
                "wire time\n\n",
                kilobytes, kBaud);
    // The network runs happen only when a ser2net program is found.
    const bool withSer2net = !testing_support::Ser2netServer::program().isEmpty();
    std::printf("| boards | line | board | elapsed (s) | wire time (s) | ratio | exit |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    // The slowest board of each run, by [network][boards == 4].
    double slowest[2][2] = {};
    for (const bool network : {false, true}) {
        if (network && !withSer2net) continue;
        for (int boards : {1, 4}) {
            const RunResult result = run(boards, firmware, network);
            // Stops at the shorter list, so a summary with fewer boards than rigs prints only
            // those.
            for (size_t i = 0; i < result.boardSeconds.size() && i < result.wireSeconds.size();
                 ++i) {
                const double elapsed = result.boardSeconds[i];
                std::printf("| %d | %s | %zu | %.2f | %.2f | %.3f | %d |\n", boards,
                            network ? "ser2net (RFC 2217)" : "local pty", i + 1, elapsed,
                            result.wireSeconds[i], elapsed / result.wireSeconds[i],
                            result.exitCode);
                // The bool indexes convert to 0 or 1; for example, slowest[0][1] is the slowest
                // board of the four-board local run.
                double& worst = slowest[network][boards == 4];
                worst = std::max(worst, elapsed);
            }
        }
    }
    // The ratio is skipped when the one-board local run reported no time, since it would divide by
    // zero.
    if (slowest[0][0] > 0)
        std::printf("\nfour boards at once / one board (slowest board each): %.3f\n",
                    slowest[0][1] / slowest[0][0]);
    if (!withSer2net) {
        std::printf("ser2net is not installed: no network rows (scripts/install-deps.sh)\n");
        return 0;
    }
    // Each ratio needs both runs to have a time, so a failed run prints no ratio.
    if (slowest[1][0] > 0 && slowest[0][0] > 0)
        std::printf("through ser2net / local pty, one board: %.3f\n",
                    slowest[1][0] / slowest[0][0]);
    if (slowest[1][1] > 0 && slowest[0][1] > 0)
        std::printf("through ser2net / local pty, four boards (slowest each): %.3f\n",
                    slowest[1][1] / slowest[0][1]);
    return 0;
}
