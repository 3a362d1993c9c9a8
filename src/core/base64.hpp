#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mibu {

// Standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes standard Base64 with its padding; white space between characters is skipped (PEM
// bodies are broken into lines). Nothing when any other character or a bad length occurs.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Decodes standard Base64 with its padding and nothing else: no white space, not empty.
std::optional<std::vector<std::uint8_t>> base64_decode_exact(std::string_view text);

}  // namespace mibu
