#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/host.hpp"
#include "core/result.hpp"

namespace mibu {

// Where the session file of this invocation lives: --session-file when given (even with
// --no-persist); nothing with --no-persist alone; otherwise the default location.
Result<std::optional<std::filesystem::path>> locate_session_path(
    const std::optional<std::filesystem::path>& session_file, bool no_persist,
    const EnvLookup& env);

// The per-user default location of sessions.json.
Result<std::filesystem::path> default_session_path(const EnvLookup& env);

}  // namespace mibu
