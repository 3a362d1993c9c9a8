#include "auth/auth_commands.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_auth_login(const LoginArgs&, GatewayContext&, Output&, bool) {
  return not_implemented();
}

Status run_auth_status(GatewayContext&, Output&) {
  return not_implemented();
}

Status run_auth_permission(GatewayContext&, Output&) {
  return not_implemented();
}

Status run_auth_logout(GatewayContext&, Output&) {
  return not_implemented();
}

}  // namespace mibu
