#pragma once

#include <cstdint>

namespace mibu::testing {

// Whether the tests run under wine rather than on Windows itself (always false elsewhere), for
// the few places where wine's system libraries fall short of Windows'.
bool running_under_wine();

// The id of a process other than this one that keeps running while the tests do (process 1 on
// POSIX systems; on Windows one found among the running processes), for files that must look as
// if a live writer owned them.
std::uint64_t another_live_process_id();

}  // namespace mibu::testing
