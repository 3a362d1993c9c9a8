#pragma once

namespace mibu::testing {

// Whether the tests run under wine rather than on Windows itself (always false elsewhere), for
// the few places where wine's system libraries fall short of Windows'.
bool running_under_wine();

}  // namespace mibu::testing
