#include "core/output.hpp"

#include <cerrno>
#include <ostream>
#include <sstream>
#include <system_error>

#include "core/ascii_json.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// The reason a write to the stream failed: the one its WriteErrorKeeper kept, otherwise the
// errno left since it was cleared; 0 when neither says (a stream of the tests).
int write_error_of(std::ostream& out) {
  std::streambuf* buffer = out.rdbuf();
  if (const auto* ascii = dynamic_cast<const AsciiEscapingBuf*>(buffer)) {
    buffer = ascii->target();
  }
  if (const auto* keeper = dynamic_cast<const WriteErrorKeeper*>(buffer)) {
    if (keeper->error() != 0) {
      return keeper->error();
    }
  }
  return errno;
}

// Flushes what was written since errno was cleared and reports a failure with the operating
// system's reason, when it left one.
Status flushed(Output& output) {
  output.out.flush();
  if (output.out) {
    return {};
  }
  int err = write_error_of(output.out);
  if (err == 0) {
    err = EIO;
  }
  return CliError::transport(
      "stdout_write_failed",
      "写入标准输出失败：" + system_error_text(std::error_code(err, std::generic_category())),
      std::nullopt, false);
}

RecordWriter& writer_of(Output& output) {
  if (!output.writer) {
    output.writer = std::make_shared<RecordWriter>(output.format, output.out);
  }
  return *output.writer;
}

// A whole result in the chosen format.
Status print_result(const JsonDocument& doc, JsonDocument::NodeId data, Output& output) {
  errno = 0;
  MIBU_TRY_STATUS(writer_of(output).write_result(doc, data));
  return flushed(output);
}

// A value the program built, read back as a document for the records' writer.
Result<JsonDocument> as_document(std::string text) {
  auto doc = JsonDocument::parse(std::move(text));
  if (!doc) {
    return CliError::invalid("json_encode_failed", "序列化输出失败：" + doc.error().reason);
  }
  return std::move(*doc);
}

template <class J>
Status print_tree_as_records(const J& value, Output& output, bool streamed) {
  MIBU_TRY(std::string text, dump_json(value, JsonLayout::Compact));
  MIBU_TRY(JsonDocument doc, as_document(std::move(text)));
  if (streamed) {
    return print_records(doc, {doc.root()}, output);
  }
  return print_result(doc, doc.root(), output);
}

template <class J>
Status print_any(const J& value, Output& output) {
  if (output.format.records()) {
    return print_tree_as_records(value, output, false);
  }
  MIBU_TRY(std::string text, dump_json(value, JsonLayout::Pretty));
  text.push_back('\n');
  errno = 0;
  output.out << text;
  return flushed(output);
}

}  // namespace

// errno is cleared before each write, so that what a failed write leaves is its own reason.
void WriteErrorKeeper::keep_errno() {
  if (error_ == 0) {
    error_ = errno != 0 ? errno : EIO;
  }
}

WriteErrorKeeper::int_type WriteErrorKeeper::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  errno = 0;
  int_type written = target_->sputc(traits_type::to_char_type(c));
  if (traits_type::eq_int_type(written, traits_type::eof())) {
    keep_errno();
  }
  return written;
}

std::streamsize WriteErrorKeeper::xsputn(const char* text, std::streamsize count) {
  errno = 0;
  std::streamsize written = target_->sputn(text, count);
  if (written < count) {
    keep_errno();
  }
  return written;
}

int WriteErrorKeeper::sync() {
  errno = 0;
  int synced = target_->pubsync();
  if (synced != 0) {
    keep_errno();
  }
  return synced;
}

Status print_text(std::string_view text, Output& output) {
  std::string shown = printable_text(text);
  errno = 0;
  output.out << shown;
  return flushed(output);
}

Status print_json(const Json& value, Output& output) {
  return print_any(value, output);
}

Status print_line(std::string_view line, Output& output) {
  if (output.format.records()) {
    if (auto doc = JsonDocument::parse(std::string(line))) {
      return print_records(*doc, {doc->root()}, output);
    }
  }
  errno = 0;
  output.out << line << '\n';
  return flushed(output);
}

Status print_json_line(const OrderedJson& value, Output& output) {
  if (output.format.records()) {
    return print_tree_as_records(value, output, true);
  }
  MIBU_TRY(std::string text, dump_json(value, JsonLayout::Compact));
  return print_line(text, output);
}

Status print_json(const OrderedJson& value, Output& output) {
  return print_any(value, output);
}

Status print_json(const JsonValue& value, Output& output) {
  if (output.format.records()) {
    if (value.document() == nullptr) {
      MIBU_TRY(JsonDocument doc, as_document("null"));
      return print_result(doc, doc.root(), output);
    }
    return print_result(*value.document(), value.node(), output);
  }
  errno = 0;
  value.write(JsonLayout::Pretty, output.out);
  output.out << '\n';
  return flushed(output);
}

Status print_json(const JsonRecord& record, Output& output) {
  if (output.format.records()) {
    std::ostringstream compact;
    if (auto fault = write_json(record, JsonLayout::Compact, compact)) {
      return CliError::invalid("json_encode_failed", "序列化输出失败：" + *fault);
    }
    MIBU_TRY(JsonDocument doc, as_document(std::move(compact).str()));
    return print_result(doc, doc.root(), output);
  }
  errno = 0;
  if (auto fault = write_json(record, JsonLayout::Pretty, output.out)) {
    return CliError::invalid("json_encode_failed", "序列化输出失败：" + *fault);
  }
  output.out << '\n';
  return flushed(output);
}

Status print_records(const JsonDocument& doc, const std::vector<JsonDocument::NodeId>& records,
                     Output& output) {
  errno = 0;
  MIBU_TRY_STATUS(writer_of(output).write(doc, records));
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
