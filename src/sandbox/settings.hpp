#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "sandbox/decimal.hpp"

namespace mibu::sandbox {

struct PartnerAccount {
  std::string account;
  std::string password;
};

// Everything the sandbox can be told. Defaults are what `mibu-partner-sandbox` runs with when
// the option is not given.
struct SandboxSettings {
  // Listening port on 127.0.0.1; 0 picks a free one.
  std::uint16_t port = 0;
  // RSA private key (PEM) used by the login service; a fresh 2048-bit key when absent.
  std::optional<std::filesystem::path> private_key_file;
  // Where the login public key is written as a SubjectPublicKeyInfo PEM file, if anywhere.
  std::optional<std::filesystem::path> public_key_out;

  std::vector<PartnerAccount> accounts;

  // Token lifetime from login (absoluteExpiresAt), and how long a token may stay unused.
  std::int64_t token_lifetime_seconds = 7200;
  std::int64_t idle_timeout_seconds = 1800;  // 0: no idle expiry

  // Monthly credit of every account, unless overridden per account. Zero means the account may
  // not order on monthly credit at all.
  Decimal credit_limit = Decimal::from_int(50000);
  std::map<std::string, Decimal> account_credit_limits;
  // Leave monthlyOrderingEnabled out of /login/permission so that clients derive it from
  // monamount.
  bool permission_without_flag = false;

  // How long an order takes to be processed; a repeated submission meanwhile is refused with
  // ORDER_IN_PROGRESS.
  std::uint32_t order_processing_ms = 0;
  // Every this many milliseconds since its creation, an order's sub-orders read one status further
  // along PENDING_SORTING, SORTING, READY_TO_SHIP, SHIPPED, DELIVERED; 0: they stay as created.
  std::uint32_t status_advance_ms = 0;

  // Fault injection.
  std::uint32_t latency_ms = 0;  // added before every answer
  std::uint32_t fail_every = 0;  // every Nth request answered 500 without effect; 0: off
  std::uint32_t drop_every = 0;  // every Nth request's connection closed instead of answered
  std::uint32_t rate_limit = 0;  // requests per second above which 429 is answered; 0: off
  // The 429's Retry-After as an HTTP date (the moment to come back) instead of seconds.
  bool retry_after_date = false;

  // One line per request (sequence, method, path, status) on standard error.
  bool log_requests = false;

  // Where the login key and the partners' data are kept across restarts; in memory only when
  // absent.
  std::optional<std::filesystem::path> state_dir;

  // How long a client may take to send one whole request, from its first byte (not on the
  // command line; tests shorten it).
  std::uint32_t request_deadline_ms = 10'000;

  Decimal credit_limit_of(const std::string& account) const;
};

// The shortest --token-lifetime: the client treats a token that expires within 60 seconds as
// expired, so a shorter lifetime would have it log in again before every command.
inline constexpr std::int64_t kMinTokenLifetimeSeconds = 60;

struct ParsedArgs {
  std::optional<SandboxSettings> settings;  // absent when the program should end now
  int exit_code = 0;  // for that case: 0 after --help or --version, 2 for usage errors
  // --demo: the demo account is still to be added (its password is made at start).
  bool demo = false;
};

// The account --demo adds.
inline constexpr char kDemoAccount[] = "13800000000";

// Reads the command line (without the program name). Help goes to `out`, usage errors to `err`.
ParsedArgs parse_sandbox_args(const std::vector<std::string>& args, std::ostream& out,
                              std::ostream& err);

// The manual page mibu-partner-sandbox(1) in roff, made from the options the command line is read
// with: the description, every option with its value and help, and the counting rule.
std::string render_sandbox_manual_page();

// "account:password" lines; empty lines and lines starting with '#' are skipped. The error is a
// complete message naming the line.
Result<std::vector<PartnerAccount>, std::string> parse_accounts_text(const std::string& text);

}  // namespace mibu::sandbox
