#include "orders/list_all.hpp"

#include <ostream>
#include <utility>

#include "auth/token_resolution.hpp"
#include "core/json_document.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// The page did not have the shape every list answer has; its records cannot be told apart.
CliError unusable_page(const std::string& path, std::string_view fault) {
  return CliError::transport("invalid_response", concat({path, " 的分页响应无法继续翻页：", fault}),
                             std::nullopt, false);
}

struct PageShape {
  JsonDocument::NodeId items = 0;
  bool has_more = false;
  std::optional<std::string> next_cursor;
};

// data.items must be an array; data.hasMore (a boolean) and data.nextCursor (a string or null)
// say whether and how to go on. Without hasMore, a nextCursor alone means there is more.
Result<PageShape> shape_of(const std::string& path, const JsonValue& data) {
  const JsonDocument* doc = data.document();
  if (doc == nullptr || !doc->is_object(data.node())) {
    return unusable_page(path, "data 不是对象");
  }
  PageShape shape;
  auto items = doc->find(data.node(), "items");
  if (!items || !doc->is_array(*items)) {
    return unusable_page(path, "缺少 items 数组");
  }
  shape.items = *items;
  std::optional<bool> has_more;
  if (auto more = doc->find(data.node(), "hasMore")) {
    JsonDocument::Kind kind = doc->kind(*more);
    if (kind == JsonDocument::Kind::True || kind == JsonDocument::Kind::False) {
      has_more = kind == JsonDocument::Kind::True;
    } else if (kind != JsonDocument::Kind::Null) {
      return unusable_page(path, "hasMore 不是布尔值");
    }
  }
  if (auto next = doc->find(data.node(), "nextCursor")) {
    if (doc->kind(*next) == JsonDocument::Kind::String) {
      if (!doc->string(*next).empty()) {
        shape.next_cursor = std::string(doc->string(*next));
      }
    } else if (doc->kind(*next) != JsonDocument::Kind::Null) {
      return unusable_page(path, "nextCursor 不是字符串");
    }
  }
  shape.has_more = has_more.value_or(shape.next_cursor.has_value());
  return shape;
}

Status print_page(const JsonDocument& doc, JsonDocument::NodeId items, Output& output,
                  std::uint64_t& records) {
  std::uint32_t count = doc.size(items);
  if (output.format.records()) {
    records += count;
    return print_records(doc, RecordWriter::records_of(doc, items, false), output);
  }
  JsonDocument::NodeId element = items + 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    doc.write(element, JsonLayout::Compact, output.out);
    output.out << '\n';
    element = doc.next(element);
    ++records;
  }
  return finish_output(output);
}

}  // namespace

Status print_every_page(
    GatewayContext& ctx, const std::string& path,
    const std::function<OrderedJson(const std::optional<std::string>&)>& body_for,
    std::optional<std::string> cursor, bool progress, Output& output) {
  std::uint64_t pages = 0;
  std::uint64_t records = 0;
  auto end_progress = [&] {
    if (progress && pages > 0) {
      output.err << '\n';
      output.err.flush();
    }
  };
  for (;;) {
    GatewayRequest call;
    call.method = HttpMethod::Post;
    call.path = path;
    call.body = body_for(cursor);
    // The failed page is asked for again with this cursor; without one the listing stopped on
    // its first page and is simply run again.
    std::optional<std::string> resume = cursor;
    Status page = [&]() -> Status {
      MIBU_TRY(JsonValue data, call_authenticated(ctx, call));
      MIBU_TRY(auto shape, shape_of(path, data));
      MIBU_TRY_STATUS(print_page(*data.document(), shape.items, output, records));
      ++pages;
      if (progress) {
        output.err << "\r已取 " << pages << " 页，" << records << " 条记录";
        output.err.flush();
      }
      if (!shape.has_more) {
        cursor.reset();
        return {};
      }
      if (!shape.next_cursor || shape.next_cursor == cursor) {
        // Asking again for the same page would never end, nor would resuming there.
        resume.reset();
        return unusable_page(path, "hasMore 为 true 但没有新的 nextCursor");
      }
      cursor = std::move(shape.next_cursor);
      return {};
    }();
    if (!page) {
      end_progress();
      return with_resume_cursor(std::move(page).error(), std::move(resume));
    }
    if (!cursor) {
      end_progress();
      return {};
    }
  }
}

}  // namespace mibu
