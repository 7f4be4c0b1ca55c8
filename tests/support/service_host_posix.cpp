// Linux half of ServiceUnderTest: a child process in the foreground, SIGTERM.
#include "tests/support/service_host.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/child.h"

namespace zelm::test {
namespace {

// Owns the child from spawn to reaping: stop only asks it to end, wait_stopped collects its exit
// status.
class ForegroundService final : public ServiceUnderTest {
 public:
  explicit ForegroundService(os::Child child) : child_(std::move(child)) {}
  ~ForegroundService() override {
    // A child not yet reaped is killed and waited for, so a test that fails early leaves neither a
    // process nor a zombie behind.
    if (!done_) {
      (void)child_.kill();
      (void)child_.wait();
    }
  }

  Result<void, std::string> stop() override {
    if (::kill(static_cast<pid_t>(child_.pid()), SIGTERM) != 0) return Err(std::string(std::strerror(errno)));
    return {};
  }

  Result<std::uint32_t, std::string> wait_stopped(std::chrono::seconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      // WNOHANG gives 0 while the child runs, which lets the loop check the limit every 20 ms;
      // even a limit of 0 gets one look first.
      const pid_t r = ::waitpid(static_cast<pid_t>(child_.pid()), &status, WNOHANG);
      if (r == static_cast<pid_t>(child_.pid())) {
        done_ = true;
        // exit(3) gives 3, while a child that SIGTERM kills outright gives the error "ended by
        // signal 15".
        if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
        return Err("ended by signal " + std::to_string(WTERMSIG(status)));
      }
      if (r < 0) return Err(std::string(std::strerror(errno)));
      if (std::chrono::steady_clock::now() > deadline) return Err(std::string("still running"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  os::Child child_;
  bool done_ = false;
};

}  // namespace

// Returns once the process is spawned; the name goes unused because nothing is registered.
Result<std::unique_ptr<ServiceUnderTest>, std::string> ServiceUnderTest::start(
    const std::string& /*name*/, const std::string& child, const std::vector<std::string>& args) {
  auto c = spawn_child(child, args);
  if (!c) return Err(c.error().text());
  return std::unique_ptr<ServiceUnderTest>(new ForegroundService(std::move(*c)));
}

}  // namespace zelm::test
