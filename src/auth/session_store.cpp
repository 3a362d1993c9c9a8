#include "auth/session_store.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "core/private_file.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace fs = std::filesystem;

namespace {

constexpr char kAppDirectory[] = "mibu-partner";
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
  auto path = default_session_path(env);
  if (!path) {
    return std::move(path).error();
  }
  return std::optional<std::filesystem::path>(std::move(path).value());
}

Result<std::filesystem::path> default_session_path(const EnvLookup& env) {
  std::optional<fs::path> config = user_config_directory(env);
  if (!config) {
    return CliError::storage("无法确定当前用户配置目录");
  }
  return *config / kAppDirectory / kFileName;
}

// ---- Store ---------------------------------------------------------------------------------

std::string session_key(std::string_view base_url, std::string_view account) {
  std::string_view base = trim(base_url);
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  std::string key(base);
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

// The file's text, as far as it can be trusted.
struct StoreText {
  enum class State { Missing, Read, Unreadable, Untrusted };
  State state = State::Missing;
  std::string text;
  std::optional<CliError> error;  // Unreadable and Untrusted
};

StoreText read_store_text(const fs::path& path) {
  Result<std::optional<std::string>, PrivateReadError> read = read_private_file(path);
  StoreText result;
  if (!read.ok()) {
    result.state = read.error().kind == PrivateReadError::Kind::Untrusted
                       ? StoreText::State::Untrusted
                       : StoreText::State::Unreadable;
    result.error = unreadable_store(path, read.error().reason);
    return result;
  }
  if (!read->has_value()) {
    return result;
  }
  std::string& bytes = **read;
  if (!is_valid_utf8(bytes)) {
    result.state = StoreText::State::Unreadable;
    result.error = unreadable_store(path, kNotUtf8Reason);
    return result;
  }
  result.state = StoreText::State::Read;
  result.text = std::move(bytes);
  return result;
}

// Hands every stored session to `take`; a file that does not exist holds none.
Status scan_store(const fs::path& path, const SessionVisitor& take) {
  StoreText read = read_store_text(path);
  if (read.error) {
    return std::move(*read.error);
  }
  if (read.state == StoreText::State::Missing) {
    return {};
  }
  if (auto fault = scan_session_file(std::move(read.text), take)) {
    return damaged_store(path, *fault);
  }
  return {};
}

// The newest session of one gateway address, fed with sessions in byte order of their keys.
class NewestSession {
 public:
  explicit NewestSession(std::string_view base_url)
      // "{base}::" exactly, so that another port or path on the same host never matches.
      : prefix_(session_key(base_url, "")) {}

  void offer(std::string_view key, const PartnerSession& session) {
    // Strictly newer only: on equal times the earlier key in byte order stays.
    if (key.starts_with(prefix_) &&
        (!newest_ || session.updated_at_unix > newest_->updated_at_unix)) {
      newest_ = session;
    }
  }
  std::optional<PartnerSession>& newest() { return newest_; }

 private:
  std::string prefix_;
  std::optional<PartnerSession> newest_;
};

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
  PrivateLockAttempt attempt = lock_private_file(path, kLockWait);
  if (!attempt.lock.held()) {
    return CliError::storage("锁定会话文件 " + shown(path) + " 失败：" + attempt.error);
  }
  return std::move(attempt.lock);
}

// The store as load_store reads it, telling a file that must not be touched (Untrusted) from
// one that is merely unusable.
struct LoadedStore {
  SessionStoreFile store;
  std::optional<CliError> error;
  bool untrusted = false;
};

LoadedStore load_checked(const fs::path& path) {
  LoadedStore result;
  StoreText read = read_store_text(path);
  if (read.error) {
    result.untrusted = read.state == StoreText::State::Untrusted;
    result.error = std::move(read.error);
    return result;
  }
  if (read.state == StoreText::State::Missing) {
    return result;
  }
  SessionFileDecode decoded = decode_session_file(std::move(read.text));
  if (!decoded.ok()) {
    result.error = damaged_store(path, *decoded.error);
    return result;
  }
  result.store = std::move(decoded.store);
  return result;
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

Status save_locked(const fs::path& path, const SessionStoreFile& store) {
  auto text = encode_session_file(store);
  if (!text) {
    return std::move(text).error();
  }
  return write_locked(path, *text);
}

}  // namespace

Result<SessionStoreFile> load_store(const std::filesystem::path& path) {
  LoadedStore loaded = load_checked(path);
  if (loaded.error) {
    return std::move(*loaded.error);
  }
  return std::move(loaded.store);
}

Result<std::optional<PartnerSession>> load_session(const std::filesystem::path& path,
                                                   std::string_view key) {
  std::optional<PartnerSession> found;
  Status scanned = scan_store(path, [&](std::string_view k, const PartnerSession& session) {
    if (k == key) {
      found = session;
    }
  });
  if (!scanned) {
    return std::move(scanned).error();
  }
  return found;
}

Result<std::optional<PartnerSession>> load_newest_session(const std::filesystem::path& path,
                                                          std::string_view base_url) {
  NewestSession pick(base_url);
  Status scanned = scan_store(
      path, [&](std::string_view key, const PartnerSession& session) { pick.offer(key, session); });
  if (!scanned) {
    return std::move(scanned).error();
  }
  return std::move(pick.newest());
}

Status save_store(const std::filesystem::path& path, const SessionStoreFile& store) {
  auto text = encode_session_file(store);
  if (!text) {
    return std::move(text).error();
  }
  if (Status prepared = prepare_directory(path); !prepared) {
    return prepared;
  }
  auto lock = lock_store(path);
  if (!lock) {
    return std::move(lock).error();
  }
  return write_locked(path, *text);
}

Status store_session(const std::filesystem::path& path, const PartnerSession& session) {
  if (Status prepared = prepare_directory(path); !prepared) {
    return prepared;
  }
  auto lock = lock_store(path);
  if (!lock) {
    return std::move(lock).error();
  }
  LoadedStore loaded = load_checked(path);
  if (loaded.untrusted) {
    // Someone else may have written it: neither its sessions are used nor is it replaced.
    return std::move(*loaded.error);
  }
  // A damaged or unreadable file is replaced rather than blocking the login.
  SessionStoreFile store = loaded.error ? SessionStoreFile{} : std::move(loaded.store);
  store.version = 1;
  store.sessions.insert_or_assign(session_key(session.base_url, session.account), session);
  return save_locked(path, store);
}

void remove_session(const std::filesystem::path& path, std::string_view base_url,
                    std::string_view account) {
  std::error_code ec;
  if (!fs::exists(path, ec) || untrusted_directory(path.parent_path())) {
    return;
  }
  auto lock = lock_store(path);
  if (!lock) {
    return;
  }
  LoadedStore loaded = load_checked(path);
  if (loaded.error || loaded.store.sessions.erase(session_key(base_url, account)) == 0) {
    return;
  }
  // Logout succeeds even when the file cannot be rewritten.
  (void)save_locked(path, loaded.store);
}

}  // namespace mibu
