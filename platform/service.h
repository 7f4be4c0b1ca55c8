// Running as a service of the operating system: the dispatcher that hands
// the process to the service manager, the control handler through which the
// manager asks the service to stop, and the status reports back.
//
// Windows: the Service Control Manager. run_service_dispatcher calls
// StartServiceCtrlDispatcherW with one entry; the manager starts the service
// main on a thread of its own and calls the control handler on the
// dispatcher's (the calling) thread. Outside a service start the dispatcher
// fails at once (error 1063).
//
// Linux: systemd runs the service in the foreground, so the dispatcher does
// the same job itself: the service main runs on a thread of its own while
// the calling thread waits for SIGTERM and SIGINT and turns each into a
// control for the handler. A signal that arrives while the system is
// shutting down is the shutdown control, any other the stop control. The
// system counts as shutting down while systemd's manager state is
// "stopping" (`systemctl is-system-running`): systemd enters it as soon as
// shutdown.target is queued, before it stops the first unit, by whatever
// path the shutdown was started (systemctl, logind, the power button, a
// plain `systemctl start poweroff.target`); logind's PreparingForShutdown
// would miss the paths that bypass logind. Without systemctl nothing counts
// as a shutdown. Status reports become sd_notify messages ("READY=1" when
// running, "STOPPING=1" when stopped) when the service manager asked for
// them through NOTIFY_SOCKET, so a unit may use Type=notify; without
// NOTIFY_SOCKET a report has nothing to do and succeeds.
//
// Control and result codes are the Win32 values on both systems, so the
// handler's table is one piece of code above this layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Controls the service manager sends (SERVICE_CONTROL_*).
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceControlParamChange = 6;
inline constexpr std::uint32_t kServiceControlPreshutdown = 15;
inline constexpr std::uint32_t kServiceControlSessionChange = 14;

// What a control handler answers (NO_ERROR, ERROR_CALL_NOT_IMPLEMENTED).
inline constexpr std::uint32_t kControlHandled = 0;
inline constexpr std::uint32_t kControlNotImplemented = 120;

// Controls a service accepts (SERVICE_ACCEPT_*).
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

// Called for every control: the control code, the event type and the
// event's data (both only meaningful for some controls; 0 and null on
// Linux). Returns one of the result codes above. Runs on the dispatcher's
// thread and must return at once.
using ServiceControlHandler =
    std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type, void* event_data)>;

enum class ServiceState { Running, Stopped };

// One status report (SERVICE_STATUS of an own-process service).
struct ServiceStatusReport {
  ServiceState state = ServiceState::Running;
  std::uint32_t accepted_controls = 0;
  std::uint32_t exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;
};

// What the dispatcher hands to the service main: the registration of its
// control handler and its status reports. Valid until the service main
// returns; the handler stays callable until the dispatcher returns.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Registers the handler under the service's name (RegisterServiceCtrlHandlerExW).
  virtual Result<void, OsError> register_control_handler(ServiceControlHandler handler) = 0;
  // Reports the service's state (SetServiceStatus). Only after the handler
  // was registered.
  virtual Result<void, OsError> report_status(const ServiceStatusReport& report) = 0;
};

using ServiceMain = std::function<void(ServiceHost& host, const std::vector<std::string>& args)>;

// Runs `main` as the service `name` and returns when it has stopped, or
// with the error when the service manager cannot be reached. Call it from
// the program's main thread before any other thread is started (on Linux
// the signal handlers are installed here and removed on return).
Result<void, OsError> run_service_dispatcher(std::string_view name, ServiceMain main);

// Whether the operating system is shutting down right now (see above;
// Windows tells it by the control code and this gives false).
bool system_is_shutting_down();
// The test behind it on Linux: the output of `systemctl is-system-running`.
bool system_state_means_shutdown(std::string_view systemctl_output);

}  // namespace zelm::os
