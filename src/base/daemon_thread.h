#pragma once

#include <functional>

namespace velmora {

// Runs `work` on a worker thread named `name` that nobody waits for: at exit
// a worker still busy is left alone (its thread object is never destroyed
// while it runs) and ends with the process. Call from a thread with an event
// loop (the thread object is deleted there once the work is done).
void run_daemon(const char* name, std::function<void()> work);

}
