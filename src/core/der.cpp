/*
 * Converts between raw bytes and single DER elements, one function for each direction. Reading
 * copies nothing: content and rest are views into the caller's buffer, which must outlive them.
 */
#include "core/der.hpp"

namespace mibu {

std::optional<DerElement> read_der(std::span<const std::uint8_t> in) {
  if (in.size() < 2) {
    return std::nullopt;
  }
  DerElement element;
  element.tag = in[0];
  std::size_t length = in[1];
  std::size_t header = 2;
  // Long form: the low seven bits count the big-endian length bytes that follow. 82 01 0A gives
  // count 2, length 266 and header 4.
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) {
      return std::nullopt;  // indefinite or absurd lengths are not DER
    }
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | in[2 + i];
    }
    header += count;
  }
  // The header is known to fit here, so the subtraction cannot wrap, whereas header + length might
  // where size_t is 32 bits.
  if (in.size() - header < length) {
    return std::nullopt;
  }
  element.content = in.subspan(header, length);
  element.rest = in.subspan(header + length);
  return element;
}

std::vector<std::uint8_t> der_element(std::uint8_t tag, std::span<const std::uint8_t> content) {
  std::vector<std::uint8_t> out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    std::vector<std::uint8_t> length;
    for (; n > 0; n >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(n & 0xFF));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace mibu
