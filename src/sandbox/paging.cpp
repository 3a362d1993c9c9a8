/*
 * Turns the paging fields of a request into a checked Paging, cuts the matching page out of a list
 * of record ids, and writes the paging part of the answer. read_paging comes first, since
 * slice_page relies on its checks: it divides by page_size and dereferences after_id in cursor
 * mode. The cursor it hands out is the text read_paging accepts next time.
 */
#include "sandbox/paging.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace mibu::sandbox {

namespace {

constexpr std::uint64_t kPageSizeMax = 100;

std::string cursor_after(std::int64_t id) {
  // Built piece by piece: GCC 12 at -O3 misreads `"c" + std::to_string(...)` as an
  // overlapping copy (-Wrestrict) and fails the optimised build.
  std::string cursor = "c";
  cursor += std::to_string(id);
  return cursor;
}

}  // namespace

ApiResult<Paging> read_paging(BodyFields& fields, std::optional<std::uint64_t> max_window) {
  auto cursor = fields.text("cursor");
  auto page = fields.u64("page");
  auto page_size = fields.u64("pageSize");
  // When several fields fail to read, the first in the order cursor, page, pageSize is reported.
  for (const ApiError* error :
       {cursor.ok() ? nullptr : &cursor.error(), page.ok() ? nullptr : &page.error(),
        page_size.ok() ? nullptr : &page_size.error()}) {
    if (error != nullptr) {
      return *error;
    }
  }
  Paging paging;
  if (*cursor && *page) {
    return invalid_argument("cursor 与 page 不能同时传入");
  }
  if (*page_size) {
    if (**page_size < 1 || **page_size > kPageSizeMax) {
      return invalid_argument("pageSize 必须为 1-100，当前为 " + std::to_string(**page_size));
    }
    paging.page_size = **page_size;
  }
  if (*page) {
    if (**page < 1) {
      return invalid_argument("page 必须从 1 开始");
    }
    paging.page = **page;
    // Dividing avoids overflow from a huge page number. With a window of 1000 and pageSize 30 the
    // quotient is 33, so page 33 passes and page 34 is refused.
    if (max_window && paging.page > *max_window / paging.page_size) {
      return invalid_argument("page * pageSize 不能超过 " + std::to_string(*max_window) +
                              "，请改用 cursor 翻页");
    }
  }
  if (*cursor) {
    paging.cursor_mode = true;
    const std::string& text = **cursor;
    // Text such as "c+5" is refused before parsing; zero and negative ids fail the check below.
    auto id = text.size() > 1 && text[0] == 'c' && text[1] != '+' ? parse_i64(text.substr(1))
                                                                  : std::nullopt;
    if (!id || *id <= 0) {
      return invalid_argument("cursor 无效：" + text);
    }
    paging.after_id = *id;
  }
  return paging;
}

PageSlice slice_page(const Paging& paging, const std::vector<std::int64_t>& ids_descending) {
  PageSlice slice;
  if (paging.cursor_mode) {
    // The cursor's own record need not be in the list: after id 7, the ids 9, 8, 6, 5 continue at
    // index 2.
    slice.begin = static_cast<std::size_t>(
        std::find_if(ids_descending.begin(), ids_descending.end(),
                     [&](std::int64_t id) { return id < *paging.after_id; }) -
        ids_descending.begin());
  } else {
    // Bounded by the page-window check, or by the list size when there is none.
    std::uint64_t skip = paging.page - 1 > ids_descending.size() / paging.page_size + 1
                             ? ids_descending.size()
                             : (paging.page - 1) * paging.page_size;
    // A page past the end gives an empty slice: with 45 ids and pageSize 20, page 4 skips 60, cut
    // to 45.
    slice.begin = static_cast<std::size_t>(std::min<std::uint64_t>(skip, ids_descending.size()));
  }
  slice.end = static_cast<std::size_t>(
      std::min<std::uint64_t>(slice.begin + paging.page_size, ids_descending.size()));
  slice.has_more = slice.end < ids_descending.size();
  if (slice.has_more && slice.end > slice.begin) {
    slice.next_cursor = cursor_after(ids_descending[slice.end - 1]);
  }
  return slice;
}

void put_paging(OrderedJson& data, const Paging& paging, const PageSlice& slice,
                std::size_t total) {
  data["total"] = total;
  // In cursor mode paging.page still holds its default of 1, so null is written instead.
  data["page"] = paging.cursor_mode ? OrderedJson(nullptr) : OrderedJson(paging.page);
  data["pageSize"] = paging.page_size;
  data["hasMore"] = slice.has_more;
  data["nextCursor"] = or_null(slice.next_cursor);
}

}  // namespace mibu::sandbox
