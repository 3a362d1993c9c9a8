#include "core/output.hpp"

#include <ostream>

namespace mibu {

namespace {

template <class J>
Status print_any(const J& value, Output& output) {
  auto text = dump_json(value, JsonLayout::Pretty);
  if (!text) {
    return std::move(text).error();
  }
  text->push_back('\n');
  output.out << *text;
  output.out.flush();
  return {};
}

}  // namespace

Status print_json(const Json& value, Output& output) {
  return print_any(value, output);
}

Status print_json(const OrderedJson& value, Output& output) {
  return print_any(value, output);
}

Status print_json(const JsonValue& value, Output& output) {
  value.write(JsonLayout::Pretty, output.out);
  output.out << '\n';
  output.out.flush();
  return {};
}

Status print_data(Result<JsonValue> data, Output& output) {
  if (!data) {
    return std::move(data).error();
  }
  return print_json(*data, output);
}

}  // namespace mibu
