#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/http_client.hpp"

namespace mibu {

// Checks shared by the HTTP backends, made before anything is sent.

// Why the header cannot be sent (a bad name, or a control character in the value), or nothing.
std::optional<std::string> header_fault(const std::string& name, const std::string& value);

// Whether the request names the header itself (compared without regard to ASCII case).
bool names_header(const HttpRequest& request, std::string_view wanted);

}  // namespace mibu
