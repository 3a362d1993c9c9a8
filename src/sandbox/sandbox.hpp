#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/host.hpp"
#include "core/result.hpp"
#include "sandbox/settings.hpp"

namespace mibu::sandbox {

// A running sandbox: the login service and the open API on 127.0.0.1, with its own state.
// Used by mibu-partner-sandbox and, in-process, by tests.
class Sandbox {
 public:
  // Loads or generates the login key, writes the public key file when asked, seeds the state,
  // binds 127.0.0.1 and starts serving. `log` (may be null) receives one line per request when
  // the settings ask for it. The clock and random source must outlive the sandbox.
  static Result<std::unique_ptr<Sandbox>> start(SandboxSettings settings, const Clock& clock,
                                                RandomSource& random, std::ostream* log = nullptr);

  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& base_url() const;
  std::uint16_t port() const;
  // The login public key as a SubjectPublicKeyInfo PEM text.
  const std::string& public_key_pem() const;

  // Stops serving: waits that are in progress (processing time, latency) end at once, requests
  // being handled are finished, then the listening thread ends. Called by the destructor too.
  void stop();

 private:
  struct Impl;
  explicit Sandbox(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mibu::sandbox
