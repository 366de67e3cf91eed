// stc_sim: a simulated STC chip on a pseudo-terminal. Prints the device path to use as
// the program's port, then serves downloads until interrupted.
#include "stc_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <thread>

namespace {

// Set by the SIGINT and SIGTERM handlers below and polled every 100 ms by main's loop.
std::atomic<bool> g_quit{false};

// Maps the --fault-step text by exact, case-sensitive match. Any other text, including the empty
// value of an unset option, gives Step::None.
stcsim::Step stepByName(const QString& name) {
    static const std::pair<const char*, stcsim::Step> names[] = {
        {"sync", stcsim::Step::Sync},     {"baud1", stcsim::Step::Baud1},
        {"baud2", stcsim::Step::Baud2},   {"control", stcsim::Step::Control},
        {"erase", stcsim::Step::Erase},   {"block", stcsim::Step::Block},
        {"option", stcsim::Step::Option}, {"final", stcsim::Step::Final},
        {"rate", stcsim::Step::Rate},     {"ping", stcsim::Step::Ping},
        {"trim", stcsim::Step::Trim}};
    for (const auto& [text, step] : names)
        if (name == QLatin1String(text)) return step;
    return stcsim::Step::None;
}

// Exact, case-sensitive match. A mistyped or absent kind gives Fault::None, so the run then plays
// no fault rather than failing.
stcsim::Fault faultByName(const QString& name) {
    if (name == "silent") return stcsim::Fault::Silent;
    if (name == "hangup") return stcsim::Fault::HangUp;
    if (name == "garbage") return stcsim::Fault::Garbage;
    if (name == "negative") return stcsim::Fault::Negative;
    if (name == "reject") return stcsim::Fault::RejectBlock;
    if (name == "bad-checksum") return stcsim::Fault::BadChecksum;
    return stcsim::Fault::None;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulated STC89, STC12, STC15, STC8 or STC8G/STC8H boot loader on a pseudo-terminal");
    parser.addHelpOption();
    // Options given a default here (crystal, status-length, version, seed, fault-block,
    // flash-file, rc-scale) return that default from value() when unset.
    parser.addOptions({
        {"chip",
         "STC89C51RC, STC89C52RC, STC89C55RD+ or STC89C516RD+; STC89C52 with --newer-loader",
         "name"},
        {"newer-loader", "play the newer boot loader (7.2.5C) of recent STC89C52 chips"},
        {"crystal", "crystal frequency in MHz (the STC89 and the STC12 parts)", "mhz", "11.0592"},
        {"count", "clock count reported in the status frame", "count"},
        {"status-length", "length field of the status frame (28, 57, 59)", "n", "28"},
        {"status-frame-start", "send the status frame with the frame start 46 B9 in front"},
        {"six-t", "the chip runs at double speed (6T) and reports so"},
        {"version", "boot loader version, e.g. 4.3A", "text", "4.3A"},
        {"wire-time", "hold every byte for its time on the line"},
        {"datasheet-timings", "erase and program flash as long as the chip does"},
        {"random-split", "send answers after the connect phase in random pieces"},
        {"split-after", "split every later answer after this many bytes", "n"},
        {"seed", "random seed", "n", "1"},
        {"fault", "silent, hangup, garbage, negative, reject or bad-checksum", "kind"},
        {"fault-step",
         "sync, baud1, baud2, control, erase, block, option, final; rate, ping (newer loader)",
         "step"},
        {"fault-block", "block index for --fault-step block", "n", "0"},
        {"flash-file", "where to write the flash content", "path", "stc_flash.bin"},
        {"part",
         "play an STC12, STC15, STC8 or STC8G/STC8H: STC12C5A60S2, STC12C5A56S2, STC12C5A32S2, "
         "STC11F08XE, STC15W4K56S4, IAP15F2K61S2, STC15F2K60S2, STC15L104W, STC8A8K64S4A12, "
         "STC8F2K08S2, STC8H1K08, STC8G1K08, STC8H8K64U, STC8A8K64D4 or STC8H3K64S4",
         "name"},
        {"rc-scale", "the chip's RC oscillator runs this much fast (1.05) or slow (0.95)", "x",
         "1"},
        {"stored-clock",
         "the frequency its last trim stored, in MHz; 0: never trimmed (default: as recorded)",
         "mhz"},
    });
    // process prints help or an error for unknown options and exits the program itself.
    parser.process(app);

    stcsim::Options opt;
    opt.newerLoader = parser.isSet("newer-loader");
    // rc-scale and stored-clock are read only when --part is set. The stored clock is given in MHz
    // and stored in Hz.
    if (parser.isSet("part")) {
        opt.modernPart = parser.value("part");
        if (!stcsim::modernPartNamed(opt.modernPart)) {
            QTextStream(stderr) << "unknown part\n";
            return 2;
        }
        opt.rcScale = parser.value("rc-scale").toDouble();
        if (parser.isSet("stored-clock"))
            opt.storedClockHz = parser.value("stored-clock").toDouble() * 1e6;
    }
    // Without --chip, the default is the STC89C52 of the newer loader or the STC89C52RC of the
    // older one.
    const QString chip = parser.isSet("chip") ? parser.value("chip")
                         : opt.newerLoader    ? QStringLiteral("STC89C52")
                                              : QStringLiteral("STC89C52RC");
    bool known = false;
    // Names match in any case. The model hex "F00282" becomes the three bytes F0 02 82 that the
    // status frame carries.
    for (const stcsim::Part& part : stcsim::parts()) {
        if (chip.compare(part.name, Qt::CaseInsensitive) == 0) {
            opt.modelBytes = QByteArray::fromHex(part.modelHex);
            opt.flashBytes = part.flashBytes;
            known = true;
        }
    }
    // An unknown chip is accepted with --part, because the modern part then sets the flash size in
    // the simulator's constructor.
    if (!known && opt.modernPart.isEmpty()) {
        QTextStream(stderr) << "unknown chip\n";
        return 2;
    }
    // Converts MHz to Hz: the default 11.0592 becomes 11059200.
    opt.crystalHz = parser.value("crystal").toDouble() * 1e6;
    // Left unset, the default count stays, from which statusFrame derives the clock count from the
    // crystal.
    if (parser.isSet("count")) opt.clockCount = parser.value("count").toInt();
    opt.statusLength = parser.value("status-length").toInt();
    opt.statusFrameStart = parser.isSet("status-frame-start");
    // 0xFC has bit 0 clear, so statusFrame counts 6 clocks per machine cycle instead of 12.
    if (parser.isSet("six-t")) opt.clockMode = 0xFC;
    const QString version = parser.value("version");
    // Only characters 0, 2 and 3 are read: "4.3A" gives (4 << 4) | 3 = 0x43 and the letter 'A'.
    // Shorter text keeps the defaults.
    if (version.size() >= 4) {
        opt.version =
            std::uint8_t(((version[0].unicode() - '0') << 4) | (version[2].unicode() - '0'));
        opt.versionLetter = char(version[3].unicode());
    }
    opt.wireTime = parser.isSet("wire-time");
    if (parser.isSet("datasheet-timings")) stcsim::useDatasheetTimings(opt);
    opt.randomSplit = parser.isSet("random-split");
    if (parser.isSet("split-after")) opt.splitAfter = parser.value("split-after").toInt();
    // A seed of 0 is replaced by 1 in the simulator's constructor.
    opt.seed = parser.value("seed").toUInt();
    opt.fault = faultByName(parser.value("fault"));
    opt.faultStep = stepByName(parser.value("fault-step"));
    opt.faultBlock = parser.value("fault-block").toInt();
    opt.flashFile = parser.value("flash-file");

    stcsim::Simulator sim(opt);
    // ok() false means no pseudo-terminal, and main exits with 1 before printing a path.
    if (!sim.ok()) {
        QTextStream(stderr) << "cannot create a pseudo-terminal\n";
        return 1;
    }
    // Captureless lambdas convert to plain handler functions. They only store to the atomic flag.
    std::signal(SIGINT, [](int) { g_quit = true; });
    std::signal(SIGTERM, [](int) { g_quit = true; });
    // The device path is printed before start, so a caller can open the port as soon as it reads
    // the line.
    QTextStream(stdout) << sim.devicePath() << Qt::endl;
    sim.start();
    // Only a signal ends this loop; a hang-up fault leaves the process running.
    while (!g_quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // stop joins the thread and then writes the flash file.
    sim.stop();
    return 0;
}
