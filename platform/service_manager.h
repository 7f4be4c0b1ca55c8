// A client of the system's service manager: connecting, opening, creating
// and changing a service (with its description and recovery actions),
// starting, stopping, asking its state and deleting it.
//
// Windows: the Service Control Manager of this computer (OpenSCManagerW,
// OpenServiceW, CreateServiceW, ChangeServiceConfigW, ChangeServiceConfig2W,
// StartServiceW, ControlService, QueryServiceStatus, DeleteService). Access
// rights and states are the Win32 values on both systems.
//
// Linux: systemd. A service is the unit file "<name>.service" in
// /etc/systemd/system, enabled by its link in multi-user.target.wants; it
// runs the command line in the foreground (`--service` handles SIGTERM) and
// is restarted after a failure the way the recovery actions say. Starting,
// stopping and the state go through `systemctl`; a changed unit file is
// followed by `systemctl daemon-reload`. The connection may be made for a
// root folder other than "/": the image of a system that is not running
// (tests install into a throwaway folder). There the unit files are
// written, linked and removed below that folder, nothing is reloaded,
// started or stopped, and every service counts as stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Rights on the manager (SC_MANAGER_*) and on a service (SERVICE_*, DELETE).
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kManagerCreateService = 0x0002;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceDelete = 0x10000;

// Service states (SERVICE_STOPPED ... SERVICE_PAUSED).
inline constexpr std::uint32_t kStateStopped = 1;
inline constexpr std::uint32_t kStateStartPending = 2;
inline constexpr std::uint32_t kStateStopPending = 3;
inline constexpr std::uint32_t kStateRunning = 4;
inline constexpr std::uint32_t kStateContinuePending = 5;
inline constexpr std::uint32_t kStatePausePending = 6;
inline constexpr std::uint32_t kStatePaused = 7;

// What create and change set: an own-process service, started
// automatically, normal error control, running as the system's account
// (no account is given on creation and it is left unchanged on a change).
struct ServiceConfig {
  std::string name;
  std::string display_name;
  // The program and its arguments; Windows quotes them into the service's
  // path name by the command-line rules.
  Path program;
  std::vector<std::string> args;
};

// Restart after a failure: `restarts` actions, each a restart after
// `restart_delay_ms`; the failure count is reset after `reset_period_s`
// without a failure. With `also_without_crash` a service that stops with an
// error code counts as failed too.
struct RecoveryActions {
  std::uint32_t reset_period_s = 0;
  std::uint32_t restarts = 0;
  std::uint32_t restart_delay_ms = 0;
  bool also_without_crash = false;
};

class ServiceHandle {
 public:
  ServiceHandle();
  ServiceHandle(ServiceHandle&&) noexcept;
  ServiceHandle& operator=(ServiceHandle&&) noexcept;
  ~ServiceHandle();  // closes the handle

  // Sets type, start, error control, command line and display name (no
  // load-order group, no dependencies, account and password unchanged).
  Result<void, OsError> change_config(const ServiceConfig& config);
  Result<void, OsError> set_description(const std::string& description);
  // The recovery actions (SERVICE_CONFIG_FAILURE_ACTIONS, without a reboot
  // message or command) ...
  Result<void, OsError> set_recovery(const RecoveryActions& actions);
  // ... and the flag that applies them to stops with an error code
  // (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG).
  Result<void, OsError> set_recovery_flag(bool also_without_crash);
  // Starts the service without arguments.
  Result<void, OsError> start();
  // Sends the stop control; does not wait.
  Result<void, OsError> stop();
  // The current state (kState*; another value is passed on as it came).
  Result<std::uint32_t, OsError> query_state();
  // Marks the service for deletion (Windows deletes it once the last handle
  // is closed; Linux disables it and removes its unit file at once).
  Result<void, OsError> remove();

  struct Impl;

 private:
  friend class ServiceManager;
  explicit ServiceHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ServiceManager {
 public:
  // Connects with the rights `access`. `root` is the Linux image root (see
  // above; empty or "/" for the running system); Windows has one manager
  // per computer and takes only an empty root.
  static Result<ServiceManager, OsError> connect(std::uint32_t access, const Path& root = {});

  ServiceManager();
  ServiceManager(ServiceManager&&) noexcept;
  ServiceManager& operator=(ServiceManager&&) noexcept;
  ~ServiceManager();

  // Opens the service `name`; a service that does not exist is an error
  // (Windows 1060, Linux ENOENT).
  Result<ServiceHandle, OsError> open(const std::string& name, std::uint32_t access);
  // Creates the service; one that exists already is an error (Windows 1073,
  // Linux EEXIST).
  Result<ServiceHandle, OsError> create(const ServiceConfig& config, std::uint32_t access);

  struct Impl;

 private:
  explicit ServiceManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelm::os
