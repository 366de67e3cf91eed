/*
 * Holds the table of command-line options. Each row gives the names, the value placeholder, help
 * text, the family capability it needs, a reader, a filler and a refusal maker. The parser finds a
 * row with findOption and calls its reader, which checks the value and stores it into LineSoFar,
 * returning refusal text or an empty string. Building the download request calls each row's filler
 * to copy the parsed Options into a core::DownloadRequest. familyRefusal tests the chosen device
 * against the row's capability. The help screen comes from the same rows, where a row with null
 * help is shown on the label of the row before it.
 */
#include "option_table.h"

#include "record_address.h"
#include "serial_format.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace cli {

namespace {

using core::FamilyCapabilities;
using Request = core::DownloadRequest;

constexpr int kHelpWidth = 80;
constexpr int kHelpIndent = 21; // where the help lines begin, after the option's names

// A number written in decimal or, with 0x, in hexadecimal.
std::optional<unsigned long long> addressNumber(const QString& text) {
    // Hex when the text starts with 0x or 0X, otherwise decimal, so a leading zero never means
    // octal and a bare "0x" fails with nothing to read.
    bool ok = false;
    const QString t = text.trimmed();
    const unsigned long long value = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                         ? t.mid(2).toULongLong(&ok, 16)
                                         : t.toULongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// A whole number from `low` to `high`, or the text that refuses `text`.
QString wholeNumber(const char* name, const QString& text, long long low, long long high,
                    long long& out) {
    bool ok = false;
    // Decimal only, so "0x4B00" is refused. For example "--baud 500" yields: --baud wants a whole
    // number from 1200 to 3000000, not "500". On refusal `out` is left untouched.
    const long long value = text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
            .arg(QLatin1String(name))
            .arg(low)
            .arg(high)
            .arg(text);
    out = value;
    return {};
}

QString readLines(const char* name, const QString& value, std::optional<core::LineSequence>& out) {
    // On failure the parser's error is shown in English after the option name, e.g. "--entry:
    // ..."; on success the parsed sequence replaces any earlier one.
    const core::LineSequenceParse parse = core::parseLineSequence(value);
    if (!parse.ok())
        return QStringLiteral("%1: %2").arg(QLatin1String(name), parse.error->english());
    out = *parse.sequence;
    return {};
}

// Readers of the options that take no value: one sets a switch, one chooses what to do.
template <bool Options::*Switch> QString setFlag(const QString&, LineSoFar& line) {
    line.options.*Switch = true;
    return {};
}
// Likewise for the action options: each call overwrites the action, so of several action options
// the reader keeps the last.
template <Action What> QString setAction(const QString&, LineSoFar& line) {
    line.options.action = What;
    return {};
}

// The STC boot loader a device stands for, as the refusals name it.
QString stcLoader(const devices::Device* device) {
    // A device with an STC model names its series; the generic "stc" word names all the STC
    // loaders; any other device reaching here is named STC89.
    if (device->stcModel)
        return QStringLiteral("the %1 boot loader")
            .arg(devices::stcSeriesName(device->stcModel->series));
    if (devices::isAnyStc(device)) return QStringLiteral("the STC boot loaders");
    return QStringLiteral("the STC89 boot loader");
}

// The verb after stcLoader: "has" for one loader, "have" for the "stc" word's several.
QString stcVerb(const devices::Device* device, const char* one, const char* several) {
    // Picks `several` for the generic stc device, e.g. "--go: the STC boot loaders have no Go
    // command", and `one` otherwise.
    return QLatin1String(devices::isAnyStc(device) ? several : one);
}

// Takes the device only to fit the refusal signature the rows share; the text is the same for
// every device.
QString clockModeRefusal(const devices::Device*) {
    return QStringLiteral("--6t and --12t apply to STC89 devices only");
}

QString clockRefusal(const devices::Device*) {
    return QStringLiteral("--clock applies to the STC15 and STC8, whose RC oscillator is trimmed");
}

QString goRefusal(const devices::Device* device) {
    return QStringLiteral("--go: %1 %2 no Go command")
        .arg(stcLoader(device), stcVerb(device, "has", "have"));
}

QString verifyRefusal(const devices::Device* device) {
    // Names the model's series, or STC89 when the device has no STC model, which includes the
    // generic stc word.
    return QStringLiteral("--verify: the %1 boot loader cannot read its flash back, so nothing "
                          "could be compared")
        .arg(device->stcModel ? devices::stcSeriesName(device->stcModel->series)
                              : QStringLiteral("STC89"));
}

QString readRefusal(const devices::Device* device) {
    return QStringLiteral("--read: %1 %2 no way to do that")
        .arg(stcLoader(device), stcVerb(device, "offers", "offer"));
}

QString eraseOnlyRefusal(const devices::Device* device) {
    return QStringLiteral("--erase-only: %1 %2 no way to do that")
        .arg(stcLoader(device), stcVerb(device, "offers", "offer"));
}

// Readers and fillers of the rows; each is short enough to read beside its row.
const std::array kRows = {
    OptionRow{"--device", "-d", "NAME", true, nullptr,
              "the device, as the window lists it; case does not matter; \"stm32\" takes any "
              "STM32 and learns the part from the chip; \"lpc\" any LPC part, learnt from the "
              "chip likewise; \"stc\" any STC chip (STC89, STC12, STC15, STC8); power the STC12, "
              "STC15 and STC8 on after starting (20 s)",
              [](const QString& value, LineSoFar& line) {
                  // The name is stored as given. The reader looks nothing up, so an unknown device
                  // name is not refused here.
                  line.deviceName = value;
                  return QString();
              },
              nullptr, nullptr},
    OptionRow{"--port", "-p", "PORT", false, nullptr,
              "a device path (/dev/ttyUSB0) or a port name COM1..COM8 as the window maps it; may "
              "be given several times; a port served over the network: rfc2217://HOST:PORT (RFC "
              "2217, with line control) or socket://HOST:PORT (raw TCP, no line control)",
              [](const QString& value, LineSoFar& line) {
                  // A blank port is refused. A port given again is kept once, so the list holds
                  // each port at most once, in the order first given.
                  if (value.trimmed().isEmpty()) return QStringLiteral("--port wants a port");
                  if (!line.options.ports.contains(value)) line.options.ports << value;
                  return QString();
              },
              nullptr, nullptr},
    OptionRow{"--baud", "-b", "RATE", true, nullptr,
              "the line rate (default: 115200; each family keeps its own limits: LPC2000 goes no "
              "faster than 57600, the Cortex-M\nLPC parts 115200, and says so)",
              [](const QString& value, LineSoFar& line) {
                  long long n = 0;
                  // Range 1200 to 3000000. On refusal baud stays unset, and the filler then leaves
                  // the request's own rate alone.
                  QString refusal = wholeNumber("--baud", value, 1200, 3000000, n);
                  if (refusal.isEmpty()) line.options.baud = std::uint32_t(n);
                  return refusal;
              },
              [](const Options& o, Request& r) {
                  // baudNamed records whether the user gave a rate at all, kept apart from the
                  // value, so a chosen 115200 can be told from the default.
                  if (o.baud) r.baud = *o.baud;
                  r.baudNamed = o.baud.has_value();
              },
              nullptr},
    OptionRow{
        "--reset", nullptr, "pulse|none", true, nullptr,
        "put the board into its boot loader with the family's DTR/RTS pulse, or leave that "
        "to you (default: none)",
        [](const QString& value, LineSoFar& line) {
            // Case is ignored, so "PULSE" works; anything else, including spaces around the word,
            // is refused.
            const QString how = value.toLower();
            if (how == QLatin1String("pulse"))
                line.options.resetPulse = true;
            else if (how == QLatin1String("none"))
                line.options.resetPulse = false;
            else
                return QStringLiteral("--reset wants \"pulse\" or \"none\", not \"%1\"").arg(value);
            return QString();
        },
        [](const Options& o, Request& r) {
            // An --entry sequence also counts as a pulse, so a raw socket port is refused for it
            // too; an unset --reset means none.
            r.reset.pulse = o.resetPulse.value_or(false) || o.entry.has_value();
        },
        nullptr},
    OptionRow{"--reset-ms", nullptr, "MS", true, nullptr,
              "length of the reset pulse (with --reset pulse; default: 100)",
              [](const QString& value, LineSoFar& line) {
                  long long n = 0;
                  // Range 1 to 10000 ms. The value is only copied when given, otherwise the
                  // request keeps its own pulse length.
                  QString refusal = wholeNumber("--reset-ms", value, 1, 10000, n);
                  if (refusal.isEmpty()) line.options.resetMs = int(n);
                  return refusal;
              },
              [](const Options& o, Request& r) {
                  if (o.resetMs) r.reset.pulseMs = *o.resetMs;
              },
              nullptr},
    OptionRow{"--entry", nullptr, "SEQ", true, nullptr,
              "put the board into its boot loader with this DTR/RTS sequence instead (not with "
              "--reset): steps dtr, rts raise a line, -dtr, -rts lower it, a number waits that "
              "many ms (at most 10000), e.g. -dtr,rts,100,dtr,100,-dtr",
              [](const QString& value, LineSoFar& line) {
                  // The parsing and its refusal text come from readLines; a later --entry replaces
                  // an earlier one.
                  return readLines("--entry", value, line.options.entry);
              },
              [](const Options& o, Request& r) { r.lines.entry = o.entry; }, nullptr},
    OptionRow{"--exit", nullptr, "SEQ|none", true, nullptr,
              "after a successful download run this sequence instead of the family's (STM32: "
              "dtr,5,-rts; LPC2000, STC89: none)",
              [](const QString& value, LineSoFar& line) {
                  // "none" in any case and trimmed stores an empty sequence. That differs from
                  // leaving --exit unset, which keeps the family's own sequence.
                  if (value.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
                      line.options.exit = core::LineSequence{};
                      return QString();
                  }
                  return readLines("--exit", value, line.options.exit);
              },
              [](const Options& o, Request& r) { r.lines.exit = o.exit; }, nullptr},
    OptionRow{"--go", nullptr, nullptr, false, &FamilyCapabilities::hasGo,
              "start the program through the boot loader after the download (STM32: Go at "
              "0x08000000; LPC2000: G 0 A); replaces the family's exit sequence",
              setFlag<&Options::go>, [](const Options& o, Request& r) { r.lines.go = o.go; },
              goRefusal},
    OptionRow{"--swap-lines", nullptr, nullptr, false, nullptr,
              "exchange DTR and RTS in every sequence (board wired the other way)",
              setFlag<&Options::swapLines>,
              [](const Options& o, Request& r) { r.lines.swapLines = o.swapLines; }, nullptr},
    OptionRow{"--invert-lines", nullptr, nullptr, false, nullptr,
              "invert both lines' levels (adapter inverts them); lines are then held raised "
              "while idle",
              setFlag<&Options::invertLines>,
              [](const Options& o, Request& r) { r.lines.invertLines = o.invertLines; }, nullptr},
    OptionRow{"--wait-factor", nullptr, "N", true, &FamilyCapabilities::pausesPerLine,
              "LPC2000: pause after each data line, N x 3 ms (default: 5; 0 for the Cortex-M LPC "
              "parts)",
              [](const QString& value, LineSoFar& line) {
                  // Range 1 to 1000. Unset leaves the request's wait factor as it is.
                  long long n = 0;
                  QString refusal = wholeNumber("--wait-factor", value, 1, 1000, n);
                  if (refusal.isEmpty()) line.options.waitFactor = int(n);
                  return refusal;
              },
              [](const Options& o, Request& r) {
                  if (o.waitFactor) r.waitFactor = *o.waitFactor;
              },
              nullptr},
    OptionRow{"--6t", nullptr, nullptr, false, &FamilyCapabilities::hasClockMode,
              "STC89: the chip's clock mode",
              [](const QString&, LineSoFar& line) {
                  // doubleSpeed holds the clock mode: true for 6T, false for 12T, unset for
                  // neither. A --12t already seen makes --6t a conflict, while repeating --6t is
                  // allowed.
                  if (line.options.doubleSpeed == false)
                      return QStringLiteral("--6t and --12t exclude each other");
                  line.options.doubleSpeed = true;
                  return QString();
              },
              [](const Options& o, Request& r) {
                  if (o.doubleSpeed) r.doubleSpeed = *o.doubleSpeed;
              },
              clockModeRefusal},
    OptionRow{"--12t", nullptr, nullptr, false, &FamilyCapabilities::hasClockMode, nullptr,
              [](const QString&, LineSoFar& line) {
                  // The mirror of --6t: only an earlier --6t conflicts.
                  if (line.options.doubleSpeed == true)
                      return QStringLiteral("--6t and --12t exclude each other");
                  line.options.doubleSpeed = false;
                  return QString();
              },
              nullptr, clockModeRefusal},
    OptionRow{"--clock", nullptr, "MHZ", true, &FamilyCapabilities::trimsClock,
              "STC15, STC8: trim the internal RC oscillator to this frequency (default: the one "
              "the chip's last trim stored)",
              [](const QString& value, LineSoFar& line) {
                  bool ok = false;
                  // Written as !(mhz > 0) so a NaN, which fails every comparison, is refused too,
                  // along with zero, negatives and anything above 1000 MHz.
                  const double mhz = value.trimmed().toDouble(&ok);
                  if (!ok || !(mhz > 0) || mhz > 1000)
                      return QStringLiteral(
                                 "--clock wants a frequency in MHz such as 11.0592, not \"%1\"")
                          .arg(value);
                  line.options.clockMHz = mhz;
                  return QString();
              },
              [](const Options& o, Request& r) {
                  // MHz to Hz: 11.0592 becomes 11059200.
                  if (o.clockMHz) r.clockHz = *o.clockMHz * 1e6;
              },
              clockRefusal},
    OptionRow{"--eeprom", nullptr, "FILE", true, &FamilyCapabilities::hasEeprom,
              "STC12, STC15, STC8: also write this EEPROM image (HEX or binary)",
              [](const QString& value, LineSoFar& line) {
                  // Only an empty or blank value is refused; the file is not opened here.
                  if (value.trimmed().isEmpty()) return QStringLiteral("--eeprom wants a file");
                  line.options.eepromPath = value;
                  return QString();
              },
              [](const Options& o, Request& r) { r.eepromPath = o.eepromPath; }, nullptr},
    OptionRow{
        "--format", nullptr, "hex|bin", true, nullptr,
        "how to read FIRMWARE when its name and content cannot tell",
        [](const QString& value, LineSoFar& line) {
            // Case-insensitive but not trimmed, so " hex" is refused.
            const QString how = value.toLower();
            if (how == QLatin1String("hex"))
                line.options.format = hexrecords::FileFormat::Hex;
            else if (how == QLatin1String("bin"))
                line.options.format = hexrecords::FileFormat::Binary;
            else
                return QStringLiteral("--format wants \"hex\" or \"bin\", not \"%1\"").arg(value);
            return QString();
        },
        [](const Options& o, Request& r) { r.firmwareFormat = o.format; }, nullptr},
    OptionRow{"--start", nullptr, "ADDR", true, &FamilyCapabilities::placesBinary,
              "STM32: the flash address where a binary begins (a whole page, e.g. 0x08004000); "
              "the flash before it is left as it is",
              [](const QString& value, LineSoFar& line) {
                  // Decimal or 0x hex, at most 32 bits. The reader does not check that the address
                  // falls on a page.
                  const auto address = addressNumber(value);
                  if (!address || *address > 0xFFFFFFFFull)
                      return QStringLiteral(
                                 "--start wants a flash address such as 0x08004000, not \"%1\"")
                          .arg(value);
                  line.options.startAddress = std::uint32_t(*address);
                  return QString();
              },
              [](const Options& o, Request& r) { r.startAddress = o.startAddress; }, nullptr},
    OptionRow{"--verify", "-v", nullptr, false, &FamilyCapabilities::canVerify,
              "read the flash back after writing and compare (STM32, LPC2000)",
              setFlag<&Options::verify>, [](const Options& o, Request& r) { r.verify = o.verify; },
              verifyRefusal},
    OptionRow{"--read", nullptr, "FILE", true, &FamilyCapabilities::canReadOut,
              "read the chip's flash out to FILE (STM32, LPC2000)",
              [](const QString& value, LineSoFar& line) {
                  if (value.trimmed().isEmpty()) return QStringLiteral("--read wants a file");
                  // The two operations exclude each other in either order, since each reader
                  // checks for the other's mark on operation.
                  if (line.options.operation == core::DownloadOperation::EraseOnly)
                      return QStringLiteral("--read and --erase-only exclude each other");
                  line.options.operation = core::DownloadOperation::Read;
                  line.options.readPath = value;
                  return QString();
              },
              [](const Options& o, Request& r) { r.readPath = o.readPath; }, readRefusal},
    OptionRow{"--length", nullptr, "N", true, nullptr,
              "with --read: how many bytes (default: the whole flash)",
              [](const QString& value, LineSoFar& line) {
                  const auto length = addressNumber(value);
                  // From 1 to 0x100000 bytes (1048576), in decimal or hex; zero is refused rather
                  // than read as the whole flash.
                  if (!length || *length == 0 || *length > 0x100000)
                      return QStringLiteral(
                                 "--length wants a byte count from 1 to 1048576, not \"%1\"")
                          .arg(value);
                  line.options.readLength = std::uint32_t(*length);
                  return QString();
              },
              [](const Options& o, Request& r) { r.readLength = o.readLength; }, nullptr},
    OptionRow{"--erase-only", nullptr, nullptr, false, &FamilyCapabilities::canEraseOnly,
              "erase the flash and write nothing (STM32, LPC2000)",
              [](const QString&, LineSoFar& line) {
                  // The counterpart of the check in --read, so --erase-only --read and --read
                  // --erase-only both fail.
                  if (line.options.operation == core::DownloadOperation::Read)
                      return QStringLiteral("--read and --erase-only exclude each other");
                  line.options.operation = core::DownloadOperation::EraseOnly;
                  return QString();
              },
              nullptr, eraseOnlyRefusal},
    OptionRow{"--quiet", "-q", nullptr, false, nullptr,
              "print only errors, each board's ending and the summary", setFlag<&Options::quiet>,
              nullptr, nullptr},
    OptionRow{"--trace", nullptr, "FILE", true, nullptr,
              "write a raw trace of the line to FILE: every frame both ways in hex with a time "
              "stamp in ms, the line rate, every DTR/RTS change, and each block's address; with "
              "several ports, one file per board, FILE.1, FILE.2, ...",
              [](const QString& value, LineSoFar& line) {
                  // A value starting with '-' is refused, so an option written right after --trace
                  // is not taken for its file name.
                  if (value.trimmed().isEmpty() || value.startsWith(QLatin1Char('-')))
                      return QStringLiteral("--trace wants a file, not \"%1\"").arg(value);
                  line.options.tracePath = value;
                  return QString();
              },
              [](const Options& o, Request& r) { r.tracePath = o.tracePath; }, nullptr},
    OptionRow{"--unprotect", nullptr, nullptr, false, &FamilyCapabilities::liftsProtection,
              "STM32: if the chip is read-protected, lift the protection; this ERASES THE WHOLE "
              "CHIP before the download goes on\n(not with --read: the flash read would be "
              "blank)",
              setFlag<&Options::unprotect>,
              [](const Options& o, Request& r) { r.unprotect = o.unprotect; }, nullptr},
    OptionRow{"--record", nullptr, "DB", true, nullptr,
              "add a row per board to the production record DB: a SQLite file, or\n"
              "postgresql://[user[:pw]@][host][:port]/dbname",
              [](const QString& value, LineSoFar& line) {
                  QString why;
                  // The address is only checked for form here; the text is kept as given, and the
                  // parsed result is dropped.
                  if (!record::parseRecordAddress(value, &why))
                      return QStringLiteral("--record: ") + why;
                  line.options.recordAddress = value;
                  return QString();
              },
              nullptr, nullptr},
    OptionRow{"--serial", nullptr, "ADDR", true, nullptr,
              "with --record: write the record's next number into each board's image at flash "
              "address ADDR before programming",
              [](const QString& value, LineSoFar& line) {
                  const auto address = addressNumber(value);
                  // The same bounds as --start: decimal or 0x hex, at most 32 bits.
                  if (!address || *address > 0xFFFFFFFFull)
                      return QStringLiteral(
                                 "--serial wants a flash address such as 0x08001000, not \"%1\"")
                          .arg(value);
                  line.options.serialAddress = std::uint32_t(*address);
                  return QString();
              },
              nullptr, nullptr},
    OptionRow{"--serial-format", nullptr, "F", true, nullptr,
              "u32le (default), u32be, ascii:N (N decimal characters) or bcd:N (N decimal "
              "digits, two to a byte)",
              [](const QString& value, LineSoFar& line) {
                  QString why;
                  // Checked first, then stored trimmed and lower-cased, so "U32LE" is kept as
                  // "u32le".
                  if (!record::parseSerialFormat(value, &why))
                      return QStringLiteral("--serial-format: ") + why;
                  line.options.serialFormat = value.trimmed().toLower();
                  return QString();
              },
              nullptr, nullptr},
    OptionRow{"--serial-name", nullptr, "NAME", true, nullptr,
              "the record's counter (default: the firmware's base name)",
              [](const QString& value, LineSoFar& line) {
                  // A blank name is refused, and the name is stored trimmed.
                  if (value.trimmed().isEmpty())
                      return QStringLiteral("--serial-name wants a name");
                  line.options.serialName = value.trimmed();
                  return QString();
              },
              nullptr, nullptr},
    OptionRow{
        "--serial-start", nullptr, "N", true, nullptr,
        "the first number of a new counter (default: 1)",
        [](const QString& value, LineSoFar& line) {
            const auto start = addressNumber(value);
            // At most 0x7FFFFFFFFFFFFFFF, the largest signed 64-bit value, in decimal or hex; zero
            // is accepted.
            if (!start || *start > 0x7FFFFFFFFFFFFFFFull)
                return QStringLiteral("--serial-start wants a whole number, not \"%1\"").arg(value);
            line.options.serialStart = *start;
            return QString();
        },
        nullptr, nullptr},
    OptionRow{"--json", nullptr, nullptr, false, nullptr,
              "one JSON object per line for every event, and for every entry of --list-devices "
              "and --list-ports",
              setFlag<&Options::json>, nullptr, nullptr},
    OptionRow{"--list-devices", nullptr, nullptr, false, nullptr,
              "print the devices, and the STM32 parts known", setAction<Action::ListDevices>,
              nullptr, nullptr},
    OptionRow{"--list-ports", nullptr, nullptr, false, nullptr,
              "print each port name, its device and the USB adapter\nbehind it",
              setAction<Action::ListPorts>, nullptr, nullptr},
    OptionRow{"--help", "-h", nullptr, false, nullptr, "", setAction<Action::Help>, nullptr,
              nullptr},
    OptionRow{"--version", nullptr, nullptr, false, nullptr, nullptr, setAction<Action::Version>,
              nullptr, nullptr},
};

// Builds e.g. "-b, --baud RATE": the short name first when there is one, then the long name, then
// the value placeholder.
QString ownLabel(const OptionRow& row) {
    QString label = QLatin1String(row.longName);
    if (row.shortName) label = QLatin1String(row.shortName) + QLatin1String(", ") + label;
    if (row.valueName) label += QLatin1Char(' ') + QLatin1String(row.valueName);
    return label;
}

// "A, B and C" from "A, B, C".
QString spokenList(const QString& names) {
    // Only the last ", " becomes " and ", so "STM32, LPC2000" gives "STM32 and LPC2000" and a
    // single name comes back unchanged.
    const qsizetype last = names.lastIndexOf(QLatin1String(", "));
    if (last < 0) return names;
    return names.left(last) + QLatin1String(" and ") + names.mid(last + 2);
}

// Wraps `text` into lines of at most kHelpWidth columns, the first after `label`, the others
// indented; a '\n' in `text` breaks the line there.
QStringList wrapHelp(const QString& label, const QString& text) {
    QStringList lines;
    QString line = QLatin1String("  ") + label;
    // A row whose help is empty, such as --help, is only its label. Otherwise the label is padded
    // to 20 columns and a space is added, so text starts at column 21. A label of 20 or more
    // characters is not cut, so its text starts further right.
    if (text.isEmpty()) return {line};
    line = line.leftJustified(kHelpIndent - 1) + QLatin1Char(' ');
    bool lineHasWords = false;
    const QStringList pieces = text.split(QLatin1Char('\n'));
    for (qsizetype piece = 0; piece < pieces.size(); ++piece) {
        // Each piece after a '\n' begins a fresh line indented to kHelpIndent.
        if (piece > 0) {
            lines << line;
            line = QString(kHelpIndent, QLatin1Char(' '));
            lineHasWords = false;
        }
        for (const QString& word : pieces[piece].split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word moves to a new line only if the current line already holds words, so one word
            // longer than the room left stays put and runs past 80 columns.
            if (lineHasWords && line.size() + 1 + word.size() > kHelpWidth) {
                lines << line;
                line = QString(kHelpIndent, QLatin1Char(' '));
                lineHasWords = false;
            }
            if (lineHasWords) line += QLatin1Char(' ');
            line += word;
            lineHasWords = true;
        }
    }
    // The last line, however partly filled, is always kept.
    lines << line;
    return lines;
}

} // namespace

std::span<const OptionRow> optionTable() {
    return kRows;
}

const OptionRow* findOption(const QString& name) {
    // An exact, case-sensitive match on the long or short name; nullptr when no row has it.
    for (const OptionRow& row : kRows)
        if (name == QLatin1String(row.longName) ||
            (row.shortName && name == QLatin1String(row.shortName)))
            return &row;
    return nullptr;
}

QString optionLabel(const OptionRow& row) {
    // A row with null help is shown through the row before it, so it gets no label of its own.
    if (!row.help) return {};
    QString label = ownLabel(row);
    // Each following row with null help joins this label, so --6t gives "--6t, --12t" and --help
    // gives "-h, --help, --version"; the loop stops at the end of the table.
    for (const OptionRow* next = &row + 1; next != kRows.data() + kRows.size() && !next->help;
         ++next)
        label += QLatin1String(", ") + ownLabel(*next);
    return label;
}

QString optionHelp(const OptionRow& row) {
    if (!row.help) return {};
    // The line breaks placed for the help screen become spaces, giving the help as one line.
    return QString::fromUtf8(row.help).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString optionFamilies(const OptionRow& row) {
    // Empty for a row that needs no capability.
    return row.needs ? core::seriesThatCan(row.needs) : QString();
}

QString familyRefusal(const OptionRow& row, const devices::Device* device) {
    // No refusal when the row needs nothing or any series of the device can. Otherwise the row's
    // own text, or a generic one such as "--start applies to STM32 devices only".
    if (!row.needs || core::anySeriesCan(device, row.needs)) return {};
    if (row.refusal) return row.refusal(device);
    return QStringLiteral("%1 applies to %2 devices only")
        .arg(QLatin1String(row.longName), spokenList(optionFamilies(row)));
}

QString optionHelpText() {
    QStringList lines;
    for (const OptionRow& row : kRows)
        if (row.help) lines << wrapHelp(optionLabel(row), QString::fromUtf8(row.help));
    // Lines are joined with newlines, and a final newline ends the text.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace cli
