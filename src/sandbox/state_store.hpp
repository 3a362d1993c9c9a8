#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/private_file.hpp"
#include "core/result.hpp"
#include "sandbox/login_keys.hpp"
#include "sandbox/settings.hpp"
#include "sandbox/state.hpp"

namespace mibu::sandbox {

// The sandbox's memory in a directory (--state-dir), so that a restart loses nothing a partner
// made: the login key (login-key.pem) and state.json with every account's addresses, orders,
// cart, cart receipts and temporary orders, the stock and the id counters. Sessions are not
// kept (tokens are secrets): after a restart clients log in again. Passwords and credit limits
// come from the command line of each start, never from the directory.
//
// Both files are private (0600, in a directory created 0700) and replaced as a whole (a new
// file, flushed, renamed over the old one), so a crash leaves the old state or the new one. The
// directory must be trustworthy as the client's session folder is (core's untrusted_directory:
// the user's or root's, not writable by group or others), else nothing is written into it. It
// is locked while the sandbox runs: a second sandbox on it does not start.
class StateStore {
 public:
  static Result<std::unique_ptr<StateStore>> open(const std::filesystem::path& dir);

  // The login key kept in the directory; generated and kept on the first start.
  Result<LoginKeyPair> login_key() const;

  // Fills an empty state from state.json, or seeds it when there is none yet. Accounts given
  // now but not in the file are seeded; accounts in the file but not given now are kept in the
  // file and cannot log in. A file that cannot be read is an error naming it: nothing is
  // silently replaced. Writes the result back.
  Status load_or_seed(State& state, const SandboxSettings& settings, std::int64_t now_ms);

  // Writes the state as it is now, taking the state's lock while reading it. Writes are
  // serialised and each writes the latest state, so the file never goes back in time.
  Status save(State& state);

  const std::filesystem::path& state_file() const { return state_file_; }

 private:
  StateStore(std::filesystem::path dir, PrivateFileLock lock);

  std::filesystem::path dir_;
  std::filesystem::path state_file_;
  PrivateFileLock lock_;
  std::mutex write_mutex_;
  std::string last_written_;
};

}  // namespace mibu::sandbox
