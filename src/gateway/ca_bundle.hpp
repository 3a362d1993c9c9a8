#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mibu {

// Extra CA certificates the HTTP client trusts besides the system's store (--ca-file,
// MIBU_PARTNER_CA_FILE or SSL_CERT_FILE), for a company's TLS proxy or a test gateway.
struct CaBundle {
  std::filesystem::path path;
  std::vector<std::vector<std::uint8_t>> certificates;  // DER, in the order of the file
};

// Reads every "-----BEGIN CERTIFICATE-----" block of a PEM file; text around the blocks and
// blocks of other kinds (keys, CRLs) are skipped. ca_file_invalid when the file cannot be read,
// holds no certificate, or a certificate block is not a well-formed DER certificate.
Result<CaBundle> read_ca_bundle(const std::filesystem::path& path);

// ca_file_invalid (exit code 2): "读取 CA 证书文件 {path} 失败：{reason}".
CliError ca_file_error(const std::filesystem::path& path, std::string_view reason);

// The reason given for the certificate at `index` (0-based) that cannot be used; the same on
// every platform, whichever library refused it.
std::string malformed_certificate_reason(std::size_t index);

}  // namespace mibu
