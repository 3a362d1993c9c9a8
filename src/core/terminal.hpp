#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret.hpp"

namespace mibu {

// The console a person may be sitting at: one file per platform (terminal_posix.cpp,
// terminal_windows.cpp).

bool stdin_is_terminal();
bool stderr_is_terminal();
bool stdout_is_terminal();

// Shows the prompt on the terminal and reads one line from standard input (which must be that
// terminal) with echo off, restoring the terminal afterwards, also when the read is interrupted.
// The value is the line typed, without its line end; the error, why nothing could be read. The
// buffers the line passed through are wiped.
Result<SecretString, std::string> read_hidden_line(std::string_view prompt);

}  // namespace mibu
