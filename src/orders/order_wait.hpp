#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// order wait: the request of order get, repeated until the order is there (or, with
// --until-status, until every fulfilment sub-order has that status).
struct OrderWaitArgs {
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::uint64_t> order_id;
  std::optional<bool> include_items;
  std::optional<std::string> until_status;
  std::optional<std::uint32_t> interval_seconds;  // between two looks; 5 when absent
  std::optional<std::uint32_t> timeout_seconds;   // from the first look; 600 when absent
};

// Waits `ms` milliseconds between two looks; false when an interrupt was recorded (it may then
// return early). Tests pass one that moves their clock instead of sleeping.
using WaitBetweenPolls = std::function<bool(std::int64_t ms)>;

void bind_order_wait(OptionSink& options, OrderWaitArgs& args);

// wait_for_order with the real wait.
Status run_order_wait(const OrderWaitArgs& args, GatewayContext& ctx, Output& output);

// The keys are checked as order get checks them before anything is sent. Each look is the
// request of order get; "not yet" is an order the gateway does not know (NOT_FOUND), one still
// being processed (ORDER_IN_PROGRESS), a rate limit (RATE_LIMITED; its Retry-After is waited when
// it is longer than the interval), a success without data, or a sub-order in another status. Every
// other error ends the wait as it would end order get; an order the gateway reports failed (a
// non-empty failureMessage) ends it with order_failed. The time limit goes by the host's clock;
// when it passes first, the error wait_timeout (exit code 6).
Status wait_for_order(const OrderWaitArgs& args, GatewayContext& ctx, Output& output,
                      const WaitBetweenPolls& wait);

}  // namespace mibu
