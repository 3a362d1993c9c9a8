#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_document.hpp"
#include "core/result.hpp"

namespace mibu {

// The envelope of every login-service answer body.
struct MallJsonResult {
  std::int32_t code = 0;               // 0 is success
  std::optional<std::string> err_msg;  // a null errMsg counts as absent
  std::optional<JsonValue> data;       // a null data counts as absent; shares the body's document
};

// Reads a body strictly as the envelope: a member given twice at the envelope level, a missing
// code, a code that is not a signed 32-bit integer, or an errMsg that is neither a string nor
// null make it unreadable. Unknown members are ignored; inside data a repeated member is the
// later one. The error says why the body is not an envelope.
Result<MallJsonResult, std::string> read_mall_json_result(std::string body);

}  // namespace mibu
