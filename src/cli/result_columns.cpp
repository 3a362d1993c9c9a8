/*
 * Maps a command's full path to the columns its records show by default. Lookups scan one fixed
 * table, and default_columns_line turns the row found into text.
 */
#include "cli/result_columns.hpp"

#include "core/text.hpp"

namespace mibu::cli {

namespace {

// These lists are copied into the table on its first use, so table() must not run before this
// file's globals are initialized.
const std::vector<std::string> kOrder = {"upstreamOrderNo", "topOrderNumber", "reconcileStatus",
                                         "summary.netPayableAmount", "updatedAt"};
const std::vector<std::string> kTempOrder = {"temporaryOrderNumber", "tempOrderType", "status",
                                             "totalAmount", "expiresAt"};
const std::vector<std::string> kGoods = {"gId",   "name",  "spec",         "unit",
                                         "price", "stock", "warehouseName"};

const std::vector<ResultColumns>& table() {
  // A row without a fourth value keeps list_member at "items"; "config list" sets "settings"
  // instead.
  static const std::vector<ResultColumns> rows = {
      {"order create", false, kOrder},
      {"order get", false, kOrder},
      {"order list", true, kOrder},
      {"order wait", false, kOrder},
      {"temp-order list", true, kTempOrder},
      {"temp-order get", false, kTempOrder},
      {"address regions", false, {"regionId", "name", "level", "hasChildren"}},
      {"address list",
       false,
       {"receivingId", "customName", "consignee", "phone", "receivingArea", "detailAddress",
        "isDefault"}},
      {"goods batch", true, kGoods},
      {"goods categories", false, {"categoryId", "name", "level", "hasChildren"}},
      {"goods search", true, kGoods},
      {"goods detail", false, kGoods},
      {"cart list", true, {"itemId", "gId", "name", "unit", "amount", "options"}},
      {"cart preview", true, {"gId", "optionId", "count", "amount"}},
      {"config list", true, {"key", "value", "origin"}, "settings"},
  };
  return rows;
}

}  // namespace

// Matches the whole path exactly, so "order" alone finds nothing. The pointer stays valid because
// the table is static and const.
const ResultColumns* result_columns(std::string_view command) {
  for (const ResultColumns& row : table()) {
    if (row.command == command) {
      return &row;
    }
  }
  return nullptr;
}

std::string default_columns_line(std::string_view command) {
  const ResultColumns* row = result_columns(command);
  // For "cart preview" this gives "默认列：gId,optionId,count,amount".
  return row == nullptr ? std::string() : "默认列：" + join(row->columns, ",");
}

}  // namespace mibu::cli
