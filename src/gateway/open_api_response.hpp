#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/result.hpp"

namespace mibu {

// How a call whose data has a record type reads it. Without one, data is any JSON value and an
// absent data reads as null.
struct TypedData {
  // An error description when the value (null for an absent data) does not fit the type. The
  // value is read where it was parsed: a check may keep parts of it, which share the document.
  std::function<std::optional<std::string>(const JsonValue& data)> check;
  // Whether a member name given twice inside data (at this path below data) is an error.
  std::function<bool(const JsonPath& path_in_data)> duplicate_is_error;
};

// How a call whose data has a record type T reads it: read gives the T, or why the value (null
// for an absent data) does not fit; duplicate_is_error as in TypedData. The T may keep values of
// the answer (JsonValue), which keep its document.
template <class T>
struct DataReader {
  std::function<Result<T, std::string>(const JsonValue& data)> read;
  std::function<bool(const JsonPath& path_in_data)> duplicate_is_error;
};

// The reader as the envelope reading takes it. `accepted` receives the value each time a data
// value fits, so after a successful reading it holds that reading's value.
template <class T>
TypedData typed_data_of(const DataReader<T>& reader, std::optional<T>& accepted) {
  TypedData typed;
  typed.check = [&reader, &accepted](const JsonValue& data) -> std::optional<std::string> {
    Result<T, std::string> read = reader.read(data);
    if (!read) {
      return std::move(read).error();
    }
    accepted = std::move(read).value();
    return std::nullopt;
  };
  typed.duplicate_is_error = reader.duplicate_is_error;
  return typed;
}

// The envelope of every open-API answer body.
struct OpenApiResponse {
  bool success = false;
  std::string code;                       // empty when absent
  std::string message;                    // empty when absent
  std::optional<std::string> request_id;  // a null requestId counts as absent
  std::optional<JsonValue> data;          // a null data counts as absent
};

// Reads a body strictly as the envelope: a member given twice at the envelope level, a success
// that is not a boolean, a code or message that is not a string (null included), a requestId
// that is neither a string nor null, or a data that does not fit the expected type make the
// body unreadable. Unknown members are ignored. Inside data, a member given twice is an error
// only where the typed reading says so; otherwise the later member wins. The error says why the
// body is not an envelope.
Result<OpenApiResponse, std::string> read_open_api_response(std::string body,
                                                            const TypedData* typed = nullptr);

}  // namespace mibu
