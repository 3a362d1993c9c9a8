#pragma once

// The primitives private_file.cpp builds on; each platform file provides them. Not for use
// outside src/core.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace mibu::private_file_platform {

// A directory only its owner may list or enter.
std::error_code make_private_directory(const std::filesystem::path& dir);

// A new file (failing when the name exists), readable and writable by its owner only, open
// for writing. The handle is a file descriptor, or a HANDLE on Windows.
std::error_code create_exclusive_file(const std::filesystem::path& path, std::intptr_t& handle);
std::error_code write_some(std::intptr_t handle, const char* data, std::size_t size,
                           std::size_t& written);
// Lets everyone read a file made by create_exclusive_file (its owner alone still writes it).
std::error_code let_everyone_read(std::intptr_t handle);
std::error_code flush_to_disk(std::intptr_t handle);
std::error_code close_file(std::intptr_t handle);

// Renames over an existing file. Where that can fail because the target is in use (Windows),
// replace_can_fail is true: the caller tries again for a while when refused_while_open says the
// target was open, then moves the target out of the way and renames once more.
std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
extern const bool replace_can_fail;
bool refused_while_open(const std::error_code& ec);

std::uint64_t current_process_id();

// True only when it is certain that no process of that id exists any more.
bool process_is_gone(std::uint64_t pid);

// A regular file (not a link) that belongs to the current user.
bool is_own_regular_file(const std::filesystem::path& path);

// Opens the lock file `lock`, creating it private, and checks that it is a regular file of
// this user and not a link. The handle, or -1 with `error` saying why in words for the user.
std::intptr_t open_lock_file(const std::filesystem::path& lock, std::string& error);

// One attempt to take the exclusive lock on an open lock file, without waiting.
enum class LockTry { Taken, Busy, Failed };
LockTry try_lock(std::intptr_t handle, const std::filesystem::path& lock, std::string& error);

// Closes a lock file that was opened but not locked.
void close_lock_file(std::intptr_t handle);

}  // namespace mibu::private_file_platform
