#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu {

// Checks the --base-url value (https anywhere; plain http only to a loopback host) and returns
// it trimmed, without trailing "/", otherwise exactly as typed, except that an internationalised
// host name is given in its ASCII (punycode) form: the form that is checked is the one that is
// contacted, whichever HTTP library sends the requests. Refused as malformed: a user name or
// password in the address (the gateway takes no such login, and the address is stored and
// shown), and a query or fragment (request paths are appended to the address).
Result<std::string> validate_base_url(std::string_view raw);

}  // namespace mibu
