// Private files on Windows.

#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the other headers rely on its types.
#include <windows.h>

#include <aclapi.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "core/private_file.hpp"
#include "core/private_file_platform.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif

namespace mibu {

namespace fs = std::filesystem;

namespace {

// Win32 error numbers go into the system category, while errno_code puts the C runtime's errors
// into the generic one. The two must stay apart, because refused_while_open tells them apart by
// category.
std::error_code last_error_code() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::error_code errno_code() {
  return std::error_code(errno, std::generic_category());
}

std::string shown(const fs::path& path) {
  return path_to_utf8(path);
}

// Both INVALID_HANDLE_VALUE and null count as "no handle", since CreateFileW reports failure with
// the first and OpenProcess with the second.
struct HandleCloser {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
      CloseHandle(handle);
    }
  }
  // Hands the handle to the caller and leaves the invalid value behind, so the destructor closes
  // nothing.
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

// The security descriptor of a file or directory, released with LocalFree.
struct Security {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // owner and dacl point into descriptor: they are not freed on their own and must not be used
  // after this object is gone.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  // The security calls return their error instead of setting the last error, so it is kept here
  // for untrusted to report.
  DWORD status = ERROR_SUCCESS;
  ~Security() {
    if (descriptor != nullptr) {
      LocalFree(descriptor);
    }
  }
};

constexpr SECURITY_INFORMATION kOwnerAndDacl =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Asks about the object that is already open, so a rename between opening and checking cannot
// change the answer. The handle needs READ_CONTROL access for this.
void read_security(HANDLE handle, Security& security) {
  security.status = GetSecurityInfo(handle, SE_FILE_OBJECT, kOwnerAndDacl, &security.owner, nullptr,
                                    &security.dacl, nullptr, &security.descriptor);
}

void read_security(const fs::path& path, Security& security) {
  security.status =
      GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, kOwnerAndDacl, &security.owner, nullptr,
                            &security.dacl, nullptr, &security.descriptor);
}

// The SID of the user this process runs as.
std::vector<BYTE> current_user_sid() {
  HandleCloser token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle)) {
    return {};
  }
  DWORD size = 0;
  // This first call is expected to fail: it only fills in the size the buffer needs. A size still
  // at 0 means it failed for another reason.
  GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  // The SID lies inside buffer, which ends with this function, so its bytes are copied out before
  // returning.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) {
    return {};
  }
  return copy;
}

bool owned_by_current_user(PSID owner) {
  std::vector<BYTE> user = current_user_sid();
  // When the user's SID could not be read the vector is empty and the answer is false: an unknown
  // user owns nothing.
  return owner != nullptr && !user.empty() && EqualSid(owner, user.data());
}

// The owners whose files a user may trust: the user, and the administrators and the system,
// who could replace them anyway.
bool trusted_owner(PSID owner) {
  return owner != nullptr &&
         (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
          IsWellKnownSid(owner, WinLocalSystemSid) || owned_by_current_user(owner));
}

// Groups that stand for "other users" in an access list.
bool is_everybody(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid,
                                   WinBuiltinGuestsSid, WinAnonymousSid, WinInteractiveSid}) {
    if (IsWellKnownSid(sid, type)) {
      return true;
    }
  }
  return false;
}

// The same mask serves files and directories: on a directory the bits of FILE_WRITE_DATA and
// FILE_APPEND_DATA mean adding files and subdirectories, and FILE_DELETE_CHILD removing entries.
// WRITE_DAC and WRITE_OWNER count because their holder can grant itself the rest.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;

// Whatever cannot be examined counts as writable, so a failed query leads to a refusal and not to
// acceptance.
bool writable_by_everybody(PACL dacl) {
  if (dacl == nullptr) {
    return true;  // no access list: everybody may do everything
  }
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
    return true;
  }
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      return true;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Inherit-only entries apply to children, not to this object. Deny entries are passed over
    // too, so an allow entry for a listed group counts even if a deny entry would cancel it.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored in place at the end of the entry, and SidStart is merely its first part,
    // hence the address. An entry that gives Users read access alone shares no bit with
    // kWriteRights and does not match.
    if ((allowed->Mask & kWriteRights) != 0 && is_everybody(&allowed->SidStart)) {
      return true;
    }
  }
  return false;
}

// The reason a file or directory cannot be trusted, `subject` naming it in the text.
std::optional<std::string> untrusted(const Security& security, const std::string& subject) {
  // Tested first, because owner and dacl mean nothing after a failed query; the user then sees the
  // real error instead of a claim about another owner.
  if (security.status != ERROR_SUCCESS) {
    return "无法检查" + subject + "的所有者：" +
           system_error_text(
               std::error_code(static_cast<int>(security.status), std::system_category()));
  }
  if (!trusted_owner(security.owner)) {
    return subject + "属于其他用户，拒绝使用";
  }
  if (writable_by_everybody(security.dacl)) {
    return subject + "可被其他用户写入，拒绝使用";
  }
  return std::nullopt;
}

}  // namespace

// The roaming application-data folder of the current user.
std::optional<fs::path> user_config_directory(const EnvLookup&) {
  // The folder comes from the shell and not from environment variables, so the lookup passed in
  // has no effect on Windows.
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

std::optional<std::string> untrusted_directory(const fs::path& dir) {
  // A bare file name has an empty parent path, which stands for the current directory.
  const fs::path checked = dir.empty() ? fs::path(L".") : dir;
  Security security;
  read_security(checked, security);
  return untrusted(security, "所在目录 " + shown(checked) + " ");
}

Result<std::optional<FileText>, PrivateReadError> read_private_file_text(const fs::path& path) {
  using Kind = PrivateReadError::Kind;
  // These attributes belong to the name and serve only the early tests. Type and size are taken
  // again below from the opened handle, as the name may refer to another file by then.
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
    return std::optional<FileText>();
  }
  if (auto reason = untrusted_directory(path.parent_path())) {
    return PrivateReadError{Kind::Untrusted, std::move(*reason)};
  }
  // Tested before opening, because CreateFileW refuses a directory without a special flag and the
  // user would read "access denied" instead of the real reason.
  if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PrivateReadError{Kind::Failed,
                            system_error_text(std::make_error_code(std::errc::is_a_directory))};
  }
  // Shared for deletion too, so that a writer may move the file aside while it is being read
  // (a rename over it is refused all the same while it is open).
  HandleCloser file{CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    std::error_code ec = last_error_code();
    // Gone since its metadata was read: a writer has just moved it out of the way.
    if (ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND) {
      return std::optional<FileText>();
    }
    return PrivateReadError{Kind::Failed, system_error_text(ec)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PrivateReadError{Kind::Untrusted, "不是普通文件，拒绝读取"};
  }
  Security security;
  read_security(file.handle, security);
  if (auto reason = untrusted(security, "文件")) {
    return PrivateReadError{Kind::Untrusted, std::move(*reason)};
  }
  // The high half is widened before the shift, which would otherwise overflow 32 bits. With a high
  // half of 1 and a low half of 5 the size is 4294967301.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Read into storage of the file's size that is never zero-filled; what the size did not
  // cover (the file grew) is appended to a text instead.
  std::size_t expected = size < std::size_t(-1) / 2 ? static_cast<std::size_t>(size) : 0;
  // Plain new char[] leaves the bytes uninitialised, so only the first `done` of them may be read
  // later.
  std::shared_ptr<char[]> buffer(new char[expected > 0 ? expected : 1]);
  std::size_t done = 0;
  while (done < expected) {
    // ReadFile takes a 32-bit count, so large files are read in steps of at most 1 GiB: a 2.5 GiB
    // file takes at least three calls.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(expected - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file.handle, buffer.get() + done, want, &read, nullptr)) {
      return PrivateReadError{Kind::Failed, system_error_text(last_error_code())};
    }
    // The file became shorter than its recorded size; done then marks the true end of the text.
    if (read == 0) {
      break;
    }
    done += read;
  }
  // Reads on until ReadFile reports no more bytes. For a file that did not grow, the first call
  // returns 0 and rest stays empty. This loop also reads the whole file when its size was too
  // large for the buffer and expected is 0.
  std::string rest;
  char chunk[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.handle, chunk, sizeof chunk, &read, nullptr)) {
      return PrivateReadError{Kind::Failed, system_error_text(last_error_code())};
    }
    if (read == 0) {
      break;
    }
    rest.append(chunk, read);
  }
  // Only a file that grew pays for a copy: with 10 bytes expected and 14 found, the 10 in the
  // buffer and the 4 in rest are joined into one string.
  if (!rest.empty()) {
    return std::optional<FileText>(FileText::of(std::string(buffer.get(), done).append(rest)));
  }
  // The usual case copies nothing: the view covers the bytes read, and the buffer goes along as
  // its owner.
  return std::optional<FileText>(FileText(std::string_view(buffer.get(), done), buffer));
}

namespace private_file_platform {

// Each early return closes the file through HandleCloser. OPEN_ALWAYS creates a missing lock file
// and leaves the content of an existing one alone.
std::intptr_t open_lock_file(const fs::path& lock, std::string& error) {
  // A link in place of the lock file is opened as itself, never followed.
  HandleCloser file{CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    error = "无法打开锁文件 " + shown(lock) + "：" + system_error_text(last_error_code());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.handle, &info)) {
    error = "无法检查锁文件 " + shown(lock) + "：" + system_error_text(last_error_code());
    return -1;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "锁文件 " + shown(lock) + " 是符号链接，拒绝使用";
    return -1;
  }
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "锁文件 " + shown(lock) + " 不是普通文件，拒绝使用";
    return -1;
  }
  Security security;
  read_security(file.handle, security);
  if (auto reason = untrusted(security, "锁文件 " + shown(lock) + " ")) {
    error = std::move(*reason);
    return -1;
  }
  // From here the caller owns the handle and must end it with close_lock_file or, once locked,
  // through PrivateFileLock::release.
  return reinterpret_cast<std::intptr_t>(file.release());
}

LockTry try_lock(std::intptr_t handle, const fs::path& lock, std::string& error) {
  // The zeroed structure gives offset 0 and the call a length of 1, so the lock covers just the
  // first byte. That is enough as long as every user of the file locks the same byte; Windows
  // allows locking it even in an empty file.
  OVERLAPPED whole{};
  if (LockFileEx(reinterpret_cast<HANDLE>(handle),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    return LockTry::Taken;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION) {
    return LockTry::Busy;
  }
  error = "无法锁定锁文件 " + shown(lock) + "：" + system_error_text(last_error_code());
  return LockTry::Failed;
}

void close_lock_file(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace private_file_platform

void PrivateFileLock::release() {
  if (handle_ != kNoHandle) {
    auto handle = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED whole{};
    // Must name the same range as try_lock: offset 0, length 1. Unlocking before closing frees the
    // lock at once, whereas Windows gives no fixed time for dropping locks left on a closed
    // handle.
    UnlockFileEx(handle, 0, 1, 0, &whole);
    CloseHandle(handle);
    // Makes a second call do nothing, so the handle is not closed twice.
    handle_ = kNoHandle;
  }
}

namespace private_file_platform {

std::error_code make_private_directory(const fs::path& dir) {
  return _wmkdir(dir.c_str()) == 0 ? std::error_code() : errno_code();
}

std::error_code create_exclusive_file(const fs::path& path, std::intptr_t& handle) {
  // The result is a C runtime descriptor, not a HANDLE: it belongs with write_some, flush_to_disk
  // and close_file, never with the lock functions. _O_BINARY keeps LF from becoming CR LF, and
  // _O_EXCL makes an existing name fail.
  int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return errno_code();
  }
  handle = fd;
  return {};
}

std::error_code write_some(std::intptr_t handle, const char* data, std::size_t size,
                           std::size_t& written) {
  // _write takes an unsigned count but returns an int, so one call is limited to 1 GiB, which fits
  // both. For 3 GiB, written is at most 1 GiB and the caller has to continue from there.
  constexpr std::size_t kChunk = 1u << 30;
  int n =
      _write(static_cast<int>(handle), data, static_cast<unsigned>(size < kChunk ? size : kChunk));
  if (n < 0) {
    return errno_code();
  }
  written = static_cast<std::size_t>(n);
  return {};
}

// The file has the permissions it inherits from its directory: nothing to widen here.
std::error_code let_everyone_read(std::intptr_t) {
  return {};
}

std::error_code flush_to_disk(std::intptr_t handle) {
  return _commit(static_cast<int>(handle)) == 0 ? std::error_code() : errno_code();
}

std::error_code close_file(std::intptr_t handle) {
  return _close(static_cast<int>(handle)) == 0 ? std::error_code() : errno_code();
}

// MoveFileExW refuses to replace a file that another process holds open, even one shared for
// deletion (as read_private_file shares it): access denied, or a sharing violation when it was
// not shared for deletion.
std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  // Write-through makes the call return only after the move has reached the disk. Copying is not
  // allowed, so a move to another volume fails instead of turning into a copy that is not atomic.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return last_error_code();
}

const bool replace_can_fail = true;

// The category matters because the numbers overlap: ERROR_ACCESS_DENIED is 5, and so is EIO in the
// generic category. Access denied can also be a lasting lack of permission, so a true result does
// not promise that another try will succeed.
bool refused_while_open(const std::error_code& ec) {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_SHARING_VIOLATION);
}

std::uint64_t current_process_id() {
  return GetCurrentProcessId();
}

bool process_is_gone(std::uint64_t pid) {
  // Without the upper limit the cast to DWORD would cut the id down to that of another process:
  // 4294967300 would become 4.
  if (pid == 0 || pid > 0xFFFFFFFFu) {
    return false;  // no writer of ours has such an id
  }
  HandleCloser process{
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))};
  if (process.handle == nullptr) {
    process.handle = INVALID_HANDLE_VALUE;
    // This error is how OpenProcess says that the id does not exist. Others, such as access
    // denied, leave the question open, so they answer false.
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  DWORD code = 0;
  // A finished process can still be opened while someone holds a handle to it, so its exit code
  // decides. One that ended with the value of STILL_ACTIVE itself is taken for running, which errs
  // on the cautious side.
  return GetExitCodeProcess(process.handle, &code) && code != STILL_ACTIVE;
}

bool is_own_regular_file(const fs::path& path) {
  // Describes a link itself and not its target, which is what lets the reparse-point test reject
  // links.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  Security security;
  read_security(path, security);
  // Stricter than trusted_owner: a file owned by the administrators or the system does not count
  // as the user's own, and neither does one whose owner cannot be read.
  return security.status == ERROR_SUCCESS && owned_by_current_user(security.owner);
}

}  // namespace private_file_platform

}  // namespace mibu
