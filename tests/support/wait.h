#pragma once

#include <functional>

namespace velmora::test {

// Runs the calling thread's event loop until `condition` holds or `timeout_ms`
// has passed; returns the last value of `condition`. The bound keeps a broken
// feature from hanging a test program.
bool run_until(const std::function<bool()>& condition, int timeout_ms = 10000);

// Runs the event loop for a fixed time (for "nothing more happens" checks).
void run_for(int ms);

}
