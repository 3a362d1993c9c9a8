#include "auth/session_store.hpp"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_io.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the shell headers below rely on its types.
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <objbase.h>
#include <process.h>
#include <shlobj.h>
#include <sys/stat.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mibu {

namespace fs = std::filesystem;

namespace {

// ---- Platform ------------------------------------------------------------------------------
// Everything that differs between Windows and POSIX is in this block; the store's logic below
// is the same everywhere.

constexpr char kAppDirectory[] = "mibu-partner";
constexpr char kFileName[] = "sessions.json";

std::error_code errno_code() {
  return std::error_code(errno, std::generic_category());
}

#ifdef _WIN32

// The roaming application-data folder of the current user.
std::optional<fs::path> user_config_directory(const EnvLookup&) {
  PWSTR folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<fs::path> result;
  if (SUCCEEDED(hr) && folder != nullptr && *folder != L'\0') {
    result = fs::path(folder);
  }
  // The buffer must be released whether or not the lookup succeeded.
  CoTaskMemFree(folder);
  return result;
}

// MoveFileExW can refuse to replace a file that another process holds open; the caller then
// deletes the target and tries once more.
constexpr bool kReplaceCanFail = true;

std::error_code make_private_directory(const fs::path& dir) {
  return _wmkdir(dir.c_str()) == 0 ? std::error_code() : errno_code();
}

int create_private_file(const fs::path& path) {
  return _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

std::error_code write_some(int fd, const char* data, std::size_t size, std::size_t& written) {
  constexpr std::size_t kChunk = 1u << 30;
  int n = _write(fd, data, static_cast<unsigned>(size < kChunk ? size : kChunk));
  if (n < 0) {
    return errno_code();
  }
  written = static_cast<std::size_t>(n);
  return {};
}

std::error_code flush_to_disk(int fd) {
  return _commit(fd) == 0 ? std::error_code() : errno_code();
}

std::error_code close_file(int fd) {
  return _close(fd) == 0 ? std::error_code() : errno_code();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

unsigned long process_id() {
  return static_cast<unsigned long>(_getpid());
}

#else

std::optional<fs::path> absolute_env_path(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  fs::path path = path_from_utf8(*value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

// The per-user configuration directory: ~/Library/Application Support on macOS, otherwise
// $XDG_CONFIG_HOME or ~/.config. Relative values are ignored, as the XDG rules ask.
std::optional<fs::path> user_config_directory(const EnvLookup& env) {
#ifdef __APPLE__
  if (auto home = absolute_env_path(env, "HOME")) {
    return *home / "Library" / "Application Support";
  }
  return std::nullopt;
#else
  if (auto xdg = absolute_env_path(env, "XDG_CONFIG_HOME")) {
    return xdg;
  }
  if (auto home = absolute_env_path(env, "HOME")) {
    return *home / ".config";
  }
  return std::nullopt;
#endif
}

// POSIX rename replaces the target atomically; a failure is final.
constexpr bool kReplaceCanFail = false;

// Tokens live below these directories: nobody else may list or enter them.
std::error_code make_private_directory(const fs::path& dir) {
  return ::mkdir(dir.c_str(), 0700) == 0 ? std::error_code() : errno_code();
}

// Created 0600 before the first byte is written, so the published file is never readable by
// other users, not even for a moment.
int create_private_file(const fs::path& path) {
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}

std::error_code write_some(int fd, const char* data, std::size_t size, std::size_t& written) {
  ssize_t n = ::write(fd, data, size);
  if (n < 0) {
    return errno_code();
  }
  written = static_cast<std::size_t>(n);
  return {};
}

std::error_code flush_to_disk(int fd) {
  return ::fsync(fd) == 0 ? std::error_code() : errno_code();
}

std::error_code close_file(int fd) {
  return ::close(fd) == 0 ? std::error_code() : errno_code();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : errno_code();
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

#endif

// ---- File operations -----------------------------------------------------------------------

std::string shown(const fs::path& path) {
  return path_to_utf8(path);
}

// Creates the directory and its missing ancestors one by one, so that each one the program
// creates is private; directories that already exist keep their permissions.
std::error_code create_private_directories(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path current = dir; !current.empty();) {
    std::error_code ec;
    fs::file_status status = fs::status(current, ec);
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) {
        return std::make_error_code(std::errc::not_a_directory);
      }
      break;
    }
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent == current) {
      break;
    }
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec = make_private_directory(*it);
    if (!ec) {
      continue;
    }
    // Another invocation may have created it in the meantime.
    std::error_code ignored;
    if (ec == std::errc::file_exists && fs::is_directory(*it, ignored)) {
      continue;
    }
    return ec;
  }
  return {};
}

struct TemporaryFile {
  fs::path path;
  int fd = -1;
  std::error_code error;
};

// A fresh file next to the target whose name belongs to this writer alone (process id plus
// random digits, created exclusively), so concurrent saves never share a temporary file.
TemporaryFile create_temporary_file(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  OsRandom random;
  TemporaryFile tmp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto digits = random_hex(random, 8);
    std::string unique = digits ? *digits : std::to_string(counter.fetch_add(1));
    fs::path name = target.filename();
    // Appended piece by piece: GCC 12 at -O3 misreads `"." + std::to_string(...)` as an
    // overlapping copy (-Wrestrict) and fails the optimised build.
    std::string suffix = ".";
    suffix += std::to_string(process_id());
    suffix += '.';
    suffix += unique;
    suffix += ".tmp";
    name += path_from_utf8(suffix);
    tmp.path = target.parent_path() / name;
    tmp.fd = create_private_file(tmp.path);
    if (tmp.fd >= 0) {
      tmp.error.clear();
      return tmp;
    }
    tmp.error = errno_code();
    if (tmp.error != std::errc::file_exists) {
      break;
    }
  }
  return tmp;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    std::error_code ec = write_some(fd, bytes.data(), bytes.size(), written);
    if (ec == std::errc::interrupted) {
      continue;
    }
    if (ec) {
      return ec;
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Writes, flushes to disk and closes; the file is closed whatever happens.
std::error_code fill_and_close(int fd, std::string_view bytes) {
  std::error_code ec = write_all(fd, bytes);
  if (!ec) {
    ec = flush_to_disk(fd);
  }
  std::error_code closed = close_file(fd);
  return ec ? ec : closed;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// ---- Location ------------------------------------------------------------------------------

Result<std::optional<std::filesystem::path>> locate_session_path(
    const std::optional<std::filesystem::path>& session_file, bool no_persist,
    const EnvLookup& env) {
  if (session_file) {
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

// Hands every stored session to `take`; a file that does not exist holds none.
Status scan_store(const fs::path& path, const SessionVisitor& take) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) {
    return {};
  }
  TextRead read = read_text_file(path);
  if (!read.ok()) {
    return unreadable_store(path, *read.error);
  }
  if (auto fault = scan_session_file(std::move(read.text), take)) {
    return damaged_store(path, *fault);
  }
  return {};
}

// The session newest_session_for picks, fed with sessions in byte order of their keys.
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

}  // namespace

Result<SessionStoreFile> load_store(const std::filesystem::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) {
    return SessionStoreFile{};
  }
  TextRead read = read_text_file(path);
  if (!read.ok()) {
    return unreadable_store(path, *read.error);
  }
  SessionFileDecode decoded = decode_session_file(std::move(read.text));
  if (!decoded.ok()) {
    return damaged_store(path, *decoded.error);
  }
  return std::move(decoded.store);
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
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    if (std::error_code ec = create_private_directories(dir)) {
      return CliError::storage("创建配置目录 " + shown(dir) + " 失败：" + system_error_text(ec));
    }
  }

  auto text = encode_session_file(store);
  if (!text) {
    return std::move(text).error();
  }

  TemporaryFile tmp = create_temporary_file(path);
  if (tmp.fd < 0) {
    return CliError::storage("写入临时会话文件 " + shown(tmp.path) + " 失败：" +
                             system_error_text(tmp.error));
  }
  if (std::error_code ec = fill_and_close(tmp.fd, *text)) {
    remove_quietly(tmp.path);
    return CliError::storage("写入临时会话文件 " + shown(tmp.path) + " 失败：" +
                             system_error_text(ec));
  }

  std::error_code first = rename_replacing(tmp.path, path);
  if (!first) {
    return {};
  }
  std::error_code ignored;
  if (kReplaceCanFail && fs::exists(path, ignored)) {
    remove_quietly(path);
    std::error_code second = rename_replacing(tmp.path, path);
    if (!second) {
      return {};
    }
    remove_quietly(tmp.path);
    return CliError::storage("保存会话文件 " + shown(path) + " 失败：" + system_error_text(second) +
                             "（原错误：" + system_error_text(first) + "）");
  }
  remove_quietly(tmp.path);
  return CliError::storage("保存会话文件 " + shown(path) + " 失败：" + system_error_text(first));
}

std::optional<PartnerSession> find_session(const SessionStoreFile& store, std::string_view key) {
  auto it = store.sessions.find(std::string(key));
  if (it == store.sessions.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<PartnerSession> newest_session_for(const SessionStoreFile& store,
                                                 std::string_view base_url) {
  const std::string prefix = session_key(base_url, "");
  NewestSession pick(base_url);
  for (auto it = store.sessions.lower_bound(prefix);
       it != store.sessions.end() && it->first.starts_with(prefix); ++it) {
    pick.offer(it->first, it->second);
  }
  return std::move(pick.newest());
}

Status store_session(const std::filesystem::path& path, const PartnerSession& session) {
  auto loaded = load_store(path);
  SessionStoreFile store = loaded ? std::move(loaded).value() : SessionStoreFile{};
  store.version = 1;
  store.sessions.insert_or_assign(session_key(session.base_url, session.account), session);
  return save_store(path, store);
}

void remove_session(const std::filesystem::path& path, std::string_view base_url,
                    std::string_view account) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return;
  }
  auto loaded = load_store(path);
  if (!loaded) {
    return;
  }
  if (loaded->sessions.erase(session_key(base_url, account)) == 0) {
    return;
  }
  // Logout succeeds even when the file cannot be rewritten.
  (void)save_store(path, *loaded);
}

}  // namespace mibu
