// What both platforms share; append_file_posix.cpp and append_file_windows.cpp open, append and
// close.

#include "core/append_file.hpp"

#include <utility>

namespace mibu {

AppendFile::~AppendFile() {
  close();
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

std::string short_write_reason(std::size_t written, std::size_t size) {
  return "只写入了 " + std::to_string(written) + " / " + std::to_string(size) + " 字节";
}

}  // namespace mibu
