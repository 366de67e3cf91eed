/*
 * Reads a steady millisecond clock truncated to 32 bits, and sleeps blocking.
 */
#include "clock.h"

#include <chrono>
#include <thread>

namespace platform {

std::uint32_t tickCountMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

void sleepMs(int ms) {
    // Zero or negative durations return at once without sleeping.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
