#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "orders/order_request.hpp"

namespace mibu {

// --parallel: requests in flight at once in a batch.
inline constexpr std::uint32_t kDefaultBatchParallel = 4;
inline constexpr std::uint32_t kMaxBatchParallel = 32;

// The usage error of --batch and --parallel given with options they do not go with, or of a
// --parallel outside 1-32; nothing when the options fit together.
std::optional<std::string> batch_options_fault(const CreateOrderArgs& args);

// A worker's context: every setting of `main`, the session shared with it (one login for all),
// and an HTTP client of its own (one kept-alive connection per worker).
Result<std::unique_ptr<GatewayContext>> worker_context(const GatewayContext& main);

// How bad a failed line is, for the exit code of a batch: the worst line decides it. From worst
// to least: an uncertain write or a transport failure (5), an auth failure (3), a refusal of the
// account (4), a gateway refusal or a storage failure (1), an invalid line (2).
int batch_severity(const CliError& error);

// order create --batch FILE|-: one order document per line (NDJSON), each carrying its
// upstreamOrderNo, sent by --parallel workers; one compact JSON line per input line on standard
// output, in input order. The run's error, when a line failed, has the kind of the worst line.
Status run_order_create_batch(const CreateOrderArgs& args, GatewayContext& ctx, Output& output);

// order prepare --batch FILE|-: the same lines, each line without an upstreamOrderNo given a
// generated one; every other line is printed as it came. Offline.
Status run_order_prepare_batch(const CreateOrderArgs& args, Host& host, Output& output);

}  // namespace mibu
