#pragma once

#include <filesystem>

#include "core/host.hpp"
#include "core/result.hpp"

namespace mibu::sandbox {

// A new directory of the demo (--demo) under the user's temporary folder, made by this call
// alone and readable by its owner only: under $TMPDIR (when absolute) or /tmp with mkdtemp on
// POSIX, under the user's own temporary folder (GetTempPathW) on Windows. One file per platform.
Result<std::filesystem::path> create_demo_directory(const EnvLookup& env);

}  // namespace mibu::sandbox
