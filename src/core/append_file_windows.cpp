#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the other headers rely on its types.
#include <windows.h>

#include <system_error>

#include "core/append_file.hpp"
#include "core/system_error.hpp"

namespace mibu {

namespace {

std::string last_error_text() {
  return system_error_text(
      std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile goes to the end of the file as it
  // is at that moment, whoever else appends.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return last_error_text();
  }
  return AppendFile(reinterpret_cast<std::intptr_t>(file));
}

void AppendFile::close() {
  if (handle_ != kNoHandle) {
    CloseHandle(as_handle(handle_));
    handle_ = kNoHandle;
  }
}

std::optional<std::string> AppendFile::append(std::string_view bytes) const {
  if (bytes.size() > MAXDWORD) {
    return std::string("一次写入超过 4 GiB");
  }
  DWORD written = 0;
  if (!WriteFile(as_handle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                 nullptr)) {
    return last_error_text();
  }
  if (written != bytes.size()) {
    return short_write_reason(written, bytes.size());
  }
  return std::nullopt;
}

}  // namespace mibu
