#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "sandbox/body_fields.hpp"

namespace mibu::sandbox {

// Paging of the order and temporary-order lists, newest first. Either page numbers (from 1) or a
// cursor that continues after the last record of the previous page; never both.
struct Paging {
  bool cursor_mode = false;
  std::uint64_t page = 1;
  std::uint64_t page_size = 20;
  std::optional<std::int64_t> after_id;  // cursor mode: records with smaller ids follow
};

// cursor, page and pageSize from the body: pageSize 1-100, page from 1, and when `max_window` is
// given, page x pageSize at most that.
ApiResult<Paging> read_paging(BodyFields& fields, std::optional<std::uint64_t> max_window);

struct PageSlice {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool has_more = false;
  std::optional<std::string> next_cursor;
};

// The part of the matching records (their ids, in descending order) that this page shows.
PageSlice slice_page(const Paging& paging, const std::vector<std::int64_t>& ids_descending);

// total, page (page mode), pageSize, hasMore and nextCursor.
void put_paging(OrderedJson& data, const Paging& paging, const PageSlice& slice, std::size_t total);

}  // namespace mibu::sandbox
