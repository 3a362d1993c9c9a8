#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "sandbox/api.hpp"

namespace mibu::sandbox {

// Reads the members of one JSON object with exact types and remembers which were read, so that
// anything the contract does not know can be refused. A member holding null counts as absent.
class BodyFields {
 public:
  // The request body: one JSON object (a member given twice is refused).
  static ApiResult<BodyFields> parse(std::string_view body);
  // An object nested in a body; `where` names it in messages ("items[0]").
  static ApiResult<BodyFields> of(const Json& value, std::string where);

  // Whether the member is there at all, null included.
  bool present(const std::string& key) const { return value_.contains(key); }
  // Whether the member is there with a value other than null.
  bool has(const std::string& key) const;

  ApiResult<std::optional<std::string>> text(const std::string& key);
  ApiResult<std::optional<std::uint64_t>> u64(const std::string& key);
  ApiResult<std::optional<std::int64_t>> i64(const std::string& key);
  ApiResult<std::optional<bool>> boolean(const std::string& key);
  ApiResult<std::optional<Json>> array(const std::string& key);
  ApiResult<std::optional<Json>> object(const std::string& key);

  // Refuses the first member that was never read.
  ApiStatus only_known() const;

  // What a repeated write under the same idempotency key must match: every member except the
  // ones named (the key itself, members that only shape the answer), with members holding null
  // left out at every level as they count as absent, written with sorted keys so that member
  // order and white space make no difference.
  std::string content_without(std::initializer_list<std::string_view> ignored) const;

 private:
  BodyFields(Json value, std::string where) : value_(std::move(value)), where_(std::move(where)) {}
  const Json* member(const std::string& key);
  std::string name(const std::string& key) const;
  ApiError wrong_type(const std::string& key, const char* expected) const;

  Json value_;
  std::string where_;
  std::set<std::string> read_;
};

}  // namespace mibu::sandbox
