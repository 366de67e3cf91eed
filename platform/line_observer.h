#pragma once
// A seam through which tests watch what the serial layer was asked to do to a line.
// Pseudo-terminals drop parity and have no modem lines, so tests cannot read those
// back from the device; the observer sees every request, accepted or not.

#include "serial_line.h"

namespace platform {

class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void lineConfigured(const QString& devicePath, const LineSettings& settings) = 0;
    virtual void modemLineSet(const QString& devicePath, ModemLine line, bool raised) = 0;
    virtual void queuesPurged(const QString& devicePath, bool input, bool output) = 0;
};

// Installs an observer (nullptr removes it). Not owned.
void setLineObserver(LineObserver* observer);
LineObserver* lineObserver();

} // namespace platform
