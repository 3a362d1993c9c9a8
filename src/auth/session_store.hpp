#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session_file.hpp"
#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "core/result.hpp"
#include "gateway/partner_session.hpp"

namespace mibu {

// Where the session file of this invocation lives: --session-file when given (even with
// --no-persist); nothing with --no-persist alone; otherwise the default location. An empty
// --session-file counts as not given: no file has an empty name.
Result<std::optional<std::filesystem::path>> locate_session_path(
    const std::optional<std::filesystem::path>& session_file, bool no_persist,
    const EnvLookup& env);

// The per-user default location of sessions.json.
Result<std::filesystem::path> default_session_path(const EnvLookup& env);

// Why this account cannot have a session of its own in the file (an Invalid error), or nothing.
// Partner accounts are plain identifiers: one with a colon could make two logins share a key
// ("{base}::{x::y}" and "{base::x}::{y}"), so it is refused before anything is sent or stored.
std::optional<CliError> session_account_fault(std::string_view account);

// "{base}::{account}": the base address trimmed and without trailing "/", the account trimmed.
std::string session_key(std::string_view base_url, std::string_view account);

// "{base}" of the key: the address under which the file keeps the current account.
std::string session_base(std::string_view base_url);

// The stored sessions; a file that does not exist is an empty store of version 1. A file that
// someone else may have written is refused (a storage error naming it and the reason): one
// that belongs to another user or that group or others may write, one in a directory of that
// kind, and anything that is not a regular file.
Result<SessionStoreFile> load_store(const std::filesystem::path& path);

// The session stored under `key`, and the most recently obtained session of any account on this
// gateway address (by updated_at_unix, then by updated_at_ms where both sessions have it; on
// equal times the one whose key sorts first; a key whose account part holds a colon is never
// taken for this address): the whole file is read and
// checked as load_store reads it (with the same errors), but only the one session is kept,
// which matters for files of many thousands of sessions.
Result<std::optional<PartnerSession>> load_session(const std::filesystem::path& path,
                                                   std::string_view key);
Result<std::optional<PartnerSession>> load_newest_session(const std::filesystem::path& path,
                                                          std::string_view base_url);

// The session a command without an account uses on this gateway address: the one of the account
// that `auth switch` made current (none when that account has no session any more), else the
// newest one (load_newest_session). `switched` names the switched account, if any.
struct CurrentSession {
  std::optional<PartnerSession> session;
  std::optional<std::string> switched;
};
Result<CurrentSession> load_current_session(const std::filesystem::path& path,
                                            std::string_view base_url);

// Makes `account` the current account of this gateway address (auth switch), keeping every
// session; an Invalid error (account_not_logged_in) when the file holds no session of it there.
// Expired sessions are dropped as by store_session.
Status switch_account(const std::filesystem::path& path, std::string_view base_url,
                      std::string_view account, std::int64_t now_ms);

// Replaces the file as a whole, so a reader sees either the old or the new content. On POSIX
// the file is private to the user (0600) and directories created for it are 0700. Refused in
// a directory that someone else may write. Every change of the file holds the lock file
// beside it ("sessions.json.lock"), and removes temporary files that killed writers left.
Status save_store(const std::filesystem::path& path, const SessionStoreFile& store);

// Records a fresh login under its key, keeping every other session, also those that other
// invocations record at the same time, except sessions whose absolute expiry is at or before
// `now_ms` (they can never be used again, and are dropped whenever the file is written). An
// unreadable or damaged file is replaced rather than blocking the login; a file refused as
// untrustworthy is left alone and the refusal returned. An account with a colon is refused
// (session_account_fault).
Status store_session(const std::filesystem::path& path, const PartnerSession& session,
                     std::int64_t now_ms);

// Forgets the session of this address and account: whether the file held it. When that account
// was the current one of the address, the switch is forgotten with it. A missing or
// damaged file holds none and is left as it is; a file that cannot be locked, read, trusted or
// rewritten is an error, as the token then stays in it. Expired sessions are dropped as by
// store_session when the file is rewritten.
Result<bool> remove_session(const std::filesystem::path& path, std::string_view base_url,
                            std::string_view account, std::int64_t now_ms);

}  // namespace mibu
