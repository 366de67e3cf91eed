#pragma once
// Ports named by network address (rfc2217://HOST:PORT, socket://HOST:PORT), checked before
// any port opens: the address must be well formed, and a raw TCP port, which carries no
// line control, cannot serve a download that changes the rate or pulses DTR/RTS.

#include "options.h"

#include <QString>
#include <functional>

namespace cli {

// Why the run must not start on these ports; empty when it may. `resolve` turns a port
// option into what it names (COMn through the port map).
QString networkPortRefusal(const Options& options,
                           const std::function<QString(const QString&)>& resolve);

} // namespace cli
