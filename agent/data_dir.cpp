/*
 * Settles where the agent keeps its data, and supplies the wall clock and this device's name. The
 * path helpers only join names; ensure_data_dirs is what creates folders.
 */
#include "agent/data_dir.h"

#include "agent/texts.h"
#include "core/unicode/unicode.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace zelm::agent {

Path data_dir() {
  if (auto v = os::env_absolute_path(kDataDirEnv)) return *v;
  return machine_data_dir();
}

Path machine_data_dir() { return os::machine_data_root() / std::string(kDataFolderName); }

Result<void, os::OsError> ensure_data_dirs(const Path& data) {
  if (auto r = os::create_dirs(core_dir(data), kUnlinkedInData); !r) return r;
  // Reached only when the core folder exists, so success means that both folders are in place.
  return os::create_dirs(secrets_dir(data), kUnlinkedInData);
}

Path hosts_path() { return os::system_hosts_path(); }

Path core_dir(const Path& data) { return data / std::string(kCoreFolder); }
Path secrets_dir(const Path& data) { return data / std::string(kSecretsFolder); }
Path service_status_path(const Path& data) { return data / std::string(kServiceStatusFile); }
Path tray_status_path(const Path& data) { return data / std::string(kTrayStatusFile); }
Path marker_path(const Path& data) { return data / std::string(kMarkerFile); }

std::int64_t unix_now() {
  std::int64_t t = os::wall_now();
  // Keeps a clock set before 1970 from handing negative times to callers.
  return t < 0 ? 0 : t;
}

std::string device_name() {
  if (auto v = os::env_text(kDeviceNameEnv)) {
    // This view points into the variable's text, so a copy is returned.
    std::string_view name = unicode::trim(*v);
    if (!name.empty()) return std::string(name);
  }
  std::string host = unicode::to_valid_utf8(unicode::trim(os::host_name()));
  if (!host.empty()) return host;
  return std::string(kDefaultDeviceName);
}

}  // namespace zelm::agent
