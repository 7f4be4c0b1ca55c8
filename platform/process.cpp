// What both halves of the process facility share: moving, adopting and
// dropping the handle of a child. Closing it is each system's own (close()).
#include "platform/process.h"

#include <utility>

namespace zelm::os {

Child::Child(Child&& other) noexcept
    : handle_(other.handle_), pid_(other.pid_), exited_(other.exited_),
      exit_code_(other.exit_code_) {
  other.handle_ = -1;
  other.pid_ = 0;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    pid_ = std::exchange(other.pid_, 0);
    exited_ = other.exited_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Child::~Child() { close(); }

Child Child::adopt(std::intptr_t handle, std::uint32_t pid) {
  Child c;
  c.handle_ = handle;
  c.pid_ = pid;
  return c;
}

}  // namespace zelm::os
