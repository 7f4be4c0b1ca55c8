// Standard error, Linux half (see console.h).
#include "platform/console.h"

namespace zelm::os {

bool standard_error_seen() { return true; }

}  // namespace zelm::os
