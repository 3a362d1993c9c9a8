#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "core/host.hpp"
#include "core/process_setup.hpp"

namespace mibu {

namespace {

// A standard stream the process was started without gets a placeholder, so that no file the
// program opens later (the session file, a key, a library's configuration) takes its number and
// receives the output, or is read as the input. The placeholder is /dev/null opened for the
// other direction: reading standard input or writing standard output then fails with EBADF, as it
// would on the closed descriptor.
void hold_closed_standard_streams() {
  for (int fd : {0, 1, 2}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    int placeholder = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
      dup2(placeholder, fd);
      close(placeholder);
    }
  }
}

}  // namespace

// POSIX streams carry bytes unchanged and terminals take the program's UTF-8 as it is.
ProcessSetup::ProcessSetup() {
  hold_closed_standard_streams();
#ifdef __linux__
  // Also keeps other processes of the same user from reading this one's memory through /proc.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

ProcessSetup::~ProcessSetup() = default;

std::vector<std::string> ProcessSetup::arguments(int argc, char** argv) const {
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
