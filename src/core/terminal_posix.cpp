#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/terminal.hpp"

namespace mibu {

namespace {

// The terminal settings to restore when a signal ends the process during the prompt.
struct termios g_saved {};
volatile sig_atomic_t g_echo_off = 0;

extern "C" void restore_and_reraise(int signal_number) {
  if (g_echo_off) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool stdin_is_terminal() {
  return isatty(STDIN_FILENO) == 1;
}

bool stderr_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

Result<SecretString, std::string> read_hidden_line(std::string_view prompt) {
  // The prompt goes where the person is: standard error when it is the terminal, else the
  // controlling terminal itself.
  int prompt_fd = STDERR_FILENO;
  int tty = -1;
  if (!stderr_is_terminal()) {
    tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    prompt_fd = tty >= 0 ? tty : STDERR_FILENO;
  }

  struct termios saved {};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::string error = std::strerror(errno);
    if (tty >= 0) {
      ::close(tty);
    }
    return error;
  }
  g_saved = saved;
  struct sigaction restore {};
  restore.sa_handler = restore_and_reraise;
  sigemptyset(&restore.sa_mask);
  struct sigaction old_int {
  }, old_term{}, old_hup{};
  sigaction(SIGINT, &restore, &old_int);
  sigaction(SIGTERM, &restore, &old_term);
  sigaction(SIGHUP, &restore, &old_hup);

  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  g_echo_off = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  write_all(prompt_fd, prompt);

  std::string line;
  std::optional<std::string> error;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = std::strerror(errno);
      break;
    }
    if (n == 0 || c == '\n' || c == '\r') {
      break;
    }
    if (line.size() == line.capacity()) {
      // Grow by hand so that no copy of the password is left behind in freed memory.
      std::string bigger;
      bigger.reserve(line.capacity() * 2 + 16);
      bigger.append(line);
      wipe(line);
      line.swap(bigger);
    }
    line.push_back(c);
  }
  c = 0;

  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  g_echo_off = 0;
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  // The line end the person typed was not echoed.
  write_all(prompt_fd, "\n");
  if (tty >= 0) {
    ::close(tty);
  }
  if (error) {
    wipe(line);
    return *error;
  }
  return SecretString(std::move(line));
}

}  // namespace mibu
