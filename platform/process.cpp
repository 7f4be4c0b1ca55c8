// What both halves of the process layer share: the ownership of a Child
// (only closing its handle differs by system).
#include "platform/process.h"

#include <utility>

namespace zelm::os {

Child::Child(Child&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      pid_(std::exchange(other.pid_, 0)),
      exited_(other.exited_),
      exit_code_(other.exit_code_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    pid_ = std::exchange(other.pid_, 0);
    exited_ = other.exited_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Child::~Child() { close(); }

}  // namespace zelm::os
