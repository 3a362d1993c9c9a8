#pragma once

#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_call.hpp"

namespace mibu {

// --dry-run, one of every write command's options (the field must be named dry_run: set-up
// hands the write road the output to print to when it is set, GatewayContext::dry_run).
void bind_dry_run(OptionSink& options, bool& dry_run);

// What a dry run prints instead of sending the write: the method, the path, the key and the body.
// With --json one document, {"dryRun":true,"method":..,"path":..,"upstreamOrderNo"|"requestId":..,
// "body":{..}} (the body's members in the order they would be sent); otherwise a short text with
// the body exactly as it would go on the wire.
Status print_dry_run(const GatewayRequest& request, const WriteKey& key, Output& output);

}  // namespace mibu
