#pragma once

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/record_format.hpp"
#include "core/result.hpp"

namespace mibu {

// Where a command's result goes: standard output and standard error, whether --json is on, and
// the format of the result (--output, --columns, --raw, --ascii).
struct Output {
  std::ostream& out;
  std::ostream& err;
  bool json = false;
  RecordFormat format{};
  // The writer of the records printed so far (a stream of them keeps its columns and header);
  // made by the first record printed.
  std::shared_ptr<RecordWriter> writer{};

  // Whether standard output takes the result as data: --json, or a format chosen. The commands
  // with a text layout for a person print their JSON record instead of it then.
  bool structured() const { return json || format.records() || format.ascii; }
};

// Stands in front of the stream buffer of standard output and keeps the operating system's
// reason for the first write through it that failed (its errno). The stream itself only learns
// that a write failed, and the reason is lost once anything else sets errno before it is checked,
// or when the write that failed was made by a library (the help and the version are written by
// the parser) long before the output is checked. The checks below report the kept reason.
class WriteErrorKeeper : public std::streambuf {
 public:
  explicit WriteErrorKeeper(std::streambuf* target) : target_(target) {}

  // The errno of the first failed write; 0 while none failed.
  int error() const { return error_; }
  std::streambuf* target() const { return target_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  void keep_errno();

  std::streambuf* target_;
  int error_ = 0;
};

// Every operation below writes to standard output and flushes it. A write or flush that fails
// (a full disk, /dev/full, a closed pipe) is the Transport error stdout_write_failed: the caller
// must not believe it got the result.

// Writes text meant for a person (the text layouts of the few commands that have one). Control
// characters in it are shown escaped (printable_text), so text from the gateway or a file can
// never act on the terminal. A value from outside placed into one of its lines goes through
// one_line_text first, so that it cannot add lines either.
Status print_text(std::string_view text, Output& output);

// Writes the value in the pretty layout, object keys in byte order at every level, followed by
// one newline on standard output. Nothing is written when serialisation fails.
Status print_json(const Json& value, Output& output);
// The same layout for a typed record, whose members keep their declaration order.
Status print_json(const OrderedJson& value, Output& output);
// The line as it is, followed by a newline: a line of a file passed through (order prepare
// --batch), which is neither escaped nor checked.
Status print_line(std::string_view line, Output& output);
// The value compact, on one line of its own (a stream of records, one per line).
Status print_json_line(const OrderedJson& value, Output& output);
// A value of a parsed answer, streamed in the same layout; its text was validated when it was
// read, so this cannot fail.
Status print_json(const JsonValue& value, Output& output);
// A typed record that keeps values of a parsed answer, streamed in the same layout: its own
// members in declaration order. Nothing is written when one of its own values cannot be.
Status print_json(const JsonRecord& record, Output& output);

// Records streamed one page or one result at a time (list --all, a batch), in the chosen format:
// the columns and the header are settled by the first call.
Status print_records(const JsonDocument& doc, const std::vector<JsonDocument::NodeId>& records,
                     Output& output);

// Every read command prints the data of its call: the value when the call succeeded, the
// call's error otherwise.
Status print_data(Result<JsonValue> data, Output& output);

// Flushes standard output once more at the end of a command: whatever a failed write left
// unreported is reported here (stdout_write_failed).
Status finish_output(Output& output);

}  // namespace mibu
