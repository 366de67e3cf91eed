#pragma once
// Which download engine serves each chip family on the command line.

#include "download_engine.h"

#include <memory>

namespace cli {

// A new engine for the family of `device`, or nullptr for a family without a row.
std::unique_ptr<core::DownloadEngine> makeEngine(const devices::Device& device);
// The family's name for messages, e.g. "STC89".
QString familyName(devices::Family family);

} // namespace cli
