#include <cstdlib>

#include "core/console.hpp"
#include "core/host.hpp"

namespace mibu {

// POSIX streams carry bytes unchanged and terminals take the program's UTF-8 as it is.
ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

std::vector<std::string> ConsoleSession::arguments(int argc, char** argv) const {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace mibu
