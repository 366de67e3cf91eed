#pragma once
// The plain-words reason a port could not be opened, added under the program's own
// "port cannot be opened" message: which device, and what the user can do about it.

#include "serial_line.h"

#include <QString>
#include <QStringList>

namespace platform {

// The reason as one or two lines of text; empty when there is nothing to add.
// `portIndex` (0..7, or -1 when not known) names the port in the text.
QString portRefusalReason(int portIndex, const OpenFailure& failure);

// `message` followed by the reason on the next line (a single carriage return, as the
// message boxes separate lines), or `message` alone when there is no reason.
QString withPortRefusalReason(const QString& message, int portIndex, const OpenFailure& failure);

// Who has the device open, as far as this user may see.
struct DeviceHolders {
    bool thisProgram = false;
    QStringList others; // "name，进程 N", at most a few
};
DeviceHolders programsHolding(const QString& devicePath);

} // namespace platform
