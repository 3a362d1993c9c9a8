#include "support/test_platform.hpp"

namespace mibu::testing {

bool running_under_wine() {
  return false;
}

std::uint64_t another_live_process_id() {
  return 1;  // init never ends
}

}  // namespace mibu::testing
