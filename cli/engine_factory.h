#pragma once
// Which download engine serves each chip family on the command line. A family whose engine
// is not in the core yet has none here, and its devices are refused before any port is
// touched.

#include "download_engine.h"

#include <memory>

namespace cli {

// A new engine for the family of `device`, or nullptr when the command line has none.
std::unique_ptr<core::DownloadEngine> makeEngine(const devices::Device& device);
bool familyAvailable(devices::Family family);
// The family's name for messages, e.g. "STC89".
QString familyName(devices::Family family);

} // namespace cli
