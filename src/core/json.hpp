#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mibu {

// Untyped JSON values: objects keep their members sorted by key bytes at every level.
using Json = nlohmann::json;
// Typed records written in their declaration order (untyped values nested inside stay sorted).
using OrderedJson = nlohmann::ordered_json;

// ---- Reading -------------------------------------------------------------------------------

// Where an object sits in the document: member names and array indices from the root.
using JsonPath = std::vector<std::string>;

// "items[0].gId" style text of a path, for error details ("$" for the root).
std::string describe_json_path(const JsonPath& path);

struct JsonReadOptions {
  // Decides, for the object at the given path, whether a member name given twice is an error.
  // When it is not, the later member wins. Without a predicate every duplicate is an error.
  std::function<bool(const JsonPath& object_path)> duplicate_is_error;
};

// Why a text is not the JSON the reader accepts: a description of the fault with its position
// (line and column), never quoting the input.
struct JsonReadError {
  std::string reason;
};

// Strict reader: one JSON value and nothing after it but white space; a byte-order mark is not
// skipped; strings must be valid UTF-8; numbers without fraction or exponent that fit 64 bits
// are integers (unsigned when positive), all others doubles; non-finite numbers are refused.
Result<Json, JsonReadError> read_json(std::string_view text, const JsonReadOptions& options = {});

// ---- Writing -------------------------------------------------------------------------------

// An optional member's value: the value when there is one, null otherwise.
template <class J = OrderedJson, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

enum class JsonLayout { Compact, Pretty };

// The program's one JSON writer. Pretty: two-space indentation, one member or element per line,
// "[]" and "{}" for empty containers. Strings escape quote, backslash and control characters
// (short escapes where JSON has them, lower-case \u00xx otherwise) and keep all other characters
// as UTF-8. Doubles use the shortest text that reads back. Fails with json_encode_failed when a
// string is not valid UTF-8 or a number is not finite.
Result<std::string> dump_json(const Json& value, JsonLayout layout);
Result<std::string> dump_json(const OrderedJson& value, JsonLayout layout);

// The same writer for callers with their own error message: appends to `out` and returns the
// description of the fault, if any. `depth` writes the value as one nested that many levels
// deep (pretty: its inner lines indented to match; its first line is not).
std::optional<std::string> write_json(const Json& value, JsonLayout layout, std::string& out,
                                      std::size_t depth = 0);
std::optional<std::string> write_json(const OrderedJson& value, JsonLayout layout, std::string& out,
                                      std::size_t depth = 0);

// Appends a valid UTF-8 string as a JSON string literal, escaped as the writer escapes.
void append_json_string(std::string_view text, std::string& out);

// Shortest decimal text that reads back to the same double: positional (with at least one digit
// after the point) while the decimal exponent of the leading digit is within -5..15, otherwise
// mantissa, "e", an explicit sign and the exponent digits (1e+20, 1.5e-7). Zero is "0.0".
std::string format_double(double value);

}  // namespace mibu
