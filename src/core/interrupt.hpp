#pragma once

namespace mibu {

// SIGINT, SIGTERM and SIGHUP (a closed terminal or SSH session; on Windows: Ctrl+C, Ctrl+Break and
// closing the console), installed once at start. Until the first request goes out an interrupt ends
// the process at once, as it would without a handler: nothing has reached the gateway yet. From
// then on it is only recorded: the request in flight is cut short (the HTTP client polls
// interrupt_requested()), and the command ends with that request's error, for a write the
// uncertain-write error with its key, instead of dying in silence. The same holds for local work
// after that point: waiting for the session file's lock and replacing the file give up, leaving the
// old file. A signal the process was started with ignored stays ignored.
void install_interrupt_handlers();

// From now on an interrupt is recorded instead of ending the process. The HTTP client calls it
// before it sends a request.
void hold_interrupts();

// Whether an interrupt was recorded.
bool interrupt_requested();

}  // namespace mibu
