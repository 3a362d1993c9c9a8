#include "sandbox/router.hpp"

#include "sandbox/handlers.hpp"
#include "sandbox/state_store.hpp"

namespace mibu::sandbox {

namespace {

// none: answered without looking at any token; optional: anonymous without a token, but a token
// that is sent must be valid; required: a valid token or 401.
enum class TokenMode { None, Optional, Required };

// Whether the state directory (if any) is written after the route: the writes partners make.
enum class Keeps { Nothing, State };

struct Route {
  const char* method;
  const char* path;
  TokenMode token;
  OpenHandler open;  // open API endpoints
  MallHandler mall;  // login service endpoints
  Keeps keeps = Keeps::Nothing;
};

const Route kRoutes[] = {
    {"POST", "/login", TokenMode::None, nullptr, handle_login},
    {"GET", "/login/permission", TokenMode::None, nullptr, handle_permission},
    {"POST", "/login/logout", TokenMode::None, nullptr, handle_logout},

    {"POST", "/open/v1/orders", TokenMode::Required, handle_order_create, nullptr, Keeps::State},
    {"GET", "/open/v1/orders/detail", TokenMode::Required, handle_order_detail, nullptr},
    {"POST", "/open/v1/orders/list", TokenMode::Required, handle_order_list, nullptr},
    {"POST", "/open/v1/temporary-orders/list", TokenMode::Required, handle_temp_order_list,
     nullptr},
    {"GET", "/open/v1/temporary-orders/detail", TokenMode::Required, handle_temp_order_detail,
     nullptr},

    {"GET", "/open/v1/regions", TokenMode::None, handle_regions, nullptr},
    {"GET", "/open/v1/addresses", TokenMode::Required, handle_address_list, nullptr},
    {"POST", "/open/v1/addresses", TokenMode::Required, handle_address_create, nullptr,
     Keeps::State},

    {"POST", "/open/v1/goods/batch", TokenMode::Required, handle_goods_batch, nullptr},
    {"GET", "/open/v1/catalog/categories", TokenMode::Optional, handle_categories, nullptr},
    {"POST", "/open/v1/goods/filters", TokenMode::Optional, handle_goods_filters, nullptr},
    {"POST", "/open/v1/goods/search", TokenMode::Optional, handle_goods_search, nullptr},
    {"GET", "/open/v1/goods/detail", TokenMode::Optional, handle_goods_detail, nullptr},

    {"POST", "/open/v1/cart/list", TokenMode::Required, handle_cart_list, nullptr},
    {"POST", "/open/v1/cart/preview", TokenMode::Required, handle_cart_preview, nullptr},
    {"POST", "/open/v1/cart/add", TokenMode::Required, handle_cart_add, nullptr, Keeps::State},
    {"POST", "/open/v1/cart/batch-add", TokenMode::Required, handle_cart_batch_add, nullptr,
     Keeps::State},
    {"POST", "/open/v1/cart/update", TokenMode::Required, handle_cart_update, nullptr,
     Keeps::State},
    {"POST", "/open/v1/cart/remove", TokenMode::Required, handle_cart_remove, nullptr,
     Keeps::State},
};

}  // namespace

bool is_login_path(const std::string& path) {
  return path == "/login" || path.rfind("/login/", 0) == 0;
}

Answer service_failure(const ApiRequest& request, const ApiError& error) {
  if (is_login_path(request.path)) {
    return mall_answer(error.status, -1, error.message, nullptr);
  }
  return open_failure(request, error);
}

Answer route_request(SandboxContext& context, ApiRequest& request) {
  // GET and POST /open/v1/addresses share a path: the method picks the route.
  bool path_known = false;
  const Route* route = nullptr;
  for (const Route& candidate : kRoutes) {
    if (request.path == candidate.path) {
      path_known = true;
      if (request.method == candidate.method) {
        route = &candidate;
      }
    }
  }
  if (!path_known) {
    return service_failure(request, ApiError{404, "NOT_FOUND", "接口不存在：" + request.path});
  }
  if (route == nullptr) {
    return service_failure(request,
                           ApiError{405, "METHOD_NOT_ALLOWED",
                                    "接口不支持 " + request.method + " 方法：" + request.path});
  }
  if (route->mall != nullptr) {
    return route->mall(context, request);
  }

  bool has_token = request.authorization && !request.authorization->empty();
  if (route->token == TokenMode::Required || (route->token == TokenMode::Optional && has_token)) {
    std::lock_guard lock(context.state.mutex);
    auto account = authenticate(context.state, context.settings, request.authorization,
                                context.clock.now_unix_ms());
    if (!account.ok()) {
      return open_failure(request, account.error());
    }
    request.account = *account;
  }
  auto data = route->open(context, request);
  // Kept before the answer goes out: what a client saw succeed survives a restart. A refused
  // write changed nothing, and the store skips a write that would not change the file.
  if (route->keeps == Keeps::State && context.store != nullptr) {
    if (Status kept = context.store->save(context.state); !kept.ok()) {
      return open_failure(
          request, ApiError{500, "INTERNAL_ERROR", "沙箱无法保存状态：" + kept.error().message()});
    }
  }
  if (!data.ok()) {
    return open_failure(request, data.error());
  }
  return open_success(request, std::move(*data));
}

}  // namespace mibu::sandbox
