// Windows half of ServiceUnderTest: the Service Control Manager.
#include "tests/support/service_host.h"

#include <windows.h>

#include <string>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/support_win.h"
#include "tests/support/child.h"

namespace zelm::test {
namespace {

// Reads the thread's last error, so it has to run before another system call can overwrite it.
std::string last_error_text(const char* what) {
  return std::string(what) + ": " + os::last_os_error().text();
}

struct ScHandle {
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

// Owns both handles and the registration itself: destroying the object stops the service if needed
// and removes it.
class ManagedService final : public ServiceUnderTest {
 public:
  ManagedService(SC_HANDLE manager, SC_HANDLE service) : manager_(manager), service_(service) {}
  ~ManagedService() override {
    SERVICE_STATUS s{};
    if (QueryServiceStatus(service_.h, &s) && s.dwCurrentState != SERVICE_STOPPED) {
      // The result is ignored because the service may be ending already; the 10 second limit keeps
      // one that never stops from hanging the test.
      ControlService(service_.h, SERVICE_CONTROL_STOP, &s);
      (void)wait_stopped(std::chrono::seconds(10));
    }
    // This only marks the service for deletion. It goes away once it has stopped and its last
    // handle is closed, which the members do right after this body.
    DeleteService(service_.h);
  }

  Result<void, std::string> stop() override {
    SERVICE_STATUS s{};
    if (!ControlService(service_.h, SERVICE_CONTROL_STOP, &s)) {
      return Err(last_error_text("ControlService"));
    }
    return {};
  }

  Result<std::uint32_t, std::string> wait_stopped(std::chrono::seconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      SERVICE_STATUS s{};
      if (!QueryServiceStatus(service_.h, &s)) return Err(last_error_text("QueryServiceStatus"));
      // Pending states count as still running. The code is the one the service reported in its
      // status, not the exit code of its process.
      if (s.dwCurrentState == SERVICE_STOPPED) return static_cast<std::uint32_t>(s.dwWin32ExitCode);
      if (std::chrono::steady_clock::now() > deadline) return Err(std::string("still running"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  ScHandle manager_;
  ScHandle service_;
};

}  // namespace

Result<std::unique_ptr<ServiceUnderTest>, std::string> ServiceUnderTest::start(
    const std::string& name, const std::string& child, const std::vector<std::string>& args) {
  auto exe = os::current_exe();
  if (!exe) return Err(exe.error().text());
  // The manager runs this command line, so the test binary starts again with the child option and
  // its main calls the child function.
  const std::wstring command = os::win::command_line(exe->wstring(), child_command_args(child, args));

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return Err(last_error_text("OpenSCManagerW"));
  const std::wstring wname = os::win::to_wide(name);
  // Fails if the name is still registered. The null account name makes the service run as
  // LocalSystem.
  SC_HANDLE service = CreateServiceW(manager, wname.c_str(), wname.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  if (service == nullptr) {
    // The text is taken before CloseServiceHandle, which may change the last error.
    std::string e = last_error_text("CreateServiceW");
    CloseServiceHandle(manager);
    return Err(e);
  }
  // From here a failed start also cleans up: the error text is built first, then managed deletes
  // the registration and closes both handles.
  auto managed = std::make_unique<ManagedService>(manager, service);
  if (!StartServiceW(service, 0, nullptr)) return Err(last_error_text("StartServiceW"));
  return std::unique_ptr<ServiceUnderTest>(std::move(managed));
}

}  // namespace zelm::test
