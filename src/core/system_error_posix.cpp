#include "core/system_error.hpp"

namespace mibu {

std::string system_error_text(const std::error_code& error) {
  // strerror texts carry no line break or full stop.
  return error.message();
}

}  // namespace mibu
