#pragma once

#include <string>
#include <system_error>

namespace mibu {

// The operating system's description of an error as UTF-8 text, without a trailing line break
// or full stop, ready to follow a colon in a message. Every message that quotes an operating
// system error takes its text from here: on Windows the system's own text is UTF-16 and would
// otherwise arrive in the console's legacy code page.
std::string system_error_text(const std::error_code& error);

}  // namespace mibu
