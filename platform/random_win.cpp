// Random bytes on Windows: BCryptGenRandom with the system-preferred RNG.
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zelm::os {

// Fills the span in pieces of at most 1 GiB, because the system call takes a 32-bit length while a
// span can be longer: 2.5 GiB takes three calls. An empty span makes none.
void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS st =
        ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) {
      std::fputs("zelm: the system's random source failed\n", stderr);
      std::abort();
    }
    done += chunk;
  }
}

}  // namespace zelm::os
