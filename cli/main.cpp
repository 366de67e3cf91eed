// mcu-flash: the command-line flasher. See command_line.h.

#include "command_line.h"

#include <QCoreApplication>
#include <unistd.h>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    cli::installStopSignals();
    QStringList arguments = QCoreApplication::arguments();
    // Drops the program name so only the options remain. The second argument tells whether
    // standard output is a terminal.
    arguments.removeFirst();
    return cli::runCommandLine(arguments, ::isatty(STDOUT_FILENO) == 1);
}
