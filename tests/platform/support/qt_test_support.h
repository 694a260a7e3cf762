// Helpers for tests that run a Qt event loop.
#pragma once

#include <functional>

namespace qt_testing {

// Processes events until `done` holds or `timeout_ms` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);

// Processes events for `ms` milliseconds.
void pump_for(int ms);

}  // namespace qt_testing
