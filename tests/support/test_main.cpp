/*
 * Runs the GoogleTest suite, but only once the HTTP runtime has started.
 */
#include <gtest/gtest.h>

#include "gateway/http_client.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!mibu::init_http_runtime()) {
    return 1;
  }
  return RUN_ALL_TESTS();
}
