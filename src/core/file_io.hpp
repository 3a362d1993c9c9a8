#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "core/result.hpp"

namespace mibu {

// Why a text could not be read: the operating system's description, or the UTF-8 fault, for the
// caller to word into its own error. (A type of its own, as the value is a text too.)
struct ReadError {
  std::string reason;
  bool too_large = false;  // read_file_bytes only: over its limit (no reason then)
};

inline constexpr char kNotRegularFileReason[] = "不是普通文件（管道、设备等不予读取）";

// Reads a whole file as UTF-8 text; a file that is not valid UTF-8 is a read failure.
Result<std::string, ReadError> read_text_file(const std::filesystem::path& path);

// Reads a whole file as bytes, whatever they are; a file of more than `max_bytes` is refused
// (`too_large`) without holding more than that, and so is anything but a regular file (a FIFO,
// a device: kNotRegularFileReason) without opening it.
Result<std::string, ReadError> read_file_bytes(const std::filesystem::path& path,
                                               std::uintmax_t max_bytes);

// Reads a stream to its end as UTF-8 text, with the same rule.
Result<std::string, ReadError> read_text_stream(std::istream& in);

}  // namespace mibu
