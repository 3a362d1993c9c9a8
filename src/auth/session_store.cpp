#include "auth/session_store.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Result<std::optional<std::filesystem::path>> locate_session_path(
    const std::optional<std::filesystem::path>& session_file, bool no_persist,
    const EnvLookup& env) {
  if (session_file) {
    return std::optional<std::filesystem::path>(*session_file);
  }
  if (no_persist) {
    return std::optional<std::filesystem::path>();
  }
  auto path = default_session_path(env);
  if (!path) {
    return std::move(path).error();
  }
  return std::optional<std::filesystem::path>(std::move(path).value());
}

Result<std::filesystem::path> default_session_path(const EnvLookup&) {
  return not_implemented();
}

}  // namespace mibu
