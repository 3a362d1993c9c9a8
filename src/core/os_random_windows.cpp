// windows.h before bcrypt.h: the CNG header relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "core/host.hpp"

namespace mibu {

bool OsRandom::fill(std::span<std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, ULONG_MAX));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data() + done, chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace mibu
