// lpc_sim: plays an LPC ISP boot loader on a pseudo-terminal. Prints the device path to
// open as the serial port, then serves until interrupted.
//
//   lpc_sim [--part NAME|ID] [--nack N[:COUNT]] [--error-code C] [--silence N] [--garbage
//   N[:COUNT]]
//           [--hangup N] [--split] [--seed S] [--wire-time] [--datasheet-timings]
//           [--flash FILE] [--corrupt-byte N] [--serial-number W0,W1,W2,W3]
//
// --part takes a part name (LPC1768, LPC1769, LPC1343, LPC1114, LPC812, LPC2148) or the
// decimal part ID "J" answers. N numbers the simulator's answers: 0 the answer to "?", 1
// "Synchronized", 2 the crystal frequency, then every command and every checksum line. COUNT -1:
// from N on.

#include "lpc_sim.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Set only by onSignal and polled by the wait loop in main every 50 ms; a volatile sig_atomic_t is
// the type a signal handler may write.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) {
    gStop = 1;
}

// Printed to stderr for any unknown option, any option missing its value, or any value that does
// not parse; main then returns 2.
void usage() {
    std::fprintf(stderr, "usage: lpc_sim [--part NAME|ID] [--nack N[:COUNT]] [--error-code C] "
                         "[--silence N] [--garbage N[:COUNT]] [--hangup N] [--split] "
                         "[--seed S] [--wire-time] [--datasheet-timings] [--flash FILE] "
                         "[--corrupt-byte N] [--serial-number W0,W1,W2,W3]\n");
}

// Printed to stdout for --help or -h, and main returns 0 at once without reading the options after
// it.
constexpr const char* kHelp =
    "Usage: lpc_sim [options]\n"
    "\n"
    "Plays an LPC ISP boot loader on a pseudo-terminal: prints the device path to\n"
    "open as the serial port, then serves until interrupted.\n"
    "\n"
    "  --part NAME|ID       the part: LPC1768, LPC1769, LPC1343, LPC1114, LPC812,\n"
    "                       LPC2148, or the decimal part ID answered to \"J\"\n"
    "                       (default: 196387, an LPC2136)\n"
    "  --nack N[:COUNT]     refuse answers N .. N+COUNT-1: \"RESEND\" for a checksum\n"
    "                       line, the --error-code for a command\n"
    "  --error-code C       the return code --nack gives a command (default: 1)\n"
    "  --garbage N[:COUNT]  random text instead of those answers\n"
    "  --silence N          no answer from number N on\n"
    "  --hangup N           the device vanishes at answer N\n"
    "  --split              answers leave in random pieces with random pauses\n"
    "  --seed S             the seed of --split and --garbage (default: 1)\n"
    "  --wire-time          hold every byte for 10 bit times at the line's rate\n"
    "  --datasheet-timings  erase and copy take as long as the part's data sheet says\n"
    "  --flash FILE         write the flash to FILE after every erase and copy; start\n"
    "                       from its content when it exists\n"
    "  --corrupt-byte N     the byte copied to flash offset N keeps a bit flipped\n"
    "  --serial-number W0,W1,W2,W3\n"
    "                       the four words \"N\" answers on the Cortex-M parts\n"
    "  -h, --help           print this help\n"
    "\n"
    "When the program closes the line and opens it again, the boot loader starts\n"
    "again (as after a reset) and keeps its flash.\n"
    "\n"
    "Answers are numbered 0 for the answer to \"?\", 1 for \"Synchronized\", 2 for the\n"
    "crystal frequency, then every command and every checksum line in order. COUNT -1\n"
    "means from N on.\n";

// Parses "N" or "N:COUNT" into the one fault Options holds, so a later fault option replaces an
// earlier one. "5:3" gives answers 5, 6 and 7. Silence defaults to a count of -1 (every answer
// from N on) and the others to 1. When `counted` is false, any ":COUNT" is ignored. An empty or
// non-numeric N or COUNT returns false.
bool faultArg(const char* text, lpcsim::Options& o, lpcsim::Fault fault, bool counted) {
    const QByteArray arg(text);
    const QList<QByteArray> parts = arg.split(':');
    bool ok = false;
    o.fault = fault;
    o.faultAt = parts[0].toInt(&ok);
    if (!ok) return false;
    o.faultCount = fault == lpcsim::Fault::Silence ? -1 : 1;
    if (counted && parts.size() > 1) o.faultCount = parts[1].toInt(&ok);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    lpcsim::Options options;
    bool datasheetTimings = false;
    // Flags without a value are matched first. Every other option takes the next argument as its
    // value.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (!std::strcmp(a, "--split")) {
            options.split = true;
            continue;
        }
        if (!std::strcmp(a, "--wire-time")) {
            options.wireTime = true;
            continue;
        }
        if (!std::strcmp(a, "--datasheet-timings")) {
            datasheetTimings = true; // the part's, once --part is known
            continue;
        }
        // This is also reached by an unknown flag in last place, since it has no value to take.
        if (!v) {
            usage();
            return 2;
        }
        // The value is consumed before the name is matched, so an unknown option also swallows its
        // value and then fails through ok = false.
        ++i;
        // partIdFor returns empty for text that is neither a known part name nor digits, which
        // rejects the option.
        if (!std::strcmp(a, "--part")) {
            options.partId = lpcsim::partIdFor(QByteArray(v));
            ok = !options.partId.isEmpty();
        } else if (!std::strcmp(a, "--nack"))
            ok = faultArg(v, options, lpcsim::Fault::Nack, true);
        else if (!std::strcmp(a, "--garbage"))
            ok = faultArg(v, options, lpcsim::Fault::Garbage, true);
        else if (!std::strcmp(a, "--silence"))
            ok = faultArg(v, options, lpcsim::Fault::Silence, false);
        else if (!std::strcmp(a, "--hangup"))
            ok = faultArg(v, options, lpcsim::Fault::HangUp, false);
        else if (!std::strcmp(a, "--error-code"))
            options.errorCode = QByteArray(v).toInt(&ok);
        else if (!std::strcmp(a, "--seed"))
            options.seed = QByteArray(v).toUInt(&ok);
        else if (!std::strcmp(a, "--flash"))
            options.flashFile = QString::fromLocal8Bit(v);
        else if (!std::strcmp(a, "--corrupt-byte"))
            options.corruptFlashOffset = QByteArray(v).toInt(&ok, 0);
        else if (!std::strcmp(a, "--serial-number")) {
            // Exactly four comma-separated words are required. Each is parsed with base 0, so
            // "0x12345678" is read as hex. Parsing stops at the first word that fails.
            const QList<QByteArray> words = QByteArray(v).split(',');
            ok = words.size() == 4;
            for (int w = 0; ok && w < 4; ++w)
                options.serialWords[std::size_t(w)] = words[w].toUInt(&ok, 0);
        } else
            ok = false;
        if (!ok) {
            usage();
            return 2;
        }
    }
    // Applied after the loop, so the part's timings are used whatever order --part and
    // --datasheet-timings came in.
    if (datasheetTimings) lpcsim::useDatasheetTimings(options);
    lpcsim::Simulator sim(options);
    // A failure to create the pseudo-terminal exits with code 1 and prints no path.
    if (!sim.start()) {
        std::fprintf(stderr, "lpc_sim: cannot create a pseudo-terminal\n");
        return 1;
    }
    // The path is flushed at once because stdout into a pipe is block-buffered, and a caller waits
    // for this line before it opens the port.
    std::printf("%s\n", sim.slavePath().toLocal8Bit().constData());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Serving also ends when the simulator has hung up (a HangUp fault), so the process exits with
    // the vanished device.
    while (!gStop && !sim.hungUp())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // stop joins the simulator thread before main returns.
    sim.stop();
    return 0;
}
