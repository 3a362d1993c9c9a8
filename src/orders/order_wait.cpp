/*
 * Polls the gateway for one order until it can be found, or until all its sub-orders reach a
 * wanted status. bind_order_wait fills the arguments and checks them; run_order_wait supplies the
 * real sleeper, and wait_for_order runs the loop. Each look ends in one of three ways: a result to
 * print, an error that stops the wait, or a reason to look again. That last reason is kept in
 * last_seen for the progress note and the timeout message.
 */
#include "orders/order_wait.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "auth/token_resolution.hpp"
#include "core/text.hpp"
#include "gateway/wire_log.hpp"
#include "orders/fulfillment_statuses.hpp"
#include "orders/order_queries.hpp"

namespace mibu {

namespace {

// The help texts in bind_order_wait repeat this 5 and the 600 below as plain text, so change them
// together.
constexpr std::uint32_t kDefaultIntervalSeconds = 5;
constexpr std::uint32_t kDefaultTimeoutSeconds = 600;
constexpr std::int64_t kMillisPerSecond = 1000;

// The text keys hold references to the optionals in args, so args must outlive the returned
// lookup.
OneKeyLookup order_lookup(const OrderWaitArgs& args) {
  return {
      "/open/v1/orders/detail",
      {{"upstreamOrderNo", args.upstream_order_no}, {"topOrderNumber", args.top_order_number}},
      "orderId",
      args.order_id,
      {"missing_order_key", "请传入 --upstream-order-no、--top-order-number 或 --order-id 之一"},
      {"conflicting_order_keys",
       "--upstream-order-no、--top-order-number、--order-id 只能三选一传入"},
      {"invalid_order_id", "orderId 必须为正整数"}};
}

// The answers that mean "the order is not there yet, look again".
bool is_not_yet(const CliError& error) {
  const std::string& code = error.code();
  // The code alone is not enough: the innermost error must come from the gateway, so an error of
  // another kind ends the wait even with the same code.
  return error.innermost().kind() == ErrorKind::Gateway &&
         (code == "NOT_FOUND" || code == "ORDER_IN_PROGRESS" || code == "RATE_LIMITED");
}

// The fulfilment statuses of the order's sub-orders, "-" for one that has none as text.
std::vector<std::string> sub_order_statuses(const JsonValue& order) {
  std::vector<std::string> statuses;
  std::optional<JsonValue> sub_orders = order.find("fulfillmentOrders");
  if (!sub_orders || !sub_orders->is_array()) {
    return statuses;
  }
  for (const JsonValue& sub_order : sub_orders->elements()) {
    std::optional<JsonValue> status = sub_order.find("fulfillmentStatus");
    // The placeholder keeps a sub-order without a status in the list, so all_in cannot report
    // success by overlooking it.
    statuses.emplace_back(status && status->is_string() ? std::string(status->string()) : "-");
  }
  return statuses;
}

bool all_in(const std::vector<std::string>& statuses, const std::string& wanted) {
  // std::all_of is true for an empty range; without the first test an order that has no sub-orders
  // yet would count as finished.
  return !statuses.empty() && std::all_of(statuses.begin(), statuses.end(),
                                          [&](const std::string& s) { return s == wanted; });
}

std::optional<std::string> failure_of(const JsonValue& order) {
  std::optional<JsonValue> failure = order.find("failureMessage");
  if (failure && failure->is_string() && !failure->string().empty()) {
    return std::string(failure->string());
  }
  return std::nullopt;
}

}  // namespace

Status run_order_wait(const OrderWaitArgs& args, GatewayContext& ctx, Output& output) {
  // The program's one sleeper, which stops at a recorded interrupt.
  return wait_for_order(args, ctx, output,
                        [&ctx](std::int64_t ms) { return ctx.host.sleeper.sleep_ms(ms); });
}

Status wait_for_order(const OrderWaitArgs& args, GatewayContext& ctx, Output& output,
                      const WaitBetweenPolls& wait) {
  // Built once and reused for each look, so wrong keys fail before the first request.
  MIBU_TRY(auto path, looked_up_path(order_lookup(args), args.include_items));
  const std::int64_t interval_ms =
      std::int64_t{args.interval_seconds.value_or(kDefaultIntervalSeconds)} * kMillisPerSecond;
  const std::uint32_t timeout_seconds = args.timeout_seconds.value_or(kDefaultTimeoutSeconds);
  const Clock& clock = ctx.host.clock;
  // Taken before the first request, so time spent waiting for answers counts against the timeout
  // as well.
  const std::int64_t deadline =
      clock.now_unix_ms() + std::int64_t{timeout_seconds} * kMillisPerSecond;
  std::string last_seen = "订单尚未查到";
  int looks = 0;
  while (true) {
    Result<JsonValue> answer =
        call_authenticated(ctx, {HttpMethod::Get, path, std::nullopt, false});
    std::int64_t pause = interval_ms;
    if (answer && answer->is_null()) {
      // A success without the order is no order yet.
      last_seen = "网关未返回订单";
    } else if (answer) {
      // Looked at before the statuses, so a reported failure ends the wait even if every sub-order
      // already has the wanted status.
      if (std::optional<std::string> failure = failure_of(*answer)) {
        return CliError::gateway("order_failed", "订单处理失败：" + *failure);
      }
      std::vector<std::string> statuses = sub_order_statuses(*answer);
      // With no wanted status, any order that was returned without a failure is enough. Past this
      // branch until_status is set, so the message below can dereference it.
      if (!args.until_status || all_in(statuses, *args.until_status)) {
        return print_data(std::move(answer), output);
      }
      last_seen = "子单状态为 " + (statuses.empty() ? "无子单" : join(statuses, "、")) +
                  "，尚未全部变为 " + *args.until_status;
    } else if (is_not_yet(answer.error())) {
      // A rate limit's Retry-After (seconds or an HTTP date) is a floor under the interval.
      pause = std::max(
          pause, answer.error().innermost().retry_after_seconds().value_or(0) * kMillisPerSecond);
      last_seen = "最后一次查询：" + answer.error().message();
    } else {
      return std::move(answer).error();
    }
    // Tested after the look, so a timeout of 0 still queries once.
    const std::int64_t left = deadline - clock.now_unix_ms();
    if (left <= 0) {
      return CliError::timeout("wait_timeout", "等待 " + std::to_string(timeout_seconds) +
                                                   " 秒后订单仍未就绪：" + last_seen);
    }
    // Cut to the time left, so one last look falls at the deadline. With an interval of 5 s, a
    // timeout of 12 s and instant answers, the looks come at 0, 5, 10 and 12 s. A Retry-After of
    // 30 s with 8 s left waits only 8 s.
    const std::int64_t step = std::min(pause, left);
    verbose_note(ctx, "等待：第 " + std::to_string(++looks) + " 次查询未就绪（" + last_seen +
                          "），" + std::to_string(step) + " 毫秒后再查");
    if (!wait(step)) {
      return CliError::transport("wait_interrupted", "收到中断信号，等待已中止", std::nullopt,
                                 false);
    }
  }
}

void bind_order_wait(OptionSink& b, OrderWaitArgs& a) {
  b.text("--upstream-order-no", "UPSTREAM_ORDER_NO",
         "上游幂等单号（与 --top-order-number / --order-id 三选一）", a.upstream_order_no);
  b.text("--top-order-number", "TOP_ORDER_NUMBER", "拆单总单编号（如 xszd-...，与其余两项三选一）",
         a.top_order_number);
  b.number("--order-id", "ORDER_ID", "商城正式销售子单 ID（与其余两项三选一）", a.order_id);
  b.boolean_value("--include-items", "INCLUDE_ITEMS", "是否返回商品明细（同 order get，默认 true）",
                  a.include_items);
  b.suggest(b.text("--until-status", "STATUS",
                   "等到每个履约子单的 fulfillmentStatus 都为该状态（省略时等到订单可查到）",
                   a.until_status),
            fulfillment_statuses());
  b.number("--interval", "SECONDS",
           "两次查询的间隔秒数（默认 5；网关限流时按 Retry-After 等待更久）", a.interval_seconds);
  b.number("--wait-timeout", "SECONDS",
           "最长等待秒数（默认 600，0 表示只查一次）；超时退出码 6（wait_timeout）",
           a.timeout_seconds);
  // The lambda holds a reference to the arguments, so they must live as long as the sink may call
  // it. An interval of 0 is refused because the loop would then query again without a pause until
  // the deadline.
  b.check([&a]() -> std::optional<std::string> {
    if (a.interval_seconds && *a.interval_seconds == 0) {
      return std::string("选项 --interval 必须为正整数秒");
    }
    if (a.until_status) {
      // The match is exact. An unknown status let through here would equal no sub-order's status
      // and use up the whole timeout.
      const std::vector<std::string>& known = fulfillment_statuses();
      if (std::find(known.begin(), known.end(), *a.until_status) == known.end()) {
        return "选项 --until-status 取值非法：" + *a.until_status + "（可选 " + join(known, " / ") +
               "）";
      }
    }
    return std::nullopt;
  });
}

}  // namespace mibu
