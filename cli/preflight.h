#pragma once
// What mcu-flash checks before any port opens: the firmware file as the device's family will
// read it (format, damage, size against the device), and the rate each family can take. A
// refusal here leaves every chip untouched.

#include "options.h"

#include <QString>
#include <QStringList>

namespace cli {

struct Preflight {
    QString refusal;   // why the run must not start (exit 2); empty when it may
    QStringList notes; // what was changed and the user should know
};

// Checks `options` and adjusts what may be adjusted (an LPC2000 rate above its limit).
Preflight preflight(Options& options);

// The trace file of board `board` (0-based): FILE itself for one port, FILE.1, FILE.2, ...
// for several.
QString traceFileFor(const Options& options, int board);

// The image the run will write, as the family reads it: its bytes, for the size and digest
// the run reports. Empty when it cannot be read.
QByteArray imageBytes(const Options& options);

} // namespace cli
