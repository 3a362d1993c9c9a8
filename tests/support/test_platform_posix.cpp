#include "support/test_platform.hpp"

namespace mibu::testing {

bool running_under_wine() {
  return false;
}

}  // namespace mibu::testing
