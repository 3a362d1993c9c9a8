/*
 * Turns each finished HTTP request into one line of JSON and appends it to a file. record() builds
 * the whole line first and then hands it over in a single append; a failure at either step goes to
 * warn_once and never back to the caller. The file is opened once, in open(), where a failure is
 * still returned as an error. The mutex and the flag serve the warning alone, not the appends.
 */
#include "gateway/audit_log.hpp"

#include <cstdio>
#include <ostream>
#include <utility>

#include "core/cli_error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time_format.hpp"

namespace mibu {

namespace {

// Text from outside (an X-Request-Id, a key as typed) that is not UTF-8 cannot go into JSON.
std::string json_safe(std::string_view text) {
  // The whole value is replaced, not just its bad bytes.
  return is_valid_utf8(text) ? std::string(text) : std::string("<invalid UTF-8>");
}

std::string audit_line(std::string_view time, std::string_view command, HttpMethod method,
                       std::string_view path, const HttpOutcome& outcome, std::int64_t duration_ms,
                       const AuditNote& note) {
  OrderedJson line = OrderedJson::object();
  line["time"] = std::string(time);
  line["command"] = json_safe(command);
  line["method"] = method == HttpMethod::Post ? "POST" : "GET";
  line["path"] = json_safe(path);
  line["attempt"] = note.attempt;
  // Points into outcome, without a copy. A failure while reading still has the partial answer, so
  // its line can carry both status and error; after other failures head stays null and only the
  // error is written.
  const HttpResponse* head = nullptr;
  if (outcome.ok()) {
    head = &outcome.value();
  } else if (outcome.error().stage == HttpFailure::Stage::Read) {
    head = &outcome.error().partial;
  }
  if (head != nullptr) {
    line["status"] = head->status;
    if (std::optional<std::string> id = head->header("X-Request-Id")) {
      line["xRequestId"] = json_safe(*id);
    }
  }
  if (!outcome.ok()) {
    line["error"] = json_safe(outcome.error().error);
  }
  line["durationMs"] = duration_ms;
  if (!note.key_name.empty()) {
    line[std::string(note.key_name)] = json_safe(note.key_value);
  }
  Result<std::string> text = dump_json(line, JsonLayout::Compact);
  // Empty stands for a failed dump. A good line holds at least its line feed, so record() can tell
  // the two apart, and the line feed goes out in the same append as the text.
  return text ? std::move(text).value() + "\n" : std::string();
}

}  // namespace

std::string format_utc_iso_ms(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t millis = unix_ms % 1000;
  // The remainder is negative before 1970, so a second is borrowed: -1 gives second -1 and 999 ms,
  // or 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    seconds -= 1;
    millis += 1000;
  }
  std::optional<CivilTime> t = civil_time(seconds, 0);
  if (!t) {
    return std::to_string(unix_ms);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(t->year), t->month, t->day, t->hour, t->minute, t->second,
                static_cast<int>(millis));
  return text;
}

Result<std::shared_ptr<AuditLog>> AuditLog::open(const std::filesystem::path& path,
                                                 std::string command, std::ostream& warnings) {
  Result<AppendFile, std::string> file = AppendFile::open(path);
  if (!file.ok()) {
    return CliError::invalid(
        "log_file_open_failed",
        concat({"无法打开审计日志文件 ", path_to_utf8(path), "：", file.error()}));
  }
  // The log keeps a reference to warnings, so the stream must outlive the last shared_ptr to the
  // log.
  return std::make_shared<AuditLog>(std::move(file).value(), path, std::move(command), warnings);
}

AuditLog::AuditLog(AppendFile file, std::filesystem::path path, std::string command,
                   std::ostream& warnings)
    : file_(std::move(file)),
      path_(std::move(path)),
      command_(std::move(command)),
      warnings_(warnings) {}

void AuditLog::record(std::int64_t started_unix_ms, HttpMethod method, std::string_view path,
                      const HttpOutcome& outcome, std::int64_t duration_ms, const AuditNote& note) {
  // Built from the arguments and from command_, which does not change after construction, so no
  // lock is needed here.
  std::string line = audit_line(format_utc_iso_ms(started_unix_ms), command_, method, path, outcome,
                                duration_ms, note);
  if (line.empty()) {
    warn_once("无法写出该行");
    return;
  }
  // An absent value means that the line was written. After a fault, later calls still try to
  // append their own lines.
  if (std::optional<std::string> fault = file_.append(line)) {
    warn_once(*fault);
  }
}

// The command's own outcome stands as the gateway gave it (a write that took effect is not
// reported as failed, which could lead to it being sent again without a key); the gap in the
// trail is said once on standard error.
void AuditLog::warn_once(const std::string& reason) {
  // Covers the test, the flag and the write, so threads that fail at the same time produce one
  // message between them.
  std::lock_guard<std::mutex> hold(warning_mutex_);
  if (warned_) {
    return;
  }
  warned_ = true;
  // The whole message is escaped, so a line feed in the path or the reason cannot split it; the
  // closing '\n' is added outside the call to remain a real one.
  warnings_ << one_line_text(concat({"警告：写入审计日志 ", path_to_utf8(path_), " 失败：", reason,
                                     "；本次命令此后的请求可能未被记录"}))
            << '\n';
  warnings_.flush();
}

}  // namespace mibu
