/*
 * Connects the address subcommands of the command line to gateway calls. Each command has an
 * argument record, a bind function that ties options to the record's fields, and a run function
 * that turns the filled record into one request and prints the reply's data. Binding has to come
 * first, because the run functions only read the record. Input that fails a local check returns an
 * error before any call is made.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// address regions
struct RegionsArgs {
  // Absent drops the query, which asks for the provinces.
  std::optional<std::string> parent_id;
};

// address list
struct AddressListArgs {
  // Zero is refused with invalid_receiving_id; absent means no restriction by id.
  std::optional<std::uint64_t> receiving_id;
  // False adds nothing to the query, rather than onlyUsable=false.
  bool only_usable = false;
};

// address create
struct AddressCreateArgs {
  // Blank pieces are not counted, so "a;b;;c;d" passes and "a;b;c" fails.
  std::string receiving_area;
  std::string detail_address;
  std::string consignee;
  std::string phone;
  // Absent leaves customName out of the body, while an empty text is sent.
  std::optional<std::string> custom_name;
  // Sent in either state, unlike customName.
  bool is_default = false;
  bool dry_run = false;
};

void bind_regions(OptionSink& options, RegionsArgs& args);
void bind_address_list(OptionSink& options, AddressListArgs& args);
void bind_address_create(OptionSink& options, AddressCreateArgs& args);

Status run_address_regions(const RegionsArgs& args, GatewayContext& ctx, Output& output);
Status run_address_list(const AddressListArgs& args, GatewayContext& ctx, Output& output);
Status run_address_create(const AddressCreateArgs& args, GatewayContext& ctx, Output& output);

// The commands of the group address, in help order (see register_auth_commands).
template <class Registry>
void register_address_commands(Registry& registry) {
  auto address = registry.group("address", "收货地址查询与新增（/open/v1/addresses）",
                                {"mibu-partner address list --only-usable"});
  address.command(
      "regions", "查询省份或指定区域的直接下级", bind_regions, run_address_regions,
      {"mibu-partner address regions", "mibu-partner address regions --parent-id 440000"});
  address.command("list", "调用 GET /open/v1/addresses 查询当前账号收货地址列表", bind_address_list,
                  run_address_list,
                  {"mibu-partner address list --only-usable",
                   "mibu-partner address list --receiving-id 5000001"});
  address.command(
      "create", "调用 POST /open/v1/addresses 新增收货地址", bind_address_create,
      run_address_create,
      {"mibu-partner address create --receiving-area '广东省;深圳市;南山区;粤海街道' "
       "--detail-address '科技园 1 号' --consignee 张三 --phone 13912345678 --default"});
}

}  // namespace mibu
