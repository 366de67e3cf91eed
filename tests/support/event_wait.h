#pragma once
// Waiting in tests while the event loop runs. Qt Core only, so the core's tests can use it
// without a window system.

#include <functional>

namespace testing_support {

// Runs the event loop until `done` returns true or `timeoutMs` passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for `ms` milliseconds.
void pumpFor(int ms);

} // namespace testing_support
