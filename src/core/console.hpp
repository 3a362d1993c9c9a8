#pragma once

#include <string>
#include <vector>

namespace mibu {

// The process's standard streams and console for the length of one invocation. While it lives,
// standard input, output and error carry bytes unchanged (on Windows: binary mode, so a line
// break inside a password stays, a 0x1A byte does not end the input and LF is not turned into
// CR LF) and a console shows the program's UTF-8 text; the console's previous output code page
// comes back when it ends. Create it once in main, before anything is read or written.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // The command-line arguments after the program name, as UTF-8 (on Windows read from the
  // system's UTF-16 command line; argc and argv are used elsewhere).
  std::vector<std::string> arguments(int argc, char** argv) const;

 private:
  unsigned previous_output_code_page_ = 0;
};

}  // namespace mibu
