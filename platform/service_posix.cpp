// Service dispatcher, Linux half: the service main on a thread of its own,
// SIGTERM and SIGINT as the stop (or shutdown) control through a self-pipe,
// and status reports as sd_notify datagrams.
//
// The signal handlers only write the signal's number into a pipe; the
// calling thread waits on that pipe and on a second one that the service
// thread closes when the service main returns. No signal mask is changed,
// so processes the service starts inherit nothing unusual (handled signals
// fall back to their default action at exec).
#include "platform/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/env.h"
#include "platform/support_posix.h"
#include "platform/systool.h"

namespace zelm::os {
namespace {

constexpr std::string_view kSystemctl = "systemctl";
constexpr std::string_view kIsSystemRunning = "is-system-running";
constexpr std::string_view kNotifySocketEnv = "NOTIFY_SOCKET";
constexpr std::string_view kNotifyReady = "READY=1";
constexpr std::string_view kNotifyStopping = "STOPPING=1";
constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// The write end of the self-pipe while a dispatcher runs; the handler of
// an asynchronous signal has no other way to find it.
std::atomic<int> g_signal_pipe{-1};

extern "C" void on_stop_signal(int signo) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(signo);
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// Sends one sd_notify message to the socket NOTIFY_SOCKET names (a path,
// or "@name" for the abstract namespace). Nothing to do without it.
Result<void, OsError> notify_service_manager(std::string_view message) {
  auto where = env_text(kNotifySocketEnv);
  if (!where || where->empty()) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (where->size() >= sizeof(addr.sun_path)) return Err(os_error_from_code(ENAMETOOLONG));
  std::memcpy(addr.sun_path, where->data(), where->size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where->size());
  posix::ScopedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Err(last_os_error());
  const auto sent = posix::retry_eintr([&] {
    return ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr), len);
  });
  if (sent < 0) return Err(last_os_error());
  return {};
}

class PosixServiceHost final : public ServiceHost {
 public:
  Result<void, OsError> register_control_handler(ServiceControlHandler handler) override {
    std::optional<std::uint32_t> pending;
    {
      std::lock_guard lock(mutex_);
      handler_ = std::make_shared<ServiceControlHandler>(std::move(handler));
      pending = std::exchange(pending_, std::nullopt);
    }
    // A signal that came before the handler existed is not lost.
    if (pending) deliver(*pending);
    return {};
  }

  Result<void, OsError> report_status(const ServiceStatusReport& report) override {
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return Err(os_error_from_code(EINVAL));
    }
    return notify_service_manager(report.state == ServiceState::Running ? kNotifyReady
                                                                        : kNotifyStopping);
  }

  // Runs the handler for `control` (on the dispatcher's thread), or keeps
  // the control until a handler is registered.
  void deliver(std::uint32_t control) {
    std::shared_ptr<ServiceControlHandler> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) {
        if (!pending_) pending_ = control;
        return;
      }
      handler = handler_;
    }
    (void)(*handler)(control, 0, nullptr);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ServiceControlHandler> handler_;  // guarded by mutex_
  std::optional<std::uint32_t> pending_;            // guarded by mutex_
};

// Installs the stop-signal handlers and restores the old ones on scope exit.
class StopSignals {
 public:
  explicit StopSignals(int pipe_write) {
    g_signal_pipe.store(pipe_write);
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      ::sigaction(kStopSignals[i], &sa, &old_[i]);
    }
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      ::sigaction(kStopSignals[i], &old_[i], nullptr);
    }
    g_signal_pipe.store(-1);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_[std::size(kStopSignals)] {};
};

Result<std::pair<posix::ScopedFd, posix::ScopedFd>, OsError> make_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Err(last_os_error());
  return std::pair{posix::ScopedFd(fds[0]), posix::ScopedFd(fds[1])};
}

}  // namespace

bool system_is_shutting_down() {
  // is-system-running exits non-zero for every state but "running"; only
  // the state it prints counts.
  auto run = run_system_tool(kSystemctl, {std::string(kIsSystemRunning)}, ToolOutput::Collect);
  return run && system_state_means_shutdown(run->output);
}

Result<void, OsError> run_service_dispatcher(std::string_view /*name*/, ServiceMain main) {
  auto signal_pipe = make_pipe();
  if (!signal_pipe) return Err(signal_pipe.error());
  auto done_pipe = make_pipe();
  if (!done_pipe) return Err(done_pipe.error());
  auto& [signal_read, signal_write] = *signal_pipe;
  auto& [done_read, done_write] = *done_pipe;

  StopSignals signals(signal_write.get());
  PosixServiceHost host;
  std::thread service([&host, &main, done = done_write.release()] {
    main(host, {});
    ::close(done);  // the dispatcher sees the end of the pipe
  });

  for (;;) {
    pollfd fds[2] = {{signal_read.get(), POLLIN, 0}, {done_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; wait for the service below
    }
    if (fds[0].revents & POLLIN) {
      unsigned char signo = 0;
      while (::read(signal_read.get(), &signo, 1) == 1) {
        host.deliver(system_is_shutting_down() ? kServiceControlShutdown : kServiceControlStop);
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) break;
  }
  service.join();
  return {};
}

}  // namespace zelm::os
