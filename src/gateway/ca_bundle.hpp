#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// The extra CA bundle the options name, read only when the first TLS connection is about to be
// made, and once per process however many clients (the workers of a batch) ask for it: a
// command that makes no TLS connection (a plain-http gateway, a command that sends nothing)
// never reads it, so a stale SSL_CERT_FILE cannot break it. Thread-safe.
class LazyCaBundle {
 public:
  LazyCaBundle(std::filesystem::path path, std::string source)
      : path_(std::move(path)), source_(std::move(source)) {}

  const std::filesystem::path& path() const { return path_; }
  // Where the path came from ("--ca-file", "MIBU_PARTNER_CA_FILE", "SSL_CERT_FILE").
  const std::string& source() const { return source_; }

  struct Loaded {
    // Null when the path is the very file the system's store is read from (`system_file`): its
    // certificates are trusted already, and the file is not read a second time.
    std::shared_ptr<const CaBundle> bundle;
    bool first = false;  // this call read (or skipped) the file; later calls share its result
  };
  // The first call decides, later calls (with any `system_file`) get the same bundle or error.
  Result<Loaded> get(const std::optional<std::filesystem::path>& system_file);

 private:
  std::filesystem::path path_;
  std::string source_;
  std::mutex mutex_;
  std::optional<Result<std::shared_ptr<const CaBundle>>> loaded_;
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
