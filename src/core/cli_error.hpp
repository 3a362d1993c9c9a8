#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace mibu {

// The kind alone decides the exit code.
enum class ErrorKind { Traced, Gateway, Invalid, Auth, Forbidden, Transport, Storage, Timeout };

// The one error value of the program. Every failure becomes a CliError that travels up to the
// front end, which is the only place that prints it and turns it into an exit code.
class CliError {
 public:
  static CliError invalid(std::string code, std::string message);
  static CliError auth(std::string code, std::string message);
  static CliError forbidden(std::string code, std::string message);
  static CliError gateway(std::string code, std::string message);
  static CliError transport(std::string code, std::string message,
                            std::optional<std::uint16_t> status, bool uncertain);
  static CliError storage(std::string message);
  // What the caller waited for has not happened yet (order wait): exit code 6, the one code a job
  // reads as "not yet, ask again later" rather than as a failure.
  static CliError timeout(std::string code, std::string message);
  // A command line the parser refuses: code usage_error, kind Invalid (exit code 2). The hint says
  // what to type instead (the nearest name, the command's --help).
  static CliError usage(std::string message, std::string hint);
  static CliError traced(std::string trace_id, CliError inner);

  // The three fixed errors.
  static CliError auth_failed();       // Auth AUTH_FAILED
  static CliError forbidden_access();  // Forbidden FORBIDDEN
  static CliError request_rejected();  // Gateway REQUEST_REJECTED
  // Memory ran out: out_of_memory, exit code 1 (the kind Gateway carries that code, as no other
  // kind with exit code 1 has a code of its own).
  static CliError out_of_memory();

  CliError(const CliError& other);
  CliError& operator=(const CliError& other);
  CliError(CliError&&) noexcept = default;
  CliError& operator=(CliError&&) noexcept = default;
  ~CliError() = default;

  ErrorKind kind() const { return kind_; }
  // Code and message look through Traced wrappers; Storage errors have the code storage_error.
  const std::string& code() const;
  const std::string& message() const;
  // The innermost error that is not Traced.
  const CliError& innermost() const;
  CliError& innermost();

  // Fields of the non-Traced kinds (absent or default where the kind has no such field).
  const std::optional<std::string>& upstream_order_no() const { return upstream_order_no_; }
  const std::optional<std::string>& request_id() const { return request_id_; }
  const std::optional<std::uint16_t>& status() const { return status_; }
  bool uncertain() const { return uncertain_; }
  // Where a listing of every page stopped (list --all): the --cursor that repeats the failed page.
  const std::optional<std::string>& resume_cursor() const { return resume_cursor_; }
  // How many attempts the request had: set only when the caller asked for retries (--retry).
  std::optional<std::uint64_t> attempts() const;
  // The wait in seconds a 429 asked for (Retry-After, rounded up): kept on every rate limit, for
  // whoever polls (order wait); the error document shows it only beside the attempts.
  std::optional<std::int64_t> retry_after_seconds() const;
  // The hint given where the error was raised (usage errors); hint_for() prefers it.
  const std::optional<std::string>& given_hint() const { return hint_; }

  // Traced only.
  const std::string& trace_id() const { return trace_id_; }
  const CliError* inner() const { return inner_.get(); }

  friend CliError with_request_id(CliError error, std::optional<std::string> request_id);
  friend CliError with_upstream_order_no(CliError error, std::optional<std::string> number);
  friend CliError with_resume_cursor(CliError error, std::optional<std::string> cursor);
  friend CliError with_attempts(CliError error, std::uint64_t attempts);
  friend CliError with_retry_after(CliError error, std::optional<std::int64_t> seconds);
  // A hint where the error has none of its own (hint_for), also through Traced wrappers.
  friend CliError with_hint(CliError error, std::string hint);
  // A write took effect, but its result never reached the caller (standard output failed): the
  // Transport error becomes uncertain, also through Traced wrappers, so that the caller looks the
  // write up by its key instead of submitting it again. Other kinds are returned unchanged.
  friend CliError as_uncertain_write(CliError error);

  bool operator==(const CliError& other) const;

 private:
  CliError(ErrorKind kind, std::string code, std::string message);

  ErrorKind kind_;
  // Both kept in what would be padding, 0 for none (the object's size and layout stay as they
  // were: GCC's release build then judges Result's moves as before). The counts are capped.
  std::uint32_t attempts_ = 0;
  std::string code_;
  std::string message_;
  std::optional<std::string> upstream_order_no_;
  std::optional<std::string> request_id_;
  std::optional<std::uint16_t> status_;
  bool uncertain_ = false;
  std::uint16_t retry_after_plus_one_ = 0;  // retryAfter + 1
  std::optional<std::string> resume_cursor_;
  std::optional<std::string> hint_;
  std::string trace_id_;
  std::unique_ptr<CliError> inner_;
};

// Wraps the error as Traced when a trace id is given; returns it unchanged otherwise.
CliError with_trace_id(CliError error, std::optional<std::string> trace_id);
// Set (or, with an absent value, clear) the identifier of a Gateway or Transport error, also
// through Traced wrappers; other kinds are returned unchanged.
CliError with_request_id(CliError error, std::optional<std::string> request_id);
CliError with_upstream_order_no(CliError error, std::optional<std::string> number);
// Set (or clear) where a listing of every page can be resumed, on an error of any kind (on the
// innermost error, through Traced wrappers).
CliError with_resume_cursor(CliError error, std::optional<std::string> cursor);
// Set how many attempts a retried request had, or (or clear) the wait a 429 asked for: on the
// innermost error, through Traced wrappers; any kind.
CliError with_attempts(CliError error, std::uint64_t attempts);
CliError with_retry_after(CliError error, std::optional<std::int64_t> seconds);

bool is_auth_error(const CliError& error);

// Maps a gateway answer that reported failure to an error (first matching rule wins).
CliError classify_gateway_error(std::uint16_t status, const std::string& code,
                                const std::string& message, bool uncertain);

std::uint8_t exit_code_of(const CliError& error);
std::optional<std::string> hint_for(const CliError& error);

// The flattened view both printed forms are made from.
struct ErrorReport {
  std::string code;
  std::string message;
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> request_id;
  std::optional<std::string> hint;
  std::optional<std::string> trace_id;
  std::optional<std::string> resume_cursor;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> attempts;
  std::optional<std::int64_t> retry_after_seconds;
  bool ok = false;
  bool uncertain = false;
  std::uint8_t exit_code = 0;
};

ErrorReport to_report(const CliError& error);

// The JSON error document of the error, as print_error writes it under --json (and as a batch of
// orders places it into the line of an order that failed).
nlohmann::ordered_json error_json(const CliError& error);

// Writes the error in text form, or as the JSON error document when json is set. The text form
// shows every control character of each value escaped, line feeds included (one_line_text): its
// message may quote the gateway, and no value may add a line of its own. The resume cursor is
// quoted for the shell, as the suggested command line is meant to be pasted.
void print_error(const CliError& error, bool json, std::ostream& err);

std::ostream& operator<<(std::ostream& os, const CliError& error);  // for test diagnostics

}  // namespace mibu
