/*
 * Turns the argument list into Options, or into the first reason the line makes no sense, and
 * turns finished Options into a download request. parseArguments walks the arguments and splits
 * each option from its value, written either as "--name=value" or as the next argument. It hands
 * each known option to Parser::option, which refuses a second once-only row and lets the row's
 * reader add to the LineSoFar. Only after the whole line is read does finish resolve the device
 * name, apply the family rules and cross-option checks, and check ports and firmware files,
 * stopping at the first failure. downloadRequest builds the shared choices first, then lets each
 * table row's fill add what only the command line sets.
 */
#include "options.h"

#include "download_choices.h"
#include "option_table.h"

namespace cli {

namespace {

// How long "stc" and the STC models of today wait for the chip to be powered on.
constexpr int kPowerCycleSeconds = 20;

// A family item such as "STM32F10xxExx 家族" may be named by its first word alone, when no
// other device begins with that word.
const devices::Device* deviceByFirstWord(const QString& name) {
    // Each display name's first word is compared case-insensitively with the trimmed name. A
    // second match makes the word ambiguous, so nullptr is returned rather than either device: two
    // devices both starting with "STM32F10xxExx" leave that word unusable.
    const devices::Device* found = nullptr;
    for (const devices::Device& device : devices::deviceTable()) {
        const QString firstWord = device.displayName().section(QLatin1Char(' '), 0, 0);
        if (firstWord.compare(name.trimmed(), Qt::CaseInsensitive) != 0) continue;
        if (found) return nullptr;
        found = &device;
    }
    return found;
}

// Collects the parse: result holds the first error, line is filled by each row's reader, and given
// records which options appeared, for the once-only and family checks.
struct Parser {
    ParseResult result;
    LineSoFar line;
    QStringList given; // the options given so far, by their long names

    // Only the first error is kept, so a later check cannot replace the message of the one that
    // stopped parsing. Returning false lets callers write `return fail(...)`.
    bool fail(const QString& text) {
        if (result.error.isEmpty()) result.error = text;
        return false;
    }

    // Options are recorded by long name, so "-d" followed by "--device" counts as two of the same
    // option. A reader returns an empty text when it accepts the value.
    bool option(const OptionRow& row, const QString& value) {
        const QString name = QLatin1String(row.longName);
        if (row.onceOnly && given.contains(name))
            return fail(QStringLiteral("%1 given twice; give it once").arg(name));
        given << name;
        const QString refusal = row.read(value, line);
        return refusal.isEmpty() || fail(refusal);
    }

    // The family rule of each option given, in the order the refusals are named.
    bool familyAllows(std::initializer_list<const char*> names) {
        // A name that is not in the table, or was not given, is skipped. The first refusal ends
        // the check.
        for (const char* name : names) {
            const OptionRow* row = findOption(QLatin1String(name));
            if (!row || !given.contains(QLatin1String(name))) continue;
            const QString refusal = familyRefusal(*row, line.options.device);
            if (!refusal.isEmpty()) return fail(refusal);
        }
        return true;
    }

    // Every option given that has a family rule, in the table's order.
    bool familyAllowsAll() {
        // Only rows with a needs member are checked. Rows that familyOptions already named are
        // checked again here, in table order.
        for (const OptionRow& row : optionTable())
            if (row.needs && !familyAllows({row.longName})) return false;
        return true;
    }

    // Options that only some families understand are refused for the others rather than
    // silently ignored; so are options that contradict each other.
    bool familyOptions() {
        // The order of checks decides which message the user sees. Each family group comes before
        // the contradiction checks on the same options, so a device that cannot take --go reports
        // that, not "--go goes with writing firmware only".
        const Options& o = line.options;
        if (!familyAllows({"--6t", "--12t", "--clock", "--eeprom", "--wait-factor", "--unprotect"}))
            return false;
        if (o.unprotect && o.operation == core::DownloadOperation::Read)
            return fail(QStringLiteral("--unprotect and --read exclude each other: lifting the "
                                       "read protection erases the whole chip, and the read-out "
                                       "would be blank"));
        // `!= true` covers both an unset reset and an explicit "none".
        if (o.resetMs && o.resetPulse != true)
            return fail(QStringLiteral("--reset-ms needs --reset pulse"));
        if (o.entry && o.resetPulse)
            return fail(QStringLiteral("--entry and --reset exclude each other: --entry is the "
                                       "reset"));
        if (!familyAllows({"--go"})) return false;
        if (o.go && o.operation != core::DownloadOperation::Program)
            return fail(QStringLiteral("--go goes with writing firmware only"));
        if (!familyAllows({"--verify", "--read", "--erase-only", "--start"})) return false;
        if (o.readLength && o.operation != core::DownloadOperation::Read)
            return fail(QStringLiteral("--length needs --read"));
        if (o.verify && o.operation != core::DownloadOperation::Program)
            return fail(QStringLiteral("--verify goes with writing firmware only"));
        if (o.operation == core::DownloadOperation::Read && o.ports.size() > 1)
            return fail(QStringLiteral("--read reads one board: give one --port"));
        if (o.serialAddress && o.recordAddress.isEmpty())
            return fail(QStringLiteral("--serial needs --record: numbers without a record would "
                                       "repeat"));
        // Any change from the default "u32le" format, a name or a start number counts as asking
        // for serial numbering without --serial.
        if (!o.serialAddress &&
            (!o.serialName.isEmpty() || o.serialStart || o.serialFormat != QLatin1String("u32le")))
            return fail(QStringLiteral("--serial-format, --serial-name and --serial-start need "
                                       "--serial"));
        if (o.serialAddress && o.operation != core::DownloadOperation::Program)
            return fail(QStringLiteral("--serial goes with writing firmware only"));
        // o.device is set here, because finish calls this only after the device lookup succeeded.
        if (o.serialAddress && o.device->family == devices::Family::Stc89 && !o.device->stcModel &&
            !devices::isAnyStc(o.device))
            return fail(QStringLiteral("--serial: the STC89 download cannot place a serial "
                                       "number yet"));
        // A row with a family rule that the order above does not name yet is held to it too.
        return familyAllowsAll();
    }

    // Only a flash run needs a device, a port and files; listing, help and version stop here
    // without any further check. The device name is tried as an exact name first, then as a unique
    // first word, then as another name.
    void finish(const QStringList& files) {
        Options& o = line.options;
        const QString& deviceName = line.deviceName;
        if (o.action != Action::Flash) return;
        if (deviceName.isEmpty()) {
            fail(QStringLiteral("no device given; choose one with --device (see --list-devices)"));
            return;
        }
        o.device = devices::findDevice(deviceName);
        if (!o.device) o.device = deviceByFirstWord(deviceName);
        if (!o.device) o.device = devices::findDeviceByOtherName(deviceName);
        if (!o.device) {
            fail(QStringLiteral("unknown device \"%1\"; --list-devices shows them all")
                     .arg(deviceName));
            return;
        }
        if (!familyOptions()) return;
        if (o.ports.isEmpty()) {
            fail(QStringLiteral("no port given; name one with --port (see --list-ports)"));
            return;
        }
        // Read and erase-only runs refuse any positional file, and with none they are complete
        // here; the firmware path stays empty.
        if (o.operation != core::DownloadOperation::Program) {
            if (!files.isEmpty())
                fail(QStringLiteral("%1 takes no firmware file")
                         .arg(o.operation == core::DownloadOperation::Read
                                  ? QStringLiteral("--read")
                                  : QStringLiteral("--erase-only")));
            return;
        }
        if (files.isEmpty()) {
            fail(QStringLiteral("no firmware file given"));
            return;
        }
        if (files.size() > 1) {
            fail(QStringLiteral("one firmware file at a time, not %1").arg(files.size()));
            return;
        }
        o.firmwarePath = files.first();
    }
};

} // namespace

// An argument is a file when it comes after "--", does not start with '-', or is the lone "-"
// meaning standard input. Every parse error breaks the loop, so the arguments after it are never
// read.
ParseResult parseArguments(const QStringList& arguments) {
    Parser parser;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            files << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // "--baud=115200" splits into "--baud" and "115200", while "--baud 115200" takes the next
        // argument as the value. The error names the row's long name, so "-d" with no value is
        // reported as "--device wants a value".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString given = equals < 0 ? argument : argument.left(equals);
        const OptionRow* row = findOption(given);
        const QString name = row ? QLatin1String(row->longName) : given;
        if (row && row->valueName) {
            QString value;
            if (equals >= 0) {
                value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                parser.fail(QStringLiteral("%1 wants a value").arg(name));
                break;
            }
            if (!parser.option(*row, value)) break;
        } else if (equals >= 0) {
            parser.fail(QStringLiteral("%1 takes no value").arg(name));
            break;
        } else if (!row) {
            parser.fail(QStringLiteral("unknown option %1").arg(name));
            break;
        } else if (!parser.option(*row, QString())) {
            break;
        }
    }
    // finish runs only on a clean line. The options read so far are copied into the result even
    // after an error.
    if (parser.result.ok()) parser.finish(files);
    parser.result.options = parser.line.options;
    return parser.result;
}

// The port is left for the caller to set per board. baudNamed is set even when no --baud was
// given.
core::DownloadRequest downloadRequest(const Options& options) {
    core::DownloadChoices choices;
    choices.device = options.device;
    choices.firmwarePath = options.firmwarePath;
    choices.baud = options.baud;
    choices.baudNamed = true;
    // An --entry sequence is itself a reset, so it turns the reset pulse on, just as "--reset
    // pulse" does.
    choices.resetPulse = options.resetPulse.value_or(false) || options.entry.has_value();
    choices.resetMs = options.resetMs;
    choices.waitFactor = options.waitFactor;
    choices.doubleSpeed = options.doubleSpeed;
    choices.verify = options.verify;
    choices.clockMHz = options.clockMHz;
    // The STC chips of today start their boot loader only at power-on: time to switch the
    // board off and on again.
    if (options.device && (options.device->stcModel || devices::isAnyStc(options.device)))
        choices.connectLimitSeconds = kPowerCycleSeconds;
    core::DownloadRequest request = core::buildDownloadRequest(choices);
    // A model named on the command line is a promise: another STC89 is refused before erasing.
    request.modelMustMatch = true;
    request.firmwarePath = options.firmwarePath;
    request.operation = options.operation;
    // What only the command line chooses: each option's row fills its part.
    for (const OptionRow& row : optionTable())
        if (row.fill) row.fill(options, request);
    return request;
}

// The option lines come from the table, between a fixed head and a fixed tail. This keeps --help
// in step with the parser.
QString usageText() {
    return QStringLiteral(
               "Usage: mcu-flash --device NAME --port PORT [--port PORT...] [options] FIRMWARE\n"
               "       mcu-flash --device NAME --port PORT --read FILE [--length N]\n"
               "                 [--start ADDR]\n"
               "       mcu-flash --device NAME --port PORT [--port PORT...] --erase-only\n"
               "       mcu-flash --list-devices | --list-ports [--json] | --help | --version\n"
               "\n"
               "Writes FIRMWARE (Intel HEX or raw binary, as the device's family takes it)\n"
               "through the chip's serial boot loader. Given several ports, the same image goes\n"
               "to every board at once and a summary table ends the run. FIRMWARE \"-\" is read\n"
               "from the standard input. A file whose content is Intel HEX is read as HEX,\n"
               "whatever its name.\n"
               "\n") +
           optionHelpText() +
           QStringLiteral(
               "\n"
               "Exit status: 0 done; 1 a chip refused or went silent; 2 usage or file error;\n"
               "3 port or database error; 4 verify failed (the first differing address is\n"
               "named); 5 programmed but not recorded; 130 stopped by Ctrl-C; 143 stopped by a\n"
               "termination request. With several boards, the status of the worst board\n"
               "counts, in the order 2, 3, 4, 1, 5; a stop by a signal outranks them all.\n"
               "\n"
               "When the chip never answers, the last line says what came back (nothing, an\n"
               "echo, noise, text, a wrong answer) and what to check.\n");
}

} // namespace cli
