#include "options.h"

#include "download_choices.h"

#include <algorithm>
#include <array>

namespace cli {

namespace {

// How long "stc" and the STC models of today wait for the chip to be powered on.
constexpr int kPowerCycleSeconds = 20;

// Options that take a value; each may also be written --name=value.
constexpr std::array kValueOptions = {"--device",      "--port",   "--baud",  "--reset",
                                      "--reset-ms",    "--format", "--read",  "--length",
                                      "--wait-factor", "--start",  "--clock", "--eeprom",
                                      "--entry",       "--exit",   "--trace"};

// The short forms of the common options.
struct ShortOption {
    const char* shortName;
    const char* longName;
};
constexpr std::array kShortOptions = {ShortOption{"-d", "--device"}, ShortOption{"-p", "--port"},
                                      ShortOption{"-b", "--baud"},   ShortOption{"-v", "--verify"},
                                      ShortOption{"-q", "--quiet"},  ShortOption{"-h", "--help"}};

QString longName(const QString& name) {
    for (const ShortOption& option : kShortOptions)
        if (name == QLatin1String(option.shortName)) return QLatin1String(option.longName);
    return name;
}

// Options that may be given once only: a second one is refused, not taken over the first.
constexpr std::array kOnceOnly = {"--device", "--baud",   "--reset",       "--reset-ms", "--format",
                                  "--read",   "--length", "--wait-factor", "--start",    "--clock",
                                  "--eeprom", "--entry",  "--exit",        "--trace"};

bool takesValue(const QString& name) {
    for (const char* option : kValueOptions)
        if (name == QLatin1String(option)) return true;
    return false;
}

// A number written in decimal or, with 0x, in hexadecimal.
std::optional<unsigned long long> addressNumber(const QString& text) {
    bool ok = false;
    const QString t = text.trimmed();
    const unsigned long long value = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                         ? t.mid(2).toULongLong(&ok, 16)
                                         : t.toULongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<long long> wholeNumber(const QString& text) {
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// A family item such as "STM32F10xxExx 家族" may be named by its first word alone, when no
// other device begins with that word.
const devices::Device* deviceByFirstWord(const QString& name) {
    const devices::Device* found = nullptr;
    for (const devices::Device& device : devices::deviceTable()) {
        const QString firstWord = device.displayName().section(QLatin1Char(' '), 0, 0);
        if (firstWord.compare(name.trimmed(), Qt::CaseInsensitive) != 0) continue;
        if (found) return nullptr;
        found = &device;
    }
    return found;
}

struct Parser {
    ParseResult result;
    QString deviceName;
    QStringList seen; // the once-only options given so far

    bool fail(const QString& text) {
        if (result.error.isEmpty()) result.error = text;
        return false;
    }

    bool number(const QString& name, const QString& text, long long low, long long high,
                long long& out) {
        const auto value = wholeNumber(text);
        if (!value || *value < low || *value > high)
            return fail(QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
                            .arg(name)
                            .arg(low)
                            .arg(high)
                            .arg(text));
        out = *value;
        return true;
    }

    bool valueOption(const QString& name, const QString& value) {
        Options& o = result.options;
        long long n = 0;
        if (std::find_if(kOnceOnly.begin(), kOnceOnly.end(), [&](const char* once) {
                return name == QLatin1String(once);
            }) != kOnceOnly.end()) {
            if (seen.contains(name))
                return fail(QStringLiteral("%1 given twice; give it once").arg(name));
            seen << name;
        }
        if (name == QLatin1String("--device")) {
            deviceName = value;
        } else if (name == QLatin1String("--port")) {
            if (value.trimmed().isEmpty()) return fail(QStringLiteral("--port wants a port"));
            if (!o.ports.contains(value)) o.ports << value;
        } else if (name == QLatin1String("--baud")) {
            if (!number(name, value, 1200, 3000000, n)) return false;
            o.baud = std::uint32_t(n);
        } else if (name == QLatin1String("--reset")) {
            const QString how = value.toLower();
            if (how == QLatin1String("pulse"))
                o.resetPulse = true;
            else if (how == QLatin1String("none"))
                o.resetPulse = false;
            else
                return fail(
                    QStringLiteral("--reset wants \"pulse\" or \"none\", not \"%1\"").arg(value));
        } else if (name == QLatin1String("--reset-ms")) {
            if (!number(name, value, 1, 10000, n)) return false;
            o.resetMs = int(n);
        } else if (name == QLatin1String("--wait-factor")) {
            if (!number(name, value, 1, 1000, n)) return false;
            o.waitFactor = int(n);
        } else if (name == QLatin1String("--format")) {
            const QString how = value.toLower();
            if (how == QLatin1String("hex"))
                o.format = hexrecords::FileFormat::Hex;
            else if (how == QLatin1String("bin"))
                o.format = hexrecords::FileFormat::Binary;
            else
                return fail(
                    QStringLiteral("--format wants \"hex\" or \"bin\", not \"%1\"").arg(value));
        } else if (name == QLatin1String("--read")) {
            if (value.trimmed().isEmpty()) return fail(QStringLiteral("--read wants a file"));
            if (o.operation == core::DownloadOperation::EraseOnly)
                return fail(QStringLiteral("--read and --erase-only exclude each other"));
            o.operation = core::DownloadOperation::Read;
            o.readPath = value;
        } else if (name == QLatin1String("--length")) {
            const auto length = addressNumber(value);
            if (!length || *length == 0 || *length > 0x100000)
                return fail(
                    QStringLiteral("--length wants a byte count from 1 to 1048576, not \"%1\"")
                        .arg(value));
            o.readLength = std::uint32_t(*length);
        } else if (name == QLatin1String("--entry") || name == QLatin1String("--exit")) {
            const bool exit = name == QLatin1String("--exit");
            if (exit && value.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
                o.exit = core::LineSequence{};
                return true;
            }
            const core::LineSequenceParse parse = core::parseLineSequence(value);
            if (!parse.ok())
                return fail(QStringLiteral("%1: %2").arg(name, parse.error->english()));
            (exit ? o.exit : o.entry) = *parse.sequence;
        } else if (name == QLatin1String("--trace")) {
            if (value.trimmed().isEmpty() || value.startsWith(QLatin1Char('-')))
                return fail(QStringLiteral("--trace wants a file, not \"%1\"").arg(value));
            o.tracePath = value;
        } else if (name == QLatin1String("--clock")) {
            bool ok = false;
            const double mhz = value.trimmed().toDouble(&ok);
            if (!ok || !(mhz > 0) || mhz > 1000)
                return fail(
                    QStringLiteral("--clock wants a frequency in MHz such as 11.0592, not \"%1\"")
                        .arg(value));
            o.clockMHz = mhz;
        } else if (name == QLatin1String("--eeprom")) {
            if (value.trimmed().isEmpty()) return fail(QStringLiteral("--eeprom wants a file"));
            o.eepromPath = value;
        } else if (name == QLatin1String("--start")) {
            const auto address = addressNumber(value);
            if (!address || *address > 0xFFFFFFFFull)
                return fail(
                    QStringLiteral("--start wants a flash address such as 0x08004000, not \"%1\"")
                        .arg(value));
            o.startAddress = std::uint32_t(*address);
        }
        return true;
    }

    bool flag(const QString& name) {
        Options& o = result.options;
        if (name == QLatin1String("--list-devices"))
            o.action = Action::ListDevices;
        else if (name == QLatin1String("--list-ports"))
            o.action = Action::ListPorts;
        else if (name == QLatin1String("--help") || name == QLatin1String("-h"))
            o.action = Action::Help;
        else if (name == QLatin1String("--version"))
            o.action = Action::Version;
        else if (name == QLatin1String("--verify"))
            o.verify = true;
        else if (name == QLatin1String("--unprotect"))
            o.unprotect = true;
        else if (name == QLatin1String("--json"))
            o.json = true;
        else if (name == QLatin1String("--quiet"))
            o.quiet = true;
        else if (name == QLatin1String("--go"))
            o.go = true;
        else if (name == QLatin1String("--swap-lines"))
            o.swapLines = true;
        else if (name == QLatin1String("--invert-lines"))
            o.invertLines = true;
        else if (name == QLatin1String("--erase-only")) {
            if (o.operation == core::DownloadOperation::Read)
                return fail(QStringLiteral("--read and --erase-only exclude each other"));
            o.operation = core::DownloadOperation::EraseOnly;
        } else if (name == QLatin1String("--6t") || name == QLatin1String("--12t")) {
            const bool six = name == QLatin1String("--6t");
            if (o.doubleSpeed && *o.doubleSpeed != six)
                return fail(QStringLiteral("--6t and --12t exclude each other"));
            o.doubleSpeed = six;
        } else {
            return fail(QStringLiteral("unknown option %1").arg(name));
        }
        return true;
    }

    // Options that only one family understands are refused for the others rather than
    // silently ignored.
    bool familyOptions() {
        const Options& o = result.options;
        const devices::Family family = o.device->family;
        const devices::StcModel* model = o.device->stcModel;
        if (o.doubleSpeed && (family != devices::Family::Stc89 || model))
            return fail(QStringLiteral("--6t and --12t apply to STC89 devices only"));
        const bool anyStc = devices::isAnyStc(o.device);
        if (o.clockMHz && !anyStc && !(model && devices::stcSeriesTrims(model->series)))
            return fail(QStringLiteral(
                "--clock applies to the STC15 and STC8, whose RC oscillator is trimmed"));
        if (!o.eepromPath.isEmpty() && !anyStc && !model)
            return fail(QStringLiteral("--eeprom applies to STC12, STC15 and STC8 devices only"));
        if (o.waitFactor && family != devices::Family::Lpc2000)
            return fail(QStringLiteral("--wait-factor applies to LPC2000 devices only"));
        if (o.unprotect && family != devices::Family::Stm32)
            return fail(QStringLiteral("--unprotect applies to STM32 devices only"));
        if (o.unprotect && o.operation == core::DownloadOperation::Read)
            return fail(QStringLiteral("--unprotect and --read exclude each other: lifting the "
                                       "read protection erases the whole chip, and the read-out "
                                       "would be blank"));
        if (o.resetMs && o.resetPulse != true)
            return fail(QStringLiteral("--reset-ms needs --reset pulse"));
        if (o.entry && o.resetPulse)
            return fail(QStringLiteral("--entry and --reset exclude each other: --entry is the "
                                       "reset"));
        // The series the user chose: "stc" means every STC boot loader.
        const QString stcLoader =
            model ? QStringLiteral("the %1 boot loader").arg(devices::stcSeriesName(model->series))
            : anyStc ? QStringLiteral("the STC boot loaders")
                     : QStringLiteral("the STC89 boot loader");
        const QString stcLoaderHas =
            stcLoader + (anyStc ? QStringLiteral(" have") : QStringLiteral(" has"));
        if (o.go && family == devices::Family::Stc89)
            return fail(QStringLiteral("--go: %1 no Go command").arg(stcLoaderHas));
        if (o.go && o.operation != core::DownloadOperation::Program)
            return fail(QStringLiteral("--go goes with writing firmware only"));
        if (o.verify && family == devices::Family::Stc89)
            return fail(
                QStringLiteral("--verify: the %1 boot loader cannot read its flash back, so "
                               "nothing could be compared")
                    .arg(model ? devices::stcSeriesName(model->series) : QStringLiteral("STC89")));
        if (o.operation != core::DownloadOperation::Program && family == devices::Family::Stc89)
            return fail(QStringLiteral("%1: %2 no way to do that")
                            .arg(o.operation == core::DownloadOperation::Read
                                     ? QStringLiteral("--read")
                                     : QStringLiteral("--erase-only"),
                                 stcLoader + (anyStc ? QStringLiteral(" offer")
                                                     : QStringLiteral(" offers"))));
        if (o.startAddress && family != devices::Family::Stm32)
            return fail(QStringLiteral("--start applies to STM32 devices only"));
        if (o.readLength && o.operation != core::DownloadOperation::Read)
            return fail(QStringLiteral("--length needs --read"));
        if (o.verify && o.operation != core::DownloadOperation::Program)
            return fail(QStringLiteral("--verify goes with writing firmware only"));
        if (o.operation == core::DownloadOperation::Read && o.ports.size() > 1)
            return fail(QStringLiteral("--read reads one board: give one --port"));
        return true;
    }

    void finish(const QStringList& files) {
        Options& o = result.options;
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
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = longName(equals < 0 ? argument : argument.left(equals));
        if (takesValue(name)) {
            QString value;
            if (equals >= 0) {
                value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                parser.fail(QStringLiteral("%1 wants a value").arg(name));
                break;
            }
            if (!parser.valueOption(name, value)) break;
        } else if (equals >= 0) {
            parser.fail(QStringLiteral("%1 takes no value").arg(name));
            break;
        } else if (!parser.flag(name)) {
            break;
        }
    }
    if (parser.result.ok()) parser.finish(files);
    return parser.result;
}

core::DownloadRequest downloadRequest(const Options& options) {
    core::DownloadChoices choices;
    choices.device = options.device;
    choices.firmwarePath = options.firmwarePath;
    choices.baud = options.baud;
    choices.baudNamed = true;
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
    request.firmwareFormat = options.format;
    request.operation = options.operation;
    request.readPath = options.readPath;
    request.readLength = options.readLength;
    request.startAddress = options.startAddress;
    request.lines.entry = options.entry;
    request.lines.exit = options.exit;
    request.lines.swapLines = options.swapLines;
    request.lines.invertLines = options.invertLines;
    request.lines.go = options.go;
    request.tracePath = options.tracePath;
    request.unprotect = options.unprotect;
    request.eepromPath = options.eepromPath;
    return request;
}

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
        "\n"
        "  -d, --device NAME  the device, as the window lists it; case does not matter;\n"
        "                     \"stm32\" takes any STM32 and learns the part from the chip;\n"
        "                     \"lpc\" any LPC part, learnt from the chip likewise; \"stc\"\n"
        "                     any STC chip (STC89, STC12, STC15, STC8); power the STC12,\n"
        "                     STC15 and STC8 on after starting (20 s)\n"
        "  -p, --port PORT    a device path (/dev/ttyUSB0) or a port name COM1..COM8 as\n"
        "                     the window maps it; may be given several times; a port\n"
        "                     served over the network: rfc2217://HOST:PORT (RFC 2217,\n"
        "                     with line control) or socket://HOST:PORT (raw TCP, no line\n"
        "                     control)\n"
        "  -b, --baud RATE    the line rate (default: 115200; each family keeps its own\n"
        "                     limits: LPC2000 goes no faster than 57600, the Cortex-M\n"
        "                     LPC parts 115200, and says so)\n"
        "  --reset pulse|none put the board into its boot loader with the family's\n"
        "                     DTR/RTS pulse, or leave that to you (default: none)\n"
        "  --reset-ms MS      length of the reset pulse (with --reset pulse; default:\n"
        "                     100)\n"
        "  --entry SEQ        put the board into its boot loader with this DTR/RTS\n"
        "                     sequence instead (not with --reset): steps dtr, rts raise a\n"
        "                     line, -dtr, -rts lower it, a number waits that many ms (at\n"
        "                     most 10000), e.g. -dtr,rts,100,dtr,100,-dtr\n"
        "  --exit SEQ|none    after a successful download run this sequence instead of\n"
        "                     the family's (STM32: dtr,5,-rts; LPC2000, STC89: none)\n"
        "  --go               start the program through the boot loader after the\n"
        "                     download (STM32: Go at 0x08000000; LPC2000: G 0 A);\n"
        "                     replaces the family's exit sequence\n"
        "  --swap-lines       exchange DTR and RTS in every sequence (board wired the\n"
        "                     other way)\n"
        "  --invert-lines     invert both lines' levels (adapter inverts them); lines are\n"
        "                     then held raised while idle\n"
        "  --wait-factor N    LPC2000: pause after each data line, N x 3 ms (default: 5;\n"
        "                     0 for the Cortex-M LPC parts)\n"
        "  --6t, --12t        STC89: the chip's clock mode\n"
        "  --clock MHZ        STC15, STC8: trim the internal RC oscillator to this\n"
        "                     frequency (default: the one the chip's last trim stored)\n"
        "  --eeprom FILE      STC12, STC15, STC8: also write this EEPROM image (HEX or\n"
        "                     binary)\n"
        "  --format hex|bin   how to read FIRMWARE when its name and content cannot tell\n"
        "  --start ADDR       STM32: the flash address where a binary begins (a whole\n"
        "                     page, e.g. 0x08004000); the flash before it is left as it\n"
        "                     is\n"
        "  -v, --verify       read the flash back after writing and compare (STM32,\n"
        "                     LPC2000)\n"
        "  --read FILE        read the chip's flash out to FILE (STM32, LPC2000)\n"
        "  --length N         with --read: how many bytes (default: the whole flash)\n"
        "  --erase-only       erase the flash and write nothing (STM32, LPC2000)\n"
        "  -q, --quiet        print only errors and the summary\n"
        "  --trace FILE       write a raw trace of the line to FILE: every frame both\n"
        "                     ways in hex with a time stamp in ms, the line rate, every\n"
        "                     DTR/RTS change, and each block's address; with several\n"
        "                     ports, one file per board, FILE.1, FILE.2, ...\n"
        "  --unprotect        STM32: if the chip is read-protected, lift the protection;\n"
        "                     this ERASES THE WHOLE CHIP before the download goes on\n"
        "                     (not with --read: the flash read would be blank)\n"
        "  --json             one JSON object per line for every event\n"
        "  --list-devices     print the devices, and the STM32 parts known\n"
        "  --list-ports       print each port name, its device and the USB adapter\n"
        "                     behind it\n"
        "  -h, --help, --version\n"
        "\n"
        "Exit status: 0 done; 1 a chip refused or went silent; 2 usage or file error;\n"
        "3 port error; 4 verify failed (the first differing address is named);\n"
        "130 stopped by Ctrl-C; 143 stopped by a termination request. With several\n"
        "boards, the status of the worst board counts, in the order 2, 3, 4, 1; a stop\n"
        "by a signal outranks them all.\n"
        "\n"
        "When the chip never answers, the last line says what came back (nothing, an\n"
        "echo, noise, text, a wrong answer) and what to check.\n");
}

} // namespace cli
