/*
 * Takes mcu-flash from its parsed arguments to an exit status. Help, version and listings print
 * and return at once. A download first copies firmware given as "-" into a temporary file, checks
 * the file and runs the preflight, and refuses with status 2 on any problem. It then drives a
 * FlashRun inside a local event loop until the run emits ended. SIGINT and SIGTERM reach the run
 * through a self-pipe: the handler writes the signal's number, and a socket notifier on the read
 * end passes each number to FlashRun::interrupt.
 */
#include "command_line.h"

#include "engine_families.h"
#include "exit_codes.h"
#include "flash_run.h"
#include "listings.h"
#include "options.h"
#include "output.h"
#include "preflight.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#ifndef MCU_FLASH_VERSION
#define MCU_FLASH_VERSION "unknown"
#endif

namespace cli {

namespace {

// Index 0 is the read end and index 1 the write end. Both stay -1 until installStopSignals creates
// the pipe.
int g_stopPipe[2] = {-1, -1};

// A signal handler may only make async-signal-safe calls, so it does no more than write one byte.
// errno is saved and put back so the interrupted code sees its own value. The byte carries the
// signal's number (2 or 15). If the non-blocking pipe is full, the write fails and that signal is
// dropped.
void onStopSignal(int signalNumber) {
    const int saved = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t put = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

// Why the firmware file cannot be used, or empty. `named` is how the user knows it: the
// file's path, or the standard input, whose copy in a temporary file means nothing to them.
QString firmwareProblem(const QString& path, const QString& named) {
    // The checks run in order from the coarsest to the finest. A directory passes exists() but
    // stops at isFile(). A zero-byte file is refused as empty before any port is touched.
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("%1 does not exist").arg(named);
    if (!info.isFile()) return QStringLiteral("%1 is not a file").arg(named);
    if (!info.isReadable()) return QStringLiteral("%1 cannot be read").arg(named);
    if (info.size() == 0) return QStringLiteral("%1 is empty").arg(named);
    return {};
}

// Every usage error ends the same way: one line on err, a hint to run --help, and status 2.
int usageError(std::FILE* err, const QString& text) {
    writeText(err, QStringLiteral("mcu-flash: %1\nTry mcu-flash --help.\n").arg(text));
    return kExitUsage;
}

// Firmware "-": the standard input, kept in a file of its own for the run (the loaders
// read files, and a pipe cannot be read twice).
bool takeStandardInput(QTemporaryFile& file, QString& path) {
    // Reads all of the standard input into memory before writing it out. It fails if either side
    // cannot be opened, if the write comes up short, or if the flush fails. The caller owns
    // `file`, so the copy lasts as long as the caller keeps it.
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly) || !file.open()) return false;
    const QByteArray bytes = in.readAll();
    if (file.write(bytes) != bytes.size() || !file.flush()) return false;
    path = file.fileName();
    return true;
}

} // namespace

void installStopSignals() {
    // A second call does nothing once the pipe exists. If pipe2 fails, no handler is installed and
    // the signals keep their default action.
    if (g_stopPipe[0] >= 0) return;
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls that the signal interrupted, so the event loop's reads and
    // waits do not fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away (| head) must not end a download half-way: writes then fail
    // with EPIPE, printing stops, and the exit status still tells the result.
    std::signal(SIGPIPE, SIG_IGN);
}

int runCommandLine(const QStringList& arguments, bool terminal, std::FILE* out, std::FILE* err) {
    const ParseResult parsed = parseArguments(arguments);
    // Parse errors go to err with the usage hint and give status 2.
    if (!parsed.ok()) return usageError(err, parsed.error);
    Options options = parsed.options;

    // These actions print to out and succeed without opening any port.
    switch (options.action) {
    case Action::Help:
        writeText(out, usageText());
        return kExitProgrammed;
    case Action::Version:
        writeText(out, QStringLiteral("mcu-flash %1\n").arg(QLatin1String(MCU_FLASH_VERSION)));
        return kExitProgrammed;
    case Action::ListDevices:
        writeText(out, deviceListing(options.json));
        return kExitProgrammed;
    case Action::ListPorts:
        writeText(out, portListing(options.json));
        return kExitProgrammed;
    case Action::Flash:
        break;
    }

    // Declared at function scope so the copy of the standard input outlives the FlashRun below.
    QTemporaryFile standardInput;
    // "-" means the standard input only when programming. For a read-out or an erase, the path is
    // passed on unchanged.
    const bool fromStandardInput = options.operation == core::DownloadOperation::Program &&
                                   options.firmwarePath == QLatin1String("-");
    const QString firmwareNamed =
        fromStandardInput ? QStringLiteral("the firmware from the standard input")
                          : QStringLiteral("the firmware file %1").arg(options.firmwarePath);
    if (fromStandardInput && !takeStandardInput(standardInput, options.firmwarePath)) {
        writeText(err, QStringLiteral("mcu-flash: the firmware could not be read from the "
                                      "standard input\n"));
        return kExitUsage;
    }
    // Only programming needs a firmware file to exist and hold data.
    if (options.operation == core::DownloadOperation::Program) {
        if (const QString problem = firmwareProblem(options.firmwarePath, firmwareNamed);
            !problem.isEmpty()) {
            writeText(err, QStringLiteral("mcu-flash: %1\n").arg(problem));
            return kExitUsage;
        }
    }
    // Whatever the output style, a refusal before any port opens goes to stderr.
    const Preflight checked = preflight(options);
    // Notes are printed even when a refusal follows, and all of them go to err before any output
    // style is chosen.
    for (const QString& note : checked.notes)
        writeText(err, QStringLiteral("mcu-flash: %1\n").arg(note));
    if (!checked.refusal.isEmpty()) {
        writeText(err, QStringLiteral("mcu-flash: %1\n").arg(checked.refusal));
        return kExitUsage;
    }

    // --json takes precedence over terminal detection. A non-terminal without --json gets plain
    // text.
    const OutputStyle style = options.json ? OutputStyle::Json
                              : terminal   ? OutputStyle::Terminal
                                           : OutputStyle::Plain;
    const std::unique_ptr<Output> output =
        makeOutput(style, out, err, {.quiet = options.quiet, .trace = false});
    FlashRun run(options, *output);
    QEventLoop loop;
    QObject::connect(&run, &FlashRun::ended, &loop, &QEventLoop::quit);
    std::unique_ptr<QSocketNotifier> stops;
    // The notifier exists only when installStopSignals has run. Its slot drains the non-blocking
    // pipe until read returns no byte and forwards every signal. Because of this, a second Ctrl-C
    // that arrived together with the first still makes the run abandon its boards at once.
    if (g_stopPipe[0] >= 0) {
        stops = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stops.get(), &QSocketNotifier::activated, &run, [&run] {
            char byte = 0;
            while (::read(g_stopPipe[0], &byte, 1) == 1)
                run.interrupt(int(byte));
        });
    }
    // If ended were emitted during start(), quit() would already have been called before exec()
    // and the loop would never return. The flag skips exec() in that case.
    bool ended = false;
    QObject::connect(&run, &FlashRun::ended, &loop, [&ended] { ended = true; });
    run.start();
    if (!ended) loop.exec();
    // Includes the interruption status and status 5 for an incomplete production record, as
    // FlashRun works them out.
    return run.exitCode();
}

} // namespace cli
