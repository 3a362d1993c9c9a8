#include "core/system_error.hpp"

#include "core/text.hpp"
#include "core/wide_text.hpp"

namespace mibu {

std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return windows_message_text(static_cast<DWORD>(error.value()));
  }
  // The C runtime's errno texts are English ASCII; anything else is not trusted to be UTF-8.
  std::string text = error.message();
  if (!is_valid_utf8(text)) {
    std::string text = "error ";
    text += std::to_string(error.value());
    return text;
  }
  return text;
}

}  // namespace mibu
