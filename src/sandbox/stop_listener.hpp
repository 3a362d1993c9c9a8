#pragma once

#include <functional>

namespace mibu::sandbox {

// The platform's half of StopSignals (stop_signals.hpp), one file per platform: from this call
// on, every request to stop the process (SIGINT and SIGTERM on POSIX, blocked in the calling
// thread and taken by a thread of their own; Ctrl+C, Ctrl+Break and closing the console on
// Windows) is handed to `deliver` with its signal number (SIGINT or SIGTERM), on a thread that
// is not the caller's. Called once, before any other thread is made.
void listen_for_stop(std::function<void(int)> deliver);

}  // namespace mibu::sandbox
