#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mibu {

// The ASCII form of an internationalised domain name (UTF-8 in, "xn--" labels out), mapped the
// way browsers map host names (case folded, full-width forms narrowed). Nothing when the name
// is not a valid internationalised domain name. One file per platform: libidn2 on POSIX
// systems, the system's IdnToAscii on Windows.
std::optional<std::string> idn_to_ascii(std::string_view utf8_name);

}  // namespace mibu
