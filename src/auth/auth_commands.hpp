#pragma once

#include "auth/auth_args.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// no_persist: whether --no-persist was given (reported by auth login as "persisted").
Status run_auth_login(const LoginArgs& args, GatewayContext& ctx, Output& output, bool no_persist);
Status run_auth_status(GatewayContext& ctx, Output& output);
Status run_auth_permission(GatewayContext& ctx, Output& output);
Status run_auth_logout(GatewayContext& ctx, Output& output);

}  // namespace mibu
