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
  MIBU_TRY(std::string text, dump_json(value, JsonLayout::Pretty));
  text.push_back('\n');
  errno = 0;
  output.out << text;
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

Status print_json(const JsonRecord& record, Output& output) {
  errno = 0;
  if (auto fault = write_json(record, JsonLayout::Pretty, output.out)) {
    return CliError::invalid("json_encode_failed", "序列化输出失败：" + *fault);
  }
  output.out << '\n';
  return flushed(output);
}

Status print_data(Result<JsonValue> data, Output& output) {
  MIBU_TRY(JsonValue value, std::move(data));
  return print_json(value, output);
}

Status finish_output(Output& output) {
  errno = 0;
  return flushed(output);
}

}  // namespace mibu
