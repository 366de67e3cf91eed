#pragma once
// mcu-flash from its arguments to its exit status. Needs a running QCoreApplication's
// event loop for a download; stop requests arrive through requestStop().

#include <QStringList>
#include <cstdio>

namespace cli {

// Runs the command; returns the exit status (exit_codes.h). `terminal`: the output is a
// terminal, so progress is drawn as bars.
int runCommandLine(const QStringList& arguments, bool terminal, std::FILE* out = stdout,
                   std::FILE* err = stderr);

// Ctrl-C and termination requests: read end of a pipe that receives each signal's number.
// Installed once by main(); -1 until then.
void installStopSignals();

} // namespace cli
