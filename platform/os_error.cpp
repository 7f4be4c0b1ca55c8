// The text form of an OS error, the same on both systems.
#include "platform/os_error.h"

namespace zelm::os {

std::string OsError::text() const {
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace zelm::os
