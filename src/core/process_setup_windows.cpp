#include <windows.h>

#include "core/process_setup.hpp"

namespace mibu {

// Windows writes no core files, and a full disk or a closed pipe is a failed write, not a signal.
// A crash shows no error dialog that would hold an unattended job (and its memory) on screen.
void prepare_process() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace mibu
