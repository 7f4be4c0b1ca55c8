// Service dispatcher, Win32 half: StartServiceCtrlDispatcherW with one
// entry, RegisterServiceCtrlHandlerExW and SetServiceStatus.
//
// The manager calls the service main through a plain function pointer, so
// the dispatcher leaves the running service's state where that function
// finds it: one process-wide pointer, set for exactly as long as
// StartServiceCtrlDispatcherW runs. The state lives in the dispatcher's
// frame, which outlives the service main and every control call.
#include "platform/service.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

struct DispatchState {
  std::wstring name;
  ServiceMain main;
  ServiceControlHandler handler;  // set once by the service main's thread
  SERVICE_STATUS_HANDLE status = nullptr;
};

std::atomic<DispatchState*> g_dispatch{nullptr};

DWORD WINAPI control_trampoline(DWORD control, DWORD event_type, LPVOID event_data,
                                LPVOID context) {
  auto* state = static_cast<DispatchState*>(context);
  if (state == nullptr || !state->handler) return kControlNotImplemented;
  return state->handler(control, event_type, event_data);
}

class WinServiceHost final : public ServiceHost {
 public:
  explicit WinServiceHost(DispatchState& state) : state_(state) {}

  Result<void, OsError> register_control_handler(ServiceControlHandler handler) override {
    // The handler is in place before the manager can call it.
    state_.handler = std::move(handler);
    SERVICE_STATUS_HANDLE h =
        RegisterServiceCtrlHandlerExW(state_.name.c_str(), control_trampoline, &state_);
    if (h == nullptr) return Err(last_os_error());
    state_.status = h;
    return {};
  }

  Result<void, OsError> report_status(const ServiceStatusReport& report) override {
    if (state_.status == nullptr) return Err(os_error_from_code(ERROR_INVALID_HANDLE));
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = report.state == ServiceState::Running ? SERVICE_RUNNING : SERVICE_STOPPED;
    s.dwControlsAccepted = report.accepted_controls;
    s.dwWin32ExitCode = report.exit_code;
    s.dwServiceSpecificExitCode = 0;
    s.dwCheckPoint = report.checkpoint;
    s.dwWaitHint = report.wait_hint_ms;
    if (!SetServiceStatus(state_.status, &s)) return Err(last_os_error());
    return {};
  }

 private:
  DispatchState& state_;
};

void WINAPI service_main_trampoline(DWORD argc, LPWSTR* argv) {
  DispatchState* state = g_dispatch.load();
  if (state == nullptr) return;
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(win::to_utf8(argv[i]));
  WinServiceHost host(*state);
  state->main(host, args);
}

}  // namespace

bool system_is_shutting_down() { return false; }

Result<void, OsError> run_service_dispatcher(std::string_view name, ServiceMain main) {
  DispatchState state;
  state.name = win::to_wide(name);
  state.main = std::move(main);
  DispatchState* expected = nullptr;
  if (!g_dispatch.compare_exchange_strong(expected, &state)) {
    return Err(os_error_from_code(ERROR_SERVICE_ALREADY_RUNNING));
  }
  SERVICE_TABLE_ENTRYW table[] = {
      {state.name.data(), service_main_trampoline},
      {nullptr, nullptr},
  };
  const BOOL ok = StartServiceCtrlDispatcherW(table);
  const OsError err = ok ? OsError{} : last_os_error();
  g_dispatch.store(nullptr);
  if (!ok) return Err(err);
  return {};
}

}  // namespace zelm::os
