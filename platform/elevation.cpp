// What both halves of elevation share: how a start, the wait and the exit
// code become the outcome.
#include "platform/elevation.h"

namespace zelm::os {

Result<std::uint32_t, ElevationError> run_elevated_and_wait(const Path& exe,
                                                            std::string_view arguments,
                                                            ElevationShell& shell) {
  auto started = shell.start(exe, arguments);
  if (!started) return Err(ElevationError{ElevationFailure::NotStarted, started.error()});
  // Without a process nothing tells whether the program ran at all, let
  // alone how it ended.
  if (!started->has_value()) return Err(ElevationError{ElevationFailure::OutcomeUnknown, {}});
  auto code = (**started).wait();
  if (!code) return Err(ElevationError{ElevationFailure::OutcomeUnknown, code.error()});
  if (auto refused = shell.refusal(*code)) {
    return Err(ElevationError{ElevationFailure::NotStarted, std::move(*refused)});
  }
  return static_cast<std::uint32_t>(*code);
}

}  // namespace zelm::os
