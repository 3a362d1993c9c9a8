/*
 * Declares the sandbox's request handlers, grouped by the source file that defines them. They all
 * take the shared SandboxContext and one request, so the router can hold them as plain function
 * pointers of two kinds. The kinds differ in their result: an OpenHandler returns bare data or an
 * error and leaves the envelope to the router, while a MallHandler returns a finished Answer. A
 * new handler has to match one of the two signatures exactly to be used through these pointers.
 */
#pragma once

#include "sandbox/api.hpp"
#include "sandbox/state.hpp"

namespace mibu::sandbox {

// Open API handlers return the data of the success envelope or a refusal; the router adds the
// envelope. A handler that needs a token finds its account in request.account.
using OpenHandler = ApiResult<OrderedJson> (*)(SandboxContext& context, const ApiRequest& request);
// Login service handlers answer in the login service's own envelope.
using MallHandler = Answer (*)(SandboxContext& context, const ApiRequest& request);

// login_service.cpp
Answer handle_login(SandboxContext& context, const ApiRequest& request);
Answer handle_permission(SandboxContext& context, const ApiRequest& request);
Answer handle_logout(SandboxContext& context, const ApiRequest& request);

// address_handlers.cpp
ApiResult<OrderedJson> handle_regions(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_address_list(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_address_create(SandboxContext& context, const ApiRequest& request);

// goods_handlers.cpp
ApiResult<OrderedJson> handle_goods_batch(SandboxContext& context, const ApiRequest& request);
// Takes its parentId from the request parameters, not from a body, and leaves the context unused.
ApiResult<OrderedJson> handle_categories(SandboxContext& context, const ApiRequest& request);
// Shares its query fields with handle_goods_search, so the same body filters both alike, but it
// refuses sort and paging fields.
ApiResult<OrderedJson> handle_goods_filters(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_goods_search(SandboxContext& context, const ApiRequest& request);
// Takes one gId from the request parameters; unknown goods are an error here, unlike in the batch
// lookup.
ApiResult<OrderedJson> handle_goods_detail(SandboxContext& context, const ApiRequest& request);

// cart_handlers.cpp
ApiResult<OrderedJson> handle_cart_list(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_cart_preview(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_cart_add(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_cart_batch_add(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_cart_update(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_cart_remove(SandboxContext& context, const ApiRequest& request);

// order_handlers.cpp
ApiResult<OrderedJson> handle_order_create(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_order_detail(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_order_list(SandboxContext& context, const ApiRequest& request);

// temp_order_handlers.cpp
ApiResult<OrderedJson> handle_temp_order_list(SandboxContext& context, const ApiRequest& request);
ApiResult<OrderedJson> handle_temp_order_detail(SandboxContext& context, const ApiRequest& request);

}  // namespace mibu::sandbox
