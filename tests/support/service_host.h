// A test binary's child function run as a service of this machine, the way
// the service manager runs the real one:
//   Windows: registered with the Service Control Manager (own process,
//            started on demand), started, stopped with the stop control,
//            and removed again.
//   Linux:   started in the foreground as systemd starts it, stopped with
//            SIGTERM.
//
//   auto s = zelm::test::ServiceUnderTest::start("zelm-test-1", "service_role", {dir});
//   ... s->stop(); s->wait_stopped();
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zelm::test {

class ServiceUnderTest {
 public:
  // Starts the child function `child` (see child.h) with `args` as the
  // service `name`.
  static Result<std::unique_ptr<ServiceUnderTest>, std::string> start(
      const std::string& name, const std::string& child, const std::vector<std::string>& args);

  virtual ~ServiceUnderTest() = default;
  // Sends the stop control.
  virtual Result<void, std::string> stop() = 0;
  // Waits until the service has stopped; its exit code where the system
  // tells it (the process's on Linux, the service's Win32 exit code on
  // Windows).
  virtual Result<std::uint32_t, std::string> wait_stopped(std::chrono::seconds limit) = 0;
};

}  // namespace zelm::test
