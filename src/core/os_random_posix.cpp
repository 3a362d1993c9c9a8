#include <sys/types.h>
#include <unistd.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "core/host.hpp"

namespace mibu {

bool OsRandom::fill(std::span<std::uint8_t> bytes) {
  // getentropy hands out at most 256 bytes a call; it exists on Linux (glibc 2.25), the BSDs and
  // macOS alike, and never returns fewer bytes than asked for.
  constexpr std::size_t kMaxChunk = 256;
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t chunk = std::min(kMaxChunk, bytes.size() - done);
    if (getentropy(bytes.data() + done, chunk) != 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace mibu
