#include "core/file_io.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <optional>
#include <system_error>

#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// Appends the rest of the stream to what was read so far and checks the whole text. A failed
// read is reported with the operating system's reason (a directory, a closed descriptor), which
// the stream leaves in errno.
Result<std::string, ReadError> read_rest(std::istream& in, std::string text) {
  std::array<char, 1 << 16> chunk;
  errno = 0;
  while (true) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) {
      break;
    }
  }
  if (in.bad()) {
    int err = errno != 0 ? errno : EIO;
    return ReadError{system_error_text(std::error_code(err, std::generic_category()))};
  }
  if (!is_valid_utf8(text)) {
    return ReadError{kNotUtf8Reason};
  }
  return text;
}

// Opens a file for reading; a directory, or a file that cannot be opened, is a read failure with
// the operating system's reason.
std::optional<ReadError> open_for_reading(const std::filesystem::path& path, std::ifstream& in) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return ReadError{system_error_text(std::make_error_code(std::errc::is_a_directory))};
  }
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) {
    int err = errno != 0 ? errno : ENOENT;
    return ReadError{system_error_text(std::error_code(err, std::generic_category()))};
  }
  return std::nullopt;
}

}  // namespace

Result<std::string, ReadError> read_text_stream(std::istream& in) {
  return read_rest(in, {});
}

Result<std::string, ReadError> read_text_file(const std::filesystem::path& path) {
  std::ifstream in;
  if (std::optional<ReadError> fault = open_for_reading(path, in)) {
    return std::move(*fault);
  }
  std::error_code ec;
  // A file of known size is read in one piece into a text of that size: growing a buffer
  // while reading would copy a large file several times. Whatever the size did not cover (a
  // file that grew meanwhile, or one without a size) is read as a stream.
  std::string head;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > 0 && size < head.max_size()) {
    head.resize(static_cast<std::size_t>(size));
    in.read(head.data(), static_cast<std::streamsize>(size));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (in.eof()) {
      in.clear(std::ios::eofbit);
    }
  }
  return read_rest(in, std::move(head));
}

Result<std::string, ReadError> read_file_bytes(const std::filesystem::path& path,
                                               std::uintmax_t max_bytes) {
  std::error_code ec;
  std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (!ec && type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::directory) {
    // A FIFO would block the open until someone writes, a device may never end.
    return ReadError{kNotRegularFileReason};
  }
  std::ifstream in;
  if (std::optional<ReadError> fault = open_for_reading(path, in)) {
    return std::move(*fault);
  }
  std::string bytes;
  std::array<char, 1 << 16> chunk;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes) {
      return ReadError{{}, true};
    }
  }
  if (in.bad()) {
    int err = errno != 0 ? errno : EIO;
    return ReadError{system_error_text(std::error_code(err, std::generic_category()))};
  }
  return bytes;
}

}  // namespace mibu
