// Standard error, Win32 half (see console.h): the GUI program has no
// console.
#include "platform/console.h"

namespace zelm::os {

bool standard_error_seen() { return false; }

}  // namespace zelm::os
