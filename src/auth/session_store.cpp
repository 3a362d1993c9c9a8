#include "auth/session_store.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "core/private_file.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace fs = std::filesystem;

namespace {

constexpr char kFileName[] = "sessions.json";

// How long a change of the file waits for other invocations' changes. Each holds the lock only
// to read, rewrite and rename the file, never across a request, so the wait is long only when
// very many invocations change the file at once on a busy machine (waiters are served in no
// fixed order), or when a holder is stuck; it is of the order of one request's timeout.
constexpr std::chrono::milliseconds kLockWait(60'000);

std::string shown(const fs::path& path) {
  return path_to_utf8(path);
}

}  // namespace

// ---- Location ------------------------------------------------------------------------------

Result<std::optional<std::filesystem::path>> locate_session_path(
    const std::optional<std::filesystem::path>& session_file, bool no_persist,
    const EnvLookup& env) {
  if (session_file && !session_file->empty()) {
    return std::optional<std::filesystem::path>(*session_file);
  }
  if (no_persist) {
    return std::optional<std::filesystem::path>();
  }
  MIBU_TRY(std::filesystem::path path, default_session_path(env));
  return std::optional<std::filesystem::path>(std::move(path));
}

Result<std::filesystem::path> default_session_path(const EnvLookup& env) {
  std::optional<fs::path> config = user_config_directory(env);
  if (!config) {
    return CliError::storage("无法确定当前用户配置目录");
  }
  return *config / kProgramDirectory / kFileName;
}

// ---- Store ---------------------------------------------------------------------------------

std::optional<CliError> session_account_fault(std::string_view account) {
  if (trim(account).find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  return CliError::invalid("invalid_account",
                           "合作方账号不能包含冒号（:）：会话缓存以“地址::账号”区分账号");
}

std::string session_base(std::string_view base_url) {
  std::string_view base = trim(base_url);
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  return std::string(base);
}

std::string session_key(std::string_view base_url, std::string_view account) {
  std::string key = session_base(base_url);
  key += "::";
  key += trim(account);
  return key;
}

namespace {

CliError unreadable_store(const fs::path& path, const std::string& error) {
  return CliError::storage("读取会话文件 " + shown(path) + " 失败：" + error);
}

CliError damaged_store(const fs::path& path, const std::string& error) {
  return CliError::storage("解析会话文件 " + shown(path) + " 失败：" + error +
                           "（可删除后重新登录）");
}

CliError unsaved_store(const fs::path& path, const std::string& error) {
  return CliError::storage("保存会话文件 " + shown(path) + " 失败：" + error);
}

// Why the file cannot be used, telling a file that must not be touched (someone else may have
// written it) from one that is merely unusable.
struct StoreFault {
  CliError error;
  bool untrusted = false;
};

// The file's text, as far as it can be trusted; none when the file does not exist.
Result<std::optional<FileText>, StoreFault> read_store_text(const fs::path& path) {
  Result<std::optional<FileText>, PrivateReadError> read = read_private_file_text(path);
  if (!read.ok()) {
    return StoreFault{unreadable_store(path, read.error().reason),
                      read.error().kind == PrivateReadError::Kind::Untrusted};
  }
  if (read->has_value() && !is_valid_utf8((*read)->view())) {
    return StoreFault{unreadable_store(path, kNotUtf8Reason)};
  }
  return std::move(read).value();
}

// Hands every stored session to `take`; a file that does not exist holds none.
Status scan_store(const fs::path& path, const SessionVisitor& take,
                  const SessionWanted& wanted = {}) {
  Result<std::optional<FileText>, StoreFault> read = read_store_text(path);
  if (!read.ok()) {
    return std::move(read).error().error;
  }
  if (!read->has_value()) {
    return {};
  }
  if (auto fault = scan_session_file(std::move(**read), take, nullptr, wanted)) {
    return damaged_store(path, *fault);
  }
  return {};
}

// Whether `a` was obtained after `b`: by the second, then by the millisecond where both know it.
// Sessions of one second from a file written before milliseconds were kept tie.
bool obtained_after(const PartnerSession& a, const PartnerSession& b) {
  if (a.updated_at_unix != b.updated_at_unix) {
    return a.updated_at_unix > b.updated_at_unix;
  }
  return a.updated_at_ms && b.updated_at_ms && *a.updated_at_ms > *b.updated_at_ms;
}

// Whether `key` is the key of some account at exactly this address: "{base}::" followed by an
// account without a colon. Accounts with colons are refused (session_account_fault), so that a
// key never reads both as "{base}::{x::y}" and as "{base::x}::{y}".
bool is_key_at(std::string_view key, std::string_view prefix) {
  return key.starts_with(prefix) && key.find(':', prefix.size()) == std::string_view::npos;
}

// The newest session of one gateway address, fed with sessions in byte order of their keys.
class NewestSession {
 public:
  explicit NewestSession(std::string_view base_url)
      // "{base}::" exactly, so that another port or path on the same host never matches.
      : prefix_(session_key(base_url, "")) {}

  void offer(std::string_view key, const PartnerSession& session) {
    // Strictly newer only: on equal times the earlier key in byte order stays.
    if (is_key_at(key, prefix_) && (!newest_ || obtained_after(session, *newest_))) {
      newest_ = session;
    }
  }
  std::optional<PartnerSession>& newest() { return newest_; }
  // Whether a session of that key could be the one (the others need not be built).
  bool wants(std::string_view key) const { return is_key_at(key, prefix_); }

 private:
  std::string prefix_;
  std::optional<PartnerSession> newest_;
};

// Sessions whose absolute expiry has passed can never be used again: they are dropped whenever
// the file is written, so that the file does not only grow.
bool expired(const PartnerSession& session, std::int64_t now_ms) {
  const std::optional<std::int64_t>& expires = session.absolute_expires_at_ms;
  return expires && *expires > 0 && *expires <= now_ms;
}

// The file's text rewritten as it is read, without holding its sessions: the session under
// `key` left out, or replaced by `replacement` (which is added in its place in key order in
// either case), expired sessions dropped. Whether the key was there is stored in `found`.
// The current accounts are kept, changed by `adjust` when given.
struct Rewrite {
  std::string_view key;
  const PartnerSession* replacement = nullptr;
  std::int64_t now_ms = 0;
  std::function<void(CurrentAccounts&)> adjust;
};

Result<std::string> rewrite_store(FileText text, const Rewrite& change, bool& found,
                                  std::optional<std::string>& damage) {
  std::uint32_t version = 1;
  std::optional<SessionFileWriter> writer;
  bool placed = change.replacement == nullptr;
  found = false;
  const std::size_t size = text.size();
  auto take = [&](std::string_view key, const PartnerSession& session) {
    if (!writer) {
      // The version is known once the sessions start: it comes before them in the reading.
      writer.emplace(change.replacement != nullptr ? 1 : version, size + 512);
    }
    if (!placed && key >= change.key) {
      writer->add(change.key, *change.replacement);
      placed = true;
    }
    if (key == change.key) {
      found = true;
    } else if (!expired(session, change.now_ms)) {
      writer->add(key, session);
    }
  };
  CurrentAccounts current;
  damage = scan_session_file(std::move(text), take, &version, {}, &current);
  if (damage) {
    return CliError::storage(*damage);
  }
  if (!writer) {
    writer.emplace(change.replacement != nullptr ? 1 : version, 512);
  }
  if (!placed) {
    writer->add(change.key, *change.replacement);
  }
  if (change.adjust) {
    change.adjust(current);
  }
  writer->set_current(std::move(current));
  return std::move(*writer).finish();
}

// A directory for the file that exists and that nobody else can have put anything into.
Status prepare_directory(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    if (std::error_code ec = create_private_directories(dir)) {
      return CliError::storage("创建配置目录 " + shown(dir) + " 失败：" + system_error_text(ec));
    }
  }
  if (auto reason = untrusted_directory(dir)) {
    return unsaved_store(path, *reason);
  }
  return {};
}

// Every change of the file happens under this lock, from reading it to the rename of the new
// text, so that invocations running at the same time change it one after another and none
// loses another's change.
Result<PrivateFileLock> lock_store(const fs::path& path) {
  Result<PrivateFileLock, LockError> taken = lock_private_file(path, kLockWait);
  if (!taken.ok()) {
    return CliError::storage("锁定会话文件 " + shown(path) + " 失败：" + taken.error().reason);
  }
  return std::move(taken).value();
}

// The store as load_store reads it; a file that does not exist is an empty store.
Result<SessionStoreFile, StoreFault> load_checked(const fs::path& path) {
  MIBU_TRY(std::optional<FileText> text, read_store_text(path));
  if (!text) {
    return SessionStoreFile{};
  }
  Result<SessionStoreFile, std::string> decoded = decode_session_file(std::move(*text));
  if (!decoded.ok()) {
    return StoreFault{damaged_store(path, decoded.error())};
  }
  return std::move(decoded).value();
}

// Writes the file's new text; the caller holds the lock and has prepared the directory.
Status write_locked(const fs::path& path, const std::string& text) {
  // Temporary files of writers that were killed hold live tokens; under the lock no living
  // writer has one.
  remove_stale_temporaries(path);
  std::optional<ReplaceFailure> failure = replace_private_file(path, text);
  if (!failure) {
    return {};
  }
  if (failure->stage == ReplaceFailure::Stage::TemporaryFile) {
    return CliError::storage("写入临时会话文件 " + shown(failure->temporary) + " 失败：" +
                             failure->error);
  }
  if (failure->first_error) {
    return unsaved_store(path, failure->error + "（原错误：" + *failure->first_error + "）");
  }
  return unsaved_store(path, failure->error);
}

// The text of a file that exists, read under its lock, for a change that needs an existing file;
// nothing when there is none.
struct LockedText {
  PrivateFileLock lock;
  FileText text;
};

Result<std::optional<LockedText>> read_existing_locked(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return std::optional<LockedText>();
  }
  MIBU_TRY_STATUS(prepare_directory(path));
  MIBU_TRY(PrivateFileLock lock, lock_store(path));
  Result<std::optional<FileText>, StoreFault> read = read_store_text(path);
  if (!read.ok()) {
    return std::move(read).error().error;
  }
  if (!read->has_value()) {
    return std::optional<LockedText>();
  }
  return std::optional<LockedText>(LockedText{std::move(lock), std::move(**read)});
}

}  // namespace

Result<SessionStoreFile> load_store(const std::filesystem::path& path) {
  Result<SessionStoreFile, StoreFault> loaded = load_checked(path);
  if (!loaded.ok()) {
    return std::move(loaded).error().error;
  }
  return std::move(loaded).value();
}

Result<std::optional<PartnerSession>> load_session(const std::filesystem::path& path,
                                                   std::string_view key) {
  std::optional<PartnerSession> found;
  // Only that session is built; every other is checked in place.
  MIBU_TRY_STATUS(scan_store(
      path, [&](std::string_view, const PartnerSession& session) { found = session; },
      [key](std::string_view k) { return k == key; }));
  return found;
}

Result<std::optional<PartnerSession>> load_newest_session(const std::filesystem::path& path,
                                                          std::string_view base_url) {
  NewestSession pick(base_url);
  MIBU_TRY_STATUS(scan_store(
      path, [&](std::string_view key, const PartnerSession& session) { pick.offer(key, session); },
      [&pick](std::string_view key) { return pick.wants(key); }));
  return std::move(pick.newest());
}

Result<CurrentSession> load_current_session(const std::filesystem::path& path,
                                            std::string_view base_url) {
  NewestSession pick(base_url);
  CurrentAccounts current;
  std::optional<std::string> switched_key;
  CurrentSession found;
  Result<std::optional<FileText>, StoreFault> read = read_store_text(path);
  if (!read.ok()) {
    return std::move(read).error().error;
  }
  if (!read->has_value()) {
    return found;
  }
  const std::string base = session_base(base_url);
  auto take = [&](std::string_view key, const PartnerSession& session) {
    if (!switched_key) {
      // The current accounts are read before the first session arrives.
      auto it = current.find(base);
      switched_key = it == current.end() ? std::string() : session_key(base, it->second);
      if (it != current.end()) {
        found.switched = it->second;
      }
    }
    if (found.switched) {
      if (key == *switched_key) {
        found.session = session;
      }
    } else {
      pick.offer(key, session);
    }
  };
  if (auto fault = scan_session_file(std::move(**read), take, nullptr, {}, &current)) {
    return damaged_store(path, *fault);
  }
  if (!switched_key) {
    // No session at all: a switch may still be recorded.
    if (auto it = current.find(base); it != current.end()) {
      found.switched = it->second;
    }
  }
  if (!found.switched) {
    found.session = std::move(pick.newest());
  }
  return found;
}

Status switch_account(const std::filesystem::path& path, std::string_view base_url,
                      std::string_view account, std::int64_t now_ms) {
  if (auto fault = session_account_fault(account)) {
    return std::move(*fault);
  }
  auto not_logged_in = [&] {
    return CliError::invalid("account_not_logged_in",
                             concat({"账号 ", trim(account), " 在网关 ", session_base(base_url),
                                     " 上没有本地会话，请先以该账号执行 auth login"}));
  };
  MIBU_TRY(std::optional<LockedText> read, read_existing_locked(path));
  if (!read) {
    return not_logged_in();
  }
  const std::string key = session_key(base_url, account);
  std::optional<PartnerSession> session;
  auto keep = [&](std::string_view k, const PartnerSession& s) {
    if (k == key) {
      session = s;
    }
  };
  if (auto fault = scan_session_file(read->text, keep)) {
    return damaged_store(path, *fault);
  }
  if (!session || expired(*session, now_ms)) {
    return not_logged_in();
  }
  Rewrite change{key, &*session, now_ms, [&](CurrentAccounts& current) {
                   current[session_base(base_url)] = std::string(trim(account));
                 }};
  bool found = false;
  std::optional<std::string> damage;
  MIBU_TRY(std::string new_text, rewrite_store(std::move(read->text), change, found, damage));
  return write_locked(path, new_text);
}

Status save_store(const std::filesystem::path& path, const SessionStoreFile& store) {
  MIBU_TRY(std::string text, encode_session_file(store));
  MIBU_TRY_STATUS(prepare_directory(path));
  MIBU_TRY(PrivateFileLock lock, lock_store(path));
  return write_locked(path, text);
}

Status store_session(const std::filesystem::path& path, const PartnerSession& session,
                     std::int64_t now_ms) {
  if (auto fault = session_account_fault(session.account)) {
    return std::move(*fault);
  }
  MIBU_TRY_STATUS(prepare_directory(path));
  MIBU_TRY(PrivateFileLock lock, lock_store(path));
  const std::string key = session_key(session.base_url, session.account);
  const Rewrite change{key, &session, now_ms, {}};
  Result<std::optional<FileText>, StoreFault> read = read_store_text(path);
  if (!read.ok() && read.error().untrusted) {
    // Someone else may have written it: neither its sessions are used nor is it replaced.
    return std::move(read).error().error;
  }
  // A missing, unreadable or damaged file is replaced rather than blocking the login.
  FileText text = read.ok() && read->has_value() ? std::move(**read) : FileText::of(std::string());
  bool found = false;
  std::optional<std::string> damage;
  Result<std::string> rewritten = rewrite_store(std::move(text), change, found, damage);
  if (damage) {
    rewritten =
        rewrite_store(FileText::of("{\"version\":1,\"sessions\":{}}"), change, found, damage);
  }
  MIBU_TRY(std::string new_text, std::move(rewritten));
  return write_locked(path, new_text);
}

Result<bool> remove_session(const std::filesystem::path& path, std::string_view base_url,
                            std::string_view account, std::int64_t now_ms) {
  MIBU_TRY(std::optional<LockedText> read, read_existing_locked(path));
  if (!read) {
    return false;
  }
  const std::string key = session_key(base_url, account);
  bool found = false;
  std::optional<std::string> damage;
  auto forget_switch = [&](CurrentAccounts& current) {
    auto it = current.find(session_base(base_url));
    if (it != current.end() && it->second == trim(account)) {
      current.erase(it);
    }
  };
  Result<std::string> rewritten = rewrite_store(
      std::move(read->text), Rewrite{key, nullptr, now_ms, forget_switch}, found, damage);
  if (damage || !found) {
    // A damaged file holds no session that can be used, so there is none to forget; a file
    // without the entry is left exactly as it is.
    return false;
  }
  MIBU_TRY(std::string new_text, std::move(rewritten));
  MIBU_TRY_STATUS(write_locked(path, new_text));
  return true;
}

}  // namespace mibu
