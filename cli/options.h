#pragma once
// The command line of mcu-flash: what the user asked for, or why the line makes no sense.

#include "download_engine.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

enum class Action { Flash, ListDevices, ListPorts, Help, Version };

struct Options {
    Action action = Action::Flash;
    const devices::Device* device = nullptr;
    QStringList ports;    // as given: device paths or COMn names, in order, no repeats
    QString firmwarePath; // "-": standard input
    hexrecords::FileFormat format = hexrecords::FileFormat::Auto;
    std::optional<std::uint32_t> baud;
    std::optional<bool> resetPulse;
    std::optional<int> resetMs;
    std::optional<int> waitFactor;
    std::optional<bool> doubleSpeed; // --6t: true, --12t: false
    bool verify = false;
    bool json = false;
    bool quiet = false; // only errors and the summary
    QString tracePath;  // --trace FILE: the raw line trace (and each block's address)
    std::optional<core::LineSequence> entry; // --entry
    std::optional<core::LineSequence> exit;  // --exit (empty: none)
    bool swapLines = false;
    bool invertLines = false;
    bool go = false;
    core::DownloadOperation operation = core::DownloadOperation::Program;
    QString readPath; // --read
    std::optional<std::uint32_t> readLength;
    std::optional<std::uint32_t> startAddress;
    bool unprotect = false;         // STM32: lift read-out protection, wiping the chip
    std::optional<double> clockMHz; // STC15, STC8: the frequency to trim the RC oscillator to
    QString eepromPath;             // STC12, STC15, STC8: an EEPROM image
    QString recordAddress;          // --record DB: a SQLite file or a postgresql:// address
    std::optional<std::uint32_t> serialAddress;     // --serial ADDR
    QString serialFormat = QStringLiteral("u32le"); // --serial-format
    QString serialName;                             // --serial-name (empty: the image's base name)
    std::optional<std::uint64_t> serialStart;       // --serial-start N
};

struct ParseResult {
    Options options;
    QString error; // empty: the line is sound
    bool ok() const { return error.isEmpty(); }
};

// Reads the arguments after the program name.
ParseResult parseArguments(const QStringList& arguments);

// The text --help prints.
QString usageText();

// Fills a download request from the options; the port path is set per board.
core::DownloadRequest downloadRequest(const Options& options);

} // namespace cli
