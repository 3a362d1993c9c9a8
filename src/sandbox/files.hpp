#pragma once

#include <filesystem>
#include <string_view>

#include "core/private_file.hpp"
#include "core/result.hpp"

namespace mibu::sandbox {

// The sandbox's files, written with the program's private file code (core/private_file.hpp);
// failures become the sandbox's "sandbox_file_error".

// Replaces the file at `path` with `content` as a whole: a new file beside it (created
// exclusively, never through a link), flushed to disk and renamed over `path`. A reader sees the
// old content or the new one, never a part; a symbolic link at `path` is replaced, not followed.
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    FileReaders readers);

// Creates the directory (and missing parents) with mode 0700 when it does not exist; an
// existing directory is used as it is.
Status ensure_private_directory(const std::filesystem::path& dir);

// An exclusive lock on a directory while the returned lock lives (the lock file "lock" inside
// it), so that two sandboxes never share one state directory: "sandbox_state_in_use" when
// another holds it.
Result<PrivateFileLock> lock_directory(const std::filesystem::path& dir);

}  // namespace mibu::sandbox
