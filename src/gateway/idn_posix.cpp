#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "gateway/idn.hpp"

namespace mibu {

namespace {

struct Idn2Free {
  void operator()(char* text) const { idn2_free(text); }
};

std::optional<std::string> convert(const std::string& name, int flags) {
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(name.c_str(), &raw, flags);
  std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc != IDN2_OK || raw == nullptr) {
    return std::nullopt;
  }
  return std::string(owned.get());
}

}  // namespace

std::optional<std::string> idn_to_ascii(std::string_view utf8_name) {
  std::string name(utf8_name);
  if (name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Today's rules first; a name they refuse gets the older (transitional) mapping, as browsers
  // and libcurl do.
  if (auto ascii = convert(name, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL)) {
    return ascii;
  }
  return convert(name, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
}

}  // namespace mibu
