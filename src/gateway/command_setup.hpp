#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/host.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// What a command's handler is given besides its record and the output. The front end prepares
// it, and the handler's second parameter says how far set-up goes (always in this order, so that
// errors come in the same order):
//   Host&              1. nothing: the command is offline
//   const LoginKey&    2. the login public key
//   LoginContext&      3. the password (auth login), then 4.-7.
//   GatewayContext&    4.-7. credentials, gateway address, extra CA bundle and HTTP client,
//                      session path and cached session

// 2. The login public key, and the global options that the commands stopping there read.
struct LoginKey {
  std::string_view public_key_pem;
  const std::optional<std::string>& password_option;  // --password / MIBU_PARTNER_PASSWORD
  std::string_view base_url;                          // --base-url as given, not yet checked
  Host& host;
};

// 3. auth login: the gateway with the password the command line or a prompt supplied.
struct LoginContext {
  GatewayContext& gateway;
  bool persist;  // false with --no-persist
};

}  // namespace mibu
