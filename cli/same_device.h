#pragma once
// Two names for one device (a path and a link to it, or a COM name mapped to it) would put
// two downloads on one line: they would answer each other's chips and each blame the other
// as the program holding the port.

#include <QString>
#include <QStringList>

#include <functional>

namespace cli {

// Why `ports` may not be used together: the first two that name one device, said so; empty
// when every port is a device of its own. `resolve` maps a port as given (a COM name) to the
// device path it stands for. Ports that do not exist yet, and network ports, are compared
// by name only.
QString sameDeviceRefusal(const QStringList& ports,
                          const std::function<QString(const QString&)>& resolve);

} // namespace cli
