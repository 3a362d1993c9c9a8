#include "core/output.hpp"

#include <cerrno>
#include <ostream>
#include <system_error>

#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// Flushes what was written since errno was cleared and reports a failure with the operating
// system's reason, when it left one (a stream of the tests has none).
Status flushed(Output& output) {
  output.out.flush();
  if (output.out) {
    return {};
  }
  int err = errno != 0 ? errno : EIO;
  return CliError::transport(
      "stdout_write_failed",
      "写入标准输出失败：" + system_error_text(std::error_code(err, std::generic_category())),
      std::nullopt, false);
}

template <class J>
Status print_any(const J& value, Output& output) {
  auto text = dump_json(value, JsonLayout::Pretty);
  if (!text) {
    return std::move(text).error();
  }
  text->push_back('\n');
  errno = 0;
  output.out << *text;
  return flushed(output);
}

}  // namespace

Status print_text(std::string_view text, Output& output) {
  std::string shown = printable_text(text);
  errno = 0;
  output.out << shown;
  return flushed(output);
}

Status print_json(const Json& value, Output& output) {
  return print_any(value, output);
}

Status print_json(const OrderedJson& value, Output& output) {
  return print_any(value, output);
}

Status print_json(const JsonValue& value, Output& output) {
  errno = 0;
  value.write(JsonLayout::Pretty, output.out);
  output.out << '\n';
  return flushed(output);
}

Status print_data(Result<JsonValue> data, Output& output) {
  if (!data) {
    return std::move(data).error();
  }
  return print_json(*data, output);
}

Status finish_output(Output& output) {
  errno = 0;
  return flushed(output);
}

}  // namespace mibu
