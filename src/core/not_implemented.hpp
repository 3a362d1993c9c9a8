#pragma once

#include "core/cli_error.hpp"

namespace mibu {

// Answer of commands whose handlers are not built yet.
inline CliError not_implemented() {
  return CliError::invalid("not_implemented", "该命令尚未实现");
}

}  // namespace mibu
