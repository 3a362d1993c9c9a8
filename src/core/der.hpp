#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mibu {

// DER (the binary form of ASN.1) as far as RSA keys need it: one element read, one written.

// One DER element: its tag and content, and what follows it.
struct DerElement {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
  std::span<const std::uint8_t> rest;
};

// The first element of `in`; absent when its length is indefinite, absurd or runs past the end.
std::optional<DerElement> read_der(std::span<const std::uint8_t> in);

// The element with `tag` around `content`, its length in the shortest form.
std::vector<std::uint8_t> der_element(std::uint8_t tag, std::span<const std::uint8_t> content);

}  // namespace mibu
