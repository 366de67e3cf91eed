#include "options.h"

#include <array>

namespace cli {

namespace {

// Options that take a value; each may also be written --name=value.
constexpr std::array kValueOptions = {"--device", "--port",     "--baud",
                                      "--reset",  "--reset-ms", "--wait-factor"};

bool takesValue(const QString& name) {
    for (const char* option : kValueOptions)
        if (name == QLatin1String(option)) return true;
    return false;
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
        else if (name == QLatin1String("--6t") || name == QLatin1String("--12t")) {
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
        if (o.doubleSpeed && family != devices::Family::Stc89)
            return fail(QStringLiteral("--6t and --12t apply to STC89 devices only"));
        if (o.waitFactor && family != devices::Family::Lpc2000)
            return fail(QStringLiteral("--wait-factor applies to LPC2000 devices only"));
        if (o.unprotect && family != devices::Family::Stm32)
            return fail(QStringLiteral("--unprotect applies to STM32 devices only"));
        if (o.resetMs && o.resetPulse == false)
            return fail(QStringLiteral("--reset-ms needs --reset pulse"));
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
        const QString name = equals < 0 ? argument : argument.left(equals);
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
    core::DownloadRequest request;
    request.device = options.device;
    request.firmwarePath = options.firmwarePath;
    if (options.baud) request.baud = *options.baud;
    request.reset.pulse = options.resetPulse.value_or(false);
    if (options.resetMs) request.reset.pulseMs = *options.resetMs;
    if (options.waitFactor) request.waitFactor = *options.waitFactor;
    if (options.doubleSpeed) request.doubleSpeed = *options.doubleSpeed;
    request.verify = options.verify;
    request.unprotect = options.unprotect;
    return request;
}

QString usageText() {
    return QStringLiteral(
        "Usage: mcu-flash --device NAME --port PORT [--port PORT...] [options] FIRMWARE\n"
        "       mcu-flash --list-devices | --list-ports [--json] | --help | --version\n"
        "\n"
        "Writes FIRMWARE (Intel HEX or raw binary, as the device's family takes it) through\n"
        "the chip's serial boot loader. Given several ports, the same image goes to every\n"
        "board at once and a summary table ends the run.\n"
        "\n"
        "  --device NAME      the device, as the window lists it; case does not matter;\n"
        "                     \"stm32\" takes any STM32 and learns the part from the chip\n"
        "  --port PORT        a device path (/dev/ttyUSB0) or a port name COM1..COM8 as the\n"
        "                     window maps it; may be given several times\n"
        "  --baud RATE        the line rate (each family keeps its own limits)\n"
        "  --reset pulse|none put the board into its boot loader with the family's DTR/RTS\n"
        "                     pulse, or leave that to you (default: none)\n"
        "  --reset-ms MS      length of the reset pulse\n"
        "  --wait-factor N    LPC2000: pause after each data line, N x 3 ms\n"
        "  --6t, --12t        STC89: the chip's clock mode\n"
        "  --verify           read the flash back after writing and compare, where the\n"
        "                     boot loader can\n"
        "  --unprotect        STM32: if the chip is read-protected, lift the protection;\n"
        "                     this ERASES THE WHOLE CHIP before the download goes on\n"
        "  --json             one JSON object per line for every event\n"
        "  --list-devices     print the devices, and the STM32 parts known\n"
        "  --list-ports       print each port name, its device and the USB adapter behind it\n"
        "  --help, --version\n"
        "\n"
        "Exit status: 0 programmed; 1 a chip refused or went silent; 2 usage or file error;\n"
        "3 port error; 130 stopped by Ctrl-C or a termination request. With several boards,\n"
        "the status of the worst board counts, in the order 2, 3, 1; a stop by Ctrl-C\n"
        "outranks them all.\n");
}

} // namespace cli
