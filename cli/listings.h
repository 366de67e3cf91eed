#pragma once
// What --list-devices and --list-ports print.

#include <QString>

namespace cli {

QString deviceListing(bool json);
// Every port name with its device, and the USB adapter's vendor, product and serial number
// where known.
QString portListing(bool json);

} // namespace cli
