#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace mibu {

struct TextRead {
  std::string text;
  std::optional<std::string> error;  // the operating system's description, or the UTF-8 fault
  bool ok() const { return !error.has_value(); }
};

// Reads a whole file as UTF-8 text; a file that is not valid UTF-8 is a read failure.
TextRead read_text_file(const std::filesystem::path& path);

// Reads a stream to its end as UTF-8 text, with the same rule.
TextRead read_text_stream(std::istream& in);

}  // namespace mibu
