#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cli_error.hpp"
#include "core/file_text.hpp"
#include "core/result.hpp"
#include "gateway/partner_session.hpp"

namespace mibu {

// The accounts chosen by `auth switch`, by gateway address (session_base): the member
// "current" of the file, written only when it holds one, so that a file without a switch keeps
// the text older versions of the program wrote and read.
using CurrentAccounts = std::map<std::string, std::string>;

// The whole session file: sessions keyed by session_key, kept in byte order of the keys.
struct SessionStoreFile {
  SessionStoreFile(std::uint32_t version_number = 1,
                   std::map<std::string, PartnerSession> stored = {}, CurrentAccounts chosen = {})
      : version(version_number), sessions(std::move(stored)), current(std::move(chosen)) {}

  std::uint32_t version = 1;
  std::map<std::string, PartnerSession> sessions;
  CurrentAccounts current;

  bool operator==(const SessionStoreFile&) const = default;
};

// The file text: two-space indentation, members in declaration order, absent values as null
// (except updated_at_ms, written only when known), no line break after the final brace. Written
// in one pass, in time linear in the size of the text.
Result<std::string> encode_session_file(const SessionStoreFile& store);

// The same text built one session at a time, for callers that rewrite a file as they read it:
// add the sessions in byte order of their keys, then finish. A session that cannot be written
// (a text that is not UTF-8) makes finish fail with the storage error.
class SessionFileWriter {
 public:
  SessionFileWriter(std::uint32_t version, std::size_t expected_bytes);
  void add(std::string_view key, const PartnerSession& session);
  // The current accounts, written after the sessions.
  void set_current(CurrentAccounts current) { current_ = std::move(current); }
  Result<std::string> finish() &&;

 private:
  std::string text_;
  CurrentAccounts current_;
  bool empty_ = true;
  std::optional<CliError> fault_;
};

// Tolerant of member order and unknown members; strict about types, required members and
// repeated member names (except a repeated session key, where the later entry wins). The error
// says what is wrong with the text, and where. The text is taken over, so that a large file is
// held only once.
Result<SessionStoreFile, std::string> decode_session_file(std::string text);
// The same over bytes that stay where they were read (a mapped file).
Result<SessionStoreFile, std::string> decode_session_file(FileText text);

// Called for each session of a file, in byte order of the keys. The record is reused for the
// next session: copy what is to be kept.
using SessionVisitor = std::function<void(std::string_view key, const PartnerSession& session)>;

// The same reading with the same rules and faults, handing each session to `take` instead of
// keeping them all: for callers that need one session of a file that may hold very many, or that
// rewrite it as they read it (the file's version is stored in `version` when given, and its
// current accounts in `current`, both before the first session is handed over). Returns the
// fault, if any; sessions before the fault may already have been handed over.
std::optional<std::string> scan_session_file(std::string text, const SessionVisitor& take,
                                             std::uint32_t* version = nullptr,
                                             CurrentAccounts* current = nullptr);
// Which sessions a scan builds and hands over; the others are checked as strictly (the same
// faults, in the same order) but not built: their texts are never copied.
using SessionWanted = std::function<bool(std::string_view key)>;
std::optional<std::string> scan_session_file(FileText text, const SessionVisitor& take,
                                             std::uint32_t* version = nullptr,
                                             const SessionWanted& wanted = {},
                                             CurrentAccounts* current = nullptr);

}  // namespace mibu
