#include "core/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <sstream>
#include <system_error>

#include "core/text.hpp"

namespace mibu {

namespace {

constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";

}  // namespace

TextRead read_text_stream(std::istream& in) {
  TextRead result;
  std::ostringstream buffer;
  if (in.peek() != std::char_traits<char>::eof()) {
    buffer << in.rdbuf();
  }
  if (in.bad()) {
    result.error = std::make_error_code(std::errc::io_error).message();
    return result;
  }
  result.text = std::move(buffer).str();
  if (!is_valid_utf8(result.text)) {
    result.text.clear();
    result.error = kNotUtf8;
  }
  return result;
}

TextRead read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return TextRead{{}, std::make_error_code(std::errc::is_a_directory).message()};
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno != 0 ? errno : ENOENT;
    return TextRead{{}, std::error_code(err, std::generic_category()).message()};
  }
  return read_text_stream(in);
}

}  // namespace mibu
