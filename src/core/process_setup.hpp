#pragma once

#include <string>
#include <vector>

namespace mibu {

// The process's settings for one invocation: made once in main, before anything is read or
// written, and undone where they outlive the process (the console's code page) when it ends.
// One file per platform (process_setup_posix.cpp, process_setup_windows.cpp).
//
// Everywhere:
// - standard input, output and error carry bytes unchanged (on Windows: binary mode, so a line
//   break inside a password stays part of it, a 0x1A byte does not end the input and LF is not
//   turned into CR LF);
// - no core dumps or crash dialogs: a core of this process would hold the password, the tokens
//   and the session file's content, and a dialog would hold an unattended job on screen;
// - a full disk, a file-size limit (ulimit -f) or a closed pipe on standard output makes a write
//   fail with an error that the program reports, instead of a signal killing it and leaving a
//   cut file behind.
// POSIX systems: a standard stream the process was started without (fd 0, 1 or 2 closed) keeps
// failing as a closed one would, and no file opened later can take its place.
// Windows: a console shows the program's UTF-8 (Chinese included); its previous output code page
// comes back at the end, also when Ctrl+C ends the process early.
class ProcessSetup {
 public:
  ProcessSetup();
  ~ProcessSetup();
  ProcessSetup(const ProcessSetup&) = delete;
  ProcessSetup& operator=(const ProcessSetup&) = delete;

  // The command-line arguments after the program name, as UTF-8 (on Windows read from the
  // system's UTF-16 command line: argv holds them in the legacy code page).
  std::vector<std::string> arguments(int argc, char** argv) const;
};

}  // namespace mibu
