#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu {

// Checks the --base-url value (https anywhere; plain http only to a loopback host) and returns
// it trimmed, without trailing "/", otherwise exactly as typed.
Result<std::string> validate_base_url(std::string_view raw);

}  // namespace mibu
