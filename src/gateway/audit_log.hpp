#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/append_file.hpp"
#include "core/result.hpp"
#include "gateway/http_client.hpp"

namespace mibu {

// --log-file: the audit trail a job keeps. One compact JSON line per request, appended with one
// write, so that processes and threads that share the file never interleave their lines:
//   {"time":"2027-01-05T02:00:00.123Z","command":"order create","method":"POST",
//    "path":"/open/v1/orders","attempt":1,"status":200,"xRequestId":"...","durationMs":41,
//    "upstreamOrderNo":"..."}
// A request that did not complete has "error" (the HTTP library's description) instead of, or
// after a read failure besides, "status". Nothing secret is written: no header but the answer's
// X-Request-Id, no request or answer body, no token, no password.

// What a line says of a request beyond its HTTP form: the write's key (as it went in the body)
// and which attempt this is.
struct AuditNote {
  std::string_view key_name;  // "upstreamOrderNo", "requestId", or empty
  std::string_view key_value;
  int attempt = 1;
};

class AuditLog {
 public:
  // The log at `path`, opened for appending (created owner-only when missing), for the lines of
  // `command` ("order create"). A later write that fails is reported on `warnings` (standard
  // error), once. log_file_open_failed when it cannot be opened.
  static Result<std::shared_ptr<AuditLog>> open(const std::filesystem::path& path,
                                                std::string command, std::ostream& warnings);

  AuditLog(AppendFile file, std::filesystem::path path, std::string command,
           std::ostream& warnings);

  // Appends the line of one request: when it started (Unix milliseconds), its method and path
  // (relative to the gateway address), its outcome and how long it took. Thread-safe.
  void record(std::int64_t started_unix_ms, HttpMethod method, std::string_view path,
              const HttpOutcome& outcome, std::int64_t duration_ms, const AuditNote& note);

 private:
  void warn_once(const std::string& reason);

  AppendFile file_;
  std::filesystem::path path_;
  std::string command_;
  std::ostream& warnings_;
  std::mutex warning_mutex_;
  bool warned_ = false;
};

// The UTC instant as ISO 8601 with milliseconds, "2027-01-05T02:00:00.123Z" (years 1 to 9999;
// otherwise the milliseconds as a decimal number).
std::string format_utc_iso_ms(std::int64_t unix_ms);

}  // namespace mibu
