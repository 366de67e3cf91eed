#pragma once
// Which download engine serves each chip family: the one table the window and the
// command-line flasher both pick their engine from.

#include "download_engine.h"

#include <memory>

namespace core {

// A new engine for the family of `device`, or nullptr for a family without a row.
std::unique_ptr<DownloadEngine> makeEngine(const devices::Device& device);
// The family's name for messages, e.g. "STC89".
QString familyName(devices::Family family);

} // namespace core
