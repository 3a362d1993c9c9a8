#include "gateway/ca_bundle.hpp"

#include <optional>

#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// Far above any real bundle (the whole public trust store is about 200 KiB); a path to an
// endless device is refused instead of read until memory runs out.
constexpr std::uintmax_t kMaxBundleBytes = std::uintmax_t{16} << 20;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The length of a DER element at `at` (tag already skipped), or nothing when it is not a
// definite length that fits in what is left.
std::optional<std::size_t> der_length(const std::vector<std::uint8_t>& der, std::size_t& at) {
  if (at >= der.size()) {
    return std::nullopt;
  }
  std::uint8_t first = der[at++];
  if (first < 0x80) {
    return first;
  }
  std::size_t octets = first & 0x7F;
  if (octets == 0 || octets > 4 || der.size() - at < octets) {
    return std::nullopt;  // indefinite lengths are not DER
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < octets; ++i) {
    length = (length << 8) | der[at++];
  }
  return length;
}

// A certificate is a SEQUENCE that fills the block exactly and starts with another SEQUENCE
// (the signed part). The platform's library checks the rest when the client is built.
bool looks_like_certificate(const std::vector<std::uint8_t>& der) {
  std::size_t at = 0;
  if (der.empty() || der[at++] != 0x30) {
    return false;
  }
  std::optional<std::size_t> length = der_length(der, at);
  if (!length || *length != der.size() - at || at >= der.size() || der[at++] != 0x30) {
    return false;
  }
  std::optional<std::size_t> inner = der_length(der, at);
  return inner && *inner <= der.size() - at;
}

}  // namespace

CliError ca_file_error(const std::filesystem::path& path, std::string_view reason) {
  return CliError::invalid("ca_file_invalid",
                           concat({"读取 CA 证书文件 ", path_to_utf8(path), " 失败：", reason}));
}

std::string malformed_certificate_reason(std::size_t index) {
  return concat({"第 ", std::to_string(index + 1), " 个证书不是有效的 X.509 证书"});
}

Result<CaBundle> read_ca_bundle(const std::filesystem::path& path) {
  Result<std::string, ReadError> read = read_file_bytes(path, kMaxBundleBytes);
  if (!read.ok()) {
    return ca_file_error(path, read.error().too_large ? std::string("文件超过 16 MiB，不是证书文件")
                                                      : read.error().reason);
  }
  CaBundle bundle;
  bundle.path = path;
  std::string_view rest = *read;
  for (std::size_t begin = rest.find(kBegin); begin != std::string_view::npos;
       begin = rest.find(kBegin)) {
    rest.remove_prefix(begin + kBegin.size());
    std::size_t end = rest.find(kEnd);
    const std::size_t index = bundle.certificates.size();
    if (end == std::string_view::npos) {
      return ca_file_error(path,
                           concat({"第 ", std::to_string(index + 1), " 个证书缺少结尾行 ", kEnd}));
    }
    std::optional<std::vector<std::uint8_t>> der = base64_decode(rest.substr(0, end));
    if (!der || !looks_like_certificate(*der)) {
      return ca_file_error(path, malformed_certificate_reason(index));
    }
    bundle.certificates.push_back(std::move(*der));
    rest.remove_prefix(end + kEnd.size());
  }
  if (bundle.certificates.empty()) {
    return ca_file_error(path, concat({"文件中没有 PEM 格式的证书（", kBegin, "）"}));
  }
  return bundle;
}

Result<LazyCaBundle::Loaded> LazyCaBundle::get(
    const std::optional<std::filesystem::path>& system_file) {
  std::lock_guard lock(mutex_);
  const bool first = !loaded_;
  if (first) {
    std::error_code ignored;
    if (system_file && std::filesystem::equivalent(path_, *system_file, ignored)) {
      loaded_.emplace(std::shared_ptr<const CaBundle>());
    } else if (Result<CaBundle> read = read_ca_bundle(path_); read.ok()) {
      loaded_.emplace(std::make_shared<const CaBundle>(std::move(read).value()));
    } else {
      loaded_.emplace(std::move(read).error());
    }
  }
  if (!loaded_->ok()) {
    return loaded_->error();
  }
  return Loaded{loaded_->value(), first};
}

}  // namespace mibu
