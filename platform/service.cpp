// Service support shared by both halves.
#include "platform/service.h"

namespace zelm::os {
namespace {
// systemd's manager state from shutdown.target being queued until the end.
constexpr std::string_view kStoppingState = "stopping";
}  // namespace

bool system_state_means_shutdown(std::string_view output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' ||
                             output.back() == ' ' || output.back() == '\t')) {
    output.remove_suffix(1);
  }
  return output == kStoppingState;
}

}  // namespace zelm::os
