// Writes the manual page of mibu-partner-sandbox to standard output, from the options its
// command line is read with. Run by the build.
#include <iostream>

#include "sandbox/settings.hpp"

int main() {
  std::cout << mibu::sandbox::render_sandbox_manual_page();
  std::cout.flush();
  return std::cout ? 0 : 1;
}
