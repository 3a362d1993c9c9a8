#include "gateway/base_url.hpp"

#include "core/text.hpp"

namespace mibu {

Result<std::string> validate_base_url(std::string_view raw) {
  std::string url(trim(raw));
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace mibu
