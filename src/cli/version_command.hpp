#pragma once

#include <string>

#include "core/output.hpp"
#include "core/result.hpp"

namespace mibu::cli {

// version: the program name and version; with --json also the --base-url value as given.
Status run_version(const std::string& base_url, Output& output);

}  // namespace mibu::cli
