#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mibu {

// order create (and create-lite) and order prepare
struct CreateOrderArgs {
  std::optional<std::filesystem::path> file;
  bool from_stdin = false;  // --stdin (`stdin` is a macro in the C runtimes)
  std::vector<std::string> items;
  std::optional<std::int64_t> receiving_id;
  std::optional<std::string> receiving_area;
  std::optional<std::string> detail_address;
  std::optional<std::string> consignee;
  std::optional<std::string> phone;
  std::optional<std::string> remark;
  std::optional<std::string> upstream_order_no;
};

// order get
struct OrderGetArgs {
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::string> order_number;
  std::optional<std::uint64_t> order_id;
  std::optional<bool> include_items;
};

// order list
struct OrderListArgs {
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::string> order_number;
  std::optional<std::string> begin_date;
  std::optional<std::string> end_date;
  std::optional<std::string> updated_since;
  std::optional<std::string> fulfillment_status;
  bool include_items = false;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool all = false;  // --all: every page to the end, one record per line
};

// temp-order list
struct TempOrderListArgs {
  std::optional<std::string> temp_order_type;
  std::optional<std::string> status;
  std::optional<std::string> begin_date;
  std::optional<std::string> end_date;
  bool include_items = false;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool all = false;  // --all: every page to the end, one record per line
};

// temp-order get
struct TempOrderGetArgs {
  std::optional<std::uint64_t> id;
  std::optional<std::string> number;
  std::optional<bool> include_items;
};

}  // namespace mibu
