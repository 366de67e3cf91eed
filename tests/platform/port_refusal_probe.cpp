// Opens a device the way the drivers do and prints the reason added to the "cannot open"
// message. The permission test runs it under another user.
#include "port_refusal.h"
#include "serial_line.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    platform::SerialLine line;
    if (line.open(QString::fromLocal8Bit(argv[1]))) {
        std::puts("opened");
        return 0;
    }
    std::puts(platform::portRefusalReason(-1, line.openFailure()).toUtf8().constData());
    return 1;
}
