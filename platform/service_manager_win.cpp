// Service manager client, Win32 half: the Service Control Manager.
#include "platform/service_manager.h"

#include <windows.h>

#include <utility>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

// Owns one service-manager or service handle.
class ScHandle {
 public:
  ScHandle() = default;
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(ScHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  // Closes the handle held so far, then takes the other's and leaves null there, so each handle
  // has one owner. The self-check keeps reset from closing the very handle being moved.
  ScHandle& operator=(ScHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~ScHandle() { reset(); }
  SC_HANDLE get() const { return h_; }
  void reset() {
    // The member is set to null before the close, so a second reset or the destructor does
    // nothing.
    if (h_ != nullptr) CloseServiceHandle(std::exchange(h_, nullptr));
  }

 private:
  SC_HANDLE h_ = nullptr;
};

// Pass the call's result in directly: the error is read from the thread's last-error value, which
// another Win32 call in between could overwrite.
Result<void, OsError> ok_or_last(BOOL ok) {
  if (!ok) return Err(last_os_error());
  return {};
}

std::wstring path_name(const ServiceConfig& c) {
  return win::command_line(c.program.wstring(), c.args);
}

}  // namespace

struct ServiceHandle::Impl {
  ScHandle h;
};

struct ServiceManager::Impl {
  ScHandle h;
};

ServiceHandle::ServiceHandle() = default;
ServiceHandle::ServiceHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&&) noexcept = default;
ServiceHandle::~ServiceHandle() = default;

Result<void, OsError> ServiceHandle::change_config(const ServiceConfig& c) {
  const std::wstring command = path_name(c);
  const std::wstring display = win::to_wide(c.display_name);
  // Null and empty differ here: null leaves a setting as it is (tag, account, password), while an
  // empty string clears it (load-order group, dependencies). The dependency list must end in two
  // null characters, and L"\0" supplies one besides the implicit one.
  return ok_or_last(ChangeServiceConfigW(impl_->h.get(), SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         L"", nullptr, L"\0", nullptr, nullptr, display.c_str()));
}

Result<void, OsError> ServiceHandle::set_description(const std::string& description) {
  std::wstring text = win::to_wide(description);
  // The structure takes a pointer to writable text, so the wide string is a non-const local that
  // outlives the call.
  SERVICE_DESCRIPTIONW d{text.data()};
  return ok_or_last(ChangeServiceConfig2W(impl_->h.get(), SERVICE_CONFIG_DESCRIPTION, &d));
}

// Restart actions need a handle opened with kServiceStart besides kServiceChangeConfig.
// also_without_crash is not read here; it takes effect through set_recovery_flag.
Result<void, OsError> ServiceHandle::set_recovery(const RecoveryActions& a) {
  // One equal entry per restart: restarts 3 with a delay of 5000 gives three entries of 5000 ms.
  // The manager repeats the last entry for later failures.
  std::vector<SC_ACTION> actions(a.restarts, SC_ACTION{SC_ACTION_RESTART, a.restart_delay_ms});
  SERVICE_FAILURE_ACTIONSW f{};
  f.dwResetPeriod = a.reset_period_s;
  f.lpRebootMsg = nullptr;
  f.lpCommand = nullptr;
  f.cActions = static_cast<DWORD>(actions.size());
  f.lpsaActions = actions.data();
  return ok_or_last(ChangeServiceConfig2W(impl_->h.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &f));
}

Result<void, OsError> ServiceHandle::set_recovery_flag(bool also_without_crash) {
  SERVICE_FAILURE_ACTIONS_FLAG flag{also_without_crash ? TRUE : FALSE};
  return ok_or_last(
      ChangeServiceConfig2W(impl_->h.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
}

Result<void, OsError> ServiceHandle::start() {
  // Returns while the service may still be starting; query_state shows when it runs. A service
  // already running is reported as an error.
  return ok_or_last(StartServiceW(impl_->h.get(), 0, nullptr));
}

Result<void, OsError> ServiceHandle::stop() {
  // ControlService requires a place for the status, but the result is not used. Stopping a service
  // that is not running is an error.
  SERVICE_STATUS s{};
  return ok_or_last(ControlService(impl_->h.get(), SERVICE_CONTROL_STOP, &s));
}

Result<std::uint32_t, OsError> ServiceHandle::query_state() {
  SERVICE_STATUS s{};
  if (!QueryServiceStatus(impl_->h.get(), &s)) return Err(last_os_error());
  // The Win32 state numbers are the kState* values, so no mapping is needed.
  return static_cast<std::uint32_t>(s.dwCurrentState);
}

Result<void, OsError> ServiceHandle::remove() { return ok_or_last(DeleteService(impl_->h.get())); }

ServiceManager::ServiceManager() = default;
ServiceManager::ServiceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Result<ServiceManager, OsError> ServiceManager::connect(std::uint32_t access, const Path& root) {
  // Even "/" is refused, unlike in the Linux half.
  if (!root.empty()) return Err(os_error_from_code(ERROR_INVALID_PARAMETER));
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, access);
  if (h == nullptr) return Err(last_os_error());
  auto impl = std::make_unique<Impl>();
  impl->h = ScHandle(h);
  return ServiceManager(std::move(impl));
}

// The rights asked for here bind the handle for good: query_state, for example, fails without
// kServiceQueryStatus.
Result<ServiceHandle, OsError> ServiceManager::open(const std::string& name, std::uint32_t access) {
  const std::wstring wname = win::to_wide(name);
  SC_HANDLE h = OpenServiceW(impl_->h.get(), wname.c_str(), access);
  if (h == nullptr) return Err(last_os_error());
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->h = ScHandle(h);
  return ServiceHandle(std::move(impl));
}

Result<ServiceHandle, OsError> ServiceManager::create(const ServiceConfig& c, std::uint32_t access) {
  const std::wstring name = win::to_wide(c.name);
  const std::wstring display = win::to_wide(c.display_name);
  const std::wstring command = path_name(c);
  // On creation null means none for the group and the dependencies, and the LocalSystem account.
  // The manager itself refuses a name already taken, so no check comes before.
  SC_HANDLE h = CreateServiceW(impl_->h.get(), name.c_str(), display.c_str(), access,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                               command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (h == nullptr) return Err(last_os_error());
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->h = ScHandle(h);
  return ServiceHandle(std::move(impl));
}

}  // namespace zelm::os
