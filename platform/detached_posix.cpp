// Detached programs, Linux half.
#include "platform/detached.h"

#include "platform/process.h"

namespace zelm::os {

Result<void, OsError> start_detached(const Path& exe, std::string_view raw_arguments) {
  auto child = spawn(exe, {std::string(raw_arguments)});
  if (!child) return Err(child.error());
  return {};
}

}  // namespace zelm::os
