#pragma once
// A millisecond tick counter that wraps like a 32-bit system tick, and a blocking sleep.

#include <cstdint>

namespace platform {

std::uint32_t tickCountMs();
// Blocks the calling thread; on the UI thread nothing else runs meanwhile.
void sleepMs(int ms);

} // namespace platform
