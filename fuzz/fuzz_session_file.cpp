// The session file reader on arbitrary bytes: decode_session_file, and load_store on the same
// bytes in a real file. Properties:
// - scan_session_file, which hands over one session at a time, finds the same fault or the
//   same sessions in the same order;
// - load_store accepts exactly what decode_session_file accepts and reads the same store;
//   a refusal is the storage error that tells the user to delete the file;
// - an accepted store round-trips: encoded, it decodes to the same store, and encoding that
//   again gives the same text (the writer is stable);
// - every session read has the required members, and the text written is valid UTF-8;
// - the sessions read are usable: set-up picks the newest session of a gateway from the file,
//   the expiry check answers, and auth status shows each one in both output modes (never its
//   token) as UTF-8, the JSON form readable.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_commands.hpp"
#include "auth/session_file.hpp"
#include "auth/session_store.hpp"
#include "auth/token_resolution.hpp"
#include "core/output.hpp"
#include "core/text.hpp"
#include "support/fuzz_support.hpp"

namespace {

std::filesystem::path scratch_file() {
  static const std::filesystem::path path = [] {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("mibu-fuzz-session-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir / "sessions.json";
  }();
  return path;
}

mibu::GatewayContext& status_context() {
  static mibu::fuzz::FixedClock clock;
  static mibu::fuzz::CountingRandom random;
  static std::istringstream in;
  static mibu::Host host{in, [](std::string_view) { return std::optional<std::string>(); }, clock,
                         random};
  static mibu::GatewayContext* ctx = [] {
    auto http = mibu::build_http_client(std::chrono::seconds(5));
    FUZZ_CHECK(http.ok(), "http client");
    return new mibu::GatewayContext("https://openapi.mibu.example", "", std::nullopt, std::nullopt,
                                    std::move(http).value(), host);
  }();
  return *ctx;
}

// The session a lookup by gateway address must pick, from the store in memory: the newest of that
// address (by the second, then by the millisecond where both have it), on equal times the first
// key by bytes; a key whose account part holds a colon belongs to no address.
std::optional<mibu::PartnerSession> newest_session_for(const mibu::SessionStoreFile& store,
                                                       const std::string& base_url) {
  const std::string prefix = mibu::session_key(base_url, "");
  auto later = [](const mibu::PartnerSession& a, const mibu::PartnerSession& b) {
    if (a.updated_at_unix != b.updated_at_unix) {
      return a.updated_at_unix > b.updated_at_unix;
    }
    return a.updated_at_ms && b.updated_at_ms && *a.updated_at_ms > *b.updated_at_ms;
  };
  std::optional<mibu::PartnerSession> newest;
  for (const auto& [key, session] : store.sessions) {
    bool here = key.starts_with(prefix) && key.find(':', prefix.size()) == std::string::npos;
    if (here && (!newest || later(session, *newest))) {
      newest = session;
    }
  }
  return newest;
}

void check_sessions_usable(const mibu::SessionStoreFile& store, const std::filesystem::path& path) {
  mibu::fuzz::FixedClock clock;
  mibu::GatewayContext& ctx = status_context();
  std::size_t shown = 0;
  for (const auto& [key, session] : store.sessions) {
    auto picked = mibu::resolve_initial_session(session.base_url, std::nullopt, path, clock);
    FUZZ_CHECK(picked.ok() && *picked == newest_session_for(store, session.base_url), key);
    (void)mibu::is_expiring(session, clock);
    if (shown++ >= 4) {
      continue;
    }
    ctx.set_current_session(session);
    for (bool json : {false, true}) {
      std::ostringstream out;
      std::ostringstream err;
      mibu::Output output{out, err, json};
      FUZZ_CHECK(mibu::run_auth_status({}, ctx, output).ok(), key);
      FUZZ_CHECK(mibu::is_valid_utf8(out.str()) && err.str().empty(), out.str());
      FUZZ_CHECK(json ? mibu::fuzz::reads_as_json(out.str()) : true, out.str());
      FUZZ_CHECK(session.token.size() < 4 || out.str().find(session.token) == std::string::npos ||
                     session.account.find(session.token) != std::string::npos ||
                     session.base_url.find(session.token) != std::string::npos,
                 out.str());
    }
  }
}

// The one-session-at-a-time reading finds the same fault, or hands over the same sessions in
// byte order of their keys.
void check_scan_agrees(std::string_view text,
                       const mibu::Result<mibu::SessionStoreFile, std::string>& decoded) {
  std::vector<std::pair<std::string, mibu::PartnerSession>> seen;
  std::optional<std::string> fault = mibu::scan_session_file(
      std::string(text), [&](std::string_view key, const mibu::PartnerSession& session) {
        seen.emplace_back(std::string(key), session);
      });
  FUZZ_CHECK(fault.has_value() != decoded.ok() && (!fault || *fault == decoded.error()),
             std::string(text));
  if (!fault) {
    auto same = [](const auto& a, const auto& b) {
      return a.first == b.first && a.second == b.second;
    };
    FUZZ_CHECK(std::equal(seen.begin(), seen.end(), decoded.value().sessions.begin(),
                          decoded.value().sessions.end(), same),
               std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = mibu::fuzz::as_text(data, size);
  auto decoded = mibu::decode_session_file(std::string(text));
  check_scan_agrees(text, decoded);

  std::filesystem::path path = scratch_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // Private whatever the umask: the store refuses files others could have written.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto loaded = mibu::load_store(path);
  if (!decoded.ok()) {
    FUZZ_CHECK(!decoded.error().empty(), std::string(text));
    FUZZ_CHECK(!loaded.ok(), std::string(text));
    FUZZ_CHECK(loaded.error().code() == "storage_error", loaded.error().code());
    FUZZ_CHECK(
        loaded.error().message().ends_with("（可删除后重新登录）") || !mibu::is_valid_utf8(text),
        loaded.error().message());
    mibu::fuzz::check_error_prints(loaded.error());
    return 0;
  }
  FUZZ_CHECK(loaded.ok() && *loaded == decoded.value(), std::string(text));

  auto encoded = mibu::encode_session_file(decoded.value());
  FUZZ_CHECK(encoded.ok(), std::string(text));
  FUZZ_CHECK(mibu::is_valid_utf8(*encoded), *encoded);
  auto again = mibu::decode_session_file(*encoded);
  FUZZ_CHECK(again.ok(), *encoded + "\n" + again.error());
  FUZZ_CHECK(again.value() == decoded.value(), *encoded);
  auto reencoded = mibu::encode_session_file(again.value());
  FUZZ_CHECK(reencoded.ok() && *reencoded == *encoded, *encoded);
  check_sessions_usable(decoded.value(), path);
  return 0;
}
