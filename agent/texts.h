// Every fixed text and number of the agent in one place: environment
// variables, file and folder names, log categories, the hosts-file block,
// the executable-name rules and the German sentences the agent returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelm::agent {

// ---- Environment ----------------------------------------------------------
inline constexpr std::string_view kDataDirEnv = "ZELM_DATA_DIR";
inline constexpr std::string_view kDeviceNameEnv = "ZELM_DEVICE_NAME";
inline constexpr std::string_view kLogStderrEnv = "ZELM_LOG_STDERR";

// ---- Data folder ----------------------------------------------------------
inline constexpr std::string_view kDataFolderName = "zelm";
inline constexpr std::string_view kCoreFolder = "core";
inline constexpr std::string_view kSecretsFolder = "secrets";
inline constexpr std::string_view kLogFile = "zelm.log";
inline constexpr std::string_view kLogFilePrevious = "zelm.log.1";
inline constexpr std::string_view kServiceStatusFile = "service.json";
inline constexpr std::string_view kTrayStatusFile = "tray.json";
inline constexpr std::string_view kMarkerFile = "running.json";
// Temporary file of write_atomic: ".{file name}.{process id}.tmp"; the file
// name stands in when the target has none or it is not UTF-8.
inline constexpr std::string_view kTempPrefix = ".";
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::string_view kTempNameFallback = "datei";

// The name of this device when neither ZELM_DEVICE_NAME nor the host name
// gives one.
inline constexpr std::string_view kDefaultDeviceName = "Windows-PC";
// The program version the service reports in service.json.
inline constexpr std::string_view kProgramVersion = "0.1.0";

// ---- Log ------------------------------------------------------------------
inline constexpr std::string_view kLogService = "dienst";
inline constexpr std::string_view kLogTray = "tray";
inline constexpr std::string_view kLogSetup = "setup";
// zelm.log becomes zelm.log.1 before a write when it is larger than this.
inline constexpr std::uint64_t kLogRotateAboveBytes = 1'000'000;

// ---- Hosts file -----------------------------------------------------------
inline constexpr std::string_view kHostsOpenMarker = "# >>> zelm";
inline constexpr std::string_view kHostsOpenComment =
    " \u2013 automatisch von zelm verwaltet, nicht bearbeiten";
inline constexpr std::string_view kHostsCloseMarker = "# <<< zelm";
inline constexpr std::string_view kHostsIpv4Prefix = "0.0.0.0 ";
inline constexpr std::string_view kHostsIpv6Prefix = ":: ";
inline constexpr std::size_t kMaxHostsEntries = 5000;
static_assert(kHostsOpenMarker.size() + kHostsOpenComment.size() == 63,
              "the open marker line is 63 bytes");
static_assert(kHostsOpenMarker.size() == 10 && kHostsCloseMarker.size() == 10);

inline constexpr std::string_view kHostsUnreadable = "hosts nicht lesbar: {}";
inline constexpr std::string_view kHostsTooMany = "zu viele Eintr\u00e4ge ({})";
inline constexpr std::string_view kHostsUnwritable = "hosts nicht schreibbar: {} ({})";

// ---- Executable names -----------------------------------------------------
inline constexpr std::string_view kExeSuffix = ".exe";
inline constexpr std::size_t kMaxExeNameBytes = 120;
// Characters besides letters and digits a stem may hold.
inline constexpr std::string_view kExeStemExtraChars = " ._-+()&'";
// The desktop app's answer when it cannot block an entered name.
inline constexpr std::string_view kCannotBlockApp = "\u201e{}\u201c kann zelm nicht sperren.";

// ---- Secrets --------------------------------------------------------------
inline constexpr std::string_view kSecretFileSuffix = ".bin";

}  // namespace zelm::agent
